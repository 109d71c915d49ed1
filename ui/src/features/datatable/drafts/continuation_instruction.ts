// What the assistant is told after the user confirmed a strategy: extract the request's file (or
// every file of its batch, in order) again under the confirmed rules, knowing what the table OCR
// cache of each file can still give.
import { errorText } from '../../../lib/ipc';
import { callCore, callTableMeta } from '../core_calls';
import { operationModeGrants, type OperationModeGrants } from '../extraction/grants';
import { recognitionPlans, type RecognitionPlan } from '../extraction/plans';
import { qualityReport } from '../extraction/route';
import { batchContinuationInstruction, tableExtractionRequest, type RequestFile } from '../prompts';
import { loadConfirmedMappings, type ConfirmedMappings } from '../rules/mappings';
import type { DataTableMeta } from '../rules/meta';
import type { ConfirmationContinuation } from './continuations';

export type OcrCacheStatus =
  | { status: 'hit'; contentHash: string }
  | { status: 'quality_insufficient'; contentHash: string }
  | { status: 'missing' }
  | { status: 'hash_mismatch' }
  | { status: 'hash_unavailable'; error: string }
  | { status: 'read_failed'; error: string };

const OCR_CACHE_KIND = 'ocr-data-table-markdown';

// The table OCR cache of one file, judged against the file as it is now.
export async function ocrCacheStatus(workspaceId: string, fileId: string): Promise<OcrCacheStatus> {
  const [hash, summary] = await Promise.allSettled([
    callCore('compute_file_hash', { workspaceId, resourceId: fileId }),
    callCore('get_file_summary', { resourceId: fileId, summaryKind: OCR_CACHE_KIND }),
  ]);
  if (hash.status === 'rejected') return { status: 'hash_unavailable', error: errorText(hash.reason) };
  if (summary.status === 'rejected') return { status: 'read_failed', error: errorText(summary.reason) };
  if (!hash.value) return { status: 'hash_unavailable', error: '文件哈希为空' };
  const s = summary.value;
  if (!s || !s.summaryText) return { status: 'missing' };
  if (s.contentHash !== hash.value) return { status: 'hash_mismatch' };
  const report = qualityReport({ mode: 'layout_ocr', text: s.summaryText, expectsTable: true });
  return report.acceptable ? { status: 'hit', contentHash: hash.value } : { status: 'quality_insufficient', contentHash: hash.value };
}

export function cacheStatusLine(name: string, s: OcrCacheStatus): string {
  switch (s.status) {
    case 'hit':
      return `- ${name}：已命中并验证表格 OCR 缓存。`;
    case 'quality_insufficient':
      return `- ${name}：表格 OCR 缓存存在，但质量不足，将按质量升级重新识别。`;
    case 'missing':
      return `- ${name}：未找到表格 OCR 缓存。`;
    case 'hash_mismatch':
      return `- ${name}：文件内容已变化，旧 OCR 缓存已失效。`;
    case 'hash_unavailable':
      return `- ${name}：无法校验文件哈希，不能复用 OCR 缓存（${s.error}）。`;
    case 'read_failed':
      return `- ${name}：读取表格 OCR 缓存失败（${s.error}）。`;
  }
}

// A verified cache points the file's OCR plan at it; an insufficient one says why OCR runs again.
export function withCacheStatus(plan: RecognitionPlan, s: OcrCacheStatus): RecognitionPlan {
  if (plan.tool !== 'ocr_image') return plan;
  if (s.status === 'hit') return { ...plan, cachedRecognition: { status: 'hit', contentHash: s.contentHash } };
  if (s.status === 'quality_insufficient') return { ...plan, cacheUpgradeReason: 'quality_insufficient' };
  return plan;
}

export interface InstructionDeps {
  loadMeta?: (dataTableResourceId: string) => Promise<DataTableMeta | null>;
  loadMappings?: (dataTableResourceId: string) => Promise<ConfirmedMappings>;
  cacheStatus?: (workspaceId: string, fileId: string) => Promise<OcrCacheStatus>;
  grants?: OperationModeGrants;
}

