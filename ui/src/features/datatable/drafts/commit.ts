// The two ends of a confirmation: saving the confirmed strategies (the assistant then extracts
// again with them), or writing the verified rows through the core's journaled batch commit.
import { callCore } from '../core_calls';
import type { ExtractionBatchCommitResultReply } from '../../../lib/ipc';
import { mappingDecisions, rowsToWrite, type ConfirmationDraft, type ReviewItem } from './draft';

export const NOT_STRATEGY_STAGE = '当前确认请求不是策略确认阶段';
export const NOT_RESULT_STAGE = '策略确认必须先保存规则并重新抽取，不能作为零行写表提交';

// The core's record of a committed batch (no new row when nothing was written).
export type BatchCommitReply = ExtractionBatchCommitResultReply;

const decided = (items: readonly ReviewItem[]): ReviewItem[] => items.filter((i) => i.decision !== 'pending');

function sourceFields(draft: ConfirmationDraft): Record<string, unknown> {
  return {
    data_table_resource_id: draft.dataTableResourceId,
    data_table_path: draft.dataTablePath,
    source_file_id: draft.sourceFileResourceId,
    source_file_path: draft.sourceFilePath,
    source_file_name: draft.sourceFileName,
  };
}

export function commitStrategies(requestId: string, draft: ConfirmationDraft, now: string = new Date().toISOString()): Promise<unknown> {
  if (draft.reviewStage !== 'strategy') return Promise.reject(new Error(NOT_STRATEGY_STAGE));
  const { mappings } = mappingDecisions(draft);
  return callCore('commit_data_table_extraction_strategies', {
    params: {
      requestId,
      attemptId: draft.attemptId,
      mappings,
      reusedMappingIds: [...new Set(draft.reusedMappingIds)],
      submittedJson: JSON.stringify({ version: 1, reviewStage: 'strategy', decisions: decided(draft.items), submittedAt: now }),
      resultJson: JSON.stringify({
        type: 'data_table_extraction_strategy',
        ...sourceFields(draft),
        row_count: 0,
        reextract_required: true,
        confirmation_request_id: requestId,
      }),
    },
  });
}

// A background task's commit names its task and worker, so the core refuses it once the worker
// lost the task's lease.
export interface TaskLease {
  taskId: string;
  workerId: string;
}

export function commitBatch(requestId: string, draft: ConfirmationDraft, now: string = new Date().toISOString(), lease?: TaskLease): Promise<BatchCommitReply> {
  if (draft.reviewStage !== 'result_verification') return Promise.reject(new Error(NOT_RESULT_STAGE));
  const { mappings } = mappingDecisions(draft);
  const rows = rowsToWrite(draft);
  const evidence = draft.recordEvidence ?? {};
  return callCore('commit_data_table_extraction_batch', {
    params: {
      requestId,
      attemptId: draft.attemptId,
      rows,
      mappings,
      reusedMappingIds: [...new Set(draft.reusedMappingIds)],
      submittedJson: JSON.stringify({ version: 1, reviewStage: 'result_verification', decisions: decided(draft.items), submittedAt: now }),
      resultJson: JSON.stringify({
        type: 'data_table_extraction',
        ...sourceFields(draft),
        row_count: rows.length,
        record_count_estimate: draft.recordCountEstimate,
        record_count_confidence: draft.recordCountConfidence,
        quality_warnings: draft.qualityWarnings ?? [],
        record_evidence: evidence,
        recognition_trace: draft.recognitionTrace ?? [],
        quality_status: draft.qualityStatus,
        auto_applied_count: draft.items.filter((i) => i.decision === 'auto_applied').length,
        records: rows.map((fields, i) => ({ record_index: i, fields, evidence: evidence[String(i)] })),
        rows: rows.map((fields, i) => ({ row_index: i, fields })),
        confirmation_request_id: requestId,
      }),
      ...lease,
    },
  });
}
