import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { scopedKey, setProfileScope } from '../../../lib/storage';
import { installMemoryStorage, type MemoryStorage } from '../../../testing/memoryStorage';
import { historyProblems } from './consistency';
import { IndexedDbConversations, type ConversationDb } from './persistence';
import { ConversationStore, titleFromMessage } from './store';
import type { Conversation } from './types';

let storage: MemoryStorage;
beforeEach(() => {
  storage = installMemoryStorage();
  (globalThis as { indexedDB?: unknown }).indexedDB = new IDBFactory();
  setProfileScope('user-1');
});

// A database whose every call fails, so the store must use the local form.
const brokenDb: ConversationDb = {
  loadProfile: () => Promise.reject(new Error('blocked')),
  write: () => Promise.reject(new Error('quota')),
};

async function freshStore(db: ConversationDb = new IndexedDbConversations()) {
  const store = new ConversationStore('user-1', db);
  await store.ready;
  return store;
}

describe('titles', () => {
  const cases: [string, string][] = [
    ['第一行\n第二行', '第一行'],
    ['\n  \n  hello  \nrest', 'hello'],
    ['a'.repeat(31), `${'a'.repeat(30)}…`],
    ['a'.repeat(30), 'a'.repeat(30)],
  ];
  it.each(cases)('%j', (content, title) => expect(titleFromMessage(content)).toBe(title));

  it('titles only an untitled conversation from its first non-empty user message', async () => {
    const store = await freshStore();
    const id = store.createConversation('w');
    store.appendMessage(id, { role: 'user', content: '  ' });
    store.appendMessage(id, { role: 'user', content: '整理文件\n详细' });
    store.appendMessage(id, { role: 'user', content: '别的' });
    expect(store.getConversation(id)!.title).toBe('整理文件');
  });
});

describe('current conversation', () => {
  it('follows create, and moves to the newest remaining one on delete', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      const store = await freshStore();
      vi.setSystemTime(1000);
      const a = store.createConversation('w');
      vi.setSystemTime(2000);
      const b = store.createConversation('w');
      vi.setSystemTime(3000);
      const c = store.createConversation('w');
      store.renameConversation(b, 'newest now');
      expect(store.getOrCreateCurrent('w').conversationId).toBe(c);
      store.deleteConversation(c);
      expect(store.getOrCreateCurrent('w').conversationId).toBe(b);
      expect(store.listConversations('w').map((x) => x.conversationId)).toEqual([b, a]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('makes a new "新对话" for a workspace without any, and after deleting all', async () => {
    const store = await freshStore();
    const first = store.getOrCreateCurrent('w');
    expect(first.title).toBe('新对话');
    const next = store.deleteAllForWorkspace('w');
    expect(store.listConversations('w').map((c) => c.conversationId)).toEqual([next]);
  });
});

describe('persistence', () => {
  it('restores what was written after a reload, from IndexedDB', async () => {
    const store = await freshStore();
    const id = store.createConversation('w');
    store.appendMessage(id, { role: 'user', content: 'hi' });
    await store.flush();
    const again = await freshStore();
    expect(again.getConversation(id)!.messages.map((m) => m.content)).toEqual(['hi']);
  });

  it('falls back to the local form when IndexedDB fails, and reads it back', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = await freshStore(brokenDb);
    const id = store.createConversation('w');
    store.appendMessage(id, { role: 'user', content: 'kept' });
    await store.flush();
    expect(warn).toHaveBeenCalledWith('[conversation.persistence] IndexedDB write failed:', expect.any(Error));
    expect(JSON.parse(storage.getItem(scopedKey('velko.conversations.v3.index', 'user-1'))!).ids).toEqual([id]);
    const again = await freshStore(brokenDb);
    expect(again.getConversation(id)!.messages[0].content).toBe('kept');
    warn.mockRestore();
  });

  it('migrates the local form into IndexedDB, newer records winning, then removes it', async () => {
    const old = (id: string, updatedAt: string, content: string): Conversation => ({
      conversationId: id, workspaceId: 'w', title: 't', createdAt: updatedAt, updatedAt,
      messages: [{ id: `m-${id}`, role: 'user', createdAt: updatedAt, content }],
    });
    const db = new IndexedDbConversations();
    await db.write('user-1', [old('a', '2026-01-02T00:00:00Z', 'db newer'), old('b', '2026-01-01T00:00:00Z', 'db older')], []);
    storage.setItem(scopedKey('velko.conversations.v3.index', 'user-1'), JSON.stringify({ version: 3, ids: ['a', 'b', 'c', 'gone'] }));
    for (const c of [old('a', '2026-01-01T00:00:00Z', 'local older'), old('b', '2026-01-02T00:00:00Z', 'local newer'), old('c', '2026-01-01T00:00:00Z', 'only local'), old('gone', '2026-01-01T00:00:00Z', 'x')])
      storage.setItem(scopedKey(`velko.conversations.v3.item.${c.conversationId}`, 'user-1'), JSON.stringify(c));
    storage.setItem(scopedKey('velko.conversations.idb-migration.v1', 'user-1'), JSON.stringify({ version: 1, deletedIds: ['gone'] }));
    const store = await freshStore(db);
    const text = (id: string) => store.getConversation(id)?.messages[0].content;
    expect([text('a'), text('b'), text('c'), text('gone')]).toEqual(['db newer', 'local newer', 'only local', undefined]);
    expect(storage.getItem(scopedKey('velko.conversations.v3.index', 'user-1'))).toBeNull();
    expect((await db.loadProfile('user-1')).length).toBe(3);
  });

  it('keys a version-2 record without an id by its workspace, and reads damaged values as empty', async () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    storage.setItem(scopedKey('velko.conversations.v2', 'user-1'), JSON.stringify({ conversations: [{ workspaceId: 'w9', messages: [], updatedAt: '2026-01-01T00:00:00Z' }] }));
    storage.setItem(scopedKey('velko.conversations.current.v1', 'user-1'), '{not json');
    const store = await freshStore();
    expect(store.getConversation('w9')?.workspaceId).toBe('w9');
    expect(info).toHaveBeenCalledWith('[conversations.store] 迁移旧数据: 1条 → 1条');
    expect(store.getOrCreateCurrent('w9').conversationId).toBe('w9');
    info.mockRestore();
  });

  it('keeps other profiles apart', async () => {
    const mine = await freshStore();
    const id = mine.createConversation('w');
    await mine.flush();
    const theirs = new ConversationStore('user-2');
    await theirs.ready;
    expect(theirs.getConversation(id)).toBeUndefined();
  });
});

