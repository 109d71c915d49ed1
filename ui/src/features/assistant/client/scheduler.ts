// Admission of model requests: every request waits here for a permit, so the vendors, the local
// runtimes and the web view's memory see no more at once than the runtime configuration allows.
// Foreground work (what the user is waiting on) goes first and pushes background work aside; a
// request that waits long enough gains priority so nothing starves.
import { AiInferenceError } from './errors';
import { readRuntimeConfig, type MemoryBudgetConfig, type SchedulerConfig } from './runtimeConfig';

export type WorkloadKind = 'interactive' | 'continuation' | 'manual' | 'context_compression' | 'background' | 'maintenance';

// Lower runs first.
export const KIND_PRIORITY: Record<WorkloadKind, number> = {
  interactive: 0,
  continuation: 1,
  manual: 2,
  context_compression: 2,
  background: 3,
  maintenance: 4,
};

const FOREGROUND: ReadonlySet<WorkloadKind> = new Set(['interactive', 'continuation', 'manual']);
const BACKGROUND: ReadonlySet<WorkloadKind> = new Set(['background', 'maintenance']);

export interface ScheduleRequest {
  kind: WorkloadKind;
  // The vendor id, or "tallowmere-platform" for the platform's models.
  providerKey: string;
  modelId: string;
  workloadId?: string;
  stage?: string;
  estimatedMemoryBytes?: number;
}

export interface Permit {
  // Aborted (reason: the preemption error) when foreground work pushes this request aside.
  readonly signal: AbortSignal;
  // Frees the slot and the memory reservation; later calls do nothing.
  release(): void;
}

export const CANCELLED_TEXT = 'AI 工作负载已取消';
export const PREEMPTED_TEXT = '后台模型阶段已为前台对话让行，将按重试策略继续';
export const QUEUE_TIMEOUT_CODE = 'scheduler_queue_timeout';
export const MEMORY_BUDGET_CODE = 'ai_memory_budget_exceeded';

export function queueTimeoutText(limitMs: number): string {
  return `等待 AI 调度许可超过 ${Math.ceil(limitMs / 1000)} 秒，已退出排队`;
}

const MIB = 1024 * 1024;
const mb = (bytes: number) => `${(bytes / MIB).toFixed(1)}MB`;

export function memoryBudgetText(requestedBytes: number, budgetName: string, limitBytes: number): string {
  return `AI 任务预计占用 ${mb(requestedBytes)}，超过${budgetName} ${mb(limitBytes)}`;
}

export interface SchedulerSettings {
  scheduler: SchedulerConfig;
  memoryBudget: MemoryBudgetConfig;
}

interface Waiting {
  req: ScheduleRequest;
  reserved: number;
  arrivedAt: number;
  seq: number;
  grant: (permit: Permit) => void;
  fail: (error: AiInferenceError) => void;
}

interface Running {
  req: ScheduleRequest;
  reserved: number;
  preempt: AbortController;
}

const workloadKey = (req: ScheduleRequest) => (req.workloadId === undefined ? undefined : `${req.workloadId}\n${req.stage ?? ''}`);

export class ModelScheduler {
  private readonly waiting: Waiting[] = [];
  private readonly running = new Set<Running>();
  private sessions = 0;
  private seq = 0;
  private agingTimer: ReturnType<typeof setTimeout> | undefined;

  // `settings` is read at every admission decision, so an edited configuration applies at once.
  constructor(
    private readonly settings: () => SchedulerSettings = readRuntimeConfig,
    private readonly now: () => number = () => Date.now(),
  ) {}

