// The write end of a background task: claim the run, then renew the lease right before the
// confirmation request and again right before the commit, so a worker that lost its task to
// another worker writes nothing.
import { OperationModeGrants } from '../extraction/grants';
import { claimExtractionRun, type RunClaim } from '../extraction/coordinator';
import { commitBatch } from '../drafts/commit';
import { DATA_TABLE_EXTRACTED } from '../drafts/confirmation_center';
import { raiseWindowEvent } from '../../assistant/tools/common';
import type { ConfirmationDraft, DraftCell } from '../drafts/draft';
import { callCore } from '../core_calls';
import type { DataTableMeta } from '../rules/meta';
import { withinLimit } from './errors';
import type { AutoExtractionTask, TaskContext } from './worker';

export interface TaskRows {
  task: AutoExtractionTask;
  meta: DataTableMeta;
  tablePath: string;
  sourcePath: string;
  sourceName: string;
  route: 'structured' | 'multimodal';
  parseMethod: string;
  rows: DraftCell[][];
  limits: { ipcMs: number; commitMs: number };
  now?: () => string;
}

async function renewOrAbort(ctx: TaskContext, reason: string): Promise<void> {
  await ctx.check();
  if (!(await ctx.renew())) {
    ctx.abort(reason);
    throw new Error(reason);
  }
}

// 'duplicate' when an identical run exists (nothing to write), else 'committed'.
export async function commitTaskRows(input: TaskRows, ctx: TaskContext): Promise<'duplicate' | 'committed'> {
  const { task } = input;
  const claimed = await withinLimit(
    claimExtractionRun(
      {
        workspaceId: task.workspaceId,
        sourceFileResourceId: task.sourceFileResourceId,
        sourceFilePath: input.sourcePath,
        dataTableResourceId: task.dataTableResourceId,
        knownFileHash: task.sourceFileHash ?? null,
        meta: input.meta,
        mappings: [],
        recognitionMode: input.route === 'multimodal' ? 'vision' : 'layout_ocr',
        structuringMode: 'llm_full',
        operationMode: null,
        manualAttemptRevision: task.manualReextractToken ?? null,
      },
      new OperationModeGrants(),
    ),
    input.limits.ipcMs,
  );
  const claim: RunClaim | undefined = claimed.claim;
  if (!claim) throw new Error('无法取得抽取批次写入权');
  if (!claim.acquired) return 'duplicate';
  await renewOrAbort(ctx, 'Task lease lost before commit');
  await ctx.report('committing', 92);
  const reextract = !!task.manualReextractToken;
  const draft: ConfirmationDraft = {
    version: 1,
    workspaceId: task.workspaceId,
    runId: claim.run.id,
    attemptId: claim.run.attemptId,
    dataTableResourceId: task.dataTableResourceId,
    dataTablePath: input.tablePath,
    sourceFileResourceId: task.sourceFileResourceId,
    sourceFilePath: input.sourcePath,
    sourceFileName: input.sourceName,
    operationMode: reextract ? 'reextract' : 'initial',
    reviewStage: 'result_verification',
    rows: input.rows,
    items: [],
    recordCountEstimate: input.rows.length,
    recordCountConfidence: 1,
    qualityStatus: 'completed',
    recognitionTrace: [{ pipeline: 'folder_auto_extraction', parseMethod: input.parseMethod }],
    reusedMappingIds: [],
    fieldReviewSnapshot: [],
    dirty: false,
    updatedAt: (input.now ?? (() => new Date().toISOString()))(),
  };
  const request = await withinLimit(
    callCore('create_data_table_confirmation_request', {
      params: {
        workspaceId: task.workspaceId,
        extractionRunId: claim.run.id,
        attemptId: claim.run.attemptId,
        sourceFileResourceId: task.sourceFileResourceId,
        dataTableResourceId: task.dataTableResourceId,
        operationMode: draft.operationMode,
        draftJson: JSON.stringify(draft),
        taskId: task.id,
        workerId: ctx.workerId,
      },
    }),
    input.limits.ipcMs,
  );
  await renewOrAbort(ctx, 'Task lease lost before data write');
  const committed = await withinLimit(commitBatch(request.id, draft, undefined, { taskId: task.id, workerId: ctx.workerId }), input.limits.commitMs);
  if (reextract && !committed.replacedPreviousResult) throw new Error('按当前策略重抽未覆盖原抽取结果，已阻止将任务标记为成功');
  // An open view of the table reloads, as it does after the assistant's writes.
  raiseWindowEvent(DATA_TABLE_EXTRACTED, {
    workspaceId: task.workspaceId,
    resourceId: task.dataTableResourceId,
    fileResourceId: task.sourceFileResourceId,
    newRow: committed.firstNewRow,
    rowCount: committed.rowCount,
    confirmationRequestId: request.id,
  });
  return 'committed';
}
