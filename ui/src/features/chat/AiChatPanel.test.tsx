// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setProfileScope } from '../../lib/storage';
import { installMemoryStorage } from '../../testing/memoryStorage';
import { conversationStore } from '../assistant/conversations/store';
import { AiChatPanel, CLEAR_TEXTS, QUICK_ACTIONS_EXPANDED_KEY, replyGroup, UserText } from './AiChatPanel';
import { continuationOf } from './checklist';
import { aiIntentQueue, FAILED_INTENT_NOTICE_MS, INTENT_TEXT } from '../assistant/handover/intents';
import { activeRuns } from './runState';
import type { Checklist } from '../assistant/loop/taskTools';
import type { StoredToolCall } from '../assistant/conversations/types';
import { ATTACHMENTS_ONLY_TEXT } from './attachments';
import { listRecentActions } from './recentActions';
import { QUICK_ACTIONS } from './quickActions';

const startRun = vi.hoisted(() => vi.fn(async () => {}));
const notices = vi.hoisted(() => ({ confirm: vi.fn(async () => true), toast: vi.fn() }));
vi.mock('../../lib/notices', async (orig) => ({ ...(await orig<object>()), confirmDialog: notices.confirm, showToast: notices.toast }));
vi.mock('./runLoader', () => ({ loadRuns: async () => ({ warmRun: () => {} }), preloadRunsWhenIdle: () => () => {}, startRunLoaded: startRun }));
vi.mock('../assistant/client/model', async (orig) => ({ ...(await orig<object>()), resolveRunModel: async () => ({ vendor: {}, model: {} }) }));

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
  notices.confirm.mockClear();
  notices.toast.mockClear();
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  // The queue lives for the page: leave it empty for the next case.
  const left = aiIntentQueue.list(WS.id);
  for (const i of left.failed) aiIntentQueue.discard(i.taskId);
  for (const i of left.queued) aiIntentQueue.ack(i.taskId);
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
    await act(() => new Promise((r) => setTimeout(r, 10))); // the suggestions are asked in a task of their own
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

const current = () => conversationStore().getOrCreateCurrent(WS.id);
const checklist = (done: boolean[], status: Checklist['status'] = 'active'): Checklist => ({
  task_id: 'task_1',
  title: '整理合同',
  status,
  items: done.map((completed, i) => ({ item_id: `item_${i + 1}`, title: `第${i + 1}份`, completed })),
});
const reply = (content: string, toolCalls?: StoredToolCall[]) => ({ role: 'assistant' as const, content, ...(toolCalls ? { toolCalls } : {}) });
const byText = (text: string) => [...host.querySelectorAll('button')].find((b) => b.textContent === text) as HTMLButtonElement;

describe('clearing the conversation', () => {
  it('asks first, then replaces the conversation with a new empty one', async () => {
    await render();
    const before = current().conversationId;
    await act(async () => void conversationStore().appendMessage(before, { role: 'user', content: '你好' }));
    notices.confirm.mockResolvedValueOnce(false);
    await act(async () => q('chat-clear').click());
    expect(current().conversationId).toBe(before);
    await act(async () => q('chat-clear').click());
    expect(notices.confirm).toHaveBeenLastCalledWith(CLEAR_TEXTS.confirm, { title: CLEAR_TEXTS.title, kind: 'danger' });
    expect(conversationStore().getConversation(before)).toBeUndefined();
    expect(current().conversationId).not.toBe(before);
    expect(current().messages).toEqual([]);
  });

  it('leaves an empty conversation alone, and warns during a run', async () => {
    await render();
    await act(async () => q('chat-clear').click());
    expect(notices.confirm).not.toHaveBeenCalled();
    const id = current().conversationId;
    await act(async () => void conversationStore().appendMessage(id, { role: 'user', content: '你好' }));
    act(() => void activeRuns.begin(id));
    await act(async () => q('chat-clear').click());
    act(() => activeRuns.end(id));
    expect(notices.toast).toHaveBeenCalledWith(CLEAR_TEXTS.busy, 'warning');
    expect(notices.confirm).not.toHaveBeenCalled();
    expect(current().conversationId).toBe(id);
  });
});

