// The runtime session of a conversation: what its model calls send, kept between calls and turns.
// A session holds the conversation's records (stored messages, and the run's own control messages
// while it runs) and, once the history was compacted, the summary that stands for its older part.
// A run leases the session; each model call prepares a snapshot, commits it before the call and
// rolls it back when the call fails, so only a call that went through changes what later calls
// send. A summary that reached its target is saved as a checkpoint, so the next turn and the next
// start of the program need not summarise the same history again.
import { readJson, scopedKey, writeJson } from '../../../lib/storage';
import type { WireMessage } from '../conversations/types';
import { wrapSummary } from '../prompts/compaction';
import { randomBase36 } from '../../../lib/random';
import {
  contextWindowOf,
  effectivePolicy,
  estimateMessagesTokens,
  estimateTextTokens,
  largestOutputOf,
  policyHash,
  type Budget,
  type ContextPolicy,
} from './budget';
import { budgetSnapshots, type BudgetSnapshots, type CalculationSource } from './snapshots';
import {
  prepareMessages,
  summaryProblem,
  type BudgetEvent,
  type CompressionAnchors,
  type CompressorState,
  type PrepareAction,
  type Summarise,
} from './compaction';

export type RecordKind = 'transcript' | 'control' | 'summary';

export interface RuntimeRecord {
  id: string;
  // What the model is sent.
  message: WireMessage;
  // The message as the store holds it, where that differs (a tool result of this run is sent as
  // the loop made it and stored in its serialised, capped form).
  storedMessage?: WireMessage;
  kind: RecordKind;
  originMessageIds: string[];
  // The id of the calling assistant's record, for an assistant with calls and its results.
  groupId?: string;
  // False only for an assistant with calls whose results are not all in yet.
  closed: boolean;
  ephemeral: boolean;
  ephemeralControlKey?: string;
}

export type SessionState = 'READY' | 'PREPARING' | 'COMPRESSING' | 'RUNNING' | 'INVALIDATED' | 'ABORTED';

export interface Checkpoint {
  version: 1;
  summaryTemplateVersion: 1;
  summaryId: string;
  parentSummaryId?: string;
  resolvedModelId: string;
  policyHash: string;
  sourceRevision: string;
  protectedHeadMessageIds: string[];
  coveredThroughMessageId: string;
  tailStartMessageId?: string;
  summaryBody: string;
  estimatedBeforeTokens: number;
  estimatedAfterTokens: number;
  compressionCount: number;
  createdAt: string;
}

// The model a session prepares for.
export interface SessionModel {
  vendorType: string;
  // The model id the requests name.
  resolvedModelId: string;
  contextWindow?: number;
  maxOutputTokens?: number;
  // False: the model is sent everything as it is.
  contextCapacityLimited?: boolean;
  contextPolicy?: unknown;
}

// Where the checkpoints are kept; `write` answers false when the storage refused it.
export interface CheckpointStore {
  read(conversationId: string): Checkpoint | undefined;
  write(conversationId: string, checkpoint: Checkpoint): boolean;
  remove(conversationId: string): void;
}

const CHECKPOINT_KEY = 'velko.runtimeContextCheckpoints.v1';

// The profile's checkpoints in local storage, one object from conversation id to checkpoint.
export const localCheckpoints: CheckpointStore = {
  read: (id) => {
    const all = readJson<Record<string, Checkpoint>>(scopedKey(CHECKPOINT_KEY), {});
    const found = all && typeof all === 'object' ? all[id] : undefined;
    return found && typeof found === 'object' ? found : undefined;
  },
  write: (id, checkpoint) => {
    try {
      const all = readJson<Record<string, Checkpoint>>(scopedKey(CHECKPOINT_KEY), {});
      const next = { ...(all && typeof all === 'object' ? all : {}), [id]: checkpoint };
      localStorage.setItem(scopedKey(CHECKPOINT_KEY), JSON.stringify(next));
      return true;
    } catch (error) {
      console.warn('[runtimeContext] checkpoint write failed:', error);
      return false;
    }
  },
  remove: (id) => {
    const all = readJson<Record<string, Checkpoint>>(scopedKey(CHECKPOINT_KEY), {});
    if (!all || typeof all !== 'object' || !(id in all)) return;
    const { [id]: _gone, ...rest } = all;
    writeJson(scopedKey(CHECKPOINT_KEY), rest);
  },
};

export const CONCURRENT_CHANGE_TEXT = '上下文在准备期间发生并发变化，请重试';
const FIXED_OVERHEAD_TOKENS = 512;
const CAPACITY = 50;
const COMMIT_ATTEMPTS = 2;