describe('pinned files', () => {
  it('logs add, remove and clear events with the pinned count', async () => {
    const store = await freshStore();
    const id = store.createConversation('w');
    store.setPinnedFiles(id, { op: 'add', id: 'r1', name: 'a.txt' });
    store.setPinnedFiles(id, { op: 'add', id: 'r2' });
    store.setPinnedFiles(id, { op: 'remove', id: 'r1' });
    store.setPinnedFiles(id, { op: 'clear' });
    const events = JSON.parse(storage.getItem(scopedKey('velko.conversationEvents.v1', 'user-1'))!);
    expect(events.map((e: any) => [e.type, e.resourceId, e.metadata.total_pinned])).toEqual([
      ['pinned_file_added', 'r1', 1],
      ['pinned_file_added', 'r2', 2],
      ['pinned_file_removed', 'r1', 1],
      ['pinned_file_cleared', '', 0],
    ]);
    expect(events[0]).toMatchObject({ conversationId: 'w', workspaceId: 'w', reverted: false, source: 'user', metadata: { resource_name: 'a.txt' } });
  });
});

describe('history sequences keep every invariant', () => {
  type Step = (s: ConversationStore, id: string) => void;
  const asstCalls = (ids: string[]): Step => (s, id) =>
    void s.appendMessage(id, { role: 'assistant', content: '', toolCalls: ids.map((c) => ({ id: c, name: 'fs_list', arguments: '{}' })) });
  const toolMsg = (callId: string): Step => (s, id) => void s.appendMessage(id, { role: 'tool', content: '{"ok":true}', toolCallId: callId });
  const userMsg: Step = (s, id) => void s.appendMessage(id, { role: 'user', content: 'go' });
  const repair: Step = (s, id) => void s.ensureHealthyHistory(id, { runEnded: true });
  const truncateLastUser: Step = (s, id) => {
    const users = s.getConversation(id)!.messages.filter((m) => m.role === 'user');
    s.truncateFrom(id, users.at(-1)!.id);
  };
  const sequences: [string, Step[]][] = [
    ['a complete tool round', [userMsg, asstCalls(['c1', 'c2']), toolMsg('c1'), toolMsg('c2'), repair]],
    ['a round cut by a reload', [userMsg, asstCalls(['c1', 'c2']), toolMsg('c1'), repair, userMsg, repair]],
    ['an orphan and a duplicate answer', [userMsg, toolMsg('x'), asstCalls(['c1']), toolMsg('c1'), toolMsg('c1'), repair]],
    ['truncation after a repair', [userMsg, asstCalls(['c1']), repair, userMsg, asstCalls(['c2']), truncateLastUser, repair]],
  ];
  it.each(sequences)('%s', async (_name, steps) => {
    const store = await freshStore();
    const id = store.createConversation('w');
    const invalidated: string[] = [];
    store.onSessionInvalidated((c) => invalidated.push(c));
    for (const step of steps) {
      step(store, id);
      const messages = store.getConversation(id)!.messages;
      if (step === repair) expect(historyProblems(messages)).toEqual([]);
    }
    expect(store.getConversation(id)!.messages.filter((m) => m.role === 'user').length).toBeGreaterThan(0);
    await store.flush();
    const again = await freshStore();
    expect(again.getConversation(id)!.messages).toEqual(store.getConversation(id)!.messages);
  });

  it('repairs once and then trusts its marker', async () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const store = await freshStore();
    const id = store.createConversation('w');
    asstCalls(['c1'])(store, id);
    const first = store.ensureHealthyHistory(id, { runEnded: true });
    expect(first.repair?.addedToolMessages).toBe(1);
    expect(store.getConversation(id)!.toolHistoryRepairMarker).toMatchObject({ version: 2, messageCount: 2 });
    expect(store.ensureHealthyHistory(id).health).toBe('healthy');
    expect(info).toHaveBeenCalledTimes(1);
    info.mockRestore();
  });
});

describe('opening a stored conversation', () => {
  it('moves an old inline image result to the artifact store', async () => {
    const { ArtifactStore } = await import('./artifacts');
    const store = await freshStore();
    const id = store.createConversation('w');
    const inline = JSON.stringify({ ok: true, data: { image_b64: btoa('\x01'.repeat(6000)) } });
    store.appendMessage(id, { role: 'assistant', content: '', toolCalls: [{ id: 'c1', name: 'image_generate', arguments: '{}' }] });
    store.appendMessage(id, { role: 'tool', toolCallId: 'c1', content: inline });
    await store.migrateStoredBinaries(id, new ArtifactStore());
    const content = JSON.parse(store.getConversation(id)!.messages.at(-1)!.content);
    expect(content.data.image_b64.$artifact).toMatchObject({ kind: 'indexeddb-blob', size: 6000 });
  });
});