describe('continuing a checklist', () => {
  it.each([
    ['with an open checklist, as the continuation', checklist([true, false]), true],
    ['with a finished one, as typed', checklist([true], 'completed'), false],
    ['without one, as typed', undefined, false],
  ])('sends 继续上次的任务 %s', async (_, c, continued) => {
    await render();
    const id = current().conversationId;
    if (c) await act(async () => conversationStore().setTaskChecklist(id, c));
    await type('继续上次的任务');
    await act(async () => q('chat-send').click());
    const sent = storedMessages().find((m) => m.role === 'user')!.content;
    expect(sent).toBe(continued ? continuationOf(c!) : '继续上次的任务');
    expect(startRun).toHaveBeenCalledTimes(1);
  });

  it('shows an open checklist with a button that sends its continuation', async () => {
    await render();
    const id = current().conversationId;
    await act(async () => conversationStore().setTaskChecklist(id, checklist([true, false, false])));
    expect(q('checklist').textContent).toContain('整理合同 · 1/3');
    await act(async () => q('checklist-continue').click());
    expect(storedMessages()[0].content).toBe(continuationOf(checklist([true, false, false])));
    expect(listRecentActions({})).toEqual([]);
  });

  it('drops finished checklists of the workspace when a message is sent', async () => {
    await render();
    const old = current().conversationId;
    await act(async () => conversationStore().setTaskChecklist(old, checklist([true], 'completed')));
    await act(async () => void conversationStore().createConversation(WS.id));
    await type('你好');
    await act(async () => q('chat-send').click());
    expect(conversationStore().getConversation(old)!.taskChecklist).toBeUndefined();
  });
});

describe('the bars of the panel', () => {
  it('shows the pinned files and lets them all go', async () => {
    await render();
    const id = current().conversationId;
    await act(async () => conversationStore().setPinnedFiles(id, { op: 'set', ids: ['r1', 'r2'] }));
    expect(q('pinned-banner').textContent).toContain('焦点:已锁定 2 个文件,后续每轮 LLM 输入都会带上,继续精读这些文件');
    await act(async () => byText('解除全部').click());
    expect(current().pinnedFileIds ?? []).toEqual([]);
    expect(q('pinned-banner')).toBeNull();
  });

  it.each([
    [48, '48px', 'hidden'],
    [500, '192px', 'auto'],
  ])('grows the input to its text (%i px) up to eight lines of 24 px', async (scroll, height, overflow) => {
    await render();
    const box = q('chat-input') as HTMLTextAreaElement;
    Object.defineProperty(box, 'scrollHeight', { configurable: true, get: () => scroll });
    await type('一行\n两行');
    expect([box.style.height, box.style.overflowY]).toEqual([height, overflow]);
  });

  it('says how long a quiet run has waited, refreshed each second, with its stage', async () => {
    await render();
    const id = current().conversationId;
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    try {
      act(() => void activeRuns.begin(id));
      expect(q('still-waiting')).toBeNull();
      act(() => void vi.advanceTimersByTime(15_000));
      expect(q('still-waiting').textContent).toContain('仍在等待模型或工具响应 · 15 秒（阶段：准备中）');
      act(() => void vi.advanceTimersByTime(2_000));
      expect(q('still-waiting').textContent).toContain('· 17 秒');
      act(() => activeRuns.update(id, { stage: 'thinking' }));
      expect(q('still-waiting')).toBeNull();
      act(() => void vi.advanceTimersByTime(15_000));
      expect(q('still-waiting').textContent).toContain('（阶段：等待模型回复）');
      await act(async () => q('still-waiting').querySelector('button')!.click());
      expect(activeRuns.isRunning(id)).toBe(true);
    } finally {
      act(() => activeRuns.end(id));
      vi.useRealTimers();
    }
  });

  it('offers to search the whole workspace when a reply says the focus files fell short', async () => {
    await render();
    const id = current().conversationId;
    await act(async () => {
      conversationStore().appendMessage(id, { role: 'user', content: '合同金额?' });
      conversationStore().appendMessage(id, reply('焦点里没找到金额,要不要全空间找找?'));
    });
    expect(q('escalation').textContent).toContain('焦点文件答不出?可以扩大搜索范围');
    await act(async () => byText('🔍 全空间找').click());
    expect(storedMessages().at(-1)).toMatchObject({ content: '全空间找', presentation: { actionId: 'suggested-action', summary: '全空间找' } });
  });

  it('lists what the reply read and what its tools wrote or found', async () => {
    await render();
    const id = current().conversationId;
    const done = (name: string, args: object, data?: object) => ({ id: name, name, arguments: JSON.stringify(args), ok: true, result: JSON.stringify({ ok: true, data }) });
    await act(async () => {
      conversationStore().appendMessage(id, { role: 'user', content: '整理' });
      conversationStore().appendMessage(id, reply('', [done('fs_read', { path: 'a.md' }), done('fs_search', { query: 'x' }, { hits: [{ path: 'b.pdf' }] })]));
      conversationStore().appendMessage(id, reply('', [done('fs_write', { path: 'out.md' })]));
      conversationStore().appendMessage(id, reply('完成。'));
    });
    expect(q('sources').textContent).toBe('来源(1)a.md');
    expect(q('produced').textContent).toBe('产出文件(2)创建/修改 · 1out.md搜索找到 · 1b.pdf');
  });

  it('lists what each reply stored as read, and reads the tool calls of a reply stored without that list', async () => {
    await render();
    const id = current().conversationId;
    const read = (path: string) => ({ id: path, name: 'fs_read', arguments: JSON.stringify({ path }), ok: true, result: JSON.stringify({ ok: true }) });
    await act(async () => {
      conversationStore().appendMessage(id, { role: 'user', content: '整理' });
      conversationStore().appendMessage(id, { ...reply('', [read('a.md')]), sources: ['记录.md', 'a.md'] });
      conversationStore().appendMessage(id, reply('完成。', [read('b.md'), read('a.md')]));
    });
    expect(q('sources').textContent).toBe('来源(3)记录.mda.mdb.md');
  });
});

