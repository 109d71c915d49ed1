// The conversations of one profile in memory, written back incrementally: changed records are
// flushed to IndexedDB after 200 ms (at once for new messages and tool results), and to the
// local-storage form whenever the database fails, so a storage error never stops the chat.
import { profileScope, readScopedJson, scopeGeneration, writeScopedJson } from '../../../lib/storage';
import { cutUnits } from '../client/errors';
import { makeId, messageIdPrefix, nowIso } from './ids';
import {
  clearLocalForm,
  IndexedDbConversations,
  mergeForms,
  readLocalForm,
  recordLocalDeletions,
  writeLocalForm,
  type ConversationDb,
} from './persistence';
import type { ArtifactSink } from './artifacts';
import { checkHistory, repairMessages, type HealthReport, type RepairResult } from './repair';
import { migrateStoredResult, needsBinaryMigration } from './serialise';
import { DEFAULT_TITLE, type Conversation, type Message, type StoredToolCall } from './types';

const CURRENT_KEY = 'velko.conversations.current.v1';
const EVENTS_KEY = 'velko.conversationEvents.v1';
const EVENTS_LIMIT = 5000;
const FLUSH_DELAY_MS = 200;
const TITLE_UNITS = 30;

export type FlushUrgency = 'soon' | 'now';
export type PinnedFilesOp = { op: 'set'; ids: string[] } | { op: 'add'; id: string; name?: string } | { op: 'remove'; id: string; name?: string } | { op: 'clear' };
export type Listener = (workspaceId: string) => void;

export interface ConversationEvent {
  id: string;
  conversationId: string;
  workspaceId: string;
  type: 'pinned_file_added' | 'pinned_file_removed' | 'pinned_file_cleared';
  resourceId: string;
  reverted: false;
  source: string;
  createdAt: string;
  metadata: { total_pinned: number; resource_name?: string };
}

// The title a first user message gives: its first non-empty line, 30 units and "…" when longer.
export function titleFromMessage(content: string): string {
  const line = content.split(/\r?\n/).find((l) => l.trim() !== '')?.trim() ?? '';
  return cutUnits(line, TITLE_UNITS);
}

export class ConversationStore {
  private readonly byId = new Map<string, Conversation>();
  private readonly dirty = new Set<string>();
  private readonly deleted = new Set<string>();
  private readonly listeners = new Set<Listener>();
  private readonly invalidationListeners = new Set<(conversationId: string) => void>();
  private readonly healthCache = new Map<string, { count: number; lastId: string; report: HealthReport }>();
  private timer?: ReturnType<typeof setTimeout>;
  private flushing?: Promise<void>;
  private queued = false;
  readonly ready: Promise<void>;

  constructor(
    readonly profileKey: string,
    private readonly db: ConversationDb = new IndexedDbConversations(),
  ) {
    this.ready = this.hydrate();
  }

  // ---- persistence

  private async hydrate(): Promise<void> {
    const local = readLocalForm(this.profileKey);
    for (const c of local.conversations) this.byId.set(c.conversationId, c);
    let stored: Conversation[];
    try {
      stored = await this.db.loadProfile(this.profileKey);
    } catch (error) {
      console.warn('[conversation.persistence] IndexedDB read failed:', error);
      return;
    }
    const { conversations, toMigrate } = mergeForms(local.conversations, stored);
    for (const c of conversations) if (!this.dirty.has(c.conversationId)) this.byId.set(c.conversationId, c);
    if (toMigrate.length > 0) {
      try {
        await this.db.write(this.profileKey, toMigrate, []);
      } catch (error) {
        console.warn('[conversation.persistence] IndexedDB write failed:', error);
        return;
      }
    }
    if (local.present) clearLocalForm(this.profileKey);
    this.emitAll();
  }

  private markDirty(id: string, urgency: FlushUrgency): void {
    this.dirty.add(id);
    this.deleted.delete(id);
    this.schedule(urgency);
  }

  private schedule(urgency: FlushUrgency): void {
    if (urgency === 'now') {
      void this.flush();
      return;
    }
    if (this.timer === undefined) this.timer = setTimeout(() => void this.flush(), FLUSH_DELAY_MS);
  }

