// @vitest-environment jsdom
// The panel's part in data table extraction: files handed over from a table or accepted from bound
// folders become the extraction request of the current conversation, and a confirmed strategy
// continues there.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setProfileScope } from '../../lib/storage';
import { installMemoryStorage } from '../../testing/memoryStorage';
import { conversationStore } from '../assistant/conversations/store';
import { AiChatPanel } from './AiChatPanel';
import { aiIntentQueue } from '../assistant/handover/intents';
import { recognitionPlans } from '../datatable/extraction/plans';
import { resetPrefetch } from '../datatable/extraction/prefetch';
import { MAPPINGS_FAILED, type ExtractPayload } from '../datatable/extraction/intent_request';
import { linkPausedTask, loadContinuations, newContinuation, queueContinuation, saveContinuations } from '../datatable/drafts/continuations';
import { CONTINUATION_EVENT } from '../datatable/drafts/confirmation_center';
import { outcomeStatus, pausedRequestOf } from './confirmationContinuation';
import type { Message } from '../assistant/conversations/types';

const startRun = vi.hoisted(() => vi.fn(async () => {}));
const notices = vi.hoisted(() => ({ toast: vi.fn() }));
const core = vi.hoisted(() => ({ handlers: new Map<string, (args: Record<string, unknown>) => unknown>() }));
vi.mock('../../lib/notices', async (orig) => ({ ...(await orig<object>()), showToast: notices.toast }));
vi.mock('./runLoader', () => ({ loadRuns: async () => ({ warmRun: () => {} }), preloadRunsWhenIdle: () => () => {}, startRunLoaded: startRun }));
vi.mock('../assistant/client/model', async (orig) => ({ ...(await orig<object>()), resolveRunModel: async () => ({ vendor: {}, model: {} }) }));
vi.mock('../datatable/core_calls', () => {
  const callCore = async (command: string, args: Record<string, unknown>) => {
    const h = core.handlers.get(command);
    if (!h) throw new Error(`unexpected ${command}`);
    return h(args);
  };
  return { callCore, callTableMeta: async (resourceId: string) => (await callCore('get_data_table_meta', { resourceId })) ?? null };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const WS = { id: 'ws-1', name: '空间' };
let root: Root;
let host: HTMLDivElement;
let scope = 0;

beforeEach(() => {
  installMemoryStorage();
  (globalThis as { indexedDB?: unknown }).indexedDB = new IDBFactory();
  setProfileScope(`user-dt-${++scope}`);
  startRun.mockClear();
  notices.toast.mockClear();
  core.handlers = new Map<string, (args: Record<string, unknown>) => unknown>([
    ['list_data_table_field_mappings', () => []],
    ['get_data_table_meta', () => ({ fields: [{ name: '姓名', type: 'text' }, { name: '金额', type: 'currency' }] })],
  ]);
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  const left = aiIntentQueue.list(WS.id);
  for (const i of left.failed) aiIntentQueue.discard(i.taskId);
  for (const i of left.queued) aiIntentQueue.ack(i.taskId);
});

async function render() {
  await act(async () => root.render(<AiChatPanel workspace={WS} />));
  await act(async () => conversationStore().ready);
}
const current = () => conversationStore().getOrCreateCurrent(WS.id);
const settle = () => act(async () => new Promise((r) => setTimeout(r, 20)));

function payload(names: string[]): ExtractPayload {
  const files = names.map((name, k) => ({ id: `f${k + 1}`, name, workspaceId: WS.id }));
  return {
    workspaceId: WS.id,
    dataTableResourceId: 'dt-1',
    dataTableName: '名单.xlsx',
    files,
    metaFields: [{ name: '姓名', type: 'text', comment: '', semantic_path: '' }],
    useMultimodal: false,
    recognitionPlans: recognitionPlans(files, {}),
    operationModes: {},
    strategyMode: true,
  };
}
const PRESENTATION = { kind: 'action', actionId: 'data-table.extract', label: '抽取到数据表', icon: '✨', tags: [], summary: '已准备 2 个文件，等待抽取到目标数据表' };

describe('files handed over from a data table', () => {
  it('are pinned and sent as the extraction request with their checklist, acknowledged as the run starts', async () => {
    await render();
    await act(async () => void aiIntentQueue.enqueue({ workspaceId: WS.id, type: 'data-table-extract', payload: payload(['a.txt', 'b.txt']), presentation: PRESENTATION }));
    await settle();
    const [sent] = current().messages;
    expect(sent).toMatchObject({ role: 'user', presentation: PRESENTATION });
    expect(sent!.content).toContain('First multi-file strategy phase for data table 名单.xlsx (resourceId: dt-1).');
    expect(sent!.content).toContain('先调用 agent_task_get 核对真实任务标识');
    expect(current().pinnedFileIds).toEqual(['f1', 'f2']);
    expect(current().taskChecklist).toMatchObject({ title: '抽取 2 份文件到「名单.xlsx」', items: [{ item_id: 'extract-f1' }, { item_id: 'extract-f2' }] });
    expect(startRun).toHaveBeenCalledTimes(1);
    expect(aiIntentQueue.list(WS.id)).toEqual({ queued: [], failed: [] });
  });

  it('fail with the warning and send nothing when the mappings cannot be read', async () => {
    core.handlers.set('list_data_table_field_mappings', () => Promise.reject(new Error('库被锁')));
    await render();
    await act(async () => void aiIntentQueue.enqueue({ workspaceId: WS.id, type: 'data-table-extract', payload: payload(['a.txt']), presentation: PRESENTATION }));
    await settle();
    expect(current().messages).toEqual([]);
    expect(startRun).not.toHaveBeenCalled();
    expect(aiIntentQueue.peek(WS.id)?.lastError?.message).toBe(`${MAPPINGS_FAILED}（库被锁）`);
    expect(notices.toast).toHaveBeenCalledWith(`${MAPPINGS_FAILED}（库被锁）`, 'warning', expect.any(Number));
  });
});

describe('files accepted from folders bound to data tables', () => {
  const FOLDER_PRESENTATION = { kind: 'action', actionId: 'data-table.folder-extract', label: '批量抽取到数据表', icon: '✨', tags: [], summary: '2 个文件' };
  const folderPayload = () => {
    const files = [
      { id: 'f1', name: 'a.txt', workspaceId: WS.id, relPath: '收件/a.txt' },
      { id: 'f2', name: 'b.txt', workspaceId: WS.id, relPath: '收件/b.txt' },
    ];
    return { files, bindings: [{ dataTableResourceId: 'dt-1', dataTableName: '名单.xlsx' }, { dataTableResourceId: 'dt-2', dataTableName: '台账.xlsx' }], recognitionPlans: recognitionPlans(files, {}), useMultimodal: false };
  };

  it("go out as the folder request with every bound table's confirmed mappings, pinned and with one checklist", async () => {
    core.handlers.set('list_data_table_field_mappings', (args) =>
      (args.params as { dataTableResourceId: string }).dataTableResourceId === 'dt-2'
        ? [{ id: 7, dataTableFieldKey: '金额', dataTableFieldName: '金额', sourceLabel: '合计', mappingType: 'approximate', status: 'confirmed' }]
        : [],
    );
    await render();
    await act(async () => void aiIntentQueue.enqueue({ workspaceId: WS.id, type: 'folder-extract', payload: folderPayload(), presentation: FOLDER_PRESENTATION }));
    await settle();
    const [sent] = current().messages;
    expect(sent).toMatchObject({ role: 'user', presentation: FOLDER_PRESENTATION });
    expect(sent!.content.startsWith('检测到以下文件被放入已绑定数据表的文件夹,请从中抽取信息并写入对应数据表。\n\n源文件:\n- a.txt (resourceId: f1, 路径: 收件/a.txt)\n- b.txt (resourceId: f2, 路径: 收件/b.txt)\n\n目标数据表:\n- 名单.xlsx (resourceId: dt-1)\n- 台账.xlsx (resourceId: dt-2)\n\n已确认字段映射（仅下列 confirmed 规则可执行）:\n- 数据表「台账.xlsx」: 来源标签「合计」→ field_name: 金额（金额, currency）\n')).toBe(true);
    expect(sent!.content).toContain('先调用 agent_task_get 核对真实任务标识');
    expect(current().pinnedFileIds).toEqual(['f1', 'f2']);
    expect(current().taskChecklist).toMatchObject({ title: '抽取 2 份文件到「名单.xlsx、台账.xlsx」', items: [{ item_id: 'extract-f1' }, { item_id: 'extract-f2' }] });
    expect(startRun).toHaveBeenCalledTimes(1);
    expect(aiIntentQueue.list(WS.id)).toEqual({ queued: [], failed: [] });
  });

  it("fail with the warning when any bound table's mappings cannot be read", async () => {
    core.handlers.set('list_data_table_field_mappings', (args) =>
      (args.params as { dataTableResourceId: string }).dataTableResourceId === 'dt-2' ? Promise.reject(new Error('库被锁')) : [],
    );
    await render();
    await act(async () => void aiIntentQueue.enqueue({ workspaceId: WS.id, type: 'folder-extract', payload: folderPayload(), presentation: FOLDER_PRESENTATION }));
    await settle();
    expect(current().messages).toEqual([]);
    expect(startRun).not.toHaveBeenCalled();
    expect(aiIntentQueue.peek(WS.id)?.lastError?.message).toBe(`${MAPPINGS_FAILED}（库被锁）`);
  });
});

describe('files read ahead of a handed-over request', () => {
  // The prefetch reads the core through the bridge: a text file of known bytes.
  let bridged: Map<string, (args: Record<string, unknown>) => unknown>;
  beforeEach(() => {
    resetPrefetch();
    bridged = new Map<string, (args: Record<string, unknown>) => unknown>([
      ['compute_file_hash', () => 'c'.repeat(64)],
      ['get_file_summary', () => null],
      ['doc_parse_resource', () => ({ mime: 'text/plain', kind: 'txt', title: null, plain_text: '发票号码 001，金额 100 元。', sections: [], metadata: {} })],
    ]);
    (window as { __TALLOW_IPC__?: unknown }).__TALLOW_IPC__ = {
      invoke: async (command: string, args: Record<string, unknown>) => {
        const h = bridged.get(command);
        if (!h) throw `Command ${command} not found`;
        return h(args ?? {});
      },
    };
  });
  afterEach(() => delete (window as { __TALLOW_IPC__?: unknown }).__TALLOW_IPC__);

  const FOLDER_PRESENTATION = { kind: 'action', actionId: 'data-table.extract-folder', label: '批量抽取到数据表', icon: '✨', tags: [], summary: '已加载文件结构，准备按关联关系批量抽取' };

  it('files of a bound folder become the folder extraction request with the recognition_prefetch block, the packages in its presentation', async () => {
    core.handlers.set('list_data_table_field_mappings', () => [{ id: 1, dataTableFieldKey: '金额', dataTableFieldName: '金额', sourceLabel: '合计', mappingType: 'exact', status: 'confirmed' }]);
    await render();
    const files = [{ id: 'f1', name: '发票.txt' }];
    await act(async () =>
      void aiIntentQueue.enqueue({ workspaceId: WS.id, type: 'folder-extract', payload: { workspaceId: WS.id, folderId: 'dir', files, bindings: [{ dataTableResourceId: 'dt-1', dataTableName: '台账.xlsx' }], useMultimodal: false }, presentation: FOLDER_PRESENTATION }),
    );
    await settle();
    const [sent] = current().messages;
    expect(sent!.content.startsWith('检测到以下文件被放入已绑定数据表的文件夹,请从中抽取信息并写入对应数据表。')).toBe(true);
    expect(sent!.content).toContain('- 台账.xlsx (resourceId: dt-1)');
    expect(sent!.content).toContain('- 数据表「台账.xlsx」: 来源标签「合计」→ field_name: 金额（金额, currency）');
    expect(sent!.content).toContain('已预取的文件识别上下文（优先复用，不限制工具调用）：\n\n\n<recognition_prefetch version="2">');
    expect(sent!.content).toContain('发票号码 001');
    expect(sent!.presentation).toMatchObject({ ...FOLDER_PRESENTATION, details: { recognitionPrefetch: [{ resourceId: 'f1', fileName: '发票.txt', contentHash: 'c'.repeat(64) }] } });
    expect(current().pinnedFileIds).toEqual(['f1']);
    expect(startRun).toHaveBeenCalledTimes(1);
    expect(aiIntentQueue.list(WS.id)).toEqual({ queued: [], failed: [] });
  });

  it('a file to be recognised as a data table is sent as the create-from-file request with what was read of it', async () => {
    await render();
    const node = { id: 'f9', name: '名册.txt' };
    await act(async () => void aiIntentQueue.enqueue({ workspaceId: WS.id, type: 'recognize-as-data-table', payload: { workspaceId: WS.id, node, absPath: '/x/名册.txt', relPath: '资料/名册.txt' }, presentation: { kind: 'action', label: '识别为数据表' } }));
    await settle();
    const [sent] = current().messages;
    expect(sent!.content.startsWith('请根据附件文件 "名册.txt" 创建数据表。')).toBe(true);
    expect(sent!.content).toContain('reference_file_path: "资料/名册.txt"');
    expect(sent!.content).toContain('已预取的文件识别上下文（仅供优先复用，不限制你的自主判断）：\n\n\n<recognition_prefetch version="2">');
    expect(sent!.presentation).toMatchObject({ label: '识别为数据表', details: { recognitionPrefetch: [{ resourceId: 'f9' }] } });
  });

  it('a request goes without the block when nothing could be read ahead', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridged.set('doc_parse_resource', () => {
      throw '转换失败';
    });
    await render();
    await act(async () => void aiIntentQueue.enqueue({ workspaceId: WS.id, type: 'data-table-extract', payload: payload(['a.txt']), presentation: PRESENTATION }));
    await settle();
    const [sent] = current().messages;
    expect(sent!.content).not.toContain('recognition_prefetch');
    expect(sent!.presentation).toEqual(PRESENTATION);
    expect(warn).toHaveBeenCalledWith('[AiChatPanel] recognition prefetch failed; continuing without it', '转换失败');
    warn.mockRestore();
  });
});

describe('a strategy confirmed for the conversation', () => {
  function queue(conversationId: string, over: Partial<Parameters<typeof newContinuation>[0]> = {}) {
    const now = new Date().toISOString();
    queueContinuation(
      newContinuation(
        { requestId: 'confirmation-1', workspaceId: WS.id, conversationId, sourceFileResourceId: 'f1', sourceFileName: '申请.txt', dataTableResourceId: 'dt-1', dataTablePath: '名单.xlsx', status: 'queued', ...over },
        now,
      ),
      now,
    );
    window.dispatchEvent(new CustomEvent(CONTINUATION_EVENT, { detail: { requestId: 'confirmation-1', workspaceId: WS.id, conversationId } }));
  }

  it('runs the continuation instruction here and records that the run ended, with a line the model never sees', async () => {
    core.handlers.set('get_data_table_confirmation_request', () => ({ draftJson: JSON.stringify({ batchFiles: [] }) }));
    core.handlers.set('compute_file_hash', () => 'h1');
    core.handlers.set('get_file_summary', () => null);
    await render();
    await act(async () => queue(current().conversationId));
    await settle();
    expect(startRun).toHaveBeenCalledTimes(1);
    const messages = current().messages;
    const instruction = messages.find((m) => m.role === 'user')!;
    expect(instruction.content).toContain('用户已确认并保存最新的数据表字段策略。');
    expect(instruction.content).toContain('- 申请.txt：未找到表格 OCR 缓存。');
    expect(instruction.presentation).toMatchObject({ kind: 'action', summary: '申请.txt' });
    const [record] = loadContinuations();
    expect(record).toMatchObject({ status: 'completed' });
    const line = messages.find((m) => m.id === record!.statusMessageId)!;
    expect(line).toMatchObject({ role: 'assistant', content: '本段聊天续跑已结束。', excludeFromLlm: true });
  });

  it.each([
    ['is the task it interrupted', 'task_a', 1, 'completed'],
    ['is another task', 'task_b', 0, 'awaiting_resume'],
  ] as const)('goes on with the checklist when the open one %s, else waits for the user', async (_, openTask, runs, status) => {
    core.handlers.set('get_data_table_confirmation_request', () => ({ draftJson: JSON.stringify({ batchFiles: [] }) }));
    core.handlers.set('compute_file_hash', () => 'h1');
    core.handlers.set('get_file_summary', () => null);
    await render();
    const id = current().conversationId;
    linkPausedTask('confirmation-1', { taskId: 'task_a', title: '抽取 2 份文件到「名单.xlsx」' });
    conversationStore().setTaskChecklist(id, { task_id: openTask, title: openTask === 'task_a' ? '抽取 2 份文件到「名单.xlsx」' : '整理周报', status: 'active', items: [{ item_id: 'i1', title: '第一项', completed: false }] });
    await act(async () => queue(id));
    await settle();
    expect(startRun).toHaveBeenCalledTimes(runs);
    const [record] = loadContinuations();
    expect(record!.status).toBe(status);
    const messages = current().messages;
    if (runs) {
      expect(messages.find((m) => m.role === 'user')!.content).toContain('数据表策略已确认。请继续任务清单「抽取 2 份文件到「名单.xlsx」」中的未完成事项。');
      return;
    }
    const busy = '已确认策略关联的任务「抽取 2 份文件到「名单.xlsx」」无法恢复：当前会话已有另一项任务在执行。请先完成或暂停当前任务后，再继续此策略。';
    expect(record!.lastError).toBe(busy);
    expect(messages.find((m) => m.id === record!.statusMessageId)).toMatchObject({ content: busy, excludeFromLlm: true });
    await act(async () => window.dispatchEvent(new CustomEvent(CONTINUATION_EVENT, { detail: { conversationId: id } })));
    expect(host.querySelector('[data-testid="continuation-waiting"]')?.textContent).toContain(busy);
  });

  it('fails without running when the table cannot be located', async () => {
    await render();
    await act(async () => queue(current().conversationId, { dataTablePath: '' }));
    await settle();
    expect(startRun).not.toHaveBeenCalled();
    expect(loadContinuations()[0]).toMatchObject({ status: 'failed', lastError: '已确认策略缺少数据表或源文件定位信息，无法继续当前聊天任务。' });
  });

  it.each([
    ['继续', 'completed', 1],
    ['取消', 'cancelled', 0],
  ] as const)('waiting for the user, is continued or cancelled as they answer (%s)', async (label, status, runs) => {
    core.handlers.set('get_data_table_confirmation_request', () => ({ draftJson: '{}' }));
    core.handlers.set('compute_file_hash', () => 'h1');
    core.handlers.set('get_file_summary', () => null);
    await render();
    const now = new Date().toISOString();
    const record = newContinuation(
      { requestId: 'confirmation-9', workspaceId: WS.id, conversationId: current().conversationId, sourceFileResourceId: 'f1', dataTableResourceId: 'dt-1', dataTablePath: '名单.xlsx', status: 'awaiting_resume' },
      now,
    );
    saveContinuations([{ ...record, lastError: '当前聊天续跑已暂停；准备好后可在本对话中继续。' }]);
    await act(async () => window.dispatchEvent(new CustomEvent(CONTINUATION_EVENT, { detail: { conversationId: current().conversationId } })));
    const bar = host.querySelector('[data-testid="continuation-waiting"]') as HTMLElement;
    expect(bar.textContent).toContain('当前聊天续跑已暂停；准备好后可在本对话中继续。');
    await act(async () => [...bar.querySelectorAll('button')].find((b) => b.textContent === label)!.click());
    await settle();
    expect(startRun).toHaveBeenCalledTimes(runs);
    expect(loadContinuations()[0]!.status).toBe(status);
    expect(host.querySelector('[data-testid="continuation-waiting"]')).toBeNull();
  });

  it('leaves the records of another conversation alone', async () => {
    await render();
    await act(async () => queue('conversation-elsewhere'));
    await settle();
    expect(startRun).not.toHaveBeenCalled();
    expect(loadContinuations()[0]!.status).toBe('queued');
  });
});

describe('how a continued run ended', () => {
  const paused = (id: string): Message =>
    ({ id: 'm', role: 'assistant', content: '', createdAt: '', toolCalls: [{ id: 'c', name: 'fs_data_table_extract_from_file', arguments: '{}', result: JSON.stringify({ ok: true, data: { awaiting_confirmation: true, confirmation_request_id: id } }) }] }) as Message;

  it('finds the new request a tool paused for, not the one it continues', () => {
    expect(pausedRequestOf([paused('confirmation-1')], 'confirmation-1')).toBeUndefined();
    expect(pausedRequestOf([paused('confirmation-2')], 'confirmation-1')).toBe('confirmation-2');
  });

  it.each([
    ['taken over by a new confirmation', { started: true }, 'confirmation-2', { status: 'completed', nextRequestId: 'confirmation-2' }],
    ['stopped by the user', { started: true, error: '已中止本轮对话' }, undefined, { status: 'cancelled' }],
    ['a model failure', { started: true, error: 'HTTP 500: boom' }, undefined, { status: 'failed', lastError: 'HTTP 500: boom' }],
    ['never started', { started: false }, undefined, { status: 'awaiting_resume', lastError: '当前聊天续跑已暂停；准备好后可在本对话中继续。' }],
    ['done', { started: true }, undefined, { status: 'completed' }],
  ] as const)('%s', (_, outcome, next, expected) => {
    expect(outcomeStatus(outcome, next)).toEqual(expected);
  });
});
