import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore, installFakeCore } from '../../lib/ipc/testing';
import { setProfileScope } from '../../lib/storage';
import { installMemoryStorage } from '../../testing/memoryStorage';
import { explorerStore } from '../explorer/store';
import { tabStore } from '../tabs';
import type { ChatResult } from '../assistant/client/gateway';
import { ConversationStore } from '../assistant/conversations/store';
import type { CallModel, ModelRequest } from '../assistant/loop/loop';
import type { ToolDefinition } from '../assistant/loop/types';
import { setActiveBrowserTab } from '../assistant/tools/browser';
import { assistantTools } from './catalogue';
import type { ToolRunContext } from '../assistant/tools/registry';
import { runtimeSessions } from '../assistant/context/runtime';
import { historyProblems } from '../assistant/conversations/consistency';
import { SUMMARY_SECTIONS } from '../assistant/prompts/compaction';
import type { RunModel } from '../assistant/client/model';
import { EXPLANATION_RETRY_MESSAGE, runCallContext, startRun, warmRun } from './runs';
import { gatewayCallModel } from '../assistant/client/model';
import { PLATFORM_BASE_KEY } from '../../lib/server';
import type { RuntimeEvent } from '../assistant/context/runtime';
import { estimateMessagesTokens } from '../assistant/context/budget';

// Platform calls carry the device session's token.
vi.mock('../auth/session', () => ({ getAiAccessToken: async () => 'device-token' }));
import { activeRuns, offersExplanationRetry } from './runState';
import { pausedTaskOf } from '../datatable/drafts/continuations';
import type { Checklist } from '../assistant/loop/taskTools';

type WireMessageLike = { role: string; content: unknown };

const probe = (name: string): ToolDefinition => ({ type: 'function', function: { name, description: name, parameters: { type: 'object', properties: {} } } });

// A tool that answers where it was run: what the run context tells the catalogue's tools.
const seen: ToolRunContext[] = [];
assistantTools.register([
  {
    definition: probe('probe_place'),
    run: async (_args, ctx) => {
      seen.push(ctx);
      return { ok: true, data: {} };
    },
  },
  {
    // A write that stops the run for the user's strategy confirmation.
    definition: probe('probe_pause'),
    run: async () => ({ ok: true, pause: { kind: 'data_table_confirmation', requestId: 'confirmation-7' }, data: { awaiting_confirmation: true } }),
  },
  {
    // A listing of thousands of entries with an image in it.
    definition: probe('probe_big'),
    run: async () => ({ ok: true, data: { image_b64: btoa('\x07'.repeat(300_000)), children: Array.from({ length: 3000 }, (_, i) => ({ path: `目录/文件${i}.txt`, kind: 'file' })) } }),
  },
]);

let core: FakeCore;
let uninstall: () => void;
beforeEach(() => {
  installMemoryStorage();
  (globalThis as { indexedDB?: unknown }).indexedDB = new IDBFactory();
  setProfileScope('user-1');
  seen.length = 0;
  ({ core, uninstall } = installFakeCore());
  core
    .on('list_resource_children', () => ({ items: [], total: 0, nextCursor: null }))
    .on('tool_usage_log', () => null)
    .on('tool_usage_recommend', () => [{ toolName: 'fs_stats', successRate: 0.75, successCount: 9, totalCount: 12, avgDurationMs: 1234.6 }])
    .on('tool_usage_sequences', () => [{ steps: [{ toolName: 'fs_list' }, { toolName: 'fs_read' }] }]);
});
afterEach(() => {
  uninstall();
  setActiveBrowserTab(null);
});

