// Where a profile's conversations are kept: an IndexedDB database shared by all profiles (each
// record keyed by profile and id), and the local-storage form used before it and whenever it fails.
import { openDatabase, requestDone, transactionDone } from '../../../lib/idb';
import { readJson, removeKey, scopedKey, writeJson } from '../../../lib/storage';
import type { Conversation } from './types';

const DB_NAME = 'tallowmere-conversations';
const STORE = 'conversations';
const PROFILE_INDEX = 'profileKey';

const V3_INDEX = 'velko.conversations.v3.index';
const V3_ITEM = 'velko.conversations.v3.item.';
const V2_OBJECT = 'velko.conversations.v2';
const MIGRATION_MARKER = 'velko.conversations.idb-migration.v1';

interface ConversationRecord {
  key: string;
  profileKey: string;
  conversationId: string;
  conversation: Conversation;
}

// The IndexedDB side. Every method rejects when the database cannot be opened or written.
export interface ConversationDb {
  loadProfile(profileKey: string): Promise<Conversation[]>;
  write(profileKey: string, put: readonly Conversation[], deleted: readonly string[]): Promise<void>;
}

function recordKey(profileKey: string, id: string): string {
  return `${profileKey}\u0000${id}`;
}

export class IndexedDbConversations implements ConversationDb {
  private db?: Promise<IDBDatabase>;

  private open(): Promise<IDBDatabase> {
    this.db ??= openDatabase(DB_NAME, 1, (db) => {
      const store = db.createObjectStore(STORE, { keyPath: 'key' });
      store.createIndex(PROFILE_INDEX, PROFILE_INDEX, { unique: false });
    });
    this.db.catch(() => {
      this.db = undefined; // a later call tries again
    });
    return this.db;
  }

  async loadProfile(profileKey: string): Promise<Conversation[]> {
    const db = await this.open();
    const index = db.transaction(STORE, 'readonly').objectStore(STORE).index(PROFILE_INDEX);
    const records = await requestDone(index.getAll(IDBKeyRange.only(profileKey)));
    return (records as ConversationRecord[]).map((r) => r.conversation).filter(isConversation);
  }

  async write(profileKey: string, put: readonly Conversation[], deleted: readonly string[]): Promise<void> {
    const db = await this.open();
    const tx = db.transaction(STORE, 'readwrite');
    const store = tx.objectStore(STORE);
    for (const c of put) {
      const record: ConversationRecord = {
        key: recordKey(profileKey, c.conversationId),
        profileKey,
        conversationId: c.conversationId,
        conversation: c,
      };
      store.put(record);
    }
    for (const id of deleted) store.delete(recordKey(profileKey, id));
    await transactionDone(tx);
  }
}

export function isConversation(v: unknown): v is Conversation {
  const c = v as Conversation | null;
  return !!c && typeof c === 'object' && typeof c.conversationId === 'string' && Array.isArray(c.messages);
}

// A stored record of an older form: one conversation per workspace, keyed by it.
function normalise(raw: unknown): Conversation | undefined {
  if (!raw || typeof raw !== 'object') return undefined;
  const c = raw as Partial<Conversation>;
  if (!Array.isArray(c.messages)) return undefined;
  const conversationId = typeof c.conversationId === 'string' && c.conversationId ? c.conversationId : c.workspaceId;
  if (typeof conversationId !== 'string' || !conversationId) return undefined;
  return {
    ...c,
    conversationId,
    workspaceId: typeof c.workspaceId === 'string' ? c.workspaceId : '',
    title: typeof c.title === 'string' ? c.title : '',
    createdAt: typeof c.createdAt === 'string' ? c.createdAt : new Date(0).toISOString(),
    updatedAt: typeof c.updatedAt === 'string' ? c.updatedAt : new Date(0).toISOString(),
    messages: c.messages,
  } as Conversation;
}

function v2Records(raw: unknown): unknown[] {
  if (Array.isArray(raw)) return raw;
  if (!raw || typeof raw !== 'object') return [];
  const inner = (raw as { conversations?: unknown }).conversations;
  if (Array.isArray(inner)) return inner;
  if (inner && typeof inner === 'object') return Object.values(inner);
  return Object.values(raw);
}

