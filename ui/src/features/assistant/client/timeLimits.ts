// Time limits of one model request. A stream must connect, send its first delta, keep sending and
// end within the configured limits; a whole answer must end within the total limit. Past a limit
// the request is aborted and fails with the stage's text. A request that does not settle within
// the grace period after its abort is left detached: the caller has its failure at once and the
// late result is dropped.
import { AiInferenceError } from './errors';
import { readRuntimeConfig } from './runtimeConfig';
import type { ModelScheduler, ScheduleRequest } from './scheduler';

export type LimitStage = 'connect' | 'firstByte' | 'idle' | 'total' | 'operation';

export const STAGE_TEXT: Record<LimitStage, string> = {
  connect: '连接模型服务',
  firstByte: '等待模型首包',
  idle: '等待模型继续输出',
  total: '模型请求总时长',
  operation: '操作执行',
};

export const TIME_LIMIT_CODE = 'ai:request-time-limit';
export const DETACHED_TEXT = 'AI 工作负载的迟到结果已被隔离';

// Every limit is at least a second.
const atLeastSecond = (ms: number) => (Number.isFinite(ms) && ms >= 1000 ? ms : 1000);

export function timeLimitText(stage: LimitStage, ms: number): string {
  return `${STAGE_TEXT[stage]}超过 ${Math.ceil(atLeastSecond(ms) / 1000)} 秒，已自动中止`;
}

export interface RequestLimits {
  // Streams only; a whole answer has the total limit alone.
  connectMs?: number;
  firstByteMs?: number;
  idleMs?: number;
  totalMs: number;
  abortSettleGraceMs: number;
}

// The limits of a stream, or of a whole answer, as configured now.
export function configuredLimits(streaming: boolean): RequestLimits {
  const { timeouts: t, payloadLimits } = readRuntimeConfig();
  const grace = Math.max(0, Number(payloadLimits.abortSettleGraceMs) || 0);
  return streaming
    ? { connectMs: t.connectMs, firstByteMs: t.firstByteMs, idleMs: t.idleMs, totalMs: t.totalMs, abortSettleGraceMs: grace }
    : { totalMs: t.totalMs, abortSettleGraceMs: grace };
}

// The limits the core's relay keeps to for the same request, so it never ends one the page
// would still wait for.
export function relayLimits(limits: RequestLimits): { connectMs?: number; firstByteMs?: number; idleMs?: number; totalMs: number } {
  const { abortSettleGraceMs: _grace, ...relay } = limits;
  return relay;
}

// What the request reports as it goes; each report restarts the watch of the next stage.
export interface StreamWatch {
  connected(): void;
  delta(): void;
}

// The stage the watched request is in, for the run's waiting notice.
export type StageListener = (stage: LimitStage) => void;

export interface LimitedOptions {
  onStage?: StageListener;
  // Called with the underlying request when it outlives its grace period; it settles later.
  onDetached?: (underlying: Promise<unknown>) => void;
}

// Runs `work` under `limits`. Its signal ends when `signal` does or a limit passes. Rejects with
// AiInferenceError kind "vendor", code ai:request-time-limit and the stage's text when a limit
// passed; otherwise settles as `work` does.
export function withTimeLimits<T>(
  limits: RequestLimits,
  signal: AbortSignal | undefined,
  work: (signal: AbortSignal, watch: StreamWatch) => Promise<T>,
  options: LimitedOptions = {},
): Promise<T> {
  const controller = new AbortController();
  const onOuterAbort = () => controller.abort(signal?.reason);
  if (signal?.aborted) onOuterAbort();
  else signal?.addEventListener('abort', onOuterAbort, { once: true });

  return new Promise<T>((resolve, reject) => {
    let stageTimer: ReturnType<typeof setTimeout> | undefined;
    let graceTimer: ReturnType<typeof setTimeout> | undefined;
    let expired: AiInferenceError | undefined;
    let done = false;
    const end = () => {
      done = true;
      clearTimeout(stageTimer);
      clearTimeout(totalTimer);
      clearTimeout(graceTimer);
      signal?.removeEventListener('abort', onOuterAbort);
    };
    const expire = (stage: LimitStage, ms: number) => {
      if (done || expired) return;
      expired = new AiInferenceError(timeLimitText(stage, ms), 'vendor', TIME_LIMIT_CODE);
      clearTimeout(stageTimer);
      controller.abort(expired);
      graceTimer = setTimeout(() => {
        if (done) return;
        const failure = expired!;
        end();
        options.onDetached?.(underlying);
        reject(failure);
      }, limits.abortSettleGraceMs);
    };
    let current: LimitStage | undefined;
    const watchStage = (stage: LimitStage, ms: number | undefined) => {
      if (ms === undefined || expired || done) return;
      clearTimeout(stageTimer);
      if (stage !== current) options.onStage?.(stage);
      current = stage;
      const limit = atLeastSecond(ms);
      stageTimer = setTimeout(() => expire(stage, limit), limit);
    };
    const totalMs = atLeastSecond(limits.totalMs);
    const totalTimer = setTimeout(() => expire('total', totalMs), totalMs);
    const watch: StreamWatch = {
      connected: () => watchStage('firstByte', limits.firstByteMs),
      delta: () => watchStage('idle', limits.idleMs),
    };
    watchStage('connect', limits.connectMs);
    let underlying: Promise<T>;
    try {
      underlying = Promise.resolve(work(controller.signal, watch));
    } catch (error) {
      underlying = Promise.reject(error);
    }
    underlying.then(
      (value) => {
        if (done) return;
        const failure = expired;
        end();
        if (failure) reject(failure);
        else resolve(value);
      },
      (error) => {
        if (done) return;
        const failure = expired;
        end();
        reject(failure ?? error);
      },
    );
  });
}

// Stream callbacks that report the connection and every piece of the stream to `watch`.
export function watched<C extends { onConnected?: () => void; onActivity?: () => void }>(callbacks: C | undefined, watch: StreamWatch): C {
  const c = (callbacks ?? {}) as C;
  return {
    ...c,
    onConnected: () => {
      watch.connected();
      c.onConnected?.();
    },
    onActivity: () => {
      watch.delta();
      c.onActivity?.();
    },
  };
}

// One model request under the scheduler's permit and its time limits. A request that outlives its
// grace period keeps its permit (and memory reservation) until it settles; what it brings then is
// dropped.
export function scheduledWithLimits<T>(
  scheduler: ModelScheduler,
  req: ScheduleRequest,
  signal: AbortSignal | undefined,
  limits: RequestLimits,
  work: (signal: AbortSignal, watch: StreamWatch) => Promise<T>,
  onStage?: StageListener,
): Promise<T> {
  return scheduler.run(req, signal, (permitted, keep) =>
    withTimeLimits(limits, permitted, work, {
      onStage,
      onDetached: (underlying) => {
        keep(underlying);
        const dropped = () => console.warn(DETACHED_TEXT);
        underlying.then(dropped, dropped);
      },
    }),
  );
}
