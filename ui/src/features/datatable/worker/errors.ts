// What the worker reports when a task fails: a code, whether the core may retry it, or that the
// task only gave way to foreground work.
import { AiInferenceError } from '../../assistant/client/errors';
import { QUEUE_TIMEOUT_CODE } from '../../assistant/client/scheduler';

export type PayloadLimitCode = 'auto_extraction_pdf_too_large' | 'auto_extraction_image_too_large' | 'auto_extraction_image_downscale_failed';

export class AutoExtractionPayloadLimitError extends Error {
  constructor(message: string, readonly code: PayloadLimitCode) {
    super(message);
    this.name = 'AutoExtractionPayloadLimitError';
  }
}

export type TimeoutStage = 'connect' | 'first_byte' | 'idle' | 'total' | 'operation';

export class OperationTimeoutError extends Error {
  constructor(readonly stage: TimeoutStage, limitMs: number) {
    super(`操作超时(${limitMs} ms)`);
    this.name = 'OperationTimeoutError';
  }
}

// An abort whose underlying work had not settled within the grace time.
export class AbortUnsettledError extends Error {
  constructor(readonly timeout?: TimeoutStage) {
    super('中止后底层操作未在宽限时间内结束');
    this.name = 'AbortUnsettledError';
  }
}

// Megabytes with one decimal, as the size messages show them.
export function megabytes(bytes: number): string {
  return `${(bytes / 1048576).toFixed(1)}MB`;
}

export function base64Bytes(length: number): number {
  return Math.floor((length * 3) / 4);
}

const RETRYABLE_AI_CODES = new Set([
  'ai:vendor-rate-limit', 'ai:vendor-timeout', 'ai:vendor-network', 'ai:vendor-gateway-error',
  'ai:platform-network-reset', 'ai:platform-gateway-error', 'ai:platform-rate-limit',
]);
const TRANSIENT = /429|\b5\d\d\b|ECONNRESET|ETIMEDOUT|network|gateway|连接重置|网络中断/i;

export type TaskErrorClass = { kind: 'deferred'; errorCode: 'deferred_by_foreground' } | { kind: 'failed'; errorCode: string; retryable: boolean };

export function classifyTaskError(error: unknown): TaskErrorClass {
  if (error instanceof AutoExtractionPayloadLimitError) return { kind: 'failed', errorCode: error.code, retryable: false };
  if (error instanceof AiInferenceError && error.errorCode === 'scheduler_preempted') return { kind: 'deferred', errorCode: 'deferred_by_foreground' };
  if (error instanceof AbortUnsettledError) {
    return { kind: 'failed', errorCode: error.timeout ? `auto_extraction_${error.timeout}_timeout_unsettled` : 'auto_extraction_abort_unsettled', retryable: false };
  }
  if (error instanceof AiInferenceError && error.errorCode === QUEUE_TIMEOUT_CODE) return { kind: 'failed', errorCode: QUEUE_TIMEOUT_CODE, retryable: true };
  if (error instanceof OperationTimeoutError) return { kind: 'failed', errorCode: `auto_extraction_${error.stage}_timeout`, retryable: true };
  if (error instanceof AiInferenceError) {
    const code = error.errorCode || `auto_extraction_ai_${error.kind}`;
    return { kind: 'failed', errorCode: code, retryable: RETRYABLE_AI_CODES.has(code) || (error.kind as string) === 'network' };
  }
  const message = error instanceof Error ? error.message : String(error);
  if (TRANSIENT.test(message)) return { kind: 'failed', errorCode: 'auto_extraction_transient_failure', retryable: true };
  return { kind: 'failed', errorCode: 'auto_extraction_permanent_failure', retryable: false };
}

// Runs `work` within `ms`; past the limit it rejects with the operation timeout.
export function withinLimit<T>(work: Promise<T>, ms: number, setTimer: (fn: () => void, ms: number) => unknown = setTimeout, clearTimer: (t: unknown) => void = (t) => clearTimeout(t as number)): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimer(() => reject(new OperationTimeoutError('operation', ms)), ms);
    work.then(
      (v) => {
        clearTimer(timer);
        resolve(v);
      },
      (e) => {
        clearTimer(timer);
        reject(e);
      },
    );
  });
}
