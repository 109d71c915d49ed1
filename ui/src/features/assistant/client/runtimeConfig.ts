// The AI runtime configuration: installation-wide, edited by hand only. A stored object is merged
// group by group over the defaults (provider overrides key by key); its values are taken as they
// are. A stored value that is not a JSON object yields the defaults.
import { readText } from '../../../lib/storage';

export const RUNTIME_CONFIG_KEY = 'tallowmere.ai.runtimeConfig.v1';

const MIB = 1024 * 1024;

export interface MemoryBudgetConfig {
  enabled: boolean;
  totalBytes: number;
  backgroundBytes: number;
  perWorkloadBytes: number;
  minimumRequestBytes: number;
}

export interface SchedulerConfig {
  globalConcurrency: number;
  perProviderConcurrency: number;
  perModelConcurrency: number;
  backgroundConcurrency: number;
  agingMs: number;
  queueTimeoutMs: number;
  providerConcurrencyOverrides: Record<string, number>;
}

export interface TimeoutsConfig {
  connectMs: number;
  firstByteMs: number;
  idleMs: number;
  totalMs: number;
  toolExecutionMs: number;
  musicGenerationMs: number;
  videoGenerationMs: number;
  ipcMs: number;
  resourceReadMs: number;
  ocrMs: number;
  documentParseMs: number;
  commitMs: number;
}

export interface PayloadLimitsConfig {
  autoExtractionImageSoftBytes: number;
  autoExtractionImageHardBytes: number;
  autoExtractionPdfBytes: number;
  autoExtractionPdfBatchPages: number;
  abortSettleGraceMs: number;
}

export interface AiRuntimeConfig {
  diagnosticsEnabled: boolean;
  memoryBudget: MemoryBudgetConfig;
  scheduler: SchedulerConfig;
  timeouts: TimeoutsConfig;
  payloadLimits: PayloadLimitsConfig;
  ui: { stillWaitingNoticeMs: number };
}

export const DEFAULT_RUNTIME_CONFIG: AiRuntimeConfig = {
  diagnosticsEnabled: false,
  memoryBudget: { enabled: true, totalBytes: 384 * MIB, backgroundBytes: 192 * MIB, perWorkloadBytes: 256 * MIB, minimumRequestBytes: 2 * MIB },
  scheduler: {
    globalConcurrency: 2,
    perProviderConcurrency: 2,
    perModelConcurrency: 1,
    backgroundConcurrency: 1,
    agingMs: 30_000,
    queueTimeoutMs: 120_000,
    providerConcurrencyOverrides: { 'tallowmere-platform': 1 },
  },
  timeouts: {
    connectMs: 30_000,
    firstByteMs: 60_000,
    idleMs: 60_000,
    totalMs: 600_000,
    toolExecutionMs: 120_000,
    musicGenerationMs: 180_000,
    videoGenerationMs: 600_000,
    ipcMs: 30_000,
    resourceReadMs: 120_000,
    ocrMs: 300_000,
    documentParseMs: 180_000,
    commitMs: 120_000,
  },
  payloadLimits: {
    autoExtractionImageSoftBytes: 10 * MIB,
    autoExtractionImageHardBytes: 40 * MIB,
    autoExtractionPdfBytes: 20 * MIB,
    autoExtractionPdfBatchPages: 8,
    abortSettleGraceMs: 5_000,
  },
  ui: { stillWaitingNoticeMs: 15_000 },
};

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// `text` (the stored value, or null) merged over the defaults.
export function parseRuntimeConfig(text: string | null): AiRuntimeConfig {
  const d = DEFAULT_RUNTIME_CONFIG;
  let stored: unknown;
  try {
    stored = text === null ? undefined : JSON.parse(text);
  } catch {
    stored = undefined;
  }
  if (!isObject(stored)) return structuredClone(d);
  const group = <T extends object>(name: string, defaults: T): T => {
    const v = stored[name];
    return isObject(v) ? ({ ...defaults, ...v } as T) : { ...defaults };
  };
  const scheduler = group('scheduler', d.scheduler);
  const overrides = isObject(stored.scheduler) ? stored.scheduler.providerConcurrencyOverrides : undefined;
  scheduler.providerConcurrencyOverrides = {
    ...d.scheduler.providerConcurrencyOverrides,
    ...(isObject(overrides) ? (overrides as Record<string, number>) : {}),
  };
  return {
    diagnosticsEnabled: 'diagnosticsEnabled' in stored ? (stored.diagnosticsEnabled as boolean) : d.diagnosticsEnabled,
    memoryBudget: group('memoryBudget', d.memoryBudget),
    scheduler,
    timeouts: group('timeouts', d.timeouts),
    payloadLimits: group('payloadLimits', d.payloadLimits),
    ui: group('ui', d.ui),
  };
}

// The configuration as stored now; never throws.
export function readRuntimeConfig(): AiRuntimeConfig {
  return parseRuntimeConfig(readText(RUNTIME_CONFIG_KEY));
}