// Runs one conversation turn over scripted replies; `during` runs while the model answers first.
async function turn(userText: string, replies: ChatResult[], tools: ToolDefinition[], during?: () => void, prepare?: (store: ConversationStore, conversationId: string) => void) {
  const store = new ConversationStore('user-1');
  await store.ready;
  const conversationId = store.createConversation('ws1');
  prepare?.(store, conversationId);
  store.appendMessage(conversationId, { role: 'user', content: userText });
  const requests: ModelRequest[] = [];
  const callModel: CallModel = async (request) => {
    requests.push(request);
    if (requests.length === 1) during?.();
    return replies.shift() ?? { content: '完成' };
  };
  await startRun({ store, conversationId, workspace: { id: 'ws1', name: '空间' }, callModel, tools });
  return { requests, conversationId, store };
}

const probeCall = { content: '', tool_calls: [{ id: 'p1', type: 'function' as const, function: { name: 'probe_place', arguments: '{}' } }] };

describe('a run of the chat panel', () => {
  it('pre-reads the Office files attached to the last user message into the workspace context', async () => {
    const find = assistantTools.find.bind(assistantTools);
    const views: unknown[] = [];
    const spy = vi.spyOn(assistantTools, 'find').mockImplementation((name) =>
      name === 'fs_office_view'
        ? { definition: probe(name), run: async (args) => (views.push(args), { ok: true, data: { view_mode: args.view_mode, content: `${String(args.view_mode)} 视图` } }) }
        : find(name),
    );
    try {
      const store = new ConversationStore('user-1');
      await store.ready;
      const conversationId = store.createConversation('ws1');
      store.appendMessage(conversationId, { role: 'user', content: '看看这个', attachments: [{ kind: 'file', id: 'a', resourceId: 'r-1', name: '方案.docx', pathHint: '方案.docx' }] });
      const requests: ModelRequest[] = [];
      await startRun({ store, conversationId, workspace: { id: 'ws1', name: '空间' }, tools: [], callModel: async (r) => (requests.push(r), { content: '好' }) });
      const system = String(requests[0].messages[0].content);
      expect(system).toContain('## 已为你预读 Office 文件内容(语义视图)\n\n### 📄 方案.docx(已预读)\n```\noutline 视图\n\ntext 视图\n```');
      expect(views).toEqual([{ file_path: 'r-1', view_mode: 'outline' }, { file_path: 'r-1', view_mode: 'text' }]);
    } finally {
      spy.mockRestore();
    }
  });

  it('puts the tool memory of the scene, kind and format into the system prompt', async () => {
    const { requests } = await turn('改写 报告.docx', [], [probe('fs_list')]);
    const system = String(requests[0].messages[0].content);
    expect(system).toContain('## 工具记忆(历史经验)\n> 场景=doc_process/资源=file/格式=docx\n推荐: fs_stats(75%, 9/12, 1235ms)\n成功序列: fs_list→fs_read');
    const recommend = core.calls.find((c) => c.command === 'tool_usage_recommend')!.args;
    expect(recommend).toMatchObject({ scene: 'doc_process', resourceKind: 'file', fileFormat: 'docx', minSamples: 2, limit: 5 });
  });

  it('tells a run on a browser tab which page it controls', async () => {
    const tabId = tabStore.createBrowserTab('https://example.com/', '示例页面');
    setActiveBrowserTab(tabId);
    const { requests } = await turn('运行探针', [], [probe('probe_place')]);
    const system = String(requests[0].messages[0].content);
    expect(system).toContain('【浏览器控制模式】\n你正在帮助用户操控浏览器中的网页。\n当前页面标题: 示例页面\n当前页面 URL: https://example.com/\n');
    expect(system).toContain(`注意：浏览器页签 ID 是 "${tabId}"`);
  });

  it('asks no statistics for small talk', async () => {
    const { requests } = await turn('你好', [], [probe('fs_list')]);
    expect(requests[0].tools).toEqual([]);
    expect(String(requests[0].messages[0].content)).not.toContain('工具记忆');
    expect(core.commands()).not.toContain('tool_usage_recommend');
  });

  it('records each tool call of the run in the core', async () => {
    const { conversationId } = await turn('运行探针', [probeCall], [probe('probe_place')]);
    await Promise.resolve();
    const logged = core.calls.filter((c) => c.command === 'tool_usage_log').map((c) => c.args.event);
    expect(logged).toEqual([expect.objectContaining({ workspaceId: 'ws1', conversationId, toolName: 'probe_place', stepIndex: 0, success: true, scene: 'general' })]);
  });

  it('stores a large result once in its capped form, in the tool message and in its call alike', async () => {
    const bigCall = { content: '', tool_calls: [{ id: 'b1', type: 'function' as const, function: { name: 'probe_big', arguments: '{}' } }] };
    const { requests, conversationId, store } = await turn('列出全部', [bigCall], [probe('probe_big')]);
    // The model still read the whole result.
    const sent = requests[1].messages.find((m) => m.role === 'tool');
    expect(JSON.parse(String(sent?.content)).data.children).toHaveLength(3000);
    const messages = store.getConversation(conversationId)!.messages;
    const call = messages.flatMap((m) => m.toolCalls ?? []).find((c) => c.id === 'b1')!;
    const tool = messages.find((m) => m.role === 'tool' && m.toolCallId === 'b1')!;
    expect(call.result).toBe(tool.content);
    expect(call.ok).toBe(true);
    expect(call.result!.length).toBeLessThanOrEqual(64 * 1024);
    const kept = JSON.parse(call.result!);
    expect(kept.data.image_b64.$artifact).toMatchObject({ size: 300_000 });
    expect(kept.data.children).toHaveLength(101);
  });

  it("hands tools the explorer's folder and the browser tab in front when the run started", async () => {
    explorerStore.setCurrentFolder('ws1', 'folder-9');
    setActiveBrowserTab('tab-start');
    await turn('运行探针', [probeCall], [probe('probe_place')], () => setActiveBrowserTab('tab-later'));
    expect(seen).toHaveLength(1);
    expect(seen[0]).toMatchObject({ workspaceId: 'ws1', currentFolderId: 'folder-9', activeBrowserTabId: 'tab-start' });
  });

  it("gives no folder of the explorer's other workspace", async () => {
    explorerStore.setCurrentFolder('ws2', 'folder-other');
    await turn('运行探针', [probeCall], [probe('probe_place')]);
    expect(seen[0]).toMatchObject({ currentFolderId: null, activeBrowserTabId: null });
  });
});