  // Writes every pending change; resolves when they are written (to one form or the other).
  flush(): Promise<void> {
    if (this.timer !== undefined) {
      clearTimeout(this.timer);
      this.timer = undefined;
    }
    if (this.flushing) {
      this.queued = true;
      return this.flushing.then(() => this.flush());
    }
    if (this.dirty.size === 0 && this.deleted.size === 0) return Promise.resolve();
    const put = [...this.dirty].map((id) => this.byId.get(id)).filter((c): c is Conversation => !!c);
    const deleted = [...this.deleted];
    this.dirty.clear();
    this.deleted.clear();
    this.flushing = this.writeOut(put, deleted).finally(() => {
      this.flushing = undefined;
      if (this.queued) {
        this.queued = false;
        void this.flush();
      }
    });
    return this.flushing;
  }

  private async writeOut(put: Conversation[], deleted: string[]): Promise<void> {
    try {
      await this.db.write(this.profileKey, put, deleted);
      return;
    } catch (error) {
      console.warn('[conversation.persistence] IndexedDB write failed:', error);
    }
    try {
      writeLocalForm(this.profileKey, [...this.byId.values()], put, deleted);
      recordLocalDeletions(this.profileKey, deleted);
    } catch (error) {
      console.warn('[conversation.persistence] local fallback write failed:', error);
    }
  }

  // ---- listeners

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  onSessionInvalidated(listener: (conversationId: string) => void): () => void {
    this.invalidationListeners.add(listener);
    return () => this.invalidationListeners.delete(listener);
  }

  private emit(workspaceId: string): void {
    for (const l of [...this.listeners]) l(workspaceId);
  }

  private emitAll(): void {
    for (const ws of new Set([...this.byId.values()].map((c) => c.workspaceId))) this.emit(ws);
  }

  private invalidate(conversationId: string): void {
    this.healthCache.delete(conversationId);
    for (const l of [...this.invalidationListeners]) l(conversationId);
  }

  // ---- reads

  getConversation(id: string): Conversation | undefined {
    return this.byId.get(id);
  }

  listConversations(workspaceId: string): Conversation[] {
    return [...this.byId.values()]
      .filter((c) => c.workspaceId === workspaceId)
      .sort((a, b) => Date.parse(b.updatedAt) - Date.parse(a.updatedAt));
  }

  private currentMap(): Record<string, string> {
    const map = readScopedJson<unknown>(CURRENT_KEY, {});
    return map && typeof map === 'object' && !Array.isArray(map) ? (map as Record<string, string>) : {};
  }

  private setCurrent(workspaceId: string, id: string | undefined): void {
    const map = this.currentMap();
    if (id) map[workspaceId] = id;
    else delete map[workspaceId];
    writeScopedJson(CURRENT_KEY, map);
  }

  currentId(workspaceId: string): string | undefined {
    const id = this.currentMap()[workspaceId];
    return id && this.byId.get(id)?.workspaceId === workspaceId ? id : undefined;
  }

  selectConversation(workspaceId: string, id: string): void {
    if (this.byId.get(id)?.workspaceId !== workspaceId) return;
    this.setCurrent(workspaceId, id);
    this.emit(workspaceId);
  }

  getOrCreateCurrent(workspaceId: string): Conversation {
    const current = this.currentId(workspaceId);
    if (current) return this.byId.get(current)!;
    const newest = this.listConversations(workspaceId)[0];
    if (newest) {
      this.setCurrent(workspaceId, newest.conversationId);
      return newest;
    }
    return this.byId.get(this.createConversation(workspaceId))!;
  }

  // ---- writes

  private put(next: Conversation, urgency: FlushUrgency): Conversation {
    this.byId.set(next.conversationId, next);
    this.markDirty(next.conversationId, urgency);
    this.emit(next.workspaceId);
    return next;
  }

  private change(id: string, fn: (c: Conversation) => Partial<Conversation>, urgency: FlushUrgency = 'soon'): Conversation | undefined {
    const c = this.byId.get(id);
    if (!c) return undefined;
    return this.put({ ...c, ...fn(c), updatedAt: nowIso() }, urgency);
  }

  createConversation(workspaceId: string, title = DEFAULT_TITLE): string {
    const now = nowIso();
    const id = makeId('conv');
    this.put({ conversationId: id, workspaceId, title: title || DEFAULT_TITLE, messages: [], createdAt: now, updatedAt: now }, 'now');
    this.setCurrent(workspaceId, id);
    this.emit(workspaceId);
    return id;
  }

  // 'keep' leaves the time of the last change as it was (a title filled in, not a user's edit).
  renameConversation(id: string, title: string, stamp: 'touch' | 'keep' = 'touch'): void {
    const c = this.byId.get(id);
    if (!c) return;
    if (stamp === 'keep') this.put({ ...c, title }, 'soon');
    else this.change(id, () => ({ title }));
  }