// 32-bit FNV-1a over the UTF-16 code units of a text, one unit per step: the revisions are only
// ever compared with revisions made here, and a long history is hashed several times per call.
function fnv1aUnits(text: string, hash = 0x811c9dc5): number {
  for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193) >>> 0;
  return hash;
}

// The hash state after a message's JSON, by the state before it: a long history is hashed
// several times per model call and again in the next, with the same message objects (the loop's
// working list) at the same states. Valid because a message is never changed in place once it is
// in a record: the loop, the store's wire view and the records each make new message objects.
// A few states per message: the transcript, its runtime form after a summary, the next round.
const messageSteps = new WeakMap<object, Array<[from: number, to: number]>>();
const STEPS_KEPT = 4;

function messageStep(message: WireMessage, from: number): number {
  const steps = messageSteps.get(message);
  const known = steps?.find((step) => step[0] === from);
  if (known) return known[1];
  const to = fnv1aUnits(JSON.stringify(message) ?? 'null', from);
  if (message !== null && typeof message === 'object') {
    const kept = steps ?? [];
    kept.unshift([from, to]);
    if (kept.length > STEPS_KEPT) kept.pop();
    if (!steps) messageSteps.set(message, kept);
  }
  return to;
}

// "run1-" and the FNV-1a hash of the JSON of the records' ids, kinds, groups, closed flags and
// messages: the JSON of [[id, kind, group, closed, message], ...], hashed piece by piece so each
// message's part can be remembered (the small fields are hashed every time, so a record's own
// fields may change; its message may not).
export function revisionOf(records: readonly RuntimeRecord[]): string {
  let hash = fnv1aUnits('[');
  records.forEach((r, i) => {
    const head = JSON.stringify([r.id, r.kind, r.groupId ?? null, r.closed]);
    hash = fnv1aUnits(`${i > 0 ? ',' : ''}${head.slice(0, -1)},`, hash);
    hash = fnv1aUnits(']', messageStep(r.message, hash));
  });
  // (storedMessage is left out: it is what the store holds, not what is sent.)
  return `run1-${fnv1aUnits(']', hash).toString(16).padStart(8, '0')}`;
}

// Records of stored (non-ephemeral) messages only, in their stored form: what a restart rebuilds
// from the store.
const durable = (records: readonly RuntimeRecord[]) =>
  records.filter((r) => !r.ephemeral && r.kind === 'transcript').map((r) => (r.storedMessage ? { ...r, message: r.storedMessage, storedMessage: undefined } : r));

// A summary standing for the records up to `coveredId`, after the protected head.
interface Anchor {
  summaryId: string;
  parentSummaryId?: string;
  summary: string;
  headIds: string[];
  coveredId: string;
  tailStartId?: string;
  // Revision of the stored records up to the covered one; only a stored checkpoint needs it.
  sourceRevision?: string;
  stored: boolean;
  compressionCount: number;
}

function summaryRecord(anchor: Anchor): RuntimeRecord {
  return {
    id: `summary:${anchor.summaryId}`,
    message: { role: 'system', content: wrapSummary(anchor.summary) },
    kind: 'summary',
    originMessageIds: [anchor.coveredId],
    closed: true,
    ephemeral: false,
  };
}

// The records an anchor leaves: its head, its summary, everything after its covered record; or
// undefined when the records no longer hold the anchor (a head or the covered record is gone or
// out of order, or the stored history up to the covered record has changed).
function applyAnchor(records: readonly RuntimeRecord[], anchor: Anchor, verify = true): RuntimeRecord[] | undefined {
  const at = (id: string) => records.findIndex((r) => r.id === id);
  const heads = anchor.headIds.map(at);
  const covered = at(anchor.coveredId);
  if (covered < 0 || heads.some((h, i) => h < 0 || (i > 0 && h <= heads[i - 1]) || h > covered)) return undefined;
  if (anchor.tailStartId !== undefined && records[covered + 1] && at(anchor.tailStartId) !== covered + 1) return undefined;
  if (verify && anchor.sourceRevision !== undefined && revisionOf(durable(records.slice(0, covered + 1))) !== anchor.sourceRevision) return undefined;
  return [...heads.map((h) => records[h]), summaryRecord(anchor), ...records.slice(covered + 1)];
}