  // Resolves with a permit once the request may start. Rejects with AiInferenceError: kind
  // "aborted" ("AI 工作负载已取消") when `signal` ends the wait, "budget-rejected" (code
  // ai_memory_budget_exceeded) when the request alone exceeds a memory budget, "vendor" (code
  // scheduler_queue_timeout) when it waited longer than the queue limit.
  acquire(req: ScheduleRequest, signal?: AbortSignal): Promise<Permit> {
    return new Promise<Permit>((resolve, reject) => {
      if (signal?.aborted) return reject(new AiInferenceError(CANCELLED_TEXT, 'aborted', 'aborted'));
      const { scheduler, memoryBudget } = this.settings();
      const reserved = this.reservation(req, memoryBudget);
      const over = this.overBudgetAlone(req, reserved, memoryBudget);
      if (over) return reject(over);

      let timer: ReturnType<typeof setTimeout> | undefined;
      const onAbort = () => leave(new AiInferenceError(CANCELLED_TEXT, 'aborted', 'aborted'));
      const settle = () => {
        clearTimeout(timer);
        signal?.removeEventListener('abort', onAbort);
      };
      const entry: Waiting = {
        req,
        reserved,
        arrivedAt: this.now(),
        seq: this.seq++,
        grant: (permit) => {
          settle();
          resolve(permit);
        },
        fail: (error) => {
          settle();
          reject(error);
        },
      };
      const leave = (error: AiInferenceError) => {
        const at = this.waiting.indexOf(entry);
        if (at < 0) return;
        this.waiting.splice(at, 1);
        entry.fail(error);
        this.pump();
      };
      timer = setTimeout(
        () => leave(new AiInferenceError(queueTimeoutText(scheduler.queueTimeoutMs), 'vendor', QUEUE_TIMEOUT_CODE)),
        scheduler.queueTimeoutMs,
      );
      signal?.addEventListener('abort', onAbort, { once: true });
      this.waiting.push(entry);
      if (FOREGROUND.has(req.kind)) this.preemptBackground();
      this.pump();
    });
  }

  // Runs `work` under a permit. The signal it gets ends when `signal` does or when the request is
  // preempted; a preempted request rejects with the preemption error. The permit is released when
  // `work` settles, so a slot is held exactly as long as the underlying request lives: `work` may
  // hand over, with `keep`, a request it gave up on that has not settled yet, and the permit then
  // stays held until that settles too.
  async run<T>(
    req: ScheduleRequest,
    signal: AbortSignal | undefined,
    work: (signal: AbortSignal, keep: (underlying: Promise<unknown>) => void) => Promise<T>,
  ): Promise<T> {
    const permit = await this.acquire(req, signal);
    const merged = mergeSignals(signal, permit.signal);
    const kept: Promise<unknown>[] = [];
    try {
      return await work(merged.signal, (underlying) => kept.push(underlying));
    } catch (error) {
      if (permit.signal.aborted && !signal?.aborted) throw permit.signal.reason;
      throw error;
    } finally {
      merged.dispose();
      if (kept.length === 0) permit.release();
      else void Promise.allSettled(kept).then(() => permit.release());
    }
  }

  // While a foreground session is open (an assistant run), no background request starts and the
  // running ones are preempted. Returns the function that closes it (idempotent).
  openForegroundSession(): () => void {
    this.sessions += 1;
    this.preemptBackground();
    let open = true;
    return () => {
      if (!open) return;
      open = false;
      this.sessions -= 1;
      this.pump();
    };
  }

  // True while an assistant run is open or foreground requests wait: background work holds back.
  foregroundActive(): boolean {
    return this.sessions > 0 || this.waiting.some((w) => FOREGROUND.has(w.req.kind));
  }

  // True while a request of a workload whose id starts with `prefix` waits or runs.
  hasWorkload(prefix: string): boolean {
    const mine = (req: ScheduleRequest) => req.workloadId !== undefined && req.workloadId.startsWith(prefix);
    return this.waiting.some((w) => mine(w.req)) || [...this.running].some((r) => mine(r.req));
  }

  private reservation(req: ScheduleRequest, budget: MemoryBudgetConfig): number {
    if (!budget.enabled) return 0;
    return Math.max(budget.minimumRequestBytes, req.estimatedMemoryBytes ?? 0);
  }

  // A request that could never be admitted, even with nothing else running.
  private overBudgetAlone(req: ScheduleRequest, reserved: number, budget: MemoryBudgetConfig): AiInferenceError | undefined {
    if (!budget.enabled) return undefined;
    const fail = (name: string, limit: number) =>
      new AiInferenceError(memoryBudgetText(reserved, name, limit), 'budget-rejected', MEMORY_BUDGET_CODE);
    if (reserved > budget.perWorkloadBytes) return fail('单任务内存上限', budget.perWorkloadBytes);
    if (BACKGROUND.has(req.kind) && reserved > budget.backgroundBytes) return fail('后台内存预算', budget.backgroundBytes);
    if (reserved > budget.totalBytes) return fail('全局内存预算', budget.totalBytes);
    return undefined;
  }

  private agedPriority(entry: Waiting, agingMs: number, at: number): number {
    const base = KIND_PRIORITY[entry.req.kind];
    if (!(agingMs > 0)) return base;
    return Math.max(0, base - Math.floor((at - entry.arrivedAt) / agingMs));
  }

  private preemptBackground(): void {
    for (const r of this.running)
      if (BACKGROUND.has(r.req.kind) && !r.preempt.signal.aborted)
        r.preempt.abort(new AiInferenceError(PREEMPTED_TEXT, 'aborted', 'scheduler_preempted'));
  }

