// The message the assistant panel sends for files handed over to be extracted into a data table:
// the table's confirmed mappings decide whether the strategy wording is still needed, several files
// get a checklist the model keeps up to date, and the plans the sender computed are kept where they
// still fit the files.
import { callTableMeta } from '../core_calls';
import { folderExtractionRequest, tableExtractionRequest, withPrefetchedContext, type BoundTable } from '../prompts';
import { loadConfirmedMappings, type ConfirmedMappings } from '../rules/mappings';
import type { DataTableMeta, MetaField } from '../rules/meta';
import type { OperationMode } from './grants';
import { mergePlans, recognitionPlans, type RecognitionPlan } from './plans';
import { prefetchRecognition, type PrefetchFile, type PrefetchPackage, type PrefetchResult } from './prefetch';

export interface ExtractPayload {
  workspaceId: string;
  dataTableResourceId: string;
  dataTableName: string;
  files: Array<{ id: string; name: string; workspaceId?: string }>;
  metaFields: Array<{ name: string; type: string; comment: string; semantic_path: string }>;
  useMultimodal: boolean;
  recognitionPlans: RecognitionPlan[];
  operationModes: Record<string, OperationMode>;
  strategyMode: boolean;
}

export interface ChecklistSpec {
  title: string;
  items: Array<{ id: string; title: string }>;
}

// A checklist as it was created: its id and items as stored.
export interface CreatedChecklist {
  task_id: string;
  title: string;
  items: Array<{ item_id: string; title: string }>;
}

export interface ExtractMessageDeps {
  loadMappings?: (dataTableResourceId: string) => Promise<ConfirmedMappings>;
  loadProfile?: (dataTableResourceId: string) => Promise<Record<string, unknown> | null>;
  loadMeta?: (dataTableResourceId: string) => Promise<DataTableMeta | null>;
  prefetch?: (files: readonly PrefetchFile[]) => Promise<PrefetchResult>;
  // Creates the conversation's checklist; undefined when it could not be made.
  createChecklist(spec: ChecklistSpec): CreatedChecklist | undefined;
}

// The packages read ahead go with the message into its chat presentation.
export type ExtractMessage = { ok: true; text: string; packages: PrefetchPackage[] } | { ok: false; warning: string };

export const MAPPINGS_FAILED = '⚠️ 字段映射加载失败，本次已停止自动抽取以避免重复询问或误写。请稍后重试。';
const CHECKLIST_RULE = '先调用 agent_task_get 核对真实任务标识；每份文件写入成功后如实更新对应事项，未完成事项允许留待后续继续。';

async function tableProfile(dataTableResourceId: string): Promise<Record<string, unknown> | null> {
  try {
    const meta = await callTableMeta(dataTableResourceId);
    return meta?.extraction_profile ?? null;
  } catch (error) {
    console.warn('[dataTableExtract] reading the table profile failed:', error);
    return null;
  }
}

// The checklist as the model is shown it, with the ids it must use.
export function checklistSnapshot(c: CreatedChecklist): string {
  return [`任务清单「${c.title}」（task_id: ${c.task_id}）:`, ...c.items.map((i) => `- ${i.title}（item_id: ${i.item_id}）`)].join('\n');
}

async function readMeta(dataTableResourceId: string): Promise<DataTableMeta | null> {
  try {
    return await callTableMeta(dataTableResourceId);
  } catch (error) {
    console.warn('[folderExtract] reading the table meta failed:', error);
    return null;
  }
}

export function extractChecklist(payload: Pick<ExtractPayload, 'files' | 'dataTableName'>): ChecklistSpec | undefined {
  if (payload.files.length < 2) return undefined;
  return {
    title: `抽取 ${payload.files.length} 份文件到「${payload.dataTableName}」`,
    items: payload.files.map((f) => ({ id: `extract-${f.id}`, title: `抽取 ${f.name}` })),
  };
}

function mappingsWarning(loaded: ConfirmedMappings): string {
  return MAPPINGS_FAILED + (loaded.errorMessage ? `（${loaded.errorMessage}）` : '');
}

// The files read ahead, a file marked "rerecognize" afresh.
function prefetchFiles(workspaceId: string, files: ExtractPayload['files'], modes: Record<string, OperationMode> = {}): PrefetchFile[] {
  return files.map((f) => ({ workspaceId: f.workspaceId ?? workspaceId, resourceId: f.id, fileName: f.name, refresh: modes[f.id] === 'rerecognize' }));
}