  // 'keep' leaves the time of the last change as it was (a finished checklist discarded).
  setTaskChecklist(id: string, checklist: unknown, stamp: 'touch' | 'keep' = 'touch'): void {
    const c = this.byId.get(id);
    if (!c) return;
    if (stamp === 'keep') this.put({ ...c, taskChecklist: checklist }, 'soon');
    else this.change(id, () => ({ taskChecklist: checklist }));
  }

  setFallbackModel(id: string, modelId: string | undefined): void {
    this.change(id, () => ({ fallbackModelId: modelId || undefined }));
  }

  // Appends a message (an id is made when it has none) and returns it as stored.
  appendMessage(id: string, message: Omit<Message, 'id' | 'createdAt'> & Partial<Pick<Message, 'id' | 'createdAt'>>): Message | undefined {
    const stored: Message = { ...message, id: message.id || makeId(messageIdPrefix(message.role)), createdAt: message.createdAt || nowIso() } as Message;
    const next = this.change(
      id,
      (c) => {
        const patch: Partial<Conversation> = { messages: [...c.messages, stored] };
        const untitled = !c.title || c.title === DEFAULT_TITLE;
        const firstUser = !c.messages.some((m) => m.role === 'user' && m.content.trim() !== '');
        if (untitled && firstUser && stored.role === 'user' && stored.content.trim() !== '')
          patch.title = titleFromMessage(stored.content);
        return patch;
      },
      'now',
    );
    return next ? stored : undefined;
  }

  updateMessage(id: string, messageId: string, patch: Partial<Message>, urgency: FlushUrgency = 'soon'): void {
    this.change(
      id,
      (c) => ({ messages: c.messages.map((m) => (m.id === messageId ? { ...m, ...patch, id: m.id, role: m.role } : m)) }),
      urgency,
    );
  }

  updateToolCall(id: string, messageId: string, toolCallId: string, patch: Partial<StoredToolCall>): void {
    const urgent = 'result' in patch || 'ok' in patch || 'error' in patch;
    this.change(
      id,
      (c) => ({
        messages: c.messages.map((m) =>
          m.id === messageId && m.toolCalls
            ? { ...m, toolCalls: m.toolCalls.map((t) => (t.id === toolCallId ? { ...t, ...patch, id: t.id } : t)) }
            : m,
        ),
      }),
      urgent ? 'now' : 'soon',
    );
  }

  // Replaces the whole message list (the chat panel's transcript of a run).
  replaceMessages(id: string, messages: Message[]): void {
    this.change(id, () => ({ messages }), 'now');
  }

  clearConversation(id: string): void {
    if (this.change(id, () => ({ messages: [], title: DEFAULT_TITLE, toolHistoryRepairMarker: undefined }), 'now')) this.invalidate(id);
  }

  truncateFrom(id: string, messageId: string): void {
    const c = this.byId.get(id);
    const at = c?.messages.findIndex((m) => m.id === messageId) ?? -1;
    if (!c || at < 0) return;
    this.change(id, () => ({ messages: c.messages.slice(0, at) }), 'now');
    this.invalidate(id);
  }

  deleteConversation(id: string): void {
    const c = this.byId.get(id);
    if (!c) return;
    this.byId.delete(id);
    this.dirty.delete(id);
    this.deleted.add(id);
    this.schedule('now');
    if (this.currentMap()[c.workspaceId] === id) this.setCurrent(c.workspaceId, this.listConversations(c.workspaceId)[0]?.conversationId);
    this.invalidate(id);
    this.emit(c.workspaceId);
  }

  deleteAllForWorkspace(workspaceId: string): string {
    for (const c of this.listConversations(workspaceId)) this.deleteConversation(c.conversationId);
    return this.createConversation(workspaceId);
  }

  setPinnedFiles(id: string, change: PinnedFilesOp): void {
    const c = this.byId.get(id);
    if (!c) return;
    const before = c.pinnedFileIds ?? [];
    let after: string[];
    switch (change.op) {
      case 'set':
        after = [...new Set(change.ids)];
        break;
      case 'add':
        after = before.includes(change.id) ? before : [...before, change.id];
        break;
      case 'remove':
        after = before.filter((f) => f !== change.id);
        break;
      case 'clear':
        after = [];
        break;
    }
    this.change(id, () => ({ pinnedFileIds: after }));
    const log = (type: ConversationEvent['type'], resourceId: string, name?: string) =>
      this.logEvent({ type, resourceId, workspaceId: c.workspaceId, total: after.length, name });
    if (change.op === 'clear') {
      if (before.length > 0) log('pinned_file_cleared', '');
    } else if (change.op === 'set') {
      for (const f of after) if (!before.includes(f)) log('pinned_file_added', f);
      for (const f of before) if (!after.includes(f)) log('pinned_file_removed', f);
    } else if (change.op === 'add' && !before.includes(change.id)) log('pinned_file_added', change.id, change.name);
    else if (change.op === 'remove' && before.includes(change.id)) log('pinned_file_removed', change.id, change.name);
  }