describe('a run that pauses for a data table confirmation', () => {
  const pauseCall = { content: '', tool_calls: [{ id: 'w1', type: 'function' as const, function: { name: 'probe_pause', arguments: '{}' } }] };
  const checklist: Checklist = { task_id: 'task_a', title: '抽取 2 份文件到「名单.xlsx」', status: 'active', items: [{ item_id: 'extract-f1', title: '抽取 a.txt', completed: false }] };

  it.each([
    ['an open checklist', checklist, { taskId: 'task_a', title: '抽取 2 份文件到「名单.xlsx」' }],
    ['no checklist', undefined, undefined],
  ] as const)('remembers the task it was on for the continuation (%s)', async (_, list, linked) => {
    await turn('把这两份文件抽取到名单', [pauseCall], [probe('probe_pause')], undefined, (store, id) => list && store.setTaskChecklist(id, list));
    expect(pausedTaskOf('confirmation-7')).toEqual(linked);
  });
});

describe('reading ahead while a message is typed', () => {
  const asked = () => core.commands().filter((c) => c === 'tool_usage_recommend' || c === 'list_resource_children').length;
  const recommending = (toolName: string) => core.on('tool_usage_recommend', () => [{ toolName, successRate: 1, successCount: 2, totalCount: 2, avgDurationMs: 10 }]);
  afterEach(() => vi.restoreAllMocks());

  it.each([
    // `asks`: the top level and the recommendations asked when it is sent.
    { name: 'the same message, fresh', sent: '改写 报告.docx', laterMs: 0, warmedUsed: true, asks: 0 },
    { name: 'a message of another setting', sent: '整理 表格.xlsx', laterMs: 0, warmedUsed: false, asks: 1 },
    { name: 'the same message, warmed too long ago', sent: '改写 报告.docx', laterMs: 6000, warmedUsed: false, asks: 2 },
  ])('$name', async ({ sent, laterMs, warmedUsed, asks }) => {
    recommending('warmed_tool');
    const start = Date.now();
    warmRun('ws1', '改写 报告.docx ');
    await Promise.resolve();
    recommending('asked_at_send');
    vi.spyOn(Date, 'now').mockReturnValue(start + laterMs);
    const before = asked();
    const { requests } = await turn(sent, [], [probe('fs_list')]);
    const system = String(requests[0].messages[0].content);
    expect(system).toContain(warmedUsed ? 'warmed_tool' : 'asked_at_send');
    expect(asked() - before).toBe(asks);
  });

  it('asks the tool memory again when it was read ahead during a run that has ended since', async () => {
    recommending('warmed_tool');
    await turn('运行探针', [], [probe('fs_list')], () => warmRun('ws1', '改写 报告.docx'));
    recommending('asked_at_send');
    const { requests } = await turn('改写 报告.docx', [], [probe('fs_list')]);
    expect(String(requests[0].messages[0].content)).toContain('asked_at_send');
  });
});

