// A bounded cache of running or finished work keyed by text, in least-recently-used order: a hit
// moves its entry to the end; a failed or empty result leaves no entry; after each finished piece
// of work the oldest finished entries go until at most `limit` remain (running ones always stay).

interface Entry<T> {
  result: Promise<T | null>;
  running: boolean;
}

export class RenderCache<T> {
  private readonly entries = new Map<string, Entry<T>>();

  constructor(readonly limit: number) {}

  get size(): number {
    return this.entries.size;
  }

  keys(): string[] {
    return [...this.entries.keys()];
  }

  has(key: string): boolean {
    return this.entries.has(key);
  }

  // The entry's (possibly still running) result, or a new entry running `work`.
  get(key: string, work: () => Promise<T | null>): Promise<T | null> {
    const hit = this.entries.get(key);
    if (hit) {
      this.entries.delete(key);
      this.entries.set(key, hit);
      return hit.result;
    }
    const entry: Entry<T> = { running: true, result: Promise.resolve(null) };
    entry.result = (async () => {
      try {
        const value = await work();
        if (value === null || value === undefined) this.drop(key, entry);
        return value ?? null;
      } catch (error) {
        this.drop(key, entry);
        throw error;
      } finally {
        entry.running = false;
        this.trim();
      }
    })();
    this.entries.set(key, entry);
    return entry.result;
  }

  release(key: string): void {
    this.entries.delete(key);
  }

  private drop(key: string, entry: Entry<T>): void {
    if (this.entries.get(key) === entry) this.entries.delete(key);
  }

  private trim(): void {
    for (const [key, entry] of this.entries) {
      if (this.entries.size <= this.limit) return;
      if (!entry.running) this.entries.delete(key);
    }
  }
}
