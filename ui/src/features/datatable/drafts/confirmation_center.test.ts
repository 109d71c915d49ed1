import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import type { Suggestion } from '../rules/mappings';
import { applyAction, cancelRequest, DraftSaver, forgetRecoveries, openRequest, recoverWorkspaceOnce, restorePrevious, submitLabel, submitStrategy, visibleRows } from './confirmation_center';
import { buildDraft, type ConfirmationDraft, type DraftHeader } from './draft';

const header: DraftHeader = {
  workspaceId: 'w', conversationId: 'c', runId: 'r', attemptId: 'a1', dataTableResourceId: 't', dataTablePath: 't.xlsx',
  sourceFileResourceId: 'f', sourceFilePath: 'in/f.pdf', sourceFileName: 'f.pdf', operationMode: 'initial',
  rows: [[{ fieldName: '姓名', value: '张三' }]], reusedMappingIds: [],
};
const fields = [{ name: '姓名' }, { name: '邮箱' }, { name: '备注' }];
const sug = (fieldKey: string, sourceField: string): Suggestion => ({ rowIndex: 0, fieldKey, fieldName: fieldKey, column: '', fieldType: 'text', suggestedValue: 'x@y.cn', reason: '近义', confidence: 0.8, sourceField });
const draftOf = (suggestions: Suggestion[]) => buildDraft({ header, suggestions, fields, mappings: [], now: () => 'T' });

describe('the confirmation center', () => {
  let core: FakeCore;
  let uninstall = (): void => {};
  let stored: ConfirmationDraft;
  beforeEach(() => {
    stored = draftOf([sug('邮箱', '电子邮件')]);
    core = new FakeCore()
      .on('get_data_table_confirmation_request', (a) => ({ id: a.id, status: 'pending', workspaceId: 'w', dataTableResourceId: 't', sourceFileResourceId: 'f', draftJson: JSON.stringify(stored) }))
      .on('get_data_table_meta', () => ({ fields }))
      .on('list_data_table_field_mappings', () => [])
      .on('cancel_data_table_confirmation', () => null)
      .on('commit_data_table_extraction_batch', () => ({ firstNewRow: 2, rowCount: 1, syncedAt: 's', journalId: 'j', replacedPreviousResult: false }))
      .on('commit_data_table_extraction_strategies', () => ({ requestId: 'q' }))
      .on('update_field_comments', () => null)
      .on('save_data_table_confirmation_draft', () => null);
    ({ uninstall } = installFakeCore(core));
    (globalThis as { localStorage?: unknown }).localStorage = { getItem: () => null, setItem: () => undefined, removeItem: () => undefined };
  });
  afterEach(() => {
    uninstall();
    delete (globalThis as { localStorage?: unknown }).localStorage;
  });

  it('shows proposed and unmatched rows of a strategy draft', async () => {
    const loaded = await openRequest('q');
    if (loaded.kind !== 'review') throw new Error(loaded.notice);
    expect(visibleRows(loaded.draft).map((r) => [r.fieldKey, r.mappingBasis])).toEqual([['邮箱', 'proposed'], ['备注', 'unmatched']]);
  });

  it('closes a draft without any source label, and commits one at the result stage without showing it', async () => {
    stored = draftOf([sug('邮箱', '')]);
    expect(await openRequest('q')).toEqual({ kind: 'closed', notice: '已自动关闭无有效来源字段的旧确认请求；重新抽取时不会再生成此类策略确认。' });
    expect(core.commands()).toContain('cancel_data_table_confirmation');
    stored = { ...draftOf([]), reviewStage: 'result_verification' };
    expect(await openRequest('q')).toEqual({ kind: 'closed', notice: '重新抽取完成，已直接写入 1 行' });
  });

  it('labels the submit by its rule counts, and blocks conflicting decisions', () => {
    let d = draftOf([sug('邮箱', '电子邮件'), sug('邮箱', '电子邮件')]);
    expect(submitLabel(d, false)).toEqual({ ready: false, text: '保存策略并重新抽取（0 条策略 / 0 条排除）' });
    d = applyAction(d, { kind: 'acceptAll' }, 'T');
    expect(submitLabel(d, false)).toEqual({ ready: true, text: '保存策略并重新抽取（1 条策略 / 0 条排除）' });
    d = { ...d, items: [d.items[0]!, { ...d.items[1]!, decision: 'rejected' }] };
    expect(submitLabel(d, false).text).toBe('请先解决冲突决定');
    expect(submitLabel(d, true).text).toBe('正在提交…');
  });

  it('saves edits one at a time in order and warns on a failed save', async () => {
    const order: string[] = [];
    let fail = true;
    core.on('save_data_table_confirmation_draft', async (a) => {
      const d = JSON.parse((a.params as { draftJson: string }).draftJson) as ConfirmationDraft;
      order.push(d.updatedAt);
      await new Promise((r) => setTimeout(r, order.length === 1 ? 20 : 0));
      if (fail) {
        fail = false;
        throw 'disk full';
      }
    });
    const warn = vi.fn();
    const saver = new DraftSaver('q', warn);
    const d = draftOf([sug('邮箱', '电子邮件')]);
    saver.save({ ...d, updatedAt: 'first' });
    saver.save({ ...d, updatedAt: 'second' });
    await saver.flushed();
    expect(order).toEqual(['first', 'second']);
    expect(warn).toHaveBeenCalledWith('草稿自动保存失败：disk full');
  });

  it('submits: comments of unmatched rows, then the strategy commit; cancel waits for recovery', async () => {
    const loaded = await openRequest('q');
    if (loaded.kind !== 'review') throw new Error('not shown');
    const d = applyAction(loaded.draft, { kind: 'acceptAll' }, 'T');
    const notice = await submitStrategy(loaded.request, d, new DraftSaver('q', () => undefined), 'T2');
    expect(notice).toBe('抽取策略已保存，原聊天将继续判断并执行后续 OCR、整理或写表操作。');
    const tail = core.commands().slice(-2);
    expect(tail).toEqual(['update_field_comments', 'commit_data_table_extraction_strategies']);
    expect(core.calls.find((c) => c.command === 'update_field_comments')!.args).toEqual({ params: { resourceId: 't', comments: { 备注: '按字段名、类型和上下文抽取；无明确值留空。' } } });
    await expect(cancelRequest(loaded.request, d, true)).rejects.toThrow('检测到未完成的提交，请先恢复上一版后再取消任务');
    expect(await cancelRequest(loaded.request, d, false)).toBe('本次提取已取消，正式数据未改变');
  });
});