describe('the context of a long conversation across runs', () => {
  const runModel = { vendor: { id: 'v1', vendorType: 'custom' }, model: { id: 'm1', contextWindow: 40_000, maxOutputTokens: 4096 } } as unknown as RunModel;
  const summary = SUMMARY_SECTIONS.map(([title]) => (title === '## 进度' ? `${title}\n### 已完成\n- 读了\n### 当前进行中\n- 写\n### 受阻\n(无)` : `${title}\n- 内容`)).join('\n\n');

  it('summarises once, checkpoints the summary, and uses it again after a restart', async () => {
    const store = new ConversationStore('user-1');
    await store.ready;
    const conversationId = store.createConversation('ws1');
    for (let i = 0; i < 60; i++) {
      store.appendMessage(conversationId, { role: 'user', content: `问题${i} ` + '问'.repeat(130) });
      store.appendMessage(conversationId, { role: 'assistant', content: `回答${i} ` + '答'.repeat(130) });
    }
    store.appendMessage(conversationId, { role: 'user', content: '最后一个问题' });
    const chats: ModelRequest[] = [];
    const summaries: ModelRequest[] = [];
    const callModel: CallModel = async (request) => (chats.push(request), { content: '已完成，答案如下。' });
    const summarise: CallModel = async (request) => (summaries.push(request), { content: summary });
    const run = () => startRun({ store, conversationId, workspace: { id: 'ws1', name: '空间' }, callModel, tools: [], model: runModel, summaries: summarise });
    await run();
    expect(summaries).toHaveLength(1);
    const stored = JSON.parse(localStorage.getItem('tallowmere.profile.user-1.velko.runtimeContextCheckpoints.v1') ?? '{}');
    expect(stored[conversationId]).toMatchObject({ version: 1, resolvedModelId: 'm1', summaryBody: expect.stringContaining('## 目标') });
    expect(historyProblems(store.getConversation(conversationId)!.messages)).toEqual([]);

    // The program starts again: the session is gone, the checkpoint is not.
    runtimeSessions.disposeConversation(conversationId);
    store.appendMessage(conversationId, { role: 'user', content: '重启后的问题' });
    await run();
    expect(summaries).toHaveLength(1);
    const sent = chats.at(-1)!.messages;
    expect(sent.filter((m) => String(m.content).includes('--- BEGIN CONTEXT SUMMARY ---'))).toHaveLength(1);
    expect(sent.at(-1)).toEqual({ role: 'user', content: '重启后的问题' });
    expect(store.getConversation(conversationId)!.messages.at(-1)).toMatchObject({ role: 'assistant', content: '已完成，答案如下。' });

    // A deleted conversation leaves no checkpoint behind.
    store.deleteConversation(conversationId);
    const left = JSON.parse(localStorage.getItem('tallowmere.profile.user-1.velko.runtimeContextCheckpoints.v1') ?? '{}');
    expect(left[conversationId]).toBeUndefined();
  });
});

