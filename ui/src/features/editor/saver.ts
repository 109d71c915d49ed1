// Saving an open document: 800 ms after the last change, or at once on request; one write at a
// time, in order, so a later text is never overwritten by an earlier one.

export type SaveStatus = 'idle' | 'saving' | 'saved' | 'error';

export interface SaverSnapshot {
  status: SaveStatus;
  error: string;
  dirty: boolean;
}

export const AUTOSAVE_DELAY_MS = 800;
const SAVED_SHOWN_MS = 1500;

// Writes still running per document, so an editor opened again reads after them.
const inFlight = new Map<string, Promise<void>>();

export function pendingWrite(key: string): Promise<void> {
  return inFlight.get(key) ?? Promise.resolve();
}

export class DocumentSaver {
  private baseline: string;
  // Texts that stand for the baseline too: the editor's own rendering of the loaded file.
  private aliases = new Set<string>();
  // Aliases not written out yet: writing a large document costs, so it waits until a text is
  // compared that is not the baseline itself.
  private pendingAliases: Array<() => string> = [];
  private timer: ReturnType<typeof setTimeout> | null = null;
  private savedTimer: ReturnType<typeof setTimeout> | null = null;
  private chain: Promise<void> = Promise.resolve();
  private snapshot: SaverSnapshot = { status: 'idle', error: '', dirty: false };
  private changesSinceSave = 0;

  constructor(
    private readonly key: string,
    baseline: string,
    private readonly read: () => string,
    private readonly write: (text: string) => Promise<void>,
    private readonly onState: (s: SaverSnapshot) => void = () => {},
  ) {
    this.baseline = baseline;
  }

  get state(): SaverSnapshot {
    return this.snapshot;
  }

  private publish(patch: Partial<SaverSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...patch };
    this.onState(this.snapshot);
  }

  isSaved(text: string): boolean {
    if (text === this.baseline || this.aliases.has(text)) return true;
    if (this.pendingAliases.length === 0) return false;
    for (const alias of this.pendingAliases.splice(0)) this.aliases.add(alias());
    return this.aliases.has(text);
  }

  isDirty(): boolean {
    return !this.isSaved(this.read());
  }

  // The editor's rendering of the saved text, which counts as saved; given as a function, it is
  // asked for only when needed.
  addAlias(text: string | (() => string)): void {
    if (typeof text === 'string') this.aliases.add(text);
    else this.pendingAliases.push(text);
  }

  // A change of the document: shown as unsaved until the next save looks at the text.
  change(): void {
    this.changesSinceSave += 1;
    this.cancelTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.save();
    }, AUTOSAVE_DELAY_MS);
    if (!this.snapshot.dirty) this.publish({ dirty: true });
  }

  // The text now on disk (written by someone else): it becomes the baseline, nothing is written.
  setBaseline(text: string): void {
    this.cancelTimer();
    this.baseline = text;
    this.aliases = new Set([this.read()]);
    this.pendingAliases = [];
    this.publish({ dirty: false });
  }

  // Saves at once, after any write still running. Resolves when the text is written or found
  // unchanged; a failed write shows its error and leaves the text unsaved.
  save(): Promise<void> {
    this.cancelTimer();
    const next = this.chain.then(() => this.writeCurrent());
    this.chain = next;
    inFlight.set(this.key, next);
    void next.finally(() => {
      if (inFlight.get(this.key) === next) inFlight.delete(this.key);
    });
    return next;
  }

  // Cancels a pending autosave (the user chose to drop the changes).
  discard(): void {
    this.cancelTimer();
  }

  // Writes what a pending autosave would have written; used when the view goes away.
  flush(): Promise<void> {
    if (this.timer === null) return this.chain;
    return this.save();
  }

  private async writeCurrent(): Promise<void> {
    const text = this.read();
    if (this.isSaved(text)) {
      if (this.snapshot.dirty) this.publish({ dirty: false });
      return;
    }
    const changes = this.changesSinceSave;
    this.publish({ status: 'saving', error: '' });
    try {
      await this.write(text);
    } catch (error) {
      this.publish({ status: 'error', error: messageOf(error), dirty: true });
      return;
    }
    this.baseline = text;
    this.aliases.clear();
    this.pendingAliases = [];
    const changedMeanwhile = this.changesSinceSave !== changes && !this.isSaved(this.read());
    this.publish({ status: 'saved', error: '', dirty: changedMeanwhile });
    if (this.savedTimer) clearTimeout(this.savedTimer);
    this.savedTimer = setTimeout(() => {
      this.savedTimer = null;
      if (this.snapshot.status === 'saved') this.publish({ status: 'idle' });
    }, SAVED_SHOWN_MS);
  }

  private cancelTimer(): void {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
  }

  dispose(): void {
    this.cancelTimer();
    if (this.savedTimer) clearTimeout(this.savedTimer);
  }
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') return (error as { message: string }).message;
  return String(error ?? '');
}

export function saveStatusText(s: SaverSnapshot): string {
  if (s.status === 'saving') return '保存中…';
  if (s.status === 'saved') return '已保存';
  if (s.status === 'error') return `错误:${s.error || '未知'}`;
  return '';
}