describe('tasks handed over by other views', () => {
  it.each([
    ['asks to turn the attached workbook into a data table', '把附件转成数据表', true],
    ['asks about an existing table', '查询数据表里的金额', false],
  ])('a typed message that %s is sent as the create-from-file request or as typed', async (_, typed, replaced) => {
    await render();
    await act(async () => drop(dropped([file('r1', '材料.xlsx')])));
    await type(typed);
    await act(async () => q('chat-send').click());
    const [sent] = storedMessages();
    if (replaced) {
      expect(sent!.content.startsWith('请根据附件文件 "材料.xlsx" 创建数据表。')).toBe(true);
      expect(sent!.content).toContain('reference_file_path: "AI 对话附件/材料.xlsx"');
    } else expect(sent!.content).toBe(typed);
    expect(sent!.attachments?.map((a) => a.name)).toEqual(['材料.xlsx']);
  });

  it('asks about a web page 100 ms after taking it, and acknowledges it as the run starts', async () => {
    const presentation = { kind: 'action', actionId: 'browser', label: '网页', icon: '🌐', summary: 's' };
    await render();
    await act(async () => drop(dropped([file('r1', 'draft.pdf')])));
    await act(async () => void aiIntentQueue.enqueue({ workspaceId: WS.id, type: 'browser-send-to-ai', payload: { workspaceId: WS.id, url: 'https://e.test/', title: '示例' }, presentation }));
    expect(aiIntentQueue.peek(WS.id)?.status).toBe('claimed');
    expect(storedMessages()).toEqual([]);
    await act(async () => new Promise((r) => setTimeout(r, 150)));
    expect(storedMessages()[0]).toMatchObject({ role: 'user', presentation });
    expect(storedMessages()[0].content).toContain('https://e.test/');
    expect(storedMessages()[0].attachments).toBeUndefined();
    expect(all('attachments')[0].textContent).toContain('draft.pdf');
    expect(aiIntentQueue.list(WS.id)).toEqual({ queued: [], failed: [] });
    expect(startRun).toHaveBeenCalledTimes(1);
  });

  it('waits for the run to end, and shows a failure for six seconds', async () => {
    await render();
    const id = current().conversationId;
    act(() => void activeRuns.begin(id));
    await act(async () => void aiIntentQueue.enqueue({ workspaceId: WS.id, type: 'mystery' }));
    expect(aiIntentQueue.peek(WS.id)?.status).toBe('queued');
    act(() => activeRuns.end(id));
    expect(aiIntentQueue.peek(WS.id)?.status).toBe('failed');
    expect(notices.toast).toHaveBeenCalledWith(`${INTENT_TEXT.unsupported}mystery`, 'warning', FAILED_INTENT_NOTICE_MS);
  });

  it('offers the failed task that holds up the queue to be tried again or given up', async () => {
    const presentation = { kind: 'action', actionId: 'browser', label: '网页', icon: '🌐', summary: 's' };
    await render();
    await act(async () => void aiIntentQueue.enqueue({ workspaceId: WS.id, type: 'mystery' }));
    await act(async () => void aiIntentQueue.enqueue({ workspaceId: WS.id, type: 'browser-send-to-ai', payload: { workspaceId: WS.id, url: 'https://e.test/', title: '示例' }, presentation }));
    expect(aiIntentQueue.list(WS.id).queued.map((i) => i.status)).toEqual(['queued']);
    const bar = () => all('failed-intent')[0];
    expect(bar().textContent).toContain(`${INTENT_TEXT.unsupported}mystery`);
    const button = (label: string) => [...bar().querySelectorAll('button')].find((b) => b.textContent === label)!;
    await act(async () => button('重试').click());
    expect(aiIntentQueue.list(WS.id).failed.map((i) => i.attempts)).toEqual([2]);
    await act(async () => button('放弃').click());
    expect(all('failed-intent')).toEqual([]);
    expect(aiIntentQueue.list(WS.id).failed).toEqual([]);
    expect(aiIntentQueue.peek(WS.id)?.status).toBe('claimed');
  });
});
