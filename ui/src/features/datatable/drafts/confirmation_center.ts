// What the strategy confirmation dialog does, apart from drawing: load a request and its draft,
// apply the user's decisions, save each edit in order, and submit or cancel.
import { errorText } from '../../../lib/ipc';
import { raiseWindowEvent } from '../../assistant/tools/common';
import { callCore, callTableMeta } from '../core_calls';
import type { DataTableMeta } from '../rules/meta';
import { commitBatch, commitStrategies } from './commit';
import { newContinuation, queueContinuation, updateContinuation } from './continuations';
import {
  decideAllPending,
  loadDraft,
  mappingDecisions,
  readyToSubmit,
  rowsToWrite,
  setRowDecision,
  setRowStrategy,
  undoExclusion,
  type ConfirmationDraft,
  type FieldReviewRow,
} from './draft';

export const DATA_TABLE_EXTRACTED = 'velko-data-table-extracted';
export const CONTINUATION_EVENT = 'tallowmere:confirmation-continuation';
// The confirmation center's event: with a requestId it opens that request; every table's banner
// reads its requests again on it.
export const CONFIRMATION_CENTER_EVENT = 'velko-data-table-confirmation-center';

export interface ConfirmationRequestRecord {
  id: string;
  status: string;
  workspaceId: string;
  dataTableResourceId: string;
  sourceFileResourceId: string;
  draftJson: string;
}

export type Loaded =
  | { kind: 'review'; request: ConfirmationRequestRecord; draft: ConfirmationDraft; fields: DataTableMeta['fields']; unfinished: string[] }
  | { kind: 'closed'; notice: string };

// Loads a request for review, after its workspace's commit journals have been through `recover`
// (which answers the journals still unfinished). A request nobody can decide (no item has a
// source label) is cancelled at once; one at the result stage is committed without showing
// anything.
export async function openRequest(id: string, recover: (workspaceId: string) => Promise<string[]> = async () => []): Promise<Loaded> {
  const request = await callCore('get_data_table_confirmation_request', { id });
  if (!request) throw new Error('确认请求不存在');
  const unfinished = await recover(request.workspaceId);
  const meta = await callTableMeta(request.dataTableResourceId);
  const mappings = await callCore('list_data_table_field_mappings', { params: { dataTableResourceId: request.dataTableResourceId } });
  const fields = meta?.fields ?? [];
  const draft = loadDraft(request.draftJson, fields, mappings);
  if (draft.items.length > 0 && draft.items.every((i) => !i.sourceField.trim())) {
    await callCore('cancel_data_table_confirmation', { id: request.id, attemptId: draft.attemptId });
    return { kind: 'closed', notice: '已自动关闭无有效来源字段的旧确认请求；重新抽取时不会再生成此类策略确认。' };
  }
  if (draft.reviewStage === 'result_verification') {
    if (!readyToSubmit(draft)) return { kind: 'closed', notice: '遗留抽取结果仍含未决项，无法自动写入' };
    const rows = rowsToWrite(draft).length;
    const reply = await commitBatch(request.id, draft);
    raiseWindowEvent(DATA_TABLE_EXTRACTED, { workspaceId: request.workspaceId, resourceId: request.dataTableResourceId, fileResourceId: request.sourceFileResourceId, newRow: reply.firstNewRow, rowCount: reply.rowCount, confirmationRequestId: request.id });
    return { kind: 'closed', notice: rows ? `重新抽取完成，已直接写入 ${rows} 行` : '重新抽取完成，本次没有可写入数据' };
  }
  return { kind: 'review', request, draft, fields, unfinished };
}

// The rows the dialog lists: proposed relations and fields nothing filled.
export function visibleRows(draft: ConfirmationDraft): FieldReviewRow[] {
  return draft.fieldReviewSnapshot.filter((r) => r.mappingBasis === 'proposed' || r.mappingBasis === 'unmatched');
}

export type ReviewAction =
  | { kind: 'decide'; rowId: string; decision: 'accepted' | 'rejected' }
  | { kind: 'strategy'; rowId: string; text: string }
  | { kind: 'undo'; rowId: string }
  | { kind: 'acceptAll' }
  | { kind: 'excludeAll' };

export function applyAction(draft: ConfirmationDraft, action: ReviewAction, now: string): ConfirmationDraft {
  switch (action.kind) {
    case 'decide':
      return setRowDecision(draft, action.rowId, action.decision, now);
    case 'strategy':
      return setRowStrategy(draft, action.rowId, action.text, now);
    case 'undo':
      return undoExclusion(draft, action.rowId, now);
    case 'acceptAll':
      return decideAllPending(draft, 'accepted', now);
    case 'excludeAll':
      return decideAllPending(draft, 'rejected', now);
  }
}

// Saves drafts one at a time, in the order of the edits; a failure warns and keeps the local draft.
export class DraftSaver {
  private chain: Promise<void> = Promise.resolve();

  constructor(private readonly requestId: string, private readonly warn: (text: string) => void) {}

  save(draft: ConfirmationDraft): void {
    const json = JSON.stringify(draft);
    this.chain = this.chain.then(() =>
      callCore('save_data_table_confirmation_draft', { params: { id: this.requestId, attemptId: draft.attemptId, draftJson: json } }).then(
        () => undefined,
        (error) => this.warn(`草稿自动保存失败：${errorText(error)}`),
      ),
    );
  }

  flushed(): Promise<void> {
    return this.chain;
  }
}

export type SubmitLabel = { ready: boolean; text: string };