function withChecklist(text: string, spec: ChecklistSpec | undefined, deps: ExtractMessageDeps): string {
  const checklist = spec ? deps.createChecklist(spec) : undefined;
  return checklist ? `${text}\n\n${checklistSnapshot(checklist)}\n${CHECKLIST_RULE}` : text;
}

// Builds the message; a failed mapping load stops the extraction with the warning instead.
export async function extractIntentMessage(payload: ExtractPayload, deps: ExtractMessageDeps): Promise<ExtractMessage> {
  const prefetched = (deps.prefetch ?? prefetchRecognition)(prefetchFiles(payload.workspaceId, payload.files, payload.operationModes));
  const loaded = await (deps.loadMappings ?? loadConfirmedMappings)(payload.dataTableResourceId);
  if (loaded.degraded) return { ok: false, warning: mappingsWarning(loaded) };
  const profile = await (deps.loadProfile ?? tableProfile)(payload.dataTableResourceId);
  const plans = mergePlans(recognitionPlans(payload.files, { useMultimodal: payload.useMultimodal, extractionProfile: profile }), payload.recognitionPlans);
  const fields: MetaField[] = payload.metaFields.map((f) => ({ name: f.name, type: f.type || 'text', comment: f.comment, ...(f.semantic_path ? { semantic_path: f.semantic_path } : {}) }));
  const request = tableExtractionRequest({
    tableName: payload.dataTableName,
    tableId: payload.dataTableResourceId,
    files: payload.files.map((f) => ({ id: f.id, name: f.name, workspaceId: f.workspaceId ?? payload.workspaceId })),
    fields,
    mappings: loaded.mappings,
    plans,
    strategyMode: payload.strategyMode && loaded.mappings.length === 0,
    operationModes: payload.operationModes ?? {},
  });
  const { context, packages } = await prefetched;
  return { ok: true, text: withChecklist(withPrefetchedContext(request, context || undefined), extractChecklist(payload), deps), packages };
}

// Files that landed in folders bound to data tables, as the suggestion card hands them over.
export interface FolderExtractPayload {
  workspaceId: string;
  folderId?: string;
  files: Array<{ id: string; name: string; workspaceId?: string; relPath?: string }>;
  bindings: Array<{ dataTableResourceId: string; dataTableName?: string }>;
  recognitionPlans?: RecognitionPlan[];
  useMultimodal?: boolean;
}

// The folder extraction request: the confirmed mappings and fields of every bound table; a
// failed mapping load of any of them stops it with the warning.
export async function folderExtractMessage(payload: FolderExtractPayload, deps: ExtractMessageDeps): Promise<ExtractMessage> {
  const prefetched = (deps.prefetch ?? prefetchRecognition)(prefetchFiles(payload.workspaceId, payload.files));
  const tables: BoundTable[] = [];
  let profile: Record<string, unknown> | null = null;
  for (const b of payload.bindings) {
    const loaded = await (deps.loadMappings ?? loadConfirmedMappings)(b.dataTableResourceId);
    if (loaded.degraded) return { ok: false, warning: mappingsWarning(loaded) };
    const meta = await (deps.loadMeta ?? readMeta)(b.dataTableResourceId).catch(() => null);
    profile ??= meta?.extraction_profile ?? null;
    tables.push({ dataTableResourceId: b.dataTableResourceId, dataTableName: b.dataTableName, fields: meta?.fields ?? [], mappings: loaded.mappings });
  }
  const plans = mergePlans(recognitionPlans(payload.files, { useMultimodal: payload.useMultimodal, extractionProfile: profile }), payload.recognitionPlans ?? []);
  const request = folderExtractionRequest(
    payload.files.map((f) => ({ id: f.id, name: f.name, ...(f.relPath ? { relPath: f.relPath } : {}), workspaceId: f.workspaceId ?? payload.workspaceId })),
    tables,
    plans,
  );
  const names = payload.bindings.map((b) => b.dataTableName || b.dataTableResourceId).join('、');
  const { context, packages } = await prefetched;
  return { ok: true, text: withChecklist(withPrefetchedContext(request, context || undefined), extractChecklist({ files: payload.files, dataTableName: names }), deps), packages };
}