describe('unfinished commits', () => {
  let core: FakeCore;
  let uninstall = (): void => {};
  beforeEach(() => {
    forgetRecoveries();
    core = new FakeCore();
    ({ uninstall } = installFakeCore(core));
  });
  afterEach(() => uninstall());

  it('recovers a workspace once, again only after a failure, and answers the journals still unfinished', async () => {
    let fail = true;
    core
      .on('recover_data_table_extraction_commits', () => {
        if (fail) throw 'busy';
        return [{ journalId: 'j1', status: 'restored' }, { journalId: 'j2', status: 'recovery_required', errorMessage: 'x' }];
      })
      .on('reconcile_data_table_confirmation_state', () => null);
    await expect(recoverWorkspaceOnce('w')).rejects.toBe('busy');
    fail = false;
    expect(await recoverWorkspaceOnce('w')).toEqual(['j2']);
    expect(await recoverWorkspaceOnce('w')).toEqual(['j2']);
    expect(core.calls.map((c) => c.command)).toEqual(['recover_data_table_extraction_commits', 'recover_data_table_extraction_commits', 'reconcile_data_table_confirmation_state']);
    expect(core.calls[1].args).toEqual({ params: { workspaceId: 'w' } });
  });

  // Only a table put back is shown again, with its banner.
  it.each<[string, unknown, string | undefined, string[]]>([
    ['restored', [{ journalId: 'j', status: 'restored', dataTableResourceId: 't' }], undefined, ['velko-data-table-meta-refreshed t', 'velko-data-table-confirmation-center t']],
    ['still unfinished', [{ journalId: 'j', status: 'recovery_required', errorMessage: '工作簿被占用', dataTableResourceId: 't' }], '恢复失败：工作簿被占用', []],
    ['no outcome', [], '恢复失败：恢复未完成', []],
  ])('restoring the previous version: %s', async (_, outcomes, error, events) => {
    core.on('recover_data_table_extraction_commits', () => outcomes);
    const raised: string[] = [];
    vi.stubGlobal('CustomEvent', class { constructor(public type: string, public init?: { detail?: { resourceId?: string } }) {} });
    (globalThis as unknown as { window: { dispatchEvent: unknown } }).window.dispatchEvent = (e: { type: string; init?: { detail?: { resourceId?: string } } }) => raised.push(`${e.type} ${e.init?.detail?.resourceId}`);
    const restored = restorePrevious('j');
    if (error) await expect(restored).rejects.toThrow(error);
    else expect(await restored).toBe('上一版数据已恢复，可检查草稿后重新提交');
    expect(core.calls[0].args).toEqual({ params: { journalId: 'j' } });
    expect(raised).toEqual(events);
    vi.unstubAllGlobals();
  });
});
