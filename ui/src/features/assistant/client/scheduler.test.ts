import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AiInferenceError } from './errors';
import { DEFAULT_RUNTIME_CONFIG, type MemoryBudgetConfig, type SchedulerConfig } from './runtimeConfig';
import {
  CANCELLED_TEXT,
  MEMORY_BUDGET_CODE,
  ModelScheduler,
  PREEMPTED_TEXT,
  QUEUE_TIMEOUT_CODE,
  type Permit,
  type ScheduleRequest,
} from './scheduler';

const MIB = 1024 * 1024;

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function schedulerWith(scheduler: Partial<SchedulerConfig> = {}, memoryBudget: Partial<MemoryBudgetConfig> = {}) {
  const settings = {
    scheduler: { ...DEFAULT_RUNTIME_CONFIG.scheduler, ...scheduler },
    memoryBudget: { ...DEFAULT_RUNTIME_CONFIG.memoryBudget, ...memoryBudget },
  };
  return new ModelScheduler(() => settings);
}

const chat = (over: Partial<ScheduleRequest> = {}): ScheduleRequest => ({ kind: 'interactive', providerKey: 'p', modelId: 'm', ...over });

// A request's fate as seen from outside.
interface Tracked {
  state: 'waiting' | 'running' | 'failed';
  permit?: Permit;
  error?: AiInferenceError;
  order: number;
}

