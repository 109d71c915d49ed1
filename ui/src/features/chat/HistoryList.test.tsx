// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setProfileScope } from '../../lib/storage';
import { installMemoryStorage } from '../../testing/memoryStorage';
import { ConversationStore } from '../assistant/conversations/store';
import { DEFAULT_TITLE } from '../assistant/conversations/types';
import { HistoryList } from './HistoryList';
import { runningNote, stampText } from './history';
import { documentStream } from './documentStream';
import { activeRuns } from './runState';

const confirm = vi.hoisted(() => vi.fn(async () => true));
vi.mock('../../lib/notices', async (orig) => ({ ...(await orig<object>()), confirmDialog: confirm }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
let store: ConversationStore;
const WS = 'ws-1';

beforeEach(async () => {
  installMemoryStorage();
  (globalThis as { indexedDB?: unknown }).indexedDB = new IDBFactory();
  setProfileScope('user-1');
  store = new ConversationStore('user-1');
  await store.ready;
  confirm.mockClear();
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  for (const id of Object.keys(activeRuns.state)) activeRuns.end(id);
  documentStream.set({ pendingRevision: [] });
});

// A conversation with one user message, its last change at `at`.
function conversation(text: string, at: string, title?: string): string {
  const id = store.createConversation(WS, title);
  store.appendMessage(id, { role: 'user', content: text });
  store.replaceMessages(id, store.getConversation(id)!.messages);
  const c = store.getConversation(id)!;
  (store as unknown as { byId: Map<string, unknown> }).byId.set(id, { ...c, updatedAt: at });
  return id;
}

async function render(onOpened = () => {}) {
  await act(async () => root.render(<HistoryList workspaceId={WS} store={store} onOpened={onOpened} />));
}

const rows = () => [...host.querySelectorAll('[data-testid="history-row"]')];
const titles = () => rows().map((r) => r.querySelector('.tm-history-title')?.textContent ?? '');
const button = (row: Element, title: string) => row.querySelector(`button[title="${title}"]`) as HTMLButtonElement;
const headButton = () => host.querySelector('button[title="清空所有历史对话"]') as HTMLButtonElement;

describe('the running note', () => {
  it.each([
    [undefined, [], undefined],
    ['a', ['a'], '当前运行中'],
    ['a', ['a', 'b', 'c'], '另 2 个进行中'],
    ['a', ['b', 'c'], '2 个进行中'],
    [undefined, ['b'], '1 个进行中'],
  ])('current %s, running %j → %s', (current, running, note) => {
    expect(runningNote(current, running)).toBe(note);
  });

  it('stamps month, day, hours and minutes', () => {
    expect(stampText(new Date(2026, 2, 5, 7, 9).toISOString())).toBe('03-05 07:09');
    expect(stampText('not a time')).toBe('');
  });
});

describe('the history list', () => {
  it('lists conversations with messages newest first, titling untitled ones without reordering them', async () => {
    conversation('旧的问题', '2026-01-01T00:00:00.000Z', '旧对话');
    const untitled = conversation('\n第一行\n第二行', '2026-01-03T00:00:00.000Z');
    store.renameConversation(untitled, DEFAULT_TITLE);
    (store as unknown as { byId: Map<string, { updatedAt: string }> }).byId.get(untitled)!.updatedAt = '2026-01-03T00:00:00.000Z';
    conversation('中间', '2026-01-02T00:00:00.000Z', '中间的');
    store.createConversation(WS); // empty: not listed
    await render();
    expect(titles()).toEqual(['第一行', '中间的', '旧对话']);
    expect(store.getConversation(untitled)!.updatedAt).toBe('2026-01-03T00:00:00.000Z');
  });

  it('shows the empty text without conversations and refuses to clear them', async () => {
    await render();
    expect(host.textContent).toContain('暂无历史对话');
    expect(headButton().disabled).toBe(true);
  });

  it('opens a row, deleting the empty conversation that is left', async () => {
    const a = conversation('a', '2026-01-01T00:00:00.000Z');
    const empty = store.createConversation(WS);
    const opened = vi.fn();
    await render(opened);
    await act(async () => (rows()[0] as HTMLElement).click());
    expect(store.currentId(WS)).toBe(a);
    expect(store.getConversation(empty)).toBeUndefined();
    expect(opened).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['Enter saves a changed, trimmed title', '  新名字  ', 'Enter', '新名字'],
    ['Enter with an unchanged title keeps it', 'a', 'Enter', 'a'],
    ['Enter with only blanks keeps the title', '   ', 'Enter', 'a'],
    ['Escape cancels', '别的', 'Escape', 'a'],
  ])('rename: %s', async (_, typed, key, title) => {
    const id = conversation('a', '2026-01-01T00:00:00.000Z');
    await render();
    await act(async () => button(rows()[0], '重命名').click());
    const input = host.querySelector('[data-testid="history-rename-input"]') as HTMLInputElement;
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      setter.call(input, typed);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true })));
    expect(store.getConversation(id)!.title).toBe(title);
    expect(host.querySelector('[data-testid="history-rename-input"]')).toBeNull();
  });

  it('deleting the current conversation switches to the newest remaining one; a refusal keeps it', async () => {
    const older = conversation('older', '2026-01-01T00:00:00.000Z');
    const newer = conversation('newer', '2026-01-02T00:00:00.000Z');
    store.selectConversation(WS, newer);
    await render();
    confirm.mockResolvedValueOnce(false);
    await act(async () => button(rows()[0], '删除对话').click());
    expect(store.getConversation(newer)).toBeDefined();
    await act(async () => button(rows()[0], '删除对话').click());
    expect(confirm).toHaveBeenLastCalledWith('确定删除此对话?删除后不可恢复。', { title: '删除对话', kind: 'danger' });
    expect(store.getConversation(newer)).toBeUndefined();
    expect(store.currentId(WS)).toBe(older);
  });

  it('marks running, erring and waiting conversations, and clears all only when none runs', async () => {
    const a = conversation('a', '2026-01-02T00:00:00.000Z');
    const b = conversation('b', '2026-01-01T00:00:00.000Z');
    store.selectConversation(WS, a);
    await render();
    await act(async () => {
      activeRuns.begin(a);
      activeRuns.update(a, { pendingApprovals: [{ call: { id: 'c', type: 'function', function: { name: 'x', arguments: '{}' } }, buttons: { approve: '', deny: '' }, resolve: () => {} }] });
      activeRuns.setError(b, '超时');
      documentStream.set({ pendingRevision: [b] });
    });
    expect(rows()[0].textContent).toContain('运行中');
    expect(rows()[0].textContent).toContain('等待审批 1 项');
    expect(rows()[1].textContent).toContain('错误: 超时');
    expect(rows()[1].querySelector('[title="修订模式 — 等待用户接受/拒绝文档修订"]')?.textContent).toBe('修订');
    expect(rows()[0].textContent).not.toContain('修订');
    expect(host.querySelector('[data-testid="history-running-note"]')?.textContent).toBe('当前运行中');
    expect(headButton().disabled).toBe(true);
    await act(async () => activeRuns.end(a));
    await act(async () => headButton().click());
    expect(confirm).toHaveBeenLastCalledWith('确定清空所有历史对话?共 2 条,删除后不可恢复。', { title: '清空全部历史对话', kind: 'danger' });
    expect(store.listConversations(WS)).toHaveLength(1);
    expect(store.listConversations(WS)[0].messages).toEqual([]);
    expect(titles()).toEqual([]);
  });
});