export interface ContinuationSource {
  continuation: Pick<ConfirmationContinuation, 'requestId' | 'workspaceId' | 'dataTableResourceId' | 'dataTablePath' | 'sourceFileResourceId' | 'sourceFileName' | 'sourceFilePath'>;
  batchFiles: ReadonlyArray<{ resourceId: string; name: string; path?: string }>;
  tableName: string;
}

const tableNameOf = (path: string, fallback: string) => path.split('/').pop() || fallback;

// The instruction text; throws with the text the user is shown when it cannot be built.
export async function continuationInstruction(source: ContinuationSource, deps: InstructionDeps = {}): Promise<string> {
  const c = source.continuation;
  const meta = await (deps.loadMeta ?? callTableMeta)(c.dataTableResourceId);
  if (!meta || !Array.isArray(meta.fields) || meta.fields.length === 0) throw new Error('目标数据表缺少字段元数据，无法继续按确认策略处理。');
  const mappings = await (deps.loadMappings ?? loadConfirmedMappings)(c.dataTableResourceId);
  if (mappings.degraded) throw new Error(`字段策略加载失败，暂时无法继续：${mappings.errorMessage || '未知错误'}`);
  const status = deps.cacheStatus ?? ocrCacheStatus;
  const grants = deps.grants ?? operationModeGrants;
  const batch = source.batchFiles.filter((f) => f.resourceId);
  const files: RequestFile[] =
    batch.length > 1
      ? batch.map((f) => ({ id: f.resourceId, name: f.name || f.resourceId, ...(f.path ? { relPath: f.path } : {}) }))
      : [{ id: c.sourceFileResourceId, name: c.sourceFileName || c.sourceFileResourceId, ...(c.sourceFilePath ? { relPath: c.sourceFilePath } : {}) }];
  const statuses = await Promise.all(files.map((f) => status(c.workspaceId, f.id)));
  const plans = recognitionPlans(files, { extractionProfile: meta.extraction_profile ?? null }).map((p, k) => withCacheStatus(p, statuses[k]!));
  const modes = Object.fromEntries(files.map((f) => [f.id, 'reextract' as const]));
  for (const f of files) grants.grant(c.dataTableResourceId, f.id, 'reextract');
  const lines = files.map((f, k) => cacheStatusLine(f.name, statuses[k]!)).join('\n');
  const base = {
    tableName: source.tableName || tableNameOf(c.dataTablePath, c.dataTableResourceId),
    tableId: c.dataTableResourceId,
    files,
    fields: meta.fields,
    mappings: mappings.mappings,
    plans,
    strategyMode: false,
    operationModes: modes,
  };
  if (batch.length > 1) return batchContinuationInstruction(c.requestId, lines, tableExtractionRequest({ ...base, batchRequestId: c.requestId }));
  const file = files[0]!;
  return [
    '用户已确认并保存最新的数据表字段策略。请在当前会话中继续这一个文件的任务。',
    '不要把确认前的暂停状态误认为已经完成；请根据当前上下文自行判断并调用读取、OCR、整理和写表等所需工具。',
    '如工具再次要求策略确认，请正常暂停并等待用户；不要把文字说明当作已经写表成功。',
    `确认请求：${c.requestId}`,
    `目标数据表：${c.dataTablePath}（resource_id: ${c.dataTableResourceId}）`,
    `源文件：${file.name}（resource_id: ${file.id}）`,
    c.sourceFilePath ? `Source file path: ${c.sourceFilePath}` : 'Source file path: (resource_id above is authoritative)',
    '策略确认不是抽取完成。请根据以下 OCR 缓存状态执行，不得把缓存失效或读取失败误报为已复用。',
    lines,
    '',
    tableExtractionRequest(base),
  ].join('\n');
}