let started = 0;
function track(s: ModelScheduler, req: ScheduleRequest, signal?: AbortSignal): Tracked {
  const t: Tracked = { state: 'waiting', order: -1 };
  s.acquire(req, signal).then(
    (permit) => Object.assign(t, { state: 'running', permit, order: started++ }),
    (error) => Object.assign(t, { state: 'failed', error }),
  );
  return t;
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe('concurrency limits', () => {
  const cases: {
    name: string;
    scheduler?: Partial<SchedulerConfig>;
    memory?: Partial<MemoryBudgetConfig>;
    running: ScheduleRequest[];
    next: ScheduleRequest;
    starts: boolean;
  }[] = [
    { name: 'defaults: a third chat waits', running: [chat({ providerKey: 'a' }), chat({ providerKey: 'b' })], next: chat({ providerKey: 'c' }), starts: false },
    { name: 'global limit leaves room', scheduler: { globalConcurrency: 3 }, running: [chat({ providerKey: 'a' }), chat({ providerKey: 'b' })], next: chat({ providerKey: 'c' }), starts: true },
    { name: 'provider limit', scheduler: { globalConcurrency: 9 }, running: [chat({ modelId: 'x' }), chat({ modelId: 'y' })], next: chat({ modelId: 'z' }), starts: false },
    { name: 'another provider is not limited by it', scheduler: { globalConcurrency: 9 }, running: [chat({ modelId: 'x' }), chat({ modelId: 'y' })], next: chat({ providerKey: 'q' }), starts: true },
    { name: 'provider override', running: [chat({ providerKey: 'tallowmere-platform', modelId: 'tm-a' })], next: chat({ providerKey: 'tallowmere-platform', modelId: 'tm-b' }), starts: false },
    { name: 'provider override raised', scheduler: { providerConcurrencyOverrides: { 'tallowmere-platform': 2 } }, running: [chat({ providerKey: 'tallowmere-platform', modelId: 'tm-a' })], next: chat({ providerKey: 'tallowmere-platform', modelId: 'tm-b' }), starts: true },
    { name: 'model limit', running: [chat()], next: chat(), starts: false },
    { name: 'same provider, other model', running: [chat()], next: chat({ modelId: 'n' }), starts: true },
    { name: 'background limit', scheduler: { globalConcurrency: 9 }, running: [chat({ kind: 'background', providerKey: 'a' })], next: chat({ kind: 'maintenance', providerKey: 'b' }), starts: false },
    { name: 'background switched off', scheduler: { backgroundConcurrency: 0 }, running: [], next: chat({ kind: 'background' }), starts: false },
    { name: 'context compression is not background', scheduler: { globalConcurrency: 9 }, running: [chat({ kind: 'background', providerKey: 'a' })], next: chat({ kind: 'context_compression', providerKey: 'b' }), starts: true },
    { name: 'same workload and stage', scheduler: { globalConcurrency: 9, perModelConcurrency: 9 }, running: [chat({ workloadId: 'w', stage: 's' })], next: chat({ workloadId: 'w', stage: 's' }), starts: false },
    { name: 'same workload, other stage', scheduler: { globalConcurrency: 9, perModelConcurrency: 9 }, running: [chat({ workloadId: 'w', stage: 's' })], next: chat({ workloadId: 'w', stage: 't' }), starts: true },
    { name: 'global memory in use', scheduler: { globalConcurrency: 9 }, memory: { totalBytes: 10 * MIB }, running: [chat({ providerKey: 'a', estimatedMemoryBytes: 6 * MIB })], next: chat({ providerKey: 'b', estimatedMemoryBytes: 6 * MIB }), starts: false },
    { name: 'a small estimate still reserves the minimum', scheduler: { globalConcurrency: 9 }, memory: { totalBytes: 3 * MIB }, running: [chat({ providerKey: 'a', estimatedMemoryBytes: 1 })], next: chat({ providerKey: 'b', estimatedMemoryBytes: 1 }), starts: false },
    { name: 'workload memory in use', scheduler: { globalConcurrency: 9 }, memory: { perWorkloadBytes: 10 * MIB }, running: [chat({ providerKey: 'a', workloadId: 'w', stage: '1', estimatedMemoryBytes: 6 * MIB })], next: chat({ providerKey: 'b', workloadId: 'w', stage: '2', estimatedMemoryBytes: 6 * MIB }), starts: false },
    { name: 'background memory in use', scheduler: { globalConcurrency: 9, backgroundConcurrency: 9 }, memory: { backgroundBytes: 10 * MIB }, running: [chat({ kind: 'background', providerKey: 'a', estimatedMemoryBytes: 6 * MIB })], next: chat({ kind: 'background', providerKey: 'b', estimatedMemoryBytes: 6 * MIB }), starts: false },
    { name: 'memory budget switched off', scheduler: { globalConcurrency: 9 }, memory: { enabled: false, totalBytes: 10 * MIB }, running: [chat({ providerKey: 'a', estimatedMemoryBytes: 6 * MIB })], next: chat({ providerKey: 'b', estimatedMemoryBytes: 6 * MIB }), starts: true },
  ];

  it.each(cases)('$name', async ({ scheduler, memory, running, next, starts }) => {
    const s = schedulerWith(scheduler, memory);
    const first = running.map((r) => track(s, r));
    await settle();
    expect(first.map((t) => t.state)).toEqual(running.map(() => 'running'));
    const t = track(s, next);
    await settle();
    expect(t.state).toBe(starts ? 'running' : 'waiting');
    if (starts) return;
    // Whatever held it back, the slot or memory it waited for frees when the others release.
    first.forEach((f) => f.permit!.release());
    await settle();
    expect(t.state).toBe(next.kind === 'background' && scheduler?.backgroundConcurrency === 0 ? 'waiting' : 'running');
  });
});

describe('freeing a slot', () => {
  it('a finished or failed run lets the next request start, and a double release frees nothing more', async () => {
    const s = schedulerWith();
    let finishFirst!: () => void;
    const first = s.run(chat(), undefined, () => new Promise<string>((r) => (finishFirst = () => r('one'))));
    await settle();
    const failing = s.run(chat(), undefined, async () => {
      throw new Error('vendor down');
    });
    const third = track(s, chat());
    finishFirst();
    expect(await first).toBe('one');
    await expect(failing).rejects.toThrow('vendor down');
    await settle();
    expect(third.state).toBe('running');
    third.permit!.release();
    third.permit!.release();
    const a = track(s, chat());
    const b = track(s, chat());
    await settle();
    expect([a.state, b.state]).toEqual(['running', 'waiting']);
  });
});

describe('order and aging', () => {
  // One slot, held; `low` waits from t=0, `high` arrives at `highAt`; the slot frees then.
  const cases = [
    { name: 'better priority goes first', low: 'manual', highAt: 10_000, first: 'high' },
    { name: 'continuation before background', low: 'background', highAt: 0, first: 'high', high: 'continuation' },
    { name: 'aged to the same priority, arrival decides', low: 'manual', highAt: 60_000, first: 'low' },
    { name: 'half aged still loses', low: 'manual', highAt: 30_000, first: 'high' },
  ] as const;

  it.each(cases)('$name', async (c) => {
    const s = schedulerWith({ globalConcurrency: 1, queueTimeoutMs: 600_000 });
    const holder = track(s, chat({ providerKey: 'h' }));
    await settle();
    const low = track(s, chat({ kind: c.low, providerKey: 'l' }));
    await vi.advanceTimersByTimeAsync(c.highAt);
    const high = track(s, chat({ kind: 'high' in c ? c.high : 'interactive', providerKey: 'x' }));
    await settle();
    holder.permit!.release();
    await settle();
    expect({ low: low.state, high: high.state }).toEqual(c.first === 'low' ? { low: 'running', high: 'waiting' } : { low: 'waiting', high: 'running' });
  });

  it('aging alone lets a background request past a waiting foreground one', async () => {
    const s = schedulerWith({ globalConcurrency: 9 });
    const holder = track(s, chat());
    await settle();
    const blocked = track(s, chat()); // waits on the model limit
    const background = track(s, chat({ kind: 'background', providerKey: 'other' }));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(background.state).toBe('waiting');
    await vi.advanceTimersByTimeAsync(30_000); // aged from 3 to 0: no longer worse than the foreground
    expect(background.state).toBe('running');
    expect([holder.state, blocked.state]).toEqual(['running', 'waiting']);
  });
});

describe('leaving the queue', () => {
  it.each([
    { queueTimeoutMs: 120_000, text: '等待 AI 调度许可超过 120 秒，已退出排队' },
    { queueTimeoutMs: 1_500, text: '等待 AI 调度许可超过 2 秒，已退出排队' },
  ])('times out after $queueTimeoutMs ms', async ({ queueTimeoutMs, text }) => {
    const s = schedulerWith({ queueTimeoutMs });
    track(s, chat());
    const waiting = track(s, chat());
    await vi.advanceTimersByTimeAsync(queueTimeoutMs - 1);
    expect(waiting.state).toBe('waiting');
    await vi.advanceTimersByTimeAsync(1);
    expect(waiting.state).toBe('failed');
    expect(waiting.error).toBeInstanceOf(AiInferenceError);
    expect([waiting.error!.message, waiting.error!.errorCode]).toEqual([text, QUEUE_TIMEOUT_CODE]);
  });

  it('a cancelled waiting request fails, leaves the queue and takes no slot later', async () => {
    const s = schedulerWith();
    const holder = track(s, chat());
    const stop = new AbortController();
    const cancelled = track(s, chat(), stop.signal);
    const later = track(s, chat());
    await settle();
    stop.abort();
    await settle();
    expect([cancelled.state, cancelled.error?.message, cancelled.error?.kind]).toEqual(['failed', CANCELLED_TEXT, 'aborted']);
    holder.permit!.release();
    await settle();
    expect(later.state).toBe('running');
    // Its queue timer went with it: nothing fires for it later.
    await vi.advanceTimersByTimeAsync(200_000);
    expect(later.state).toBe('running');
  });

  it('a foreground request leaving the queue lets the background work it held back start', async () => {
    const s = schedulerWith({ globalConcurrency: 9 });
    track(s, chat());
    const stop = new AbortController();
    track(s, chat(), stop.signal); // waits on the model limit
    const background = track(s, chat({ kind: 'background', providerKey: 'other' }));
    await settle();
    expect(background.state).toBe('waiting');
    stop.abort();
    await settle();
    expect(background.state).toBe('running');
  });

  it('an already aborted signal fails at once', async () => {
    const s = schedulerWith();
    const stop = new AbortController();
    stop.abort();
    const t = track(s, chat(), stop.signal);
    await settle();
    expect([t.state, t.error?.message]).toEqual(['failed', CANCELLED_TEXT]);
  });

  it.each([
    { name: 'one workload', kind: 'interactive', bytes: 300 * MIB, memory: {}, text: 'AI 任务预计占用 300.0MB，超过单任务内存上限 256.0MB' },
    { name: 'background', kind: 'background', bytes: 200 * MIB, memory: {}, text: 'AI 任务预计占用 200.0MB，超过后台内存预算 192.0MB' },
    { name: 'global', kind: 'interactive', bytes: 400 * MIB, memory: { perWorkloadBytes: 1024 * MIB }, text: 'AI 任务预计占用 400.0MB，超过全局内存预算 384.0MB' },
  ] as const)('a request larger than the $name budget fails at once', async ({ kind, bytes, memory, text }) => {
    const s = schedulerWith({}, memory);
    const t = track(s, chat({ kind, estimatedMemoryBytes: bytes }));
    await settle();
    expect([t.state, t.error?.message, t.error?.errorCode, t.error?.kind]).toEqual(['failed', text, MEMORY_BUDGET_CODE, 'budget-rejected']);
    // It reserved nothing.
    const next = track(s, chat({ providerKey: 'q', estimatedMemoryBytes: 250 * MIB }));
    await settle();
    expect(next.state).toBe('running');
  });
});

describe('foreground before background', () => {
  it('a foreground request preempts a running background one, whose run fails with the preemption text', async () => {
    const s = schedulerWith();
    let seen: AbortSignal | undefined;
    const background = s.run(chat({ kind: 'background', providerKey: 'b' }), undefined, (signal) => {
      seen = signal;
      return new Promise((_, reject) => signal.addEventListener('abort', () => reject(new Error('fetch aborted'))));
    });
    await settle();
    expect(seen?.aborted).toBe(false);
    const fg = track(s, chat());
    await expect(background).rejects.toMatchObject({ message: PREEMPTED_TEXT, kind: 'aborted' });
    await settle();
    expect(fg.state).toBe('running');
  });

  it('a caller abort of a running request is the caller\'s, not a preemption', async () => {
    const s = schedulerWith();
    const stop = new AbortController();
    const run = s.run(chat(), stop.signal, (signal) => new Promise((_, reject) => signal.addEventListener('abort', () => reject(new Error('stopped')))));
    await settle();
    stop.abort();
    await expect(run).rejects.toThrow('stopped');
  });

  it('an open session holds background work back and preempts what runs', async () => {
    const s = schedulerWith();
    const running = track(s, chat({ kind: 'maintenance', providerKey: 'b' }));
    await settle();
    const close = s.openForegroundSession();
    expect(running.permit!.signal.aborted).toBe(true);
    running.permit!.release();
    const waiting = track(s, chat({ kind: 'background', providerKey: 'b' }));
    await settle();
    expect(waiting.state).toBe('waiting');
    close();
    close();
    await settle();
    expect(waiting.state).toBe('running');
  });
});
