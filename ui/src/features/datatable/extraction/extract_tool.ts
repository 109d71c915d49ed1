// The assistant's one road for rows extracted from a file: `fs_data_table_extract_from_file`
// and its batch variant. With a source file nothing reaches the table without a claimed run and
// a confirmation request; only a verified result without open decisions is committed at once.
import { errorText, isDesktopRuntime } from '../../../lib/ipc';
import type { ToolResult } from '../../assistant/loop/types';
import { defineTool, failResult, okResult, raiseWindowEvent } from '../../assistant/tools/common';
import type { AssistantTool, ToolRunContext } from '../../assistant/tools/registry';
import { callCore, callTableMeta } from '../core_calls';
import { commitBatch } from '../drafts/commit';
import { buildDraft, type ConfirmationDraft, type DraftCell } from '../drafts/draft';
import { labelKey } from '../rules/labels';
import {
  filterSuggestions,
  matchOcrAnchors,
  ocrPairsOf,
  resolveSuggestionsIntoRows,
  splitWritable,
  templateReuseContext,
  type ExtractedItem,
  type RowCell,
} from '../rules/mappings';
import { fieldKey, type DataTableMeta, type FieldMapping, type MetaField } from '../rules/meta';
import { normaliseValue } from '../rules/types';
import { pathRefusal, resolveTable } from '../tools/resolve';
import { claimExtractionRun, type RunClaim } from './coordinator';
import { readExtractInput, type ExtractInput } from './extract_input';
import { operationModeGrants, type OperationMode, type OperationModeGrants } from './grants';
import { effectiveProfile, type RecognitionMode, type StructuringMode } from './profile';

export const CONFIRMATION_CENTER = 'velko-data-table-confirmation-center';
export const DATA_TABLE_EXTRACTED = 'velko-data-table-extracted';
const FAILED = '从文件抽取数据写入数据表失败: ';

const text = (args: Record<string, unknown>, key: string): string => (typeof args[key] === 'string' ? (args[key] as string).trim() : '');

// One promise chain per batch id, so the calls of one batch run one after another.
const batchGates = new Map<string, Promise<unknown>>();
function throughGate<T>(batchId: string, work: () => Promise<T>): Promise<T> {
  if (!batchId) return work();
  const before = batchGates.get(batchId) ?? Promise.resolve();
  const mine = before.then(work, work);
  const tail = mine.catch(() => undefined);
  batchGates.set(batchId, tail);
  void tail.then(() => {
    if (batchGates.get(batchId) === tail) batchGates.delete(batchId);
  });
  return mine;
}

// The names that match no field, and short names of grouped fields that need their full path.
export function checkFieldNames(items: readonly ExtractedItem[], fields: readonly MetaField[]): string | undefined {
  const keys = new Set(fields.map(fieldKey));
  const names = new Set(fields.map((f) => f.name));
  const unknown = [...new Set(items.map((i) => i.field_name).filter((n) => !keys.has(n) && !names.has(n)))];
  if (unknown.length) {
    return `extracted_data 含未知字段名:${unknown.join(', ')}。数据表可用 field_name:${fields.map(fieldKey).join(', ')}。请确保 field_name 与表头字段名一致;复杂/多行表头必须使用完整 semantic_path`;
  }
  const short = [...new Set(items.map((i) => i.field_name).filter((n) => !keys.has(n) && fields.some((f) => f.name === n && f.group_id && f.semantic_path?.trim())))];
  if (short.length) {
    const hints = short.map((n) => `${n} → ${fields.filter((f) => f.name === n && f.semantic_path?.trim()).map(fieldKey).join(' / ')}`);
    return `复杂/多行表头字段不能只传短字段名:${short.join(', ')}。请使用完整 semantic_path:${hints.join('; ')}`;
  }
  return undefined;
}

interface Extraction {
  rows: Map<number, RowCell[]>;
  suggestions: ExtractInput['suggestions'];
  usedMappingIds: Array<FieldMapping['id']>;
  reuse: { active: boolean; anchor_mapping_count: number; reused_field_count: number };
}

function cellsOf(writable: readonly ExtractedItem[], fields: readonly MetaField[], source: string, rows: Map<number, RowCell[]>): void {
  const byKey = new Map<string, MetaField>();
  for (const f of fields) {
    byKey.set(f.name, byKey.get(f.name) ?? f);
    byKey.set(fieldKey(f), f);
  }
  for (const item of writable) {
    const field = byKey.get(item.field_name);
    const row = rows.get(item.row_index ?? 0) ?? [];
    rows.set(item.row_index ?? 0, row);
    row.push({
      field_name: field ? fieldKey(field) : item.field_name,
      value: normaliseValue(field?.type, item.value),
      confidence: typeof item.confidence === 'number' ? item.confidence : 1,
      source,
    });
  }
}

