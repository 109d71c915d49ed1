// The last known context size of each conversation, for the context gauge: kept installation-wide
// for the 50 most recently updated conversations. A better-founded figure is never replaced by a
// rougher or older one for the same state of the conversation.
import { readJson, writeJson } from '../../../lib/storage';

export type CalculationSource =
  | 'passive-estimate'
  | 'server-preflight'
  | 'checkpoint-restore'
  | 'prepared-final'
  | 'maintenance-final'
  | 'runtime-final';

const RANK: Record<CalculationSource, number> = {
  'passive-estimate': 0,
  'server-preflight': 1,
  'checkpoint-restore': 2,
  'prepared-final': 3,
  'maintenance-final': 4,
  'runtime-final': 4,
};

export interface BudgetSnapshot {
  conversationId: string;
  usedTokens: number;
  contextWindowTokens: number;
  updatedAt: string;
  calculationSource: CalculationSource;
  resolvedModelId?: string;
  policyHash?: string;
  sourceRevision?: string;
  effectiveLimitTokens?: number;
  triggerTokens?: number;
}

export type SnapshotInput = Omit<BudgetSnapshot, 'updatedAt'>;

export const SNAPSHOT_KEY = 'tallowmere.context-budget-snapshots.v1';
const CAPACITY = 50;
const COALESCE_MS = 250;

const hasIdentity = (s: Partial<BudgetSnapshot>) => !!(s.sourceRevision && s.resolvedModelId && s.policyHash);
const sameIdentity = (a: Partial<BudgetSnapshot>, b: Partial<BudgetSnapshot>) =>
  a.sourceRevision === b.sourceRevision && a.resolvedModelId === b.resolvedModelId && a.policyHash === b.policyHash;

// Whether `next` may replace `current`.
export function replaces(current: BudgetSnapshot | undefined, next: BudgetSnapshot): boolean {
  if (!current) return true;
  if (hasIdentity(current) && !hasIdentity(next)) return false;
  if (hasIdentity(current) && sameIdentity(current, next)) {
    if (RANK[next.calculationSource] < RANK[current.calculationSource]) return false;
    if (next.updatedAt < current.updatedAt) return false;
  }
  return true;
}

export interface SnapshotDeps {
  now?: () => number;
  read?: () => unknown;
  write?: (list: BudgetSnapshot[]) => void;
}

export class BudgetSnapshots {
  private readonly listeners = new Set<(s: BudgetSnapshot) => void>();
  private pending = new Map<string, BudgetSnapshot>();
  private timer: ReturnType<typeof setTimeout> | undefined;
  private readonly now: () => number;
  private readonly readAll: () => unknown;
  private readonly writeAll: (list: BudgetSnapshot[]) => void;

  constructor(deps: SnapshotDeps = {}) {
    this.now = deps.now ?? Date.now;
    this.readAll = deps.read ?? (() => readJson<unknown>(SNAPSHOT_KEY, []));
    this.writeAll = deps.write ?? ((list) => writeJson(SNAPSHOT_KEY, list));
  }

  private list(): BudgetSnapshot[] {
    const raw = this.readAll();
    return Array.isArray(raw) ? raw.filter((s): s is BudgetSnapshot => !!s && typeof s === 'object' && typeof s.conversationId === 'string') : [];
  }

  read(conversationId: string): BudgetSnapshot | undefined {
    return this.pending.get(conversationId) ?? this.list().find((s) => s.conversationId === conversationId);
  }

  subscribe(listener: (s: BudgetSnapshot) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Records a snapshot; ignored without a conversation id or the used and window figures.
  // "runtime-final" figures are written at most every 250 ms; the others at once.
  record(input: SnapshotInput): void {
    if (!input.conversationId || !Number.isFinite(input.usedTokens) || !Number.isFinite(input.contextWindowTokens)) return;
    const next: BudgetSnapshot = { ...input, updatedAt: new Date(this.now()).toISOString() };
    if (!replaces(this.read(input.conversationId), next)) return;
    for (const l of [...this.listeners]) l(next);
    this.pending.set(next.conversationId, next);
    if (next.calculationSource !== 'runtime-final') {
      this.flush();
      return;
    }
    this.timer ??= setTimeout(() => this.flush(), COALESCE_MS);
  }

  // Writes what waits; a failed write is logged and dropped.
  flush(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    if (this.pending.size === 0) return;
    const fresh = [...this.pending.values()];
    this.pending = new Map();
    const kept = this.list().filter((s) => !fresh.some((f) => f.conversationId === s.conversationId));
    const all = [...kept, ...fresh].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0)).slice(0, CAPACITY);
    try {
      this.writeAll(all);
    } catch (error) {
      console.warn('[contextBudget] snapshot write failed:', error);
    }
  }
}

export const budgetSnapshots = new BudgetSnapshots();
