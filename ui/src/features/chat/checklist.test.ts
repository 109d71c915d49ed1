import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import { installMemoryStorage } from '../../testing/memoryStorage';
import { ConversationStore } from '../assistant/conversations/store';
import type { Conversation } from '../assistant/conversations/types';
import type { Checklist } from '../assistant/loop/taskTools';
import { checklistContinuationLine } from '../assistant/prompts/system';
import { asksToResume, continuationOf, discardCompletedChecklists, openChecklist } from './checklist';

const list = (status: Checklist['status'], done: boolean[]): Checklist => ({
  task_id: 'task_abc',
  title: '整理合同',
  status,
  items: done.map((completed, i) => ({ item_id: `item_${i + 1}`, title: `第${i + 1}项`, completed })),
});
const conv = (taskChecklist: unknown) => ({ taskChecklist }) as Conversation;

describe('a request to continue', () => {
  it.each([
    ['继续上次的任务', true],
    ['继续之前没做完的', true],
    ['恢复未完成的事项', true],
    ['继续任务', true],
    ['继续把这十个字以内剩下任务', true],
    ['继续把这里的十二个字符以外才提到任务', false],
    ['请继续上次的任务', false],
    ['继续写一段', false],
    ['恢复一下', false],
  ])('%s → %s', (text, yes) => {
    expect(asksToResume(text)).toBe(yes);
  });
});

describe('the open checklist', () => {
  it.each([
    ['active with items left', list('active', [true, false]), true],
    ['paused with items left', list('paused', [false]), true],
    ['completed', list('completed', [true]), false],
    ['active with every item done', list('active', [true, true]), false],
    ['not a checklist', { title: 'x' }, false],
    ['none', undefined, false],
  ])('%s → %s', (_, c, open) => {
    expect(!!openChecklist(conv(c))).toBe(open);
  });

  it('is continued with its unfinished items and their real ids', () => {
    const c = list('active', [true, false, false]);
    c.items[2].source_file_resource_id = 'res-9';
    const lines = continuationOf(c).split('\n');
    expect(lines[0]).toBe(checklistContinuationLine('整理合同'));
    expect(lines[0]).toContain('「整理合同」');
    expect(lines[1]).toBe('');
    expect(lines).toContain('task_id: task_abc');
    const items = lines.filter((l) => l.startsWith('- '));
    expect(items).toHaveLength(2);
    expect(items[0]).toContain('第2项');
    expect(items[0]).toContain('item_2');
    expect(items[0]).not.toContain('source_file_resource_id');
    expect(items[1]).toMatch(/第3项.*item_3.*source_file_resource_id: res-9/);
    expect(lines.filter((l) => l.includes('agent_task_get')).length).toBeGreaterThan(0);
  });
});

describe('discarding finished checklists', () => {
  it('drops the completed ones of the workspace, leaves the rest and the order of the history', async () => {
    installMemoryStorage();
    (globalThis as { indexedDB?: unknown }).indexedDB = new IDBFactory();
    const store = new ConversationStore('user-1');
    await store.ready;
    const done = store.createConversation('w');
    store.setTaskChecklist(done, list('completed', [true]));
    const open = store.createConversation('w');
    store.setTaskChecklist(open, list('active', [false]));
    const elsewhere = store.createConversation('w2');
    store.setTaskChecklist(elsewhere, list('completed', [true]));
    const order = store.listConversations('w').map((c) => c.conversationId);
    const stamp = store.getConversation(done)!.updatedAt;
    discardCompletedChecklists(store, 'w');
    expect(store.getConversation(done)!.taskChecklist).toBeUndefined();
    expect(store.getConversation(done)!.updatedAt).toBe(stamp);
    expect(store.getConversation(open)!.taskChecklist).toBeDefined();
    expect(store.getConversation(elsewhere)!.taskChecklist).toBeDefined();
    expect(store.listConversations('w').map((c) => c.conversationId)).toEqual(order);
  });
});