// Steps from the checked items to the rows that may be written and the suggestions left.
export function structure(input: ExtractInput, fields: readonly MetaField[], mappings: readonly FieldMapping[], ocr: ReturnType<typeof matchOcrAnchors>['matched']): Extraction {
  const candidates = [
    ...input.items.map((i) => ({ fieldKey: (fields.find((f) => f.name === i.field_name || fieldKey(f) === i.field_name) ?? { name: i.field_name }).semantic_path?.trim() || i.field_name, sourceLabel: i.source_field })),
    ...ocr.map((m) => ({ fieldKey: fieldKey(m.field), sourceLabel: m.sourceLabel })),
  ];
  const reuse = templateReuseContext(candidates, mappings);
  const split = splitWritable(input.items, fields, mappings, reuse);
  const rows = new Map<number, RowCell[]>();
  cellsOf(split.writable, fields, 'ai', rows);
  for (const s of split.suggestions) if (!rows.has(s.rowIndex)) rows.set(s.rowIndex, []);
  const used = [...split.usedMappingIds];
  let reused = split.templateReusedCount;
  let suggestions = [...split.suggestions];
  if (rows.size === 1) {
    const [only] = rows.values();
    const have = new Set(only!.map((c) => c.field_name));
    const offered: ExtractedItem[] = ocr
      .filter((m) => !have.has(fieldKey(m.field)))
      .map((m) => {
        const key = fieldKey(m.field);
        const same = labelKey(m.sourceLabel) === labelKey(m.field.name) || labelKey(m.sourceLabel) === labelKey(key);
        return {
          field_name: key,
          value: m.value,
          confidence: m.confidence,
          row_index: [...rows.keys()][0]!,
          source_field: m.sourceLabel,
          mapping_basis: same ? 'exact' : 'confirmed',
          ...(same ? {} : { mapping_reason: `OCR 源标签「${m.sourceLabel}」与目标字段「${key}」不是同名关系` }),
        };
      });
    const ocrSplit = splitWritable(offered, fields, mappings, reuse);
    cellsOf(ocrSplit.writable, fields, 'ocr', rows);
    used.push(...ocrSplit.usedMappingIds);
    reused += ocrSplit.templateReusedCount;
    suggestions.push(...ocrSplit.suggestions);
  }
  const resolved = resolveSuggestionsIntoRows([...input.suggestions], rows, fields, mappings, reuse);
  used.push(...resolved.usedMappingIds);
  reused += resolved.templateReusedCount;
  suggestions = [...suggestions, ...resolved.unresolved];
  const filtered = filterSuggestions(suggestions, mappings);
  used.push(...filtered.reusedMappingIds);
  return {
    rows: new Map([...rows.entries()].sort((a, b) => a[0] - b[0])),
    suggestions: filtered.kept,
    usedMappingIds: [...new Set(used)],
    reuse: { active: reuse.active, anchor_mapping_count: reuse.anchorMappingIds.length, reused_field_count: reused },
  };
}

export interface ExtractDeps {
  grants: OperationModeGrants;
}

function pauseResult(requestId: string, data: Record<string, unknown>): ToolResult {
  return { ok: true, pause: { kind: 'data_table_confirmation', requestId }, data };
}

async function loadOcrAnchors(fileId: string, fields: readonly MetaField[]): Promise<ReturnType<typeof matchOcrAnchors>['matched']> {
  try {
    const rec = await callCore('get_recognition_result', { resourceId: fileId });
    return matchOcrAnchors(fields, ocrPairsOf(rec)).matched;
  } catch (error) {
    console.warn('[loadOcrTemplateAnchorFields] OCR anchor lookup failed:', error);
    return [];
  }
}

export async function extractFromFile(args: Record<string, unknown>, ctx: ToolRunContext, options: { strategyOnly?: boolean; deps?: ExtractDeps } = {}): Promise<ToolResult> {
  return throughGate(text(args, 'batch_confirmation_request_id'), () => runExtraction(args, ctx, options.strategyOnly === true, options.deps ?? { grants: operationModeGrants }));
}

