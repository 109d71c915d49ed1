// The background worker of the core's auto-extraction queue: claims one task at a time under a
// lease, extracts it and commits through a confirmation request. It checks its lease right before
// each write, so a worker that lost its task to another never writes.
import { errorText } from '../../../lib/ipc';
import { callCore } from '../core_calls';
import {
  HEARTBEAT_FAILURE_LIMIT,
  HEARTBEAT_INTERVAL_MS,
  IDLE_WAIT_MS,
  LEASE_SECONDS,
  PAUSED_WAIT_MS,
  RECOVERY_INTERVAL_MS,
} from './settings';
import { classifyTaskError } from './errors';

export interface AutoExtractionTask {
  id: string;
  workspaceId: string;
  dataTableResourceId: string;
  sourceFileResourceId: string;
  sourceFileHash?: string | null;
  manualReextractToken?: string | null;
  strategyMode?: string;
  status: string;
  attemptCount: number;
  maxAttempts?: number;
}

export const TASK_CANCELLED = '任务已取消';
export const WORKER_STOPPED = 'Worker stopped';

export interface TaskContext {
  // The worker that holds the task's lease: named on every write made for the task, so the core
  // refuses them once the lease is lost.
  workerId: string;
  signal: AbortSignal;
  report(stage: string, progress: number): Promise<void>;
  // Fails when the execution was aborted, and with the cancellation text when the user cancelled.
  check(): Promise<void>;
  // One explicit renewal; false means the lease is gone.
  renew(): Promise<boolean>;
  abort(reason: string): void;
}

export type TaskSteps = (task: AutoExtractionTask, ctx: TaskContext) => Promise<void>;

export interface WorkerDeps {
  core: typeof callCore;
  now: () => number;
  sleep: (ms: number, signal: AbortSignal) => Promise<void>;
  every: (fn: () => void, ms: number) => () => void;
  enabled: () => boolean;
  foregroundBusy: () => boolean;
  inFlight: (taskId: string) => boolean;
  newId: () => string;
  steps: TaskSteps;
}

// The registry the task panel's cancel reaches: task id → the controller of its execution.
export const taskAbortRegistry = new Map<string, AbortController>();

export function abortableSleep(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve();
    const timer = setTimeout(done, ms);
    function done(): void {
      clearTimeout(timer);
      signal.removeEventListener('abort', done);
      resolve();
    }
    signal.addEventListener('abort', done);
  });
}

const abortError = (signal: AbortSignal): Error => (signal.reason instanceof Error ? signal.reason : new Error(String(signal.reason ?? 'aborted')));

export class AutoExtractionWorker {
  readonly workerId: string;
  private disposed = false;
  private running = false;
  private current: { task: AutoExtractionTask; controller: AbortController } | undefined;
  private lastRecoveryAt = 0;
  private readonly lifecycle = new AbortController();
  private runPromise: Promise<void> | undefined;

  constructor(private readonly deps: WorkerDeps) {
    this.workerId = `desktop-auto-extraction:${deps.newId()}`;
  }

  start(): void {
    if (this.running || this.disposed) return;
    this.running = true;
    this.runPromise = this.run()
      .catch((error) => {
        if (!this.disposed) console.error('[auto-extraction] worker loop stopped unexpectedly:', error);
      })
      .finally(() => {
        this.running = false;
        this.runPromise = undefined;
      });
  }

  async stop(): Promise<void> {
    if (this.disposed) return;
    this.disposed = true;
    this.lifecycle.abort(new Error(WORKER_STOPPED));
    const current = this.current;
    if (current) {
      current.controller.abort(new Error(WORKER_STOPPED));
      await this.release(current.task.id, 'worker_stopped').catch((e) => console.warn('[auto-extraction] release lease on stop failed:', e));
    }
    await this.runPromise;
  }

  private get stopped(): boolean {
    return this.disposed || this.lifecycle.signal.aborted;
  }

  private release(id: string, reason: string): Promise<unknown> {
    return this.deps.core('release_data_table_auto_extraction_task_lease', { params: { id, workerId: this.workerId, reason } });
  }

  async recoverIfDue(force = false): Promise<void> {
    const now = this.deps.now();
    if (!force && now - this.lastRecoveryAt < RECOVERY_INTERVAL_MS) return;
    this.lastRecoveryAt = now;
    await Promise.all([
      this.deps.core('recover_stale_data_table_auto_extraction_tasks', {}).catch((e) => console.warn('[auto-extraction] stale task recovery failed:', e)),
      this.deps.core('recover_data_table_auto_extraction_enqueue_outbox', {}).catch((e) => console.warn('[auto-extraction] enqueue outbox recovery failed:', e)),
    ]);
  }

