// The extraction quality of one table, from its runs, confirmation drafts and field mappings, and
// the checks on the automatic-apply settings the dashboard edits.
import { callCore } from '../core_calls';
import type { ExtractionProfile } from '../../../lib/ipc';
import { autoApplySettings, type AutoApplySettings, type CalibrationReport } from '../drafts/auto_apply';

export const DASHBOARD_LIMIT = 500;

interface RunRecord {
  status?: string;
  resultJson?: string | null;
}
interface RequestRecord {
  draftJson?: string | null;
}
interface MappingRecord {
  status?: string;
  lastUsedAt?: string | null;
}
interface DraftItem {
  decision?: string;
  suggestedValue?: unknown;
  editedValue?: unknown;
}

export interface QualityMetrics {
  runs: number;
  requests: number;
  candidates: number;
  reviewed: number;
  accepted: number;
  acceptedOnce: number;
  autoApplied: number;
  rejected: number;
  edited: number;
  warningRuns: number;
  succeededRuns: number;
  confirmedMappings: number;
  reusedMappings: number;
  confirmationRate: number;
  mappingReuseRate: number;
  correctionRate: number;
  rejectionRate: number;
}

function parse<T>(text: string | null | undefined): T | undefined {
  if (!text) return undefined;
  try {
    return JSON.parse(text) as T;
  } catch {
    return undefined;
  }
}

const ratio = (a: number, b: number) => (b > 0 ? a / b : 0);

export function qualityMetrics(runs: readonly RunRecord[], requests: readonly RequestRecord[], mappings: readonly MappingRecord[]): QualityMetrics {
  const m = { candidates: 0, reviewed: 0, accepted: 0, acceptedOnce: 0, autoApplied: 0, rejected: 0, edited: 0 };
  for (const request of requests) {
    const items = parse<{ items?: DraftItem[] }>(request.draftJson)?.items ?? [];
    for (const item of items) {
      m.candidates++;
      const decision = item.decision ?? 'pending';
      if (decision !== 'pending') m.reviewed++;
      if (decision === 'accepted') m.accepted++;
      else if (decision === 'accepted_once') m.acceptedOnce++;
      else if (decision === 'auto_applied') m.autoApplied++;
      else if (decision === 'rejected') m.rejected++;
      if (String(item.editedValue ?? '') !== String(item.suggestedValue ?? '')) m.edited++;
    }
  }
  const warningRuns = runs.filter((r) => parse<{ quality_status?: string }>(r.resultJson)?.quality_status === 'completed_with_warning').length;
  const succeededRuns = runs.filter((r) => r.status === 'succeeded').length;
  const confirmed = mappings.filter((x) => x.status === 'confirmed');
  const reused = confirmed.filter((x) => !!x.lastUsedAt).length;
  return {
    runs: runs.length,
    requests: requests.length,
    ...m,
    warningRuns,
    succeededRuns,
    confirmedMappings: confirmed.length,
    reusedMappings: reused,
    confirmationRate: Math.min(1, ratio(requests.length, runs.length)),
    mappingReuseRate: ratio(reused, confirmed.length),
    correctionRate: ratio(m.edited + m.rejected, m.reviewed),
    rejectionRate: ratio(m.rejected, m.reviewed),
  };
}

export const percent = (x: number) => `${(x * 100).toFixed(1)}%`;

export const NOT_A_REPORT = '文件不是有效的 P3 金标校准报告';

// A calibration report read from a file: the report itself or an object holding it under
// `calibration`. Throws the dashboard's text for anything else.
export function readCalibration(text: string): CalibrationReport {
  const value = parse<Record<string, unknown>>(text);
  const candidate = (value && typeof value.calibration === 'object' && value.calibration !== null ? value.calibration : value) as Record<string, unknown> | undefined;
  const n = (k: string) => typeof candidate?.[k] === 'number' && Number.isFinite(candidate[k]);
  if (!candidate || candidate.version !== 1 || !Array.isArray(candidate.buckets) || !n('goldSampleCount') || !n('goldCaseCount') || !n('overallAccuracy')) {
    throw new Error(NOT_A_REPORT);
  }
  return candidate as unknown as CalibrationReport;
}

// The refusal of settings that may not be saved, or none.
export function settingsRefusal(s: AutoApplySettings): string | null {
  if (!s.enabled) return null;
  const samples = s.calibration?.source === 'gold' ? s.calibration.goldSampleCount : 0;
  return samples >= s.minGoldSamples ? null : `金标字段样本不足 ${s.minGoldSamples}，不能开启自动应用`;
}

export interface DashboardData {
  metrics: QualityMetrics;
  // The table's stored profile; empty when it has none.
  profile: Partial<ExtractionProfile>;
  settings: AutoApplySettings;
}

export async function loadDashboard(workspaceId: string, dataTableResourceId: string): Promise<DashboardData> {
  const [runs, requests, mappings, profile] = await Promise.all([
    callCore('list_data_table_extraction_runs', { params: { workspaceId, dataTableResourceId, limit: DASHBOARD_LIMIT } }),
    callCore('list_data_table_confirmation_requests', { params: { workspaceId, dataTableResourceId, limit: DASHBOARD_LIMIT } }),
    callCore('list_data_table_field_mappings', { params: { dataTableResourceId } }),
    callCore('get_data_table_extraction_profile', { dataTableResourceId }),
  ]);
  const stored: Partial<ExtractionProfile> = profile ?? {};
  return { metrics: qualityMetrics(runs ?? [], requests ?? [], mappings ?? []), profile: stored, settings: autoApplySettings(stored.autoApply) };
}

// Writes the whole profile with the new settings.
// A table without a stored profile has no modes to keep: the core refuses the write with its own
// error, which the dashboard shows.
export async function saveSettings(dataTableResourceId: string, profile: Partial<ExtractionProfile>, settings: AutoApplySettings): Promise<void> {
  await callCore('update_data_table_extraction_profile', { params: { dataTableResourceId, profile: { ...profile, autoApply: settings } as ExtractionProfile } });
}
