import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_RUNTIME_CONFIG } from './runtimeConfig';
import { ModelScheduler } from './scheduler';
import { DETACHED_TEXT, scheduledWithLimits, TIME_LIMIT_CODE, withTimeLimits, type LimitStage, type RequestLimits, type StreamWatch } from './timeLimits';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const LIMITS: RequestLimits = { connectMs: 2000, firstByteMs: 3000, idleMs: 4000, totalMs: 10_000, abortSettleGraceMs: 1000 };

// A request that ends as soon as it is aborted, after doing `script` with its watch.
function stalling(script: (watch: StreamWatch) => void) {
  return (signal: AbortSignal, watch: StreamWatch) =>
    new Promise<string>((_, reject) => {
      script(watch);
      signal.addEventListener('abort', () => reject(new Error('aborted underneath')));
    });
}

// Records when the request failed, and with what.
function settle(p: Promise<unknown>) {
  const seen: { at?: number; error?: { message: string; errorCode?: string } } = {};
  p.catch((error) => Object.assign(seen, { at: Date.now(), error }));
  return seen;
}

describe('withTimeLimits', () => {
  const cases: { stage: string; script: (w: StreamWatch) => void; endsAt: number; text: string; stages: LimitStage[] }[] = [
    { stage: 'connect', script: () => {}, endsAt: 2000, text: '连接模型服务超过 2 秒，已自动中止', stages: ['connect'] },
    {
      stage: 'first byte',
      script: (w) => setTimeout(() => w.connected(), 500),
      endsAt: 3500,
      text: '等待模型首包超过 3 秒，已自动中止',
      stages: ['connect', 'firstByte'],
    },
    {
      stage: 'idle',
      script: (w) => {
        w.connected();
        setTimeout(() => w.delta(), 1000);
        setTimeout(() => w.delta(), 2000);
      },
      endsAt: 6000,
      text: '等待模型继续输出超过 4 秒，已自动中止',
      stages: ['connect', 'firstByte', 'idle'],
    },
    {
      stage: 'total',
      script: (w) => {
        w.connected();
        const timer = setInterval(() => w.delta(), 500);
        setTimeout(() => clearInterval(timer), 60_000);
      },
      endsAt: 10_000,
      text: '模型请求总时长超过 10 秒，已自动中止',
      stages: ['connect', 'firstByte', 'idle'],
    },
  ];
  for (const c of cases) {
    it(`ends a request stalled at ${c.stage} with its stage's text`, async () => {
      const start = Date.now();
      const stages: LimitStage[] = [];
      const seen = settle(withTimeLimits(LIMITS, undefined, stalling(c.script), { onStage: (s) => stages.push(s) }));
      await vi.advanceTimersByTimeAsync(c.endsAt - 1);
      expect(seen.at).toBeUndefined();
      await vi.advanceTimersByTimeAsync(1);
      expect(seen.at! - start).toBe(c.endsAt);
      expect(seen.error?.message).toBe(c.text);
      expect(seen.error?.errorCode).toBe(TIME_LIMIT_CODE);
      expect(stages).toEqual(c.stages);
    });
  }

  it('leaves a whole answer to its total limit, and a limit below a second is a second', async () => {
    const seen = settle(withTimeLimits({ totalMs: 0, abortSettleGraceMs: 0 }, undefined, stalling(() => {})));
    await vi.advanceTimersByTimeAsync(999);
    expect(seen.error).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(seen.error?.message).toBe('模型请求总时长超过 1 秒，已自动中止');
  });

  it('passes on the answer and the caller’s own abort as they are', async () => {
    await expect(withTimeLimits(LIMITS, undefined, async () => 'answer')).resolves.toBe('answer');
    const stop = new AbortController();
    const p = withTimeLimits(LIMITS, stop.signal, stalling(() => {}));
    stop.abort();
    await expect(p).rejects.toThrow('aborted underneath');
  });
});

describe('a request that outlives its grace period', () => {
  it('fails at the limit plus the grace, holds its permit until it settles, and its late answer is dropped', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const settings = { scheduler: { ...DEFAULT_RUNTIME_CONFIG.scheduler, globalConcurrency: 1 }, memoryBudget: DEFAULT_RUNTIME_CONFIG.memoryBudget };
    const scheduler = new ModelScheduler(() => settings);
    let finish: (v: string) => void = () => {};
    // Deaf to its abort.
    const deaf = () => new Promise<string>((resolve) => (finish = resolve));
    const req = { kind: 'interactive' as const, providerKey: 'p', modelId: 'm' };
    const seen = settle(scheduledWithLimits(scheduler, req, undefined, LIMITS, deaf));
    let nextStarted = false;
    void scheduler.acquire(req).then((permit) => {
      nextStarted = true;
      permit.release();
    });
    await vi.advanceTimersByTimeAsync(2999);
    expect(seen.error).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(seen.error?.message).toBe('连接模型服务超过 2 秒，已自动中止');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(nextStarted).toBe(false);
    expect(warn).not.toHaveBeenCalledWith(DETACHED_TEXT);
    finish('too late');
    await vi.advanceTimersByTimeAsync(0);
    expect(nextStarted).toBe(true);
    expect(warn).toHaveBeenCalledWith(DETACHED_TEXT);
  });
});