interface Session {
  conversationId: string;
  model: SessionModel;
  policy: ContextPolicy;
  policyHash: string;
  contextWindowTokens: number;
  maxOutputTokens: number;
  transcriptRecords: RuntimeRecord[];
  runtimeRecords: RuntimeRecord[];
  transcriptRevision: string;
  llmRevision: string;
  anchor?: Anchor;
  compressor: CompressorState;
  state: SessionState;
  generation: number;
  runId?: string;
  activePreparation?: Promise<PreparedSnapshot>;
  // What a commit replaced, by lease, for its rollback.
  beforeCommit?: { leaseId: string; anchor?: Anchor; compressor: CompressorState; generation: number };
  lastAccessAt: number;
}

export interface PrepareRequest {
  runId: string;
  // The system message of the run (the dynamic prefix), sent first and counted as fixed input.
  prefix?: WireMessage;
  tools: readonly unknown[];
  summarise?: Summarise;
  reserveOutput?: number;
  // A limit the vendor reported: the window is made to fit it.
  hardInputLimit?: number;
  signal?: AbortSignal;
}

// One preparation: what to send, and what committing it changes.
export interface PreparedSnapshot {
  conversationId: string;
  runId: string;
  leaseId: string;
  generation: number;
  sourceRevision: string;
  policyHash: string;
  resolvedModelId: string;
  action: PrepareAction;
  budget: Budget;
  messages: WireMessage[];
  finalInputTokens: number;
  candidate?: Anchor;
  checkpoint?: Checkpoint;
  skipReason?: string;
  compressorAfter: CompressorState;
}

// Input counts the platform reports for a request.
export interface ServerCounts {
  estimatedTokens?: number;
  inputLimitTokens?: number;
  contextWindowTokens?: number;
}

export type CommitOutcome = 'ok' | 'wrong-run' | 'stale';

export interface RuntimeEvent {
  event: BudgetEvent;
  conversationId: string;
  runId?: string;
  resolvedModelId: string;
  policyHash: string;
  sourceRevision: string;
  calculationSource: CalculationSource;
}

export interface RuntimeSessionsDeps {
  checkpoints?: CheckpointStore;
  snapshots?: BudgetSnapshots;
  now?: () => number;
}

const modelKey = (s: Pick<Session, 'model' | 'policyHash'>) =>
  `${s.model.vendorType}\n${s.model.resolvedModelId}\n${s.model.contextCapacityLimited !== false}\n${s.policyHash}`;

// A run offers the same tool list to each of its model calls: its estimate is made once.
const toolTokenCache = new WeakMap<readonly unknown[], number>();
function toolTokens(tools: readonly unknown[]): number {
  if (tools.length === 0) return 0;
  let tokens = toolTokenCache.get(tools);
  if (tokens === undefined) {
    tokens = estimateTextTokens(JSON.stringify(tools));
    toolTokenCache.set(tools, tokens);
  }
  return tokens;
}

export class RuntimeSessions {
  private readonly sessions = new Map<string, Session>();
  private readonly listeners = new Set<(e: RuntimeEvent) => void>();
  private readonly checkpoints: CheckpointStore;
  private readonly snapshots: BudgetSnapshots;
  private readonly now: () => number;
  private leaseSeq = 0;

  constructor(deps: RuntimeSessionsDeps = {}) {
    this.checkpoints = deps.checkpoints ?? localCheckpoints;
    this.snapshots = deps.snapshots ?? budgetSnapshots;
    this.now = deps.now ?? Date.now;
  }