describe('a platform chat of a long conversation', () => {
  const platformModel = {
    vendor: { id: 'tallowmere-platform', vendorType: 'tallowmere-platform', label: 'Tallowmere', apiKey: '', baseUrl: '', models: [], enabled: true, createdAt: '', updatedAt: '' },
    model: { id: 'tm-chat', category: 'chat', capabilities: ['chat'], enabled: true, contextWindow: 40_000, maxOutputTokens: 4096 },
  } as RunModel;
  const summary = SUMMARY_SECTIONS.map(([title]) => (title === '## 进度' ? `${title}\n### 已完成\n- 读了\n### 当前进行中\n- 写\n### 受阻\n(无)` : `${title}\n- 内容`)).join('\n\n');
  const lines = (...data: unknown[]) => new Response(data.map((d) => `data: ${typeof d === 'string' ? d : JSON.stringify(d)}\n\n`).join(''));

  it("shows the platform's own count, and sends the history again shrunk under the limit the platform refused it by", async () => {
    localStorage.setItem(PLATFORM_BASE_KEY, 'http://srv.test');
    const store = new ConversationStore('user-1');
    await store.ready;
    const conversationId = store.createConversation('ws1');
    for (let i = 0; i < 30; i++) {
      store.appendMessage(conversationId, { role: 'user', content: `问题${i} ` + '问'.repeat(130) });
      store.appendMessage(conversationId, { role: 'assistant', content: `回答${i} ` + '答'.repeat(130) });
    }
    store.appendMessage(conversationId, { role: 'user', content: '最后一个问题' });
    const sent: { messages: WireMessageLike[] }[] = [];
    const answers = [
      () => lines({ tm_event: 'request_meta', estimatedTokens: 14_000, inputLimitTokens: 12_000, contextWindowTokens: 40_000 }, { error_code: 'CONTEXT_OVERFLOW', message: '输入超出上限', phase: 'preflight', retryable: true, estimatedTokens: 14_000, inputLimitTokens: 12_000 }),
      () => lines({ choices: [{ delta: { content: '好' } }] }, '[DONE]'),
    ];
    const fetchImpl = (async (_url: string, init: RequestInit) => {
      sent.push(JSON.parse(init.body as string));
      return answers.shift()!();
    }) as unknown as typeof fetch;
    const callModel = gatewayCallModel(platformModel, { kind: 'interactive', workloadId: conversationId }, { fetchImpl, context: () => runCallContext(conversationId) });
    const summarise: CallModel = async () => ({ content: summary });
    const events: RuntimeEvent[] = [];
    const off = runtimeSessions.onEvent((e) => events.push(e));
    try {
      await startRun({ store, conversationId, workspace: { id: 'ws1', name: '空间' }, callModel, tools: [], model: platformModel, summaries: summarise });
    } finally {
      off();
    }
    expect(sent).toHaveLength(2);
    const first = estimateMessagesTokens(sent[0].messages as never);
    const second = estimateMessagesTokens(sent[1].messages as never);
    // Our estimate scaled to the platform's count, with 5% room.
    expect(second).toBeLessThanOrEqual(Math.floor(((first + 512) * 12_000) / 14_000 * 0.95));
    expect(sent[1].messages.filter((m) => String(m.content).includes('--- BEGIN CONTEXT SUMMARY ---'))).toHaveLength(1);
    expect(sent[1].messages.at(-1)).toEqual({ role: 'user', content: '最后一个问题' });
    expect(store.getConversation(conversationId)!.messages.at(-1)).toMatchObject({ role: 'assistant', content: '好' });
    expect(events.find((e) => e.calculationSource === 'server-preflight')).toMatchObject({
      conversationId,
      event: { kind: 'status', usedTokens: 14_000, limitTokens: 12_000, contextWindowTokens: 40_000 },
    });
    expect(runCallContext(conversationId)).toBeUndefined();
  });
});