export function submitLabel(draft: ConfirmationDraft, busy: boolean): SubmitLabel {
  if (busy) return { ready: false, text: '正在提交…' };
  try {
    const { summary } = mappingDecisions(draft);
    const ready = readyToSubmit(draft);
    return { ready, text: `保存策略并重新抽取（${summary.confirmedRuleCount} 条策略 / ${summary.rejectedRuleCount} 条排除）` };
  } catch {
    return { ready: false, text: '请先解决冲突决定' };
  }
}

// Submits the confirmed strategies: writes the strategies of unmatched rows into the field
// comments, saves the mappings, tells the views, and queues the assistant's continuation.
export async function submitStrategy(request: ConfirmationRequestRecord, draft: ConfirmationDraft, saver: DraftSaver, now: string = new Date().toISOString()): Promise<string> {
  await saver.flushed();
  const unmatched = draft.fieldReviewSnapshot.filter((r) => r.mappingBasis === 'unmatched' && r.strategyText.trim());
  if (unmatched.length) {
    await callCore('update_field_comments', { params: { resourceId: request.dataTableResourceId, comments: Object.fromEntries(unmatched.map((r) => [r.fieldName, r.strategyText])) } });
  }
  await commitStrategies(request.id, draft, now);
  raiseWindowEvent(DATA_TABLE_EXTRACTED, { workspaceId: request.workspaceId, resourceId: request.dataTableResourceId, fileResourceId: request.sourceFileResourceId, newRow: 0, rowCount: 0, confirmationRequestId: request.id, strategyUpdated: true });
  if (draft.conversationId) {
    queueContinuation(
      newContinuation(
        {
          requestId: request.id,
          workspaceId: request.workspaceId,
          conversationId: draft.conversationId,
          runId: draft.runId,
          sourceFileResourceId: request.sourceFileResourceId,
          sourceFilePath: draft.sourceFilePath,
          sourceFileName: draft.sourceFileName,
          dataTableResourceId: request.dataTableResourceId,
          dataTablePath: draft.dataTablePath,
          status: 'queued',
        },
        now,
      ),
      now,
    );
    raiseWindowEvent(CONTINUATION_EVENT, { requestId: request.id, workspaceId: request.workspaceId, conversationId: draft.conversationId });
  }
  return '抽取策略已保存，原聊天将继续判断并执行后续 OCR、整理或写表操作。';
}

// Cancels the request and its continuation, and has the table's banner read its requests again.
export async function cancelRequest(request: ConfirmationRequestRecord, draft: ConfirmationDraft, recoveryRequired: boolean, now: string = new Date().toISOString()): Promise<string> {
  if (recoveryRequired) throw new Error('检测到未完成的提交，请先恢复上一版后再取消任务');
  await callCore('cancel_data_table_confirmation', { id: request.id, attemptId: draft.attemptId });
  updateContinuation(request.id, { status: 'cancelled' }, now);
  raiseWindowEvent(CONFIRMATION_CENTER_EVENT, { resourceId: request.dataTableResourceId });
  return '本次提取已取消，正式数据未改变';
}

interface RecoveryOutcome {
  journalId: string;
  status: string;
  errorMessage?: string | null;
  dataTableResourceId?: string | null;
}

// Heard by the table's view, which reads its meta and rows again.
const META_REFRESHED = 'velko-data-table-meta-refreshed';

// The workspaces whose commit journals have been through recovery (or are being): once each, and
// again only after a failure. Each answers the journals that still need recovering.
const recoveries = new Map<string, Promise<string[]>>();

export function recoverWorkspaceOnce(workspaceId: string): Promise<string[]> {
  let pending = recoveries.get(workspaceId);
  if (!pending) {
    pending = (async () => {
      const outcomes = await callCore('recover_data_table_extraction_commits', { params: { workspaceId } });
      await callCore('reconcile_data_table_confirmation_state', { params: { workspaceId } });
      return (outcomes ?? []).filter((o) => o.status === 'recovery_required').map((o) => o.journalId);
    })();
    recoveries.set(workspaceId, pending);
    pending.catch(() => recoveries.delete(workspaceId));
  }
  return pending;
}

// For tests: forget which workspaces were recovered.
export function forgetRecoveries(): void {
  recoveries.clear();
}

// Recovers one journal left unfinished; throws "恢复失败：…" unless its first outcome is "restored".
// A view of the table put back shows its previous version again, not the rows of the undone commit,
// and its banner the requests the restore made pending again.
export async function restorePrevious(journalId: string): Promise<string> {
  let first: RecoveryOutcome | undefined;
  try {
    [first] = await callCore('recover_data_table_extraction_commits', { params: { journalId } });
  } catch (error) {
    throw new Error(`恢复失败：${errorText(error)}`);
  }
  if (first?.status !== 'restored') throw new Error(`恢复失败：${first?.errorMessage || '恢复未完成'}`);
  if (first.dataTableResourceId) {
    raiseWindowEvent(META_REFRESHED, { resourceId: first.dataTableResourceId });
    raiseWindowEvent(CONFIRMATION_CENTER_EVENT, { resourceId: first.dataTableResourceId });
  }
  return '上一版数据已恢复，可检查草稿后重新提交';
}

// Writes an unmatched row's strategy into its field's comment at once.
export async function saveDefaultStrategy(request: ConfirmationRequestRecord, row: FieldReviewRow): Promise<void> {
  await callCore('update_field_comments', { params: { resourceId: request.dataTableResourceId, comments: { [row.fieldName]: row.strategyText } } });
}
