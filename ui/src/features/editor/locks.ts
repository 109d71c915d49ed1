// Tool locks: a named lock held by one conversation, released when its run ends or, after 300 s
// without use, by force. A stream's lock counts from its last chunk, so a long answer keeps it.

export const LOCK_TIMEOUT_MS = 300_000;
const SWEEP_MS = 5_000;

interface Lock {
  holder: string;
  touchedAt: number;
}

export class ToolLocks {
  private readonly locks = new Map<string, Lock>();
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(private readonly now: () => number = Date.now) {}

  // Takes the lock for `holder`; false when another conversation holds it.
  acquire(name: string, holder: string): boolean {
    const lock = this.locks.get(name);
    if (lock && lock.holder !== holder) return false;
    this.locks.set(name, { holder, touchedAt: this.now() });
    this.startSweep();
    return true;
  }

  // Marks the lock as in use now; only its holder can.
  touch(name: string, holder: string): void {
    const lock = this.locks.get(name);
    if (lock && lock.holder === holder) lock.touchedAt = this.now();
  }

  holder(name: string): string | undefined {
    return this.locks.get(name)?.holder;
  }

  release(name: string, holder: string): void {
    if (this.locks.get(name)?.holder === holder) this.locks.delete(name);
    this.stopSweepWhenIdle();
  }

  releaseAllOf(holder: string): string[] {
    const released: string[] = [];
    for (const [name, lock] of this.locks) {
      if (lock.holder === holder) {
        this.locks.delete(name);
        released.push(name);
      }
    }
    this.stopSweepWhenIdle();
    return released;
  }

  // Releases every lock unused for more than the time limit; answers their names.
  sweep(): string[] {
    const released: string[] = [];
    const now = this.now();
    for (const [name, lock] of this.locks) {
      if (now - lock.touchedAt > LOCK_TIMEOUT_MS) {
        console.warn(`[toolLocks] lock ${name} held by ${lock.holder} released by force after ${LOCK_TIMEOUT_MS / 1000}s`);
        this.locks.delete(name);
        released.push(name);
      }
    }
    this.stopSweepWhenIdle();
    return released;
  }

  private startSweep(): void {
    if (this.timer === null && typeof setInterval === 'function') this.timer = setInterval(() => this.sweep(), SWEEP_MS);
  }

  private stopSweepWhenIdle(): void {
    if (this.locks.size === 0 && this.timer !== null) {
      clearInterval(this.timer);
      this.timer = null;
    }
  }
}

export const toolLocks = new ToolLocks();