async function runExtraction(args: Record<string, unknown>, ctx: ToolRunContext, strategyOnly: boolean, deps: ExtractDeps): Promise<ToolResult> {
  const input = readExtractInput(args);
  if (typeof input === 'string') return failResult(input);
  const refused = pathRefusal(args, ['data_table_path', 'source_file_path']);
  if (refused) return failResult(refused);
  if (!isDesktopRuntime()) return failResult('数据表抽取仅在桌面应用中可用');
  const workspaceId = text(args, 'workspace_id') || ctx.workspaceId;
  const path = text(args, 'data_table_path');
  const sourceId = text(args, 'source_file_resource_id');
  const sourcePath = text(args, 'source_file_path');
  const sourceName = (sourcePath || sourceId).split('/').pop() ?? '';
  const batchId = text(args, 'batch_confirmation_request_id');
  let tableId = text(args, 'data_table_resource_id');
  let claim: RunClaim | undefined;
  let requestCreated = false;
  try {
    const table = await resolveTable(workspaceId, tableId, path);
    tableId = table.resourceId;
    let suggestionsAllowed = true;
    if (batchId && sourceId) {
      const request = await callCore('get_data_table_confirmation_request', { id: batchId });
      if (!request || request.status !== 'submitted' || (request.dataTableResourceId && request.dataTableResourceId !== tableId)) {
        return failResult('批量策略确认已失效，无法继续写入；请重新确认策略。');
      }
      let draft: ConfirmationDraft;
      try {
        draft = JSON.parse(request.draftJson ?? '') as ConfirmationDraft;
      } catch {
        return failResult('批量策略确认内容无效，无法继续写入。');
      }
      if (!draft.batchFiles?.some((f) => f.resourceId === sourceId)) return failResult('当前文件不属于已确认的批量策略，已拒绝写入。');
      suggestionsAllowed = false;
    }
    const requested = text(args, 'operation_mode') as OperationMode | '';
    const grant = sourceId && requested ? deps.grants.peek(tableId, sourceId) : undefined;
    const operationMode = grant && grant.mode === requested ? requested : undefined;
    let knownHash: string | undefined;
    if (sourceId) {
      try {
        const status = await callCore('check_extraction_status', {
          workspaceId,
          fileResourceId: sourceId,
          dataTableResourceId: tableId,
        });
        knownHash = status?.current_hash || undefined;
        if (status?.already_extracted && !operationMode) {
          return okResult({
            data_table_path: path,
            data_table_resource_id: tableId,
            source_file_path: sourcePath,
            skipped: true,
            requires_duplicate_decision: true,
            file_hash_changed: status.file_hash_changed === true,
            reason: '文件已有抽取结果，需要用户选择处理方式',
            summary: `文件「${sourceName}」已有抽取结果，未执行追加或覆盖。请在数据表界面选择使用已有结果、重新抽取或重新识别。`,
          });
        }
      } catch (error) {
        console.warn('[fsDataTableExtractFromFile] check_extraction_status failed, fallback to append:', error);
      }
    }
    const meta = await callTableMeta(tableId);
    if (!meta) throw new Error(`数据表 ${tableId} 无 sidecar JSON 元数据,可能不是数据表或未初始化`);
    const nameProblem = checkFieldNames(input.items, meta.fields);
    if (nameProblem) throw new Error(nameProblem);
    let mappings: FieldMapping[];
    try {
      mappings = await callCore('list_data_table_field_mappings', { params: { dataTableResourceId: tableId } });
    } catch (error) {
      throw new Error(`字段映射加载失败，已停止本次写入以避免把已有规则当成新关系。请重试：${errorText(error)}`);
    }
    const ocr = sourceId ? await loadOcrAnchors(sourceId, meta.fields) : [];
    const extraction = structure(input, meta.fields, mappings, ocr);
    if (!suggestionsAllowed) extraction.suggestions = [];
    const rows: DraftCell[][] = [...extraction.rows.values()].map((cells) => cells.map((c) => ({ fieldName: c.field_name, value: c.value })));

    if (sourceId) {
      const profile = effectiveProfile(meta.extraction_profile);
      const coordinated = await claimExtractionRun(
        {
          workspaceId,
          sourceFileResourceId: sourceId,
          sourceFilePath: sourcePath || sourceId,
          dataTableResourceId: tableId,
          knownFileHash: knownHash ?? null,
          meta,
          mappings,
          recognitionMode: (text(args, 'recognition_mode') as RecognitionMode) || null,
          structuringMode: (text(args, 'structuring_mode') as StructuringMode) || null,
          operationMode: operationMode ?? null,
        },
        deps.grants,
      );
      if (!coordinated.claim) {
        // A file's rows never bypass the run and its duplicate protection.
        deps.grants.revoke(tableId, sourceId);
        if (operationMode) return failResult('未能建立可恢复的重新处理 run，已保留上一版结果，请重试');
        return failResult(`抽取 run 创建失败，未写入任何行，请重试：${coordinated.failure ?? '未知错误'}`);
      }
      if (!coordinated.claim.acquired) {
        deps.grants.revoke(tableId, sourceId);
        const existing = coordinated.claim.run;
        if (existing.status !== 'succeeded') {
          const pending = await callCore('list_data_table_confirmation_requests', {
            params: { workspaceId, dataTableResourceId: tableId, sourceFileResourceId: sourceId, status: 'pending', limit: 1 },
          }).catch(() => []);
          if (pending[0]) {
            raiseWindowEvent(CONFIRMATION_CENTER, { requestId: pending[0].id });
            return pauseResult(pending[0].id, {
              awaiting_confirmation: true,
              confirmation_request_id: pending[0].id,
              reason: '相同抽取任务已有待确认请求',
              summary: '已恢复同一文件、表头和策略对应的待确认请求，无需重新生成字段策略。',
            });
          }
        }
        const done = existing.status === 'succeeded';
        return okResult({
          data_table_path: path,
          data_table_resource_id: tableId,
          source_file_path: sourcePath,
          skipped: true,
          reason: done ? '相同文件、表头和策略的抽取已完成' : '相同文件、表头和策略正在抽取',
          summary: done ? '精确抽取结果已存在，已跳过重复写入。' : '相同抽取任务正在执行，当前调用未取得写入权。',
        });
      }
      claim = coordinated.claim;
      const evidence = Object.fromEntries([...input.evidence.entries()].map(([k, v]) => [String(k), v]));
      const draft = buildDraft({
        header: {
          workspaceId,
          conversationId: ctx.conversationId,
          runId: claim.run.id,
          attemptId: claim.run.attemptId,
          dataTableResourceId: tableId,
          dataTablePath: table.relPath,
          sourceFileResourceId: sourceId,
          sourceFilePath: sourcePath,
          sourceFileName: sourceName,
          ...(Array.isArray(args.batch_files) ? { batchFiles: (args.batch_files as Array<Record<string, string>>).map((f) => ({ resourceId: f.resource_id ?? '', name: f.name ?? '', path: f.path ?? '' })) } : {}),
          operationMode: operationMode ?? 'initial',
          rows,
          ...(input.recordCountEstimate !== undefined ? { recordCountEstimate: input.recordCountEstimate } : {}),
          ...(input.recordCountConfidence !== undefined ? { recordCountConfidence: input.recordCountConfidence } : {}),
          qualityWarnings: input.warnings,
          recordEvidence: evidence,
          recognitionTrace: input.trace,
          qualityStatus: input.warnings.length ? 'completed_with_warning' : 'completed',
          reusedMappingIds: extraction.usedMappingIds,
        },
        suggestions: extraction.suggestions,
        fields: meta.fields,
        mappings,
        autoApply: profile.autoApply,
        strategyOnly,
      });
      const request = await callCore('create_data_table_confirmation_request', {
        params: {
          workspaceId,
          extractionRunId: claim.run.id,
          attemptId: claim.run.attemptId,
          sourceFileResourceId: sourceId,
          dataTableResourceId: tableId,
          operationMode: draft.operationMode,
          draftJson: JSON.stringify(draft),
        },
      });
      requestCreated = true;
      deps.grants.revoke(tableId, sourceId);
      const pending = draft.items.filter((i) => i.decision === 'pending').length;
      const auto = draft.items.filter((i) => i.decision === 'auto_applied').length;
      if (strategyOnly || draft.reviewStage === 'strategy') {
        raiseWindowEvent(CONFIRMATION_CENTER, { requestId: request.id });
        return pauseResult(request.id, {
          awaiting_confirmation: true,
          confirmation_request_id: request.id,
          data_table_resource_id: tableId,
          source_file_resource_id: sourceId,
          row_count: rows.length,
          pending_count: pending,
          auto_applied_count: auto,
          summary: `已生成 ${rows.length} 行暂存结果，${pending} 项策略待确认、${auto} 项命中金标校准灰度。正式数据尚未改变。`,
        });
      }
      const committed = await commitBatch(request.id, draft);
      raiseWindowEvent(DATA_TABLE_EXTRACTED, { workspaceId, resourceId: tableId, fileResourceId: sourceId, newRow: committed.firstNewRow, rowCount: committed.rowCount });
      const warned = input.warnings.length > 0;
      return okResult({
        data_table_path: path,
        data_table_resource_id: tableId,
        source_file_path: sourcePath,
        new_row: committed.firstNewRow,
        row_count: committed.rowCount,
        record_count_estimate: input.recordCountEstimate,
        record_count_confidence: input.recordCountConfidence,
        quality_status: draft.qualityStatus,
        auto_applied_count: auto,
        template_reuse: extraction.reuse,
        ...(warned ? { integrity_warning: input.warnings.map((w) => w.message).join('；'), integrity_warnings: input.warnings } : {}),
        commit_journal_id: committed.journalId,
        sync_result: { row_count: committed.rowCount, synced_at: committed.syncedAt },
        summary: `已通过可恢复批量提交写入 ${rows.length} 行，SQLite 镜像已同步。`,
      });
    }
    return await appendWithoutSource(args, ctx, { workspaceId, tableId, relPath: table.relPath, path, meta, rows, input, extraction });
  } catch (error) {
    if (claim && !requestCreated) {
      await callCore('update_data_table_extraction_run', { params: { id: claim.run.id, attemptId: claim.run.attemptId, status: 'failed', errorMessage: errorText(error) } }).catch((e) =>
        console.warn('[fsDataTableExtractFromFile] mark extraction run failed:', e),
      );
    }
    if (sourceId) deps.grants.revoke(tableId, sourceId);
    return failResult(FAILED + errorText(error));
  }
}