  private count(pred: (r: Running) => boolean): number {
    let n = 0;
    for (const r of this.running) if (pred(r)) n += 1;
    return n;
  }

  private reservedBy(pred: (r: Running) => boolean): number {
    let n = 0;
    for (const r of this.running) if (pred(r)) n += r.reserved;
    return n;
  }

  private mayStart(entry: Waiting, aged: number, ranked: { entry: Waiting; aged: number }[], settings: SchedulerSettings): boolean {
    const { scheduler: s, memoryBudget: m } = settings;
    const { req } = entry;
    const key = workloadKey(req);
    if (key !== undefined && this.count((r) => workloadKey(r.req) === key) > 0) return false;
    if (this.running.size >= s.globalConcurrency) return false;
    const providerLimit = s.providerConcurrencyOverrides[req.providerKey] ?? s.perProviderConcurrency;
    if (this.count((r) => r.req.providerKey === req.providerKey) >= providerLimit) return false;
    if (this.count((r) => r.req.providerKey === req.providerKey && r.req.modelId === req.modelId) >= s.perModelConcurrency) return false;
    const background = BACKGROUND.has(req.kind);
    if (background) {
      if (!(s.backgroundConcurrency > 0)) return false;
      if (this.count((r) => BACKGROUND.has(r.req.kind)) >= s.backgroundConcurrency) return false;
      if (this.sessions > 0) return false;
      if (ranked.some((w) => FOREGROUND.has(w.entry.req.kind) && w.aged < aged && this.waiting.includes(w.entry))) return false;
    }
    if (m.enabled) {
      if (this.reservedBy(() => true) + entry.reserved > m.totalBytes) return false;
      if (background && this.reservedBy((r) => BACKGROUND.has(r.req.kind)) + entry.reserved > m.backgroundBytes) return false;
      if (req.workloadId !== undefined && this.reservedBy((r) => r.req.workloadId === req.workloadId) + entry.reserved > m.perWorkloadBytes)
        return false;
    }
    return true;
  }

  // Starts every waiting request that may start, best aged priority first, then by arrival.
  private pump(): void {
    clearTimeout(this.agingTimer);
    this.agingTimer = undefined;
    if (this.waiting.length === 0) return;
    const settings = this.settings();
    const at = this.now();
    const ranked = this.waiting
      .map((entry) => ({ entry, aged: this.agedPriority(entry, settings.scheduler.agingMs, at) }))
      .sort((a, b) => a.aged - b.aged || a.entry.seq - b.entry.seq);
    for (const candidate of ranked) {
      if (!this.mayStart(candidate.entry, candidate.aged, ranked, settings)) continue;
      this.waiting.splice(this.waiting.indexOf(candidate.entry), 1);
      candidate.entry.grant(this.start(candidate.entry));
    }
    this.armAging(settings.scheduler.agingMs, at);
  }

  // Aging alone can let a waiting request through, so decide again when the next priority improves.
  private armAging(agingMs: number, at: number): void {
    if (!(agingMs > 0) || this.waiting.length === 0) return;
    let next = Infinity;
    for (const w of this.waiting) {
      if (this.agedPriority(w, agingMs, at) === 0) continue;
      const steps = Math.floor((at - w.arrivedAt) / agingMs) + 1;
      next = Math.min(next, w.arrivedAt + steps * agingMs);
    }
    if (next !== Infinity) this.agingTimer = setTimeout(() => this.pump(), Math.max(0, next - at));
  }

  private start(entry: Waiting): Permit {
    const running: Running = { req: entry.req, reserved: entry.reserved, preempt: new AbortController() };
    this.running.add(running);
    let held = true;
    return {
      signal: running.preempt.signal,
      release: () => {
        if (!held) return;
        held = false;
        this.running.delete(running);
        this.pump();
      },
    };
  }
}

// One signal that ends when either does.
function mergeSignals(a: AbortSignal | undefined, b: AbortSignal): { signal: AbortSignal; dispose: () => void } {
  const controller = new AbortController();
  const sources = a ? [a, b] : [b];
  const listeners = sources.map((s) => {
    const on = () => controller.abort(s.reason);
    if (s.aborted) on();
    else s.addEventListener('abort', on, { once: true });
    return () => s.removeEventListener('abort', on);
  });
  return { signal: controller.signal, dispose: () => listeners.forEach((off) => off()) };
}

// The one scheduler of the page.
export const modelScheduler = new ModelScheduler();
