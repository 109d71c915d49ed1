// Files dropped on a data table's grid: files already extracted into this table get one duplicate
// decision; known results of new files are written straight from the structure cache; the rest go
// to the assistant as one extraction intent.
import { errorText } from '../../../lib/ipc';
import { callCore } from '../core_calls';
import type { ExtractPayload } from '../extraction/intent_request';
import { operationModeGrants, type OperationMode, type OperationModeGrants } from '../extraction/grants';
import { recognitionPlans, structureCacheLookup, type CachedRow, type RecognitionPlan } from '../extraction/plans';
import type { DataTableMeta as RulesMeta } from '../rules/meta';
import type { DataTableMeta, TableLocation } from '../types';

export const DROP_ZONE_KIND = 'data-table-fill';
export const DUPLICATE_DECISION_EVENT = 'velko-data-table-duplicate-decision';

export interface DroppedFile {
  id: string;
  name: string;
  type: 'file' | 'folder';
  mimeType?: string;
}

export interface DuplicateFile {
  fileId: string;
  fileName: string;
  hashChanged: boolean;
  rowCount: number;
  lastExtractedAt: string | null;
}

export type DuplicateAnswer = 'reuse' | 'reextract' | 'rerecognize' | 'review' | 'cancel';

export interface ExtractIntent {
  type: 'data-table-extract';
  workspaceId: string;
  payload: ExtractPayload;
  presentation: { kind: 'action'; actionId: string; label: string; icon: string; tags: Array<{ kind: string; id: string; label: string }>; summary: string };
}

export interface DropDeps {
  alert(message: string, title?: string): void;
  notify(message: string, kind: 'info' | 'success' | 'warning' | 'error'): void;
  // One dialog for the batch (and, after "review", one per file).
  decide(files: DuplicateFile[]): Promise<DuplicateAnswer>;
  sendIntent(intent: ExtractIntent): void;
  reload(): Promise<void>;
  cacheLookup?: typeof structureCacheLookup;
  grants?: OperationModeGrants;
}

export const TEMPLATE_TITLE = '无法在模板中写入数据';
export const TEMPLATE_TEXT =
  '这是模板库中的数据表模板，模板为只读不可直接写入数据。\n\n请先在工作空间的文件夹上右键选择「引用数据表模板...」，将此模板复制到工作空间后再拖入文件进行识别。';

const profileOf = (meta: DataTableMeta) => (meta as RulesMeta).extraction_profile ?? null;
const isLibrary = (workspaceId: string) => workspaceId.startsWith('library-');
const hasComments = (meta: DataTableMeta) => meta.fields.some((f) => (f.comment ?? '').trim() !== '');
export const tableNameOf = (table: TableLocation) => (table.relPath || table.fileName).split('/').pop() ?? table.fileName;

// The answer for each file: one dialog for all of them, then, on "review", one per file, where a
// "review" counts as "cancel".
export async function duplicateAnswers(files: DuplicateFile[], decide: DropDeps['decide']): Promise<Map<string, DuplicateAnswer>> {
  const out = new Map<string, DuplicateAnswer>();
  if (files.length === 0) return out;
  const batch = await decide(files);
  for (const f of files) {
    if (batch !== 'review') {
      out.set(f.fileId, batch);
      continue;
    }
    const one = await decide([f]);
    out.set(f.fileId, one === 'review' ? 'cancel' : one);
  }
  return out;
}

async function duplicateSummary(file: DroppedFile, tableId: string, hashChanged: boolean): Promise<DuplicateFile> {
  let rowCount = 0;
  let last: string | null = null;
  try {
    const reply = await callCore('get_data_table_rows_by_file', { fileResourceId: file.id, dataTableResourceId: tableId });
    for (const a of reply?.associations ?? []) {
      rowCount += a.rowCount ?? 0;
      if (a.createdAt && (last === null || a.createdAt > last)) last = a.createdAt;
    }
  } catch (error) {
    console.warn('[duplicateDecisionService] load source rows failed:', error);
  }
  return { fileId: file.id, fileName: file.name, hashChanged, rowCount, lastExtractedAt: last };
}

async function appendCached(table: TableLocation, file: DroppedFile, rows: CachedRow[]): Promise<void> {
  await callCore('append_data_table_rows', {
    params: {
      workspaceId: table.workspaceId,
      resourceId: table.resourceId,
      relPath: table.relPath,
      rows: rows.map((row) => Object.entries(row).map(([fieldName, value]) => ({ fieldName, value }))),
      sourceFileResourceId: file.id,
      sourceFileName: file.name,
    },
  });
}

export function extractIntent(
  table: TableLocation,
  meta: DataTableMeta,
  files: DroppedFile[],
  plans: RecognitionPlan[],
  operationModes: Record<string, OperationMode>,
  useMultimodal: boolean,
): ExtractIntent {
  const name = tableNameOf(table);
  return {
    type: 'data-table-extract',
    workspaceId: table.workspaceId,
    payload: {
      workspaceId: table.workspaceId,
      dataTableResourceId: table.resourceId,
      dataTableName: name,
      files: files.map((f) => ({ id: f.id, name: f.name, workspaceId: table.workspaceId })),
      metaFields: meta.fields.map((f) => ({ name: f.name, type: f.type || 'text', comment: f.comment ?? '', semantic_path: f.semantic_path ?? '' })),
      useMultimodal,
      recognitionPlans: plans,
      operationModes,
      strategyMode: !hasComments(meta),
    },
    presentation: {
      kind: 'action',
      actionId: 'data-table.extract',
      label: '抽取到数据表',
      icon: '✨',
      tags: [...files.map((f) => ({ kind: 'file', id: f.id, label: f.name })), { kind: 'data-table', id: table.resourceId, label: name }],
      summary: `已准备 ${files.length} 个文件，等待抽取到目标数据表`,
    },
  };
}