export interface LocalForm {
  conversations: Conversation[];
  // Whether any local key holds data (so a later successful migration may remove them).
  present: boolean;
}

// Reads the local-storage form: version 3, else version 2; ids the migration marker lists as
// deleted are dropped. Damaged values read as empty.
export function readLocalForm(scope: string): LocalForm {
  const index = readJson<{ version?: number; ids?: unknown } | null>(scopedKey(V3_INDEX, scope), null);
  let raw: unknown[] = [];
  let present = false;
  if (index && Array.isArray(index.ids)) {
    present = true;
    raw = index.ids
      .filter((id): id is string => typeof id === 'string')
      .map((id) => readJson<unknown>(scopedKey(V3_ITEM + encodeURIComponent(id), scope), null));
  } else {
    const v2 = readJson<unknown>(scopedKey(V2_OBJECT, scope), null);
    if (v2 !== null) {
      present = true;
      raw = v2Records(v2);
    }
  }
  const marker = readJson<{ deletedIds?: unknown } | null>(scopedKey(MIGRATION_MARKER, scope), null);
  const deleted = new Set(Array.isArray(marker?.deletedIds) ? (marker!.deletedIds as unknown[]) : []);
  const all = raw.map(normalise).filter((c): c is Conversation => !!c);
  const conversations = all.filter((c) => !deleted.has(c.conversationId));
  const needsKeying = raw.some((r) => r && typeof r === 'object' && !(r as Conversation).conversationId);
  if (needsKeying)
    console.info(`[conversations.store] 迁移旧数据: ${raw.length}条 → ${conversations.length}条`);
  return { conversations, present };
}

// Writes changes in the version-3 form: one item per conversation and the index of ids.
export function writeLocalForm(scope: string, all: readonly Conversation[], put: readonly Conversation[], deleted: readonly string[]): void {
  for (const c of put) writeJson(scopedKey(V3_ITEM + encodeURIComponent(c.conversationId), scope), c);
  for (const id of deleted) removeKey(scopedKey(V3_ITEM + encodeURIComponent(id), scope));
  writeJson(scopedKey(V3_INDEX, scope), { version: 3, ids: all.map((c) => c.conversationId) });
}

// Records ids deleted while the local form is still the source, so a later read drops them.
export function recordLocalDeletions(scope: string, ids: readonly string[]): void {
  if (ids.length === 0) return;
  const key = scopedKey(MIGRATION_MARKER, scope);
  const marker = readJson<{ deletedIds?: unknown } | null>(key, null);
  const known = Array.isArray(marker?.deletedIds) ? (marker!.deletedIds as string[]) : [];
  writeJson(key, { version: 1, deletedIds: [...new Set([...known, ...ids])] });
}

// Removes every local-storage key of the local form once the database holds everything.
export function clearLocalForm(scope: string): void {
  const index = readJson<{ ids?: unknown } | null>(scopedKey(V3_INDEX, scope), null);
  if (index && Array.isArray(index.ids))
    for (const id of index.ids) if (typeof id === 'string') removeKey(scopedKey(V3_ITEM + encodeURIComponent(id), scope));
  removeKey(scopedKey(V3_INDEX, scope));
  removeKey(scopedKey(V2_OBJECT, scope));
  removeKey(scopedKey(MIGRATION_MARKER, scope));
}

// Merges the local form into the database content: the newer `updatedAt` wins; the returned
// `toMigrate` are those the database lacks or holds older.
export function mergeForms(local: readonly Conversation[], db: readonly Conversation[]) {
  const byId = new Map(db.map((c) => [c.conversationId, c] as const));
  const toMigrate: Conversation[] = [];
  for (const c of local) {
    const stored = byId.get(c.conversationId);
    if (!stored || Date.parse(c.updatedAt) > Date.parse(stored.updatedAt)) {
      byId.set(c.conversationId, c);
      toMigrate.push(c);
    }
  }
  return { conversations: [...byId.values()], toMigrate };
}
