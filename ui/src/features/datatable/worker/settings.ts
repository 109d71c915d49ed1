// The background worker's fixed timings and the limits it reads from the AI runtime settings.
import type { AiRuntimeConfig } from '../../assistant/client/runtimeConfig';

export const IDLE_WAIT_MS = 1500;
export const PAUSED_WAIT_MS = 500;
export const RECOVERY_INTERVAL_MS = 60_000;
export const LEASE_SECONDS = 180;
export const HEARTBEAT_INTERVAL_MS = 30_000;
export const HEARTBEAT_FAILURE_LIMIT = 2;
export const WORKER_ENABLED_KEY = 'tallowmere.autoExtraction.workerEnabled';

export interface WorkerLimits {
  ipcMs: number;
  resourceReadMs: number;
  documentParseMs: number;
  ocrMs: number;
  commitMs: number;
  imageSoftBytes: number;
  imageHardBytes: number;
  pdfBytes: number;
  pdfBatchPages: number;
}

// Each value falls back to its default when missing or not a finite number, then is floored and
// raised to its minimum.
function limit(value: unknown, fallback: number, minimum: number): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? value : fallback;
  return Math.max(minimum, Math.floor(n));
}

export function workerLimits(config: Partial<Pick<AiRuntimeConfig, 'timeouts' | 'payloadLimits'>>): WorkerLimits {
  const t = (config.timeouts ?? {}) as Partial<Record<string, unknown>>;
  const p = (config.payloadLimits ?? {}) as Partial<Record<string, unknown>>;
  return {
    ipcMs: limit(t.ipcMs, 30_000, 1000),
    resourceReadMs: limit(t.resourceReadMs, 120_000, 1000),
    documentParseMs: limit(t.documentParseMs, 180_000, 1000),
    ocrMs: limit(t.ocrMs, 300_000, 1000),
    commitMs: limit(t.commitMs, 120_000, 1000),
    imageSoftBytes: limit(p.autoExtractionImageSoftBytes, 10 * 1048576, 1024),
    imageHardBytes: limit(p.autoExtractionImageHardBytes, 40 * 1048576, 1024),
    pdfBytes: limit(p.autoExtractionPdfBytes, 20 * 1048576, 1024),
    pdfBatchPages: limit(p.autoExtractionPdfBatchPages, 8, 1),
  };
}

// The worker works unless the switch holds exactly "false"; a read error counts as on.
export function workerEnabled(read: (key: string) => string | null): boolean {
  try {
    return read(WORKER_ENABLED_KEY) !== 'false';
  } catch {
    return true;
  }
}

export interface PdfBatch {
  index: number;
  count: number;
  firstPage: number;
  lastPage: number;
  stage: string;
  progress: number;
  fileName: string;
}

// Consecutive page runs of at most `batchPages`, each with its stage, progress and file name.
export function planPdfBatches(pageCount: number, batchPages: number, sourceName: string): PdfBatch[] {
  const size = Math.max(1, Math.floor(batchPages));
  const count = Math.ceil(pageCount / size);
  const stem = sourceName.replace(/\.pdf$/i, '') || 'document';
  return Array.from({ length: count }, (_, i) => {
    const firstPage = i * size + 1;
    const lastPage = Math.min(pageCount, firstPage + size - 1);
    const index = i + 1;
    return {
      index,
      count,
      firstPage,
      lastPage,
      stage: `ocr_pdf_batch_${index}_of_${count}`,
      progress: 30 + Math.round((index / count) * 15),
      fileName: `${stem}-pages-${firstPage}-${lastPage}.pdf`,
    };
  });
}