// Handles one drop. Answers when every file was written, skipped or handed to the assistant.
export async function dropFilesOnTable(
  nodes: readonly DroppedFile[],
  table: TableLocation,
  meta: DataTableMeta | null,
  useMultimodal: boolean,
  deps: DropDeps,
): Promise<void> {
  const files = nodes.filter((n) => n.type === 'file');
  if (files.length === 0) return deps.alert('请拖入文件,不支持文件夹');
  if (isLibrary(table.workspaceId)) return deps.alert(TEMPLATE_TEXT, TEMPLATE_TITLE);
  if (!meta || meta.fields.length === 0) return deps.alert('数据表字段定义为空,无法识别');
  const grants = deps.grants ?? operationModeGrants;
  const lookup = deps.cacheLookup ?? structureCacheLookup;
  try {
    const extracted: DuplicateFile[] = [];
    const fresh: DroppedFile[] = [];
    for (const file of files) {
      let status: { already_extracted?: boolean; file_hash_changed?: boolean } | null = null;
      try {
        status = await callCore('check_extraction_status', { workspaceId: table.workspaceId, fileResourceId: file.id, dataTableResourceId: table.resourceId });
      } catch (error) {
        console.warn('[useAiExtract] check_extraction_status failed, fallback to cache lookup:', error);
      }
      if (status?.already_extracted) extracted.push(await duplicateSummary(file, table.resourceId, status.file_hash_changed === true));
      else fresh.push(file);
    }
    const answers = await duplicateAnswers(extracted, deps.decide);
    const toAssistant: DroppedFile[] = [];
    const operationModes: Record<string, OperationMode> = {};
    for (const file of files) {
      const answer = answers.get(file.id);
      if (answer === undefined) continue;
      if (answer === 'reuse') deps.notify(`ℹ️ ${file.name}:继续使用已有结果，未新增数据`, 'info');
      else if (answer === 'reextract' || answer === 'rerecognize') {
        grants.grant(table.resourceId, file.id, answer);
        operationModes[file.id] = answer;
        toAssistant.push(file);
      }
    }
    const commented = hasComments(meta);
    for (const file of fresh) {
      if (!commented) {
        toAssistant.push(file);
        continue;
      }
      const [plan] = recognitionPlans([file], { useMultimodal, extractionProfile: profileOf(meta) });
      const rows = await lookup({ workspaceId: table.workspaceId, sourceFileResourceId: file.id, dataTableResourceId: table.resourceId, meta: meta as RulesMeta, plan });
      if (!rows || rows.length === 0) {
        toAssistant.push(file);
        continue;
      }
      await appendCached(table, file, rows);
      await deps.reload().catch((error) => console.warn('[useAiExtract] reloadData failed after cached append:', error));
      deps.notify(`✅ ${file.name}:缓存命中,已直接写入`, 'success');
    }
    if (toAssistant.length === 0) return;
    const ordered = files.filter((f) => toAssistant.includes(f));
    const plans = recognitionPlans(ordered, { useMultimodal, extractionProfile: profileOf(meta) });
    deps.sendIntent(extractIntent(table, meta, ordered, plans, operationModes, useMultimodal));
    deps.notify(commented ? `🤖 正在打开 AI 对话并处理 ${ordered.length} 个文件` : '🤖 正在打开 AI 对话，请填写字段备注作为抽取规则', 'info');
  } catch (error) {
    deps.alert(`拖入处理失败:${errorText(error)}`);
  }
}

export const reextractQuestion = (name: string) =>
  `将按当前表头和字段规则重新抽取「${name}」。\n\n旧结果会保留到新结果准备完成，随后由新结果替换；不会追加重复行。是否继续?`;

// Re-extraction of one row's source file, after the user's confirmation.
export async function reextractSource(
  source: { fileResourceId: string; fileName?: string },
  table: TableLocation,
  meta: DataTableMeta | null,
  useMultimodal: boolean,
  deps: Pick<DropDeps, 'notify' | 'sendIntent' | 'grants'> & { confirm(message: string, title: string): Promise<boolean> },
): Promise<boolean> {
  if (!meta || meta.fields.length === 0) return false;
  const file: DroppedFile = { id: source.fileResourceId, name: source.fileName || source.fileResourceId, type: 'file' };
  if (!(await deps.confirm(reextractQuestion(file.name), '再次抽取确认'))) return false;
  (deps.grants ?? operationModeGrants).grant(table.resourceId, file.id, 'reextract');
  const plans = recognitionPlans([file], { useMultimodal, extractionProfile: profileOf(meta) });
  deps.sendIntent(extractIntent(table, meta, [file], plans, { [file.id]: 'reextract' }, useMultimodal));
  deps.notify(`🤖 正在打开 AI 对话并重新抽取 ${file.name}`, 'info');
  return true;
}
