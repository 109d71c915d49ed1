// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setProfileScope } from '../../../lib/storage';
import { installMemoryStorage } from '../../../testing/memoryStorage';
import { conversationStore } from '../conversations/store';
import { AiChatPanel, QUICK_ACTIONS_EXPANDED_KEY, replyGroup, UserText } from './AiChatPanel';
import { ATTACHMENTS_ONLY_TEXT } from './attachments';
import { listRecentActions } from './recentActions';
import { QUICK_ACTIONS } from './quickActions';

const startRun = vi.hoisted(() => vi.fn(async () => {}));
vi.mock('./runs', async (orig) => ({ ...(await orig<object>()), startRun }));
vi.mock('./model', async (orig) => ({ ...(await orig<object>()), resolveRunModel: async () => ({ vendor: {}, model: {} }) }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const WS = { id: 'ws-1', name: '空间' };
let root: Root;
let host: HTMLDivElement;
let scope = 0;

beforeEach(() => {
  installMemoryStorage();
  (globalThis as { indexedDB?: unknown }).indexedDB = new IDBFactory();
  setProfileScope(`user-${++scope}`); // a fresh conversation store for each case
  startRun.mockClear();
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

async function render() {
  await act(async () => root.render(<AiChatPanel workspace={WS} />));
  await act(async () => conversationStore().ready);
}

const storedMessages = () => conversationStore().getOrCreateCurrent(WS.id).messages;
const q = (id: string) => host.querySelector(`[data-testid="${id}"]`) as HTMLElement;
const all = (id: string) => [...host.querySelectorAll(`[data-testid="${id}"]`)] as HTMLElement[];

function drop(detail: unknown) {
  window.dispatchEvent(new CustomEvent('velko-mouse-drag-drop', { detail }));
}
const dropped = (nodes: object[], sourceWorkspaceId = WS.id) => ({ kind: 'chat-attach', workspaceId: WS.id, folderId: null, source: { nodes, sourceWorkspaceId } });
const file = (id: string, name: string) => ({ id, name, type: 'file', updatedAt: '', relPath: `AI 对话附件/${name}` });

async function type(text: string) {
  const box = q('chat-input') as HTMLTextAreaElement;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(box, text);
    box.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('the chat panel', () => {
  it('marks its input as the attachment drop zone of its workspace', async () => {
    await render();
    const zone = host.querySelector('[data-drop-zone="chat-attach"]') as HTMLElement;
    expect(zone.dataset.dropWorkspaceId).toBe(WS.id);
  });

  it('sends dropped files alone with the ready text, then clears them', async () => {
    await render();
    expect((q('chat-send') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => drop(dropped([file('r1', 'a.pdf'), file('r1', 'a.pdf'), file('r2', 'b.xlsx')])));
    expect(all('attachments')[0].textContent).toContain('a.pdf');
    await act(async () => q('chat-send').click());
    expect(storedMessages()).toEqual([
      expect.objectContaining({
        role: 'user',
        content: ATTACHMENTS_ONLY_TEXT,
        attachments: [
          { kind: 'file', id: 'r1', resourceId: 'r1', name: 'a.pdf', pathHint: 'AI 对话附件/a.pdf' },
          { kind: 'file', id: 'r2', resourceId: 'r2', name: 'b.xlsx', pathHint: 'AI 对话附件/b.xlsx' },
        ],
      }),
    ]);
    expect(startRun).toHaveBeenCalledTimes(1);
    expect(host.querySelector('.tm-chat-input')?.previousElementSibling?.getAttribute('data-testid')).not.toBe('attachments');
  });

  it('takes no nodes of another workspace and lets a chip be removed', async () => {
    await render();
    await act(async () => drop(dropped([file('x', 'x.txt')], 'ws-other')));
    expect(all('attachments')).toHaveLength(0);
    await act(async () => drop(dropped([file('r1', 'a.pdf')])));
    await act(async () => (host.querySelector('[aria-label="移除附件"]') as HTMLElement).click());
    expect(all('attachments')).toHaveLength(0);
  });

  it('offers the file actions for attachments and the general ones otherwise', async () => {
    await render();
    const labels = () => all('quick-action').map((b) => b.textContent);
    expect(labels()).toEqual(['📄 读文件内容', '🔍 搜索文件', '🧹 整理文件', '💬 问问题']);
    await act(async () => drop(dropped([file('r1', 'song.mp3')])));
    expect(labels()[0]).toBe('🎵 转写音频');
  });

  it('sends a quick action as its chip and remembers it', async () => {
    await render();
    await act(async () => all('quick-action')[1].click());
    const search = QUICK_ACTIONS.find((a) => a.id === 'search_file')!;
    expect(storedMessages()[0]).toMatchObject({ content: search.prompt, presentation: { kind: 'action', actionId: 'search_file', label: '搜索文件', icon: '🔍', summary: '快捷操作' } });
    expect(listRecentActions({ scene: 'general' }).map((r) => r.id)).toEqual(['search_file']);
  });

  it.each([
    ['a typed message matching an action, without attachments', [], 'general', ['summarize_text']],
    ['a typed message matching an action, with attachments', [file('r1', 'a.md')], 'file', ['summarize_text']],
  ])('records %s', async (_, nodes, scene, ids) => {
    await render();
    if (nodes.length) await act(async () => drop(dropped(nodes)));
    await type('帮我总结一下');
    await act(async () => q('chat-send').click());
    expect(listRecentActions({ scene: scene as 'general' | 'file' }).map((r) => r.id)).toEqual(ids);
    expect(storedMessages()[0].presentation).toBeUndefined();
  });

  it('keeps the quick-action row collapsed across the installation', async () => {
    await render();
    await act(async () => (host.querySelector('[data-testid="quick-actions"] > button') as HTMLElement).click());
    expect(all('quick-action')).toHaveLength(0);
    expect(localStorage.getItem(QUICK_ACTIONS_EXPANDED_KEY)).toBe('false');
  });

  it.each([
    ['an action chip for a button', { kind: 'action', actionId: 'x', label: '搜索文件', icon: '🔍', summary: '快捷操作' }, '🔍 搜索文件'],
    ['the text without a presentation', undefined, '请帮我搜索文件'],
    ['the text for a presentation of another kind', { kind: 'other', label: 'x' }, '请帮我搜索文件'],
  ])('shows a user message as %s', async (_, presentation, shown) => {
    await act(async () => root.render(<UserText message={{ id: 'm', role: 'user', createdAt: '', content: '请帮我搜索文件', presentation }} />));
    expect(host.textContent).toBe(shown);
  });

  it('puts follow-ups first in the reply group, each prompt once, six at most', () => {
    const follow = QUICK_ACTIONS.slice(0, 4).map((a) => ({ ...a, prompt: `基于刚才的回复,${a.prompt}` }));
    const suggestions = [{ label: '甲', prompt: '甲' }, { label: '乙', prompt: '乙' }, { label: '丙', prompt: '丙' }, { label: 'x', prompt: follow[0].prompt }];
    const group = replyGroup(follow, suggestions);
    expect(group.map((b) => [b.prompt.slice(0, 8), b.followUp])).toEqual([
      ['基于刚才的回复,', true],
      ['基于刚才的回复,', true],
      ['基于刚才的回复,', true],
      ['基于刚才的回复,', true],
      ['甲', false],
      ['乙', false],
    ]);
  });
});