  private wait(ms: number): Promise<void> {
    return this.deps.sleep(ms, this.lifecycle.signal);
  }

  async run(): Promise<void> {
    await this.recoverIfDue(true);
    while (!this.stopped) {
      try {
        if (!this.deps.enabled() || this.deps.foregroundBusy()) {
          await this.wait(PAUSED_WAIT_MS);
          continue;
        }
        await this.recoverIfDue();
        if (this.stopped) break;
        const task = await this.deps.core('claim_next_data_table_auto_extraction_task', { params: { workerId: this.workerId, leaseSeconds: LEASE_SECONDS } });
        if (this.stopped) {
          if (task) await this.release(task.id, 'worker_stopped').catch((e) => console.warn('[auto-extraction] release late claim on stop failed:', e));
          break;
        }
        if (!task) {
          await this.wait(IDLE_WAIT_MS);
          continue;
        }
        if (this.deps.inFlight(task.id)) {
          await this.release(task.id, 'deferred_by_in_flight').catch((e) => console.warn('[auto-extraction] defer fenced task failed:', e));
          await this.wait(PAUSED_WAIT_MS);
          continue;
        }
        await this.executeClaimedTask(task);
      } catch (error) {
        if (this.stopped) break;
        console.error('[auto-extraction] worker loop failed:', error);
        await this.wait(IDLE_WAIT_MS);
      }
    }
  }

  private renewal(task: AutoExtractionTask): Promise<boolean> {
    return this.deps.core('renew_data_table_auto_extraction_task_lease', { params: { id: task.id, workerId: this.workerId, leaseSeconds: LEASE_SECONDS } });
  }

  async executeClaimedTask(task: AutoExtractionTask): Promise<void> {
    const controller = new AbortController();
    this.current = { task, controller };
    taskAbortRegistry.set(task.id, controller);
    let failures = 0;
    const stopHeartbeat = this.deps.every(() => {
      this.renewal(task).then(
        (extended) => {
          failures = 0;
          if (!extended) controller.abort(new Error('Task lease lost'));
        },
        (error) => {
          console.warn('[auto-extraction] lease heartbeat failed:', error);
          failures += 1;
          if (failures >= HEARTBEAT_FAILURE_LIMIT) controller.abort(new Error('Task lease heartbeat unavailable'));
        },
      );
    }, HEARTBEAT_INTERVAL_MS);
    let lastProgress = 0;
    const ctx: TaskContext = {
      workerId: this.workerId,
      signal: controller.signal,
      report: async (stage, progress) => {
        lastProgress = progress;
        await this.deps.core('update_data_table_auto_extraction_task', { params: { id: task.id, workerId: this.workerId, status: 'running', stage, progress } });
      },
      check: async () => {
        if (controller.signal.aborted) throw abortError(controller.signal);
        const now = await this.deps.core('get_data_table_auto_extraction_task', { id: task.id });
        if (!now || now.status === 'cancelled') throw new Error(TASK_CANCELLED);
      },
      renew: () => this.renewal(task),
      abort: (reason) => controller.abort(new Error(reason)),
    };
    try {
      await this.deps.steps(task, ctx);
      await this.deps.core('update_data_table_auto_extraction_task', { params: { id: task.id, workerId: this.workerId, status: 'succeeded', stage: 'succeeded', progress: 100 } });
    } catch (error) {
      if (!controller.signal.aborted) await this.reportFailure(task, error, lastProgress);
    } finally {
      stopHeartbeat();
      taskAbortRegistry.delete(task.id);
      if (controller.signal.aborted && !this.disposed) await this.release(task.id, 'worker_aborted').catch(() => undefined);
      if (this.current?.task.id === task.id) this.current = undefined;
    }
  }

  private async reportFailure(task: AutoExtractionTask, error: unknown, progress: number): Promise<void> {
    const message = errorText(error);
    if (message === TASK_CANCELLED) return;
    const cls = classifyTaskError(error);
    if (cls.kind === 'deferred') {
      await this.release(task.id, cls.errorCode).catch((e) => console.warn('[auto-extraction] defer task lease failed:', e));
      return;
    }
    await this.deps
      .core('update_data_table_auto_extraction_task', {
        params: { id: task.id, workerId: this.workerId, status: 'failed', stage: 'failed', progress, errorCode: cls.errorCode, errorMessage: [...message].slice(0, 1000).join(''), retryable: cls.retryable },
      })
      .catch((e) => console.warn('[auto-extraction] fail task update failed:', e));
  }
}