describe('the explanation retry', () => {
  it('asks once more, without tools, for the answer the model left out, and runs no tool again', async () => {
    const store = new ConversationStore('user-1');
    await store.ready;
    const conversationId = store.createConversation('ws1');
    store.appendMessage(conversationId, { role: 'user', content: '运行探针' });
    const replies: ChatResult[] = [probeCall, { content: '' }, { content: '' }, { content: '探针已运行，结果正常。' }];
    const requests: ModelRequest[] = [];
    const callModel: CallModel = async (request) => (requests.push(request), replies.shift()!);
    const workspace = { id: 'ws1', name: '空间' };
    await startRun({ store, conversationId, workspace, callModel, tools: [probe('probe_place')] });
    const error = activeRuns.state[conversationId].error;
    expect(offersExplanationRetry(error)).toBe(true);
    expect(store.getConversation(conversationId)!.messages.at(-1)).toMatchObject({ excludeFromLlm: true, content: expect.stringContaining('重试生成说明') });

    await startRun({ store, conversationId, workspace, callModel, tools: [probe('probe_place')], source: 'post_tool_summary_retry' });
    const retried = requests.at(-1)!;
    expect(retried.tools).toEqual([]);
    expect(retried.messages.at(-1)).toEqual({ role: 'user', content: EXPLANATION_RETRY_MESSAGE });
    expect(seen).toHaveLength(1);
    const messages = store.getConversation(conversationId)!.messages;
    expect(messages.at(-1)).toMatchObject({ role: 'assistant', content: '探针已运行，结果正常。' });
    // The instruction is the run's own: it is not kept in the conversation.
    expect(messages.some((m) => m.content === EXPLANATION_RETRY_MESSAGE)).toBe(false);
    expect(activeRuns.state[conversationId].error).toBeUndefined();
    expect(historyProblems(messages)).toEqual([]);
  });

  it.each([
    ['post_tool_empty_after_retry: 工具已执行完成，但模型未生成最终说明。', true],
    ['repeat_loop_detected: fs_list:{}', false],
    [undefined, false],
  ])('is offered for %s: %s', (error, offered) => expect(offersExplanationRetry(error)).toBe(offered));
});

describe('sub-agents of a run', () => {
  it('each ask the model through their own calls, not the run\'s', async () => {
    const store = new ConversationStore('user-1');
    await store.ready;
    const conversationId = store.createConversation('ws1');
    store.appendMessage(conversationId, { role: 'user', content: '把两个子任务分出去' });
    const delegate = {
      content: '',
      tool_calls: [{ id: 'd1', type: 'function' as const, function: { name: 'delegate_task', arguments: JSON.stringify({ tasks: [{ goal: '甲' }, { goal: '乙' }] }) } }],
    };
    const parentReplies: ChatResult[] = [delegate, { content: '两个子任务都完成了。' }];
    const parent: CallModel = async () => parentReplies.shift()!;
    const asked: number[] = [];
    const subAgentModel = (taskIdx: number): CallModel => async () => (asked.push(taskIdx), { content: `子任务${taskIdx}完成。` });
    await startRun({ store, conversationId, workspace: { id: 'ws1', name: '空间' }, callModel: parent, subAgentModel, tools: [probe('delegate_task')] });
    expect(asked.sort()).toEqual([0, 1]);
    const result = store.getConversation(conversationId)!.messages.find((m) => m.role === 'tool')!;
    expect(JSON.parse(result.content)).toMatchObject({ ok: true, data: { total: 2, completed: 2 } });
  });
});