interface AppendContext {
  workspaceId: string;
  tableId: string;
  relPath: string;
  path: string;
  meta: DataTableMeta;
  rows: DraftCell[][];
  input: ExtractInput;
  extraction: Extraction;
}

// Without a source file there is no run to protect: the rows are appended as they are.
async function appendWithoutSource(args: Record<string, unknown>, ctx: ToolRunContext, a: AppendContext): Promise<ToolResult> {
  const rows = a.rows.filter((r) => r.length > 0);
  const reply = await callCore('append_data_table_rows', {
    params: { workspaceId: a.workspaceId, resourceId: a.tableId, relPath: a.relPath, rows, sourceFileResourceId: null, sourceFileName: null },
  });
  for (const id of a.extraction.usedMappingIds) await callCore('touch_data_table_field_mapping', { id }).catch(() => undefined);
  const first = reply?.first_new_row ?? (a.meta.data_end_row ?? 0) + 1;
  const last = first + Math.max(0, rows.length - 1);
  const count = reply?.row_count ?? 0;
  const cells = rows.reduce((n, r) => n + r.length, 0);
  const result = {
    type: 'data_table_extraction',
    data_table_resource_id: a.tableId,
    data_table_path: a.path,
    source_file_id: null,
    new_row: first,
    row_count: rows.length,
    record_count_estimate: a.input.recordCountEstimate,
    record_count_confidence: a.input.recordCountConfidence,
    quality_status: a.input.warnings.length ? 'completed_with_warning' : 'completed',
    quality_warnings: a.input.warnings,
    recognition_trace: a.input.trace,
    rows: rows.map((fields, i) => ({ row_index: i, excel_row: first + i, fields })),
    extracted_at: new Date().toISOString(),
    unfilled_suggestions: a.extraction.suggestions,
    template_reuse: a.extraction.reuse,
  };
  await callCore('upsert_recognition_result', { params: { resourceId: a.tableId, structuredData: JSON.stringify(result) } }).catch((e) =>
    console.warn('[fsDataTableExtractFromFile] 持久化抽取结果失败:', e),
  );
  raiseWindowEvent(DATA_TABLE_EXTRACTED, { workspaceId: a.workspaceId, resourceId: a.tableId, fileResourceId: null, newRow: first, rowCount: count, extractedCount: cells, successCount: cells, failedCount: 0 });
  const warned = a.input.warnings.length ? '；存在完整性软校验提醒，请核对' : '';
  const summary =
    rows.length === 1
      ? `已抽取 ${cells} 个字段写入 Sheet1 第 ${first} 行,SQLite 镜像已同步(${count} 行)${warned}`
      : `已抽取 ${rows.length} 行 ${cells} 个字段写入 Sheet1 第 ${first}-${last} 行,SQLite 镜像已同步(${count} 行)${warned}`;
  void args;
  void ctx;
  return okResult({
    data_table_path: a.path,
    data_table_resource_id: a.tableId,
    new_row: first,
    first_new_row: first,
    row_count: rows.length,
    sync_result: { table_name: `data_${a.tableId.replace(/-/g, '_')}`, row_count: count, synced_at: reply?.synced_at },
    unfilled_suggestions: a.extraction.suggestions.map((s) => ({
      field_name: s.fieldKey,
      field_display_name: s.fieldName,
      column: s.column,
      field_type: s.fieldType,
      suggested_value: s.suggestedValue,
      reason: s.reason,
      confidence: s.confidence,
      source_field: s.sourceField,
      row_index: s.rowIndex,
      excel_row: first + s.rowIndex,
    })),
    summary,
  });
}