  private logEvent(e: { type: ConversationEvent['type']; resourceId: string; workspaceId: string; total: number; name?: string }): void {
    const events = readScopedJson<unknown>(EVENTS_KEY, []);
    const list = Array.isArray(events) ? (events as ConversationEvent[]) : [];
    const metadata: ConversationEvent['metadata'] = { total_pinned: e.total };
    if (e.name) metadata.resource_name = e.name;
    list.push({
      id: makeId('evt'),
      conversationId: e.workspaceId,
      workspaceId: e.workspaceId,
      type: e.type,
      resourceId: e.resourceId,
      reverted: false,
      source: 'user',
      createdAt: nowIso(),
      metadata,
    });
    writeScopedJson(EVENTS_KEY, list.slice(-EVENTS_LIMIT));
  }

  // Moves binary payloads of results stored before the artifact store into it; run when a
  // conversation is opened. Resolves when the migrated record is written to memory.
  async migrateStoredBinaries(id: string, sink: ArtifactSink): Promise<void> {
    const c = this.byId.get(id);
    if (!c) return;
    const migrated = new Map<string, Message>();
    for (const m of c.messages) {
      if (m.role === 'tool' && needsBinaryMigration(m.content))
        migrated.set(m.id, { ...m, content: await migrateStoredResult(m.content, sink) });
    }
    if (migrated.size === 0) return;
    this.change(id, (now) => ({ messages: now.messages.map((m) => migrated.get(m.id) ?? m) }), 'now');
  }

  // ---- history health

  // Checks the tool-call history before a new turn and repairs it when it is broken (not while an
  // approval is pending). Cached per conversation by message count and last id.
  ensureHealthyHistory(id: string, options: { runEnded?: boolean } = {}): HealthReport & { repair?: RepairResult } {
    const c = this.byId.get(id);
    if (!c) return { health: 'healthy', startIndex: 0 };
    const count = c.messages.length;
    const lastId = c.messages[count - 1]?.id ?? '';
    const marker = c.toolHistoryRepairMarker;
    if (marker?.version === 2 && marker.messageCount === count) return { health: 'healthy', startIndex: count };
    const cached = this.healthCache.get(id);
    if (cached && cached.count === count && cached.lastId === lastId) return cached.report;
    const report = checkHistory(c.messages);
    if (report.health === 'healthy' || (report.health === 'awaiting_user' && !options.runEnded)) {
      this.healthCache.set(id, { count, lastId, report });
      return report;
    }
    return { ...report, repair: this.repairToolHistory(id, { startIndex: report.startIndex, runEnded: options.runEnded }) };
  }

  repairToolHistory(id: string, options: { startIndex?: number; runEnded?: boolean; reason?: string } = {}): RepairResult {
    const c = this.byId.get(id);
    const result = repairMessages(c?.messages ?? [], options);
    if (!c || !result.changed) return result;
    this.change(
      id,
      () => ({
        messages: result.messages,
        toolHistoryRepairMarker: { version: 2, messageCount: result.messages.length, repairedAt: nowIso() },
      }),
      'now',
    );
    console.info('[conversations.store] 已自动修复工具调用历史', {
      addedToolMessages: result.addedToolMessages,
      removedOrphanToolMessages: result.removedOrphanToolMessages,
      removedInvalidToolCalls: result.removedInvalidToolCalls,
    });
    this.invalidate(id);
    return result;
  }
}

let shared: { generation: number; store: ConversationStore } | undefined;

// The store of the active profile; rebuilt when the profile changes, after the previous one has
// flushed what it still held.
export function conversationStore(): ConversationStore {
  const generation = scopeGeneration();
  if (!shared || shared.generation !== generation) {
    void shared?.store.flush();
    shared = { generation, store: new ConversationStore(profileScope()) };
  }
  return shared.store;
}

// Flushes the active profile's pending changes before the page goes away.
export function flushBeforeUnload(): void {
  void shared?.store.flush();
}
