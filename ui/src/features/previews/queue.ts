// The grid's preview jobs: one queue for the whole interface, at most 2 running. A job whose card
// went away is skipped if it has not started; if it has, its result is dropped. A cancelled job's
// promise never settles, so its card is never touched.
export interface JobTicket {
  cancel(): void;
  readonly cancelled: boolean;
}

interface Queued {
  run: () => Promise<void>;
  ticket: { cancelled: boolean };
}

export class JobQueue {
  private readonly waiting: Queued[] = [];
  private running = 0;

  constructor(readonly limit: number) {}

  get active(): number {
    return this.running;
  }

  get queued(): number {
    return this.waiting.length;
  }

  add<T>(job: () => Promise<T>, done: (value: T) => void, failed: (error: unknown) => void = () => {}): JobTicket {
    const ticket = { cancelled: false };
    const run = async () => {
      try {
        const value = await job();
        if (!ticket.cancelled) done(value);
      } catch (error) {
        if (!ticket.cancelled) failed(error);
      }
    };
    this.waiting.push({ run, ticket });
    this.pump();
    return {
      cancel: () => {
        ticket.cancelled = true;
      },
      get cancelled() {
        return ticket.cancelled;
      },
    };
  }

  private pump(): void {
    while (this.running < this.limit && this.waiting.length > 0) {
      const next = this.waiting.shift()!;
      if (next.ticket.cancelled) continue;
      this.running++;
      void next.run().finally(() => {
        this.running--;
        this.pump();
      });
    }
  }
}

export const GRID_JOB_LIMIT = 2;
export const gridJobs = new JobQueue(GRID_JOB_LIMIT);