async function prepareBatchStrategy(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const files = Array.isArray(args.batch_files) ? (args.batch_files as Array<{ resource_id?: unknown }>) : [];
  const ids = new Set(files.map((f) => (typeof f?.resource_id === 'string' ? f.resource_id.trim() : '')).filter((id) => id !== ''));
  if (ids.size < 2) return failResult('Shared batch strategy preparation requires at least two distinct source files.');
  if (!ids.has(text(args, 'source_file_resource_id'))) return failResult('The representative source file must be included in batch_files.');
  return extractFromFile(args, ctx, { strategyOnly: true });
}

const s = (description: string) => ({ type: 'string' as const, description });
const EXTRACT_PARAMETERS = {
  data_table_path: s('数据表在工作空间内的路径'),
  data_table_resource_id: s('数据表资源 ID'),
  source_file_path: s('源文件路径'),
  source_file_resource_id: s('源文件资源 ID'),
  records: {
    type: 'array',
    description: '每条业务记录一项',
    items: {
      type: 'object',
      properties: {
        record_index: { type: 'integer' },
        fields: {
          type: 'array',
          items: {
            type: 'object',
            properties: {
              field_name: { type: 'string' },
              value: { type: 'string' },
              confidence: { type: 'number' },
              source_field: { type: 'string' },
              mapping_basis: { type: 'string', enum: ['exact', 'confirmed', 'proposed'] },
              mapping_reason: { type: 'string' },
            },
          },
        },
        evidence: { type: 'object', properties: { page: { type: 'integer' }, table: { type: 'string' }, source_rows: { type: 'array', items: { type: 'integer' } }, source_range: { type: 'object' } } },
      },
    },
  },
  unfilled_suggestions: { type: 'array', items: { type: 'object', properties: { row_index: { type: 'integer' }, field_key: { type: 'string' }, field_name: { type: 'string' }, source_field: { type: 'string' }, suggested_value: { type: 'string' }, reason: { type: 'string' }, confidence: { type: 'number' } } } },
  recognition_trace: { type: 'array', items: { type: 'object', properties: { mode: { type: 'string' }, tool: { type: 'string' }, quality: { type: 'number' }, reason: { type: 'string' } } } },
  totals_checks: { type: 'array', items: { type: 'object' } },
  unique_key_checks: { type: 'array', items: { type: 'object' } },
  workspace_id: s('工作空间 ID'),
  recognition_mode: { type: 'string', enum: ['native_parse', 'layout_ocr', 'vision'] },
  structuring_mode: { type: 'string', enum: ['rules_only', 'rules_then_llm', 'llm_full'] },
  operation_mode: { type: 'string', enum: ['reextract', 'rerecognize'] },
  batch_confirmation_request_id: s('已确认的批量策略请求 ID'),
  batch_files: { type: 'array', items: { type: 'object', properties: { resource_id: { type: 'string' }, name: { type: 'string' }, path: { type: 'string' } } } },
  record_count_estimate: { type: 'integer' },
  record_count_confidence: { type: 'number' },
};

export const EXTRACTION_TOOLS: AssistantTool[] = [
  {
    definition: defineTool('fs_data_table_extract_from_file', '把从文件抽取的记录写入数据表的唯一途径;未变化的文件会跳过,新的字段关系先由用户确认。', EXTRACT_PARAMETERS, ['data_table_path', 'data_table_resource_id']),
    run: (args, ctx) => extractFromFile(args, ctx),
  },
  {
    definition: defineTool('fs_data_table_prepare_batch_strategy', '为一批文件准备一次共享的字段策略确认;确认前绝不写入任何行。', EXTRACT_PARAMETERS, ['data_table_path', 'data_table_resource_id']),
    run: prepareBatchStrategy,
  },
];