  // Hears every budget event of every session (the context gauge).
  onEvent(listener: (e: RuntimeEvent) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Brings the session in line with the conversation's records. An idle session of the same
  // model and policy is kept when the records are what it holds; any other is rebuilt, from the
  // stored checkpoint when that still fits the records (else the checkpoint is deleted). During a
  // run the records replace the session's and its summary is kept while they still hold it.
  hydrateConversation(conversationId: string, records: readonly RuntimeRecord[], model: SessionModel): void {
    const window = contextWindowOf([model.resolvedModelId], model.contextWindow);
    const maxOutput = largestOutputOf(model.maxOutputTokens);
    const policy = effectivePolicy(model.contextPolicy);
    const hash = policyHash(policy, model.resolvedModelId, window, maxOutput);
    const existing = this.sessions.get(conversationId);
    const fresh: Pick<Session, 'model' | 'policyHash'> = { model, policyHash: hash };
    if (existing && existing.state !== 'INVALIDATED' && modelKey(existing) === modelKey(fresh)) {
      this.touch(existing);
      const revision = revisionOf(records);
      if (revision === existing.transcriptRevision) return;
      existing.transcriptRecords = [...records];
      existing.transcriptRevision = revision;
      if (!this.rebuildRuntime(existing)) this.dropAnchor(existing, 'anchor-lost');
      return;
    }
    const session: Session = {
      conversationId,
      model,
      policy,
      policyHash: hash,
      contextWindowTokens: window,
      maxOutputTokens: maxOutput,
      transcriptRecords: [...records],
      runtimeRecords: [...records],
      transcriptRevision: revisionOf(records),
      llmRevision: revisionOf(records),
      compressor: { consecutiveLowSavings: 0 },
      state: 'READY',
      generation: existing ? existing.generation + 1 : 0,
      runId: existing?.runId,
      lastAccessAt: this.now(),
    };
    this.sessions.set(conversationId, session);
    this.restoreCheckpoint(session);
    this.evict();
  }

  // Takes the session's lease for a run: true only for a ready session without a run.
  tryStartConversationRun(conversationId: string, runId: string): boolean {
    const s = this.sessions.get(conversationId);
    if (s) {
      if (s.runId !== undefined || (s.state !== 'READY' && s.state !== 'INVALIDATED')) return false;
      s.runId = runId;
      this.touch(s);
      return true;
    }
    this.sessions.set(conversationId, this.placeholder(conversationId, runId));
    this.evict();
    return true;
  }

  // Releases the lease: the run's control messages go, the session is ready again.
  endConversationRun(conversationId: string, runId: string): void {
    const s = this.sessions.get(conversationId);
    if (!s || s.runId !== runId) return;
    this.discardEphemeralControls(conversationId, runId);
    s.runId = undefined;
    s.activePreparation = undefined;
    s.beforeCommit = undefined;
    if (s.state !== 'INVALIDATED' && s.state !== 'ABORTED') s.state = 'READY';
    this.touch(s);
  }

  // Removes the run's control messages from the session.
  discardEphemeralControls(conversationId: string, runId: string): void {
    const s = this.sessions.get(conversationId);
    if (!s || s.runId !== runId || !s.transcriptRecords.some((r) => r.ephemeral)) return;
    s.transcriptRecords = s.transcriptRecords.filter((r) => !r.ephemeral);
    s.transcriptRevision = revisionOf(s.transcriptRecords);
    if (!this.rebuildRuntime(s)) this.dropAnchor(s, 'anchor-lost');
  }

  // What the next model call would be sent (the prefix not included), for the gauge.
  inspectEffectiveRuntime(conversationId: string): WireMessage[] {
    return (this.sessions.get(conversationId)?.runtimeRecords ?? []).map((r) => r.message);
  }

  // The session's state and revisions, for checks.
  describe(conversationId: string):
    | { state: SessionState; runId?: string; generation: number; llmRevision: string; transcriptRevision: string; records: RuntimeRecord[]; transcript: RuntimeRecord[]; hasSummary: boolean }
    | undefined {
    const s = this.sessions.get(conversationId);
    if (!s) return undefined;
    return {
      state: s.state,
      runId: s.runId,
      generation: s.generation,
      llmRevision: s.llmRevision,
      transcriptRevision: s.transcriptRevision,
      records: [...s.runtimeRecords],
      transcript: [...s.transcriptRecords],
      hasSummary: !!s.anchor,
    };
  }

  // Prepares the next model call of the leased run. Concurrent calls share one preparation.
  // Rejects with the budget rejection when the conversation cannot be made to fit, and with an
  // Error "wrong-run" when `runId` does not hold the lease.
  prepareForModelCall(conversationId: string, req: PrepareRequest): Promise<PreparedSnapshot> {
    const s = this.sessions.get(conversationId);
    if (!s || s.runId !== req.runId) return Promise.reject(new Error('wrong-run'));
    if (s.activePreparation) return s.activePreparation;
    const work = this.prepare(s, req).finally(() => {
      if (s.activePreparation === work) s.activePreparation = undefined;
    });
    s.activePreparation = work;
    return work;
  }

  // Makes the snapshot what the session sends from now on. Refused when another run holds the
  // lease or the session changed since the snapshot was prepared.
  commitRuntimePreparation(snapshot: PreparedSnapshot): CommitOutcome {
    const s = this.sessions.get(snapshot.conversationId);
    if (!s || s.runId !== snapshot.runId) return 'wrong-run';
    if (s.generation !== snapshot.generation || s.llmRevision !== snapshot.sourceRevision || s.policyHash !== snapshot.policyHash || s.model.resolvedModelId !== snapshot.resolvedModelId)
      return 'stale';
    s.beforeCommit = { leaseId: snapshot.leaseId, anchor: s.anchor, compressor: { ...s.compressor }, generation: s.generation };
    if (snapshot.candidate) s.anchor = snapshot.candidate;
    s.compressor = { ...snapshot.compressorAfter };
    s.generation += 1;
    if (snapshot.candidate) this.rebuildRuntime(s, false);
    s.state = 'RUNNING';
    this.record(s, 'prepared-final', snapshot.finalInputTokens, snapshot.budget);
    return 'ok';
  }

  // Prepares and commits, again once when the session changed meanwhile; rejects with the
  // concurrent-change text when that is not enough.
  async prepareAndCommit(conversationId: string, req: PrepareRequest): Promise<PreparedSnapshot> {
    for (let attempt = 0; attempt < COMMIT_ATTEMPTS; attempt++) {
      const snapshot = await this.prepareForModelCall(conversationId, req);
      const outcome = this.commitRuntimePreparation(snapshot);
      if (outcome === 'ok') return snapshot;
      if (outcome === 'wrong-run') throw new Error('wrong-run');
    }
    throw new Error(CONCURRENT_CHANGE_TEXT);
  }

  // The model call failed: what the commit changed is put back.
  rollbackRuntimePreparation(snapshot: PreparedSnapshot): void {
    const s = this.sessions.get(snapshot.conversationId);
    if (!s || s.runId !== snapshot.runId || s.beforeCommit?.leaseId !== snapshot.leaseId) return;
    s.anchor = s.beforeCommit.anchor;
    s.compressor = s.beforeCommit.compressor;
    s.generation = s.beforeCommit.generation;
    s.beforeCommit = undefined;
    if (!this.rebuildRuntime(s)) this.dropAnchor(s, 'anchor-lost');
    if (s.state !== 'INVALIDATED' && s.state !== 'ABORTED') s.state = 'READY';
  }

  // The model answered. A different model than prepared for invalidates the session (false);
  // otherwise a checkpoint candidate is saved when it continues the stored checkpoint.
  markPreparationAccepted(snapshot: PreparedSnapshot, resolvedModelId: string): boolean {
    const s = this.sessions.get(snapshot.conversationId);
    if (!s) return false;
    if (resolvedModelId !== snapshot.resolvedModelId) {
      this.invalidateConversation(snapshot.conversationId, 'model-changed');
      return false;
    }
    s.beforeCommit = undefined;
    this.record(s, 'runtime-final', snapshot.finalInputTokens, snapshot.budget);
    if (snapshot.checkpoint) this.saveCheckpoint(s, snapshot);
    else if (snapshot.skipReason && snapshot.candidate) console.info(`[runtimeContext] checkpoint skipped: ${snapshot.skipReason}`);
    return true;
  }

  // The platform's own count of the input it was sent: published as the context status and kept
  // as a snapshot (which a better-founded figure of the same state still outranks). Counts of a
  // conversation without a session, or without an estimate, are dropped.
  reportServerCounts(conversationId: string, runId: string | undefined, counts: ServerCounts): void {
    const s = this.sessions.get(conversationId);
    const used = counts.estimatedTokens;
    if (!s || typeof used !== 'number' || !(used >= 0)) return;
    const window = counts.contextWindowTokens && counts.contextWindowTokens > 0 ? counts.contextWindowTokens : s.contextWindowTokens;
    const limit = counts.inputLimitTokens && counts.inputLimitTokens > 0 ? counts.inputLimitTokens : undefined;
    this.emit(s, runId, 'server-preflight', { kind: 'status', usedTokens: used, limitTokens: limit ?? 0, contextWindowTokens: window, ...(limit ? { effectiveLimitTokens: limit } : {}) });
    this.snapshots.record({
      conversationId,
      usedTokens: used,
      contextWindowTokens: window,
      calculationSource: 'server-preflight',
      resolvedModelId: s.model.resolvedModelId,
      policyHash: s.policyHash,
      sourceRevision: s.llmRevision,
      ...(limit ? { effectiveLimitTokens: limit } : {}),
    });
  }

  // After a run's ending: the control messages go, and one preparation without a model call is
  // run and accepted, so a history that grew past its trigger is summarised and checkpointed now.
  async postTurnMaintenance(conversationId: string, req: PrepareRequest): Promise<void> {
    this.discardEphemeralControls(conversationId, req.runId);
    const snapshot = await this.prepareAndCommit(conversationId, req);
    this.markPreparationAccepted(snapshot, snapshot.resolvedModelId);
    const s = this.sessions.get(conversationId);
    if (!s) return;
    const b = snapshot.budget;
    this.emit(s, req.runId, 'maintenance-final', {
      kind: 'status',
      usedTokens: snapshot.finalInputTokens,
      limitTokens: b.threshold,
      contextWindowTokens: b.contextWindow,
      effectiveLimitTokens: b.effectiveLimit,
      triggerTokens: b.threshold,
      targetTokens: b.target,
      reserveOutputTokens: b.reserveOutput,
      safetyMarginTokens: b.safetyMargin,
    });
    this.record(s, 'maintenance-final', snapshot.finalInputTokens, b);
  }

  // History repaired, cleared or cut, or the model changed: nothing kept is used again.
  invalidateConversation(conversationId: string, reason: string): void {
    const s = this.sessions.get(conversationId);
    this.checkpoints.remove(conversationId);
    if (!s) return;
    console.info(`[runtimeContext] invalidated: ${reason}`);
    s.state = 'INVALIDATED';
    s.transcriptRecords = [];
    s.runtimeRecords = [];
    s.transcriptRevision = revisionOf([]);
    s.llmRevision = s.transcriptRevision;
    s.anchor = undefined;
    s.beforeCommit = undefined;
    s.compressor = { consecutiveLowSavings: 0 };
    s.generation += 1;
  }

  disposeConversation(conversationId: string): void {
    this.sessions.delete(conversationId);
  }

  // ---- inside

  private placeholder(conversationId: string, runId?: string): Session {
    const model: SessionModel = { vendorType: '', resolvedModelId: '' };
    return {
      conversationId,
      model,
      policy: effectivePolicy(undefined),
      policyHash: '',
      contextWindowTokens: 0,
      maxOutputTokens: 0,
      transcriptRecords: [],
      runtimeRecords: [],
      transcriptRevision: revisionOf([]),
      llmRevision: revisionOf([]),
      compressor: { consecutiveLowSavings: 0 },
      state: 'READY',
      generation: 0,
      runId,
      lastAccessAt: this.now(),
    };
  }

  private touch(s: Session): void {
    s.lastAccessAt = this.now();
    this.sessions.delete(s.conversationId);
    this.sessions.set(s.conversationId, s);
  }

  // Idle sessions beyond the capacity go, least recently used first.
  private evict(): void {
    if (this.sessions.size <= CAPACITY) return;
    const idle = [...this.sessions.values()]
      .filter((s) => s.runId === undefined && (s.state === 'READY' || s.state === 'INVALIDATED'))
      .sort((a, b) => a.lastAccessAt - b.lastAccessAt);
    for (const s of idle) {
      if (this.sessions.size <= CAPACITY) break;
      this.sessions.delete(s.conversationId);
    }
  }

  // Runtime records from the transcript and the anchor; false when the anchor no longer fits.
  // `verify` false: the anchor was just made from these very records.
  private rebuildRuntime(s: Session, verify = true): boolean {
    let records: RuntimeRecord[] = s.transcriptRecords;
    let fits = true;
    if (s.anchor) {
      const applied = applyAnchor(s.transcriptRecords, s.anchor, verify);
      if (applied) records = applied;
      else fits = false;
    }
    s.runtimeRecords = [...records];
    s.llmRevision = revisionOf(s.runtimeRecords);
    return fits;
  }

  private dropAnchor(s: Session, reason: string): void {
    if (s.anchor?.stored) {
      this.checkpoints.remove(s.conversationId);
      console.info(`[runtimeContext] checkpoint invalidated: ${reason}`);
    }
    s.anchor = undefined;
    s.compressor = { consecutiveLowSavings: 0 };
    this.rebuildRuntime(s);
  }

  private restoreCheckpoint(s: Session): void {
    const cp = this.checkpoints.read(s.conversationId);
    if (!cp) return;
    const usable =
      cp.version === 1 &&
      cp.summaryTemplateVersion === 1 &&
      cp.resolvedModelId === s.model.resolvedModelId &&
      cp.policyHash === s.policyHash &&
      typeof cp.summaryBody === 'string' &&
      Array.isArray(cp.protectedHeadMessageIds);
    const anchor: Anchor | undefined = usable
      ? {
          summaryId: cp.summaryId,
          parentSummaryId: cp.parentSummaryId,
          summary: cp.summaryBody,
          headIds: cp.protectedHeadMessageIds,
          coveredId: cp.coveredThroughMessageId,
          tailStartId: cp.tailStartMessageId,
          sourceRevision: cp.sourceRevision,
          stored: true,
          compressionCount: cp.compressionCount,
        }
      : undefined;
    const applied = anchor && applyAnchor(s.transcriptRecords, anchor);
    if (!applied) {
      this.checkpoints.remove(s.conversationId);
      console.info('[runtimeContext] checkpoint invalidated: does not match the conversation');
      return;
    }
    s.anchor = anchor;
    s.compressor = { previousSummary: cp.summaryBody, consecutiveLowSavings: 0 };
    s.runtimeRecords = applied;
    s.llmRevision = revisionOf(applied);
    const used = estimateMessagesTokens(s.runtimeRecords.map((r) => r.message));
    this.emit(s, undefined, 'checkpoint-restore', { kind: 'status', usedTokens: used, limitTokens: 0, contextWindowTokens: s.contextWindowTokens });
    this.snapshots.record({
      conversationId: s.conversationId,
      usedTokens: used,
      contextWindowTokens: s.contextWindowTokens,
      calculationSource: 'checkpoint-restore',
      resolvedModelId: s.model.resolvedModelId,
      policyHash: s.policyHash,
      sourceRevision: s.llmRevision,
    });
  }

  private emit(s: Session, runId: string | undefined, source: CalculationSource, event: BudgetEvent): void {
    const e: RuntimeEvent = {
      event,
      conversationId: s.conversationId,
      runId,
      resolvedModelId: s.model.resolvedModelId,
      policyHash: s.policyHash,
      sourceRevision: s.llmRevision,
      calculationSource: source,
    };
    for (const listener of [...this.listeners]) {
      try {
        listener(e);
      } catch {
        // a listener never fails a preparation
      }
    }
  }

  private record(s: Session, source: CalculationSource, used: number, budget: Budget): void {
    this.snapshots.record({
      conversationId: s.conversationId,
      usedTokens: used,
      contextWindowTokens: budget.contextWindow,
      calculationSource: source,
      resolvedModelId: s.model.resolvedModelId,
      policyHash: s.policyHash,
      sourceRevision: s.llmRevision,
      effectiveLimitTokens: budget.effectiveLimit,
      triggerTokens: budget.threshold,
    });
  }

  private async prepare(s: Session, req: PrepareRequest): Promise<PreparedSnapshot> {
    const startState = s.state;
    s.state = 'PREPARING';
    const generation = s.generation;
    const sourceRevision = s.llmRevision;
    const records = s.runtimeRecords;
    const prefixTokens = req.prefix ? estimateTextTokens(typeof req.prefix.content === 'string' ? req.prefix.content : JSON.stringify(req.prefix.content)) : 0;
    const fixedInputTokens = prefixTokens + toolTokens(req.tools) + FIXED_OVERHEAD_TOKENS;
    const reserve = req.reserveOutput && req.reserveOutput > 0 ? Math.min(s.maxOutputTokens, req.reserveOutput) : undefined;
    let window = s.contextWindowTokens;
    let capacityLimited = s.model.contextCapacityLimited;
    if (req.hardInputLimit && req.hardInputLimit > 0) {
      const reserved = reserve ?? Math.min(s.maxOutputTokens, 4096);
      window = Math.floor((req.hardInputLimit + reserved) / 0.95);
      if (capacityLimited !== false) window = Math.min(window, s.contextWindowTokens);
      capacityLimited = true;
    }
    const state: CompressorState = { ...s.compressor };
    try {
      const prepared = await prepareMessages({
        messages: records.map((r) => r.message),
        messageIds: records.map((r) => r.id),
        conversationId: s.conversationId,
        contextWindow: window,
        largestOutput: s.maxOutputTokens,
        requestedReserve: reserve,
        policy: s.policy,
        fixedInputTokens,
        vendorType: s.model.vendorType,
        capacityLimited,
        summarise: req.summarise,
        state,
        onEvent: (event) => {
          if (event.kind === 'compressing') s.state = 'COMPRESSING';
          this.emit(s, req.runId, event.kind === 'status' ? 'passive-estimate' : 'prepared-final', event);
        },
      });
      const finalInputTokens = estimateMessagesTokens(prepared.messages) + fixedInputTokens;
      const { candidate, checkpoint, skipReason } = this.candidateOf(s, prepared.action, prepared.compression, prepared.budget, finalInputTokens, records);
      return {
        conversationId: s.conversationId,
        runId: req.runId,
        leaseId: `lease-${++this.leaseSeq}`,
        generation,
        sourceRevision,
        policyHash: s.policyHash,
        resolvedModelId: s.model.resolvedModelId,
        action: prepared.action,
        budget: prepared.budget,
        messages: req.prefix ? [req.prefix, ...prepared.messages] : prepared.messages,
        finalInputTokens,
        candidate,
        checkpoint,
        skipReason,
        compressorAfter: state,
      };
    } finally {
      if (s.state === 'PREPARING' || s.state === 'COMPRESSING') s.state = startState === 'RUNNING' ? 'RUNNING' : 'READY';
    }
  }

  // The summary a preparation made, kept for later calls, and saved as a checkpoint when it is
  // durable: a model's summary that reached the target, anchored on stored messages.
  private candidateOf(
    s: Session,
    action: PrepareAction,
    anchors: CompressionAnchors | undefined,
    budget: Budget,
    finalInputTokens: number,
    records: readonly RuntimeRecord[],
  ): { candidate?: Anchor; checkpoint?: Checkpoint; skipReason?: string } {
    if (!anchors) return action === 'compressed' ? { skipReason: 'summary-missing' } : {};
    const parent = s.anchor?.stored ? s.anchor.summaryId : s.anchor?.parentSummaryId;
    const candidate: Anchor = {
      summaryId: `summary-${this.now().toString(36)}-${randomBase36(8)}`,
      parentSummaryId: parent,
      summary: anchors.summary,
      headIds: anchors.headIds,
      coveredId: anchors.coveredThroughId,
      tailStartId: anchors.tailStartId,
      stored: false,
      compressionCount: (s.anchor?.compressionCount ?? 0) + 1,
    };
    const covered = s.transcriptRecords.findIndex((r) => r.id === anchors.coveredThroughId);
    if (covered >= 0) candidate.sourceRevision = revisionOf(durable(s.transcriptRecords.slice(0, covered + 1)));
    const skip = (skipReason: string) => ({ candidate, skipReason });
    if (action !== 'compressed') return skip(`action-${action}-is-not-durable`);
    if (finalInputTokens > budget.target) return skip('target-not-reached');
    if (!anchors.modelSummary || !anchors.summary.trim()) return skip('summary-missing');
    if (!records.some((r) => r.id === anchors.coveredThroughId)) return skip('summary-record-missing');
    const storedIds = new Set(durable(s.transcriptRecords).map((r) => r.id));
    if (anchors.headIds.some((id) => !storedIds.has(id))) return skip('message-anchor-missing');
    if (covered < 0 || !storedIds.has(anchors.coveredThroughId)) return skip('covered-anchor-missing');
    if (!s.transcriptRecords[covered].closed || s.transcriptRecords[covered + 1]?.message.role === 'tool') return skip('tool-group-open');
    if (summaryProblem(anchors.summary, []) !== undefined) return skip('summary-quality-invalid');
    const checkpoint: Checkpoint = {
      version: 1,
      summaryTemplateVersion: 1,
      summaryId: candidate.summaryId,
      parentSummaryId: candidate.parentSummaryId,
      resolvedModelId: s.model.resolvedModelId,
      policyHash: s.policyHash,
      sourceRevision: candidate.sourceRevision!,
      protectedHeadMessageIds: candidate.headIds,
      coveredThroughMessageId: candidate.coveredId,
      tailStartMessageId: candidate.tailStartId,
      summaryBody: candidate.summary,
      estimatedBeforeTokens: budget.totalInputTokens,
      estimatedAfterTokens: finalInputTokens,
      compressionCount: candidate.compressionCount,
      createdAt: new Date(this.now()).toISOString(),
    };
    return { candidate, checkpoint };
  }

  private saveCheckpoint(s: Session, snapshot: PreparedSnapshot): void {
    const cp = snapshot.checkpoint!;
    const stored = this.checkpoints.read(s.conversationId);
    let problem: string | undefined;
    if (stored && stored.summaryId !== cp.parentSummaryId) problem = cp.parentSummaryId ? 'parent-mismatch' : 'existing-root';
    else if (!stored && cp.parentSummaryId) problem = 'parent-mismatch';
    else if (!this.checkpoints.write(s.conversationId, cp)) problem = 'storage-write-failed';
    if (problem) {
      console.warn(`[runtimeContext] checkpoint not saved: ${problem}`);
      return;
    }
    if (s.anchor?.summaryId === cp.summaryId) {
      s.anchor.stored = true;
      s.anchor.sourceRevision = cp.sourceRevision;
    }
  }
}

export const runtimeSessions = new RuntimeSessions();
