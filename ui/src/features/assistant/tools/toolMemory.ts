// Tool statistics: each tool call of a run is recorded in the core, and what worked before comes
// back as a section of the system prompt and as tools always offered. Recording and queries never
// fail a run: their failures are logged and give nothing.
import { errorText, invokeCommand, isDesktopRuntime } from '../../../lib/ipc';
import { randomBase36 } from '../../../lib/random';
import type { HandledCall } from '../loop/types';

export type ResourceKind = 'browser_tab' | 'canvas' | 'folder' | 'file' | 'office_doc' | 'image' | 'audio' | 'video';

const FOLDER_TOOLS = new Set(['fs_list', 'fs_search', 'fs_organize', 'fs_stats', 'fs_overview', 'fs_filter', 'fs_find_similar']);
const FILE_TOOLS = new Set(['fs_read', 'fs_write', 'fs_patch', 'fs_open', 'fs_copy', 'fs_move', 'fs_delete', 'fs_rename', 'fs_annotate', 'fs_metadata', 'fs_download', 'fs_to_pdf', 'fs_qr_scan']);
const OFFICE_PREFIXES = ['fs_create_office', 'fs_edit_office', 'fs_format_office', 'fs_office_view', 'fs_docx_', 'fs_xlsx_', 'fs_pptx_'];

export function resourceKindOfTool(name: string): ResourceKind | null {
  if (name.startsWith('browser_')) return 'browser_tab';
  if (name.startsWith('editor_') || name.startsWith('canvas_')) return 'canvas';
  if (FOLDER_TOOLS.has(name)) return 'folder';
  if (FILE_TOOLS.has(name)) return 'file';
  if (OFFICE_PREFIXES.some((p) => name.startsWith(p)) || name === 'fs_create_pptx' || name === 'fs_office_convert_legacy') return 'office_doc';
  if (['image_generate', 'vision_describe', 'ocr_image'].includes(name)) return 'image';
  if (['tts_speak', 'asr_transcribe'].includes(name)) return 'audio';
  if (['video_generate', 'video_understand'].includes(name)) return 'video';
  return null;
}

const PATH_KEYS = ['path', 'save_path', 'file_path', 'dest_path', 'to_path', 'output_path'];

function extensionOfPath(text: string): string | null {
  const bare = text.split('?')[0].split('#')[0];
  const dot = bare.lastIndexOf('.');
  if (dot === -1) return null;
  const ext = bare.slice(dot + 1);
  return /^[A-Za-z0-9]{1,6}$/.test(ext) ? ext.toLowerCase() : null;
}

export function fileFormatOfCall(name: string, args: Record<string, unknown>): string | null {
  for (const key of PATH_KEYS) {
    const v = args[key];
    if (typeof v !== 'string' || v.trim() === '') continue;
    const ext = extensionOfPath(v.trim());
    if (ext) return ext;
  }
  for (const key of ['file_type', 'format', 'doc_type']) {
    const v = args[key];
    if (typeof v === 'string' && v.trim() !== '') return v.trim().toLowerCase();
  }
  if (name.startsWith('fs_docx_')) return 'docx';
  if (name.startsWith('fs_xlsx_')) return 'xlsx';
  if (name.startsWith('fs_pptx_') || name === 'fs_create_pptx') return 'pptx';
  return null;
}

export type ErrorKind = 'permission' | 'not_found' | 'invalid_args' | 'timeout' | 'unknown';

export function errorKindOf(error: string): ErrorKind {
  const t = error.toLowerCase();
  if (['not found', '不存在', 'no such'].some((w) => t.includes(w))) return 'not_found';
  if (['permission', '权限', 'denied'].some((w) => t.includes(w))) return 'permission';
  if (['invalid', '参数', 'argument'].some((w) => t.includes(w))) return 'invalid_args';
  if (['timeout', '超时'].some((w) => t.includes(w))) return 'timeout';
  return 'unknown';
}

// ---- detection from the user's text

const KIND_WORDS: ReadonlyArray<[ResourceKind, RegExp]> = [
  ['browser_tab', /https?:\/\/|网页|网站|链接|浏览器|url|浏览|打开.*页/],
  ['image', /图片|照片|截图|image|png|jpg|jpeg|gif|bmp|webp/],
  ['audio', /音频|录音|音乐|语音|audio|mp3|wav|flac|aac|ogg/],
  ['video', /视频|video|mp4|avi|mov|mkv|flv/],
  ['canvas', /画布|白板|canvas/],
  ['folder', /文件夹|目录|folder|directory/],
  ['office_doc', /word|excel|ppt|幻灯片|演示|电子表格|office.*文档/],
];
const FILE_ENDING = /\.(pdf|docx?|xlsx?|pptx?|md|txt|json|csv|html?|xml|ya?ml)\b/;
const FORMAT_NAMES: Record<string, string> = { doc: 'docx', xls: 'xlsx', ppt: 'pptx', htm: 'html', yml: 'yaml' };

export function detectResourceKind(text: string): ResourceKind | null {
  const t = text.toLowerCase();
  for (const [kind, words] of KIND_WORDS) if (words.test(t)) return kind;
  return FILE_ENDING.test(t) ? 'file' : null;
}

export function detectFileFormat(text: string): string | null {
  const t = text.toLowerCase();
  const ending = FILE_ENDING.exec(t);
  if (ending) return FORMAT_NAMES[ending[1]] ?? ending[1];
  if (/\bword\b/.test(t)) return 'docx';
  if (/\bexcel\b/.test(t) || t.includes('电子表格')) return 'xlsx';
  if (/\bppt\b/.test(t) || t.includes('幻灯片') || t.includes('演示文稿')) return 'pptx';
  if (/\bpdf\b/.test(t)) return 'pdf';
  return null;
}

// ---- recording

export interface ToolCallEvent {
  workspaceId: string;
  conversationId: string;
  sequenceId: string;
  stepIndex: number;
  scene: string | null;
  resourceKind: string | null;
  fileFormat: string | null;
  toolName: string;
  success: boolean;
  durationMs: number | null;
  errorKind: string | null;
}

export function newSequenceId(): string {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  return c?.randomUUID ? c.randomUUID() : `seq-${Date.now()}-${randomBase36(8)}`;
}

export interface CallOutcome {
  ok: boolean;
  error?: string;
  // The user refused the call: recorded as a permission failure without a duration.
  denied?: boolean;
  durationMs?: number;
}

export function toolCallEvent(
  run: { workspaceId: string; conversationId?: string; sequenceId: string; scene?: string | null },
  stepIndex: number,
  toolName: string,
  argsText: string,
  outcome: CallOutcome,
): ToolCallEvent {
  let args: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(argsText || '{}');
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) args = parsed as Record<string, unknown>;
  } catch {
    // Unparseable arguments count as none.
  }
  const success = outcome.ok && !outcome.denied;
  return {
    workspaceId: run.workspaceId,
    conversationId: run.conversationId || 'unknown',
    sequenceId: run.sequenceId,
    stepIndex,
    scene: run.scene ?? null,
    resourceKind: resourceKindOfTool(toolName),
    fileFormat: fileFormatOfCall(toolName, args),
    toolName,
    success,
    durationMs: outcome.denied ? null : Math.round(outcome.durationMs ?? 0),
    errorKind: success ? null : outcome.denied ? 'permission' : errorKindOf(outcome.error ?? ''),
  };
}

export function logToolCall(event: ToolCallEvent): void {
  if (!isDesktopRuntime()) return;
  invokeCommand('tool_usage_log', { event }).catch((error: unknown) => console.warn('[toolMemory] logToolCall failed (non-fatal):', errorText(error)));
}

// ---- queries

export interface Dimensions {
  scene?: string | null;
  resourceKind?: string | null;
  fileFormat?: string | null;
}

export interface ToolRecommendation {
  toolName: string;
  successRate: number;
  successCount: number;
  totalCount: number;
  avgDurationMs?: number | null;
}

export interface ToolSequence {
  steps: Array<{ toolName: string }>;
}

export async function getToolRecommendations(d: Dimensions & { minSamples?: number; limit?: number }): Promise<ToolRecommendation[]> {
  if (!isDesktopRuntime()) return [];
  try {
    const list = await invokeCommand('tool_usage_recommend', {
      scene: d.scene ?? null,
      resourceKind: d.resourceKind ?? null,
      fileFormat: d.fileFormat ?? null,
      minSamples: d.minSamples ?? 3,
      limit: d.limit ?? 10,
    });
    return Array.isArray(list) ? (list as ToolRecommendation[]) : [];
  } catch (error) {
    console.warn('[toolMemory] getToolRecommendations failed (non-fatal):', errorText(error));
    return [];
  }
}

export async function getSuccessfulSequences(d: Dimensions & { limit?: number }): Promise<ToolSequence[]> {
  if (!isDesktopRuntime()) return [];
  try {
    const list = await invokeCommand('tool_usage_sequences', { scene: d.scene ?? null, resourceKind: d.resourceKind ?? null, fileFormat: d.fileFormat ?? null, limit: d.limit ?? 5 });
    return Array.isArray(list) ? (list as ToolSequence[]) : [];
  } catch (error) {
    console.warn('[toolMemory] getSuccessfulSequences failed (non-fatal):', errorText(error));
    return [];
  }
}

export const MAX_RECOMMENDED_TOOLS = 15;

function recommendationText(r: ToolRecommendation): string {
  const ms = typeof r.avgDurationMs === 'number' && Number.isFinite(r.avgDurationMs) ? `${Math.round(r.avgDurationMs)}ms` : '-';
  return `${r.toolName}(${Math.round(r.successRate * 100)}%, ${r.successCount}/${r.totalCount}, ${ms})`;
}

export function toolMemorySection(d: Dimensions, recs: readonly ToolRecommendation[], seqs: readonly ToolSequence[]): { promptSection: string; recommendedToolNames: string[] } {
  if (recs.length === 0 && seqs.length === 0) return { promptSection: '', recommendedToolNames: [] };
  const names: string[] = [];
  for (const n of [...recs.map((r) => r.toolName), ...seqs.flatMap((s) => s.steps.map((x) => x.toolName))]) {
    if (names.length < MAX_RECOMMENDED_TOOLS && !names.includes(n)) names.push(n);
  }
  const lines = ['## 工具记忆(历史经验)'];
  const known = [d.scene && `场景=${d.scene}`, d.resourceKind && `资源=${d.resourceKind}`, d.fileFormat && `格式=${d.fileFormat}`].filter(Boolean);
  if (known.length > 0) lines.push(`> ${known.join('/')}`);
  if (recs.length > 0) lines.push(`推荐: ${recs.map(recommendationText).join(' ')}`);
  if (seqs.length > 0) lines.push(`成功序列: ${seqs.map((s) => s.steps.map((x) => x.toolName).join('→')).join(' | ')}`);
  return { promptSection: lines.join('\n'), recommendedToolNames: names };
}

// The section for a run: the scene given, kind and format read from the last user message.
export async function buildToolMemorySection(scene: string | null, userText: string): Promise<{ promptSection: string; recommendedToolNames: string[] }> {
  const d = { scene, resourceKind: detectResourceKind(userText), fileFormat: detectFileFormat(userText) };
  const [recs, seqs] = await Promise.all([getToolRecommendations({ ...d, minSamples: 2, limit: 5 }), getSuccessfulSequences({ ...d, limit: 3 })]);
  return toolMemorySection(d, recs, seqs);
}

// ---- diagnostics of tool executions

// 32-bit FNV-1a over UTF-16 code units, as "h" and 8 hexadecimal digits: a reference that names
// nothing by itself.
export function referenceHash(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return `h${h.toString(16).padStart(8, '0')}`;
}

export type DiagnosticsOutcome = 'failed' | 'partial_success' | 'diagnostic';

export interface DiagnosticsRecord {
  createdAt: string;
  toolName: string;
  outcome: DiagnosticsOutcome;
  durationMs: number;
  workspaceRef: string;
  resource: { resolvedBy: 'resource_id' | 'path' | 'none'; path?: { fingerprint: string; depth: number; extension: string | null }; resourceIdRef?: string };
  blob: { mentionedInResult: boolean; errorCode: string | null };
  arguments?: unknown;
  error?: string;
}

const PATH_ARGS = ['path', 'target_path', 'targetPath', 'source_path', 'sourcePath', 'file_path', 'filePath'];
const ID_ARGS = ['resource_id', 'resourceId'];

function firstText(args: Record<string, unknown>, keys: readonly string[]): string | undefined {
  for (const k of keys) {
    const v = args[k];
    if (typeof v === 'string' && v.trim() !== '') return v.trim();
  }
  return undefined;
}

function blobCode(error: string): string | null {
  const t = error.toLowerCase();
  if (/blob.*not found|blob.*missing/.test(t)) return 'BLOB_MISSING';
  if (/blob.*name.*mismatch|name.*mismatch.*blob/.test(t)) return 'BLOB_NAME_MISMATCH';
  if (/blob.*write|write.*blob/.test(t)) return 'BLOB_WRITE_FAILED';
  return null;
}

// Error text without the computer's paths and the resource ids, cut to 500 characters.
export function scrubbedError(error: string): string {
  return error
    .replace(/(?:[A-Za-z]:[\\/]|(?<![\w.])\/)[^\s"']*/g, '<path>')
    .replace(/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/gi, '<resource-id>')
    .slice(0, 500);
}

// The record of one call, or undefined when none is due (a plain success without diagnostics on).
export function diagnosticsRecord(
  call: { toolName: string; workspaceId: string; args: Record<string, unknown>; argumentSummary?: unknown; durationMs: number },
  result: { ok: boolean; error?: string; data?: unknown },
  diagnosticsEnabled: boolean,
  now: Date = new Date(),
): DiagnosticsRecord | undefined {
  const data = (typeof result.data === 'object' && result.data !== null ? result.data : {}) as Record<string, unknown>;
  const partial = data.partial_success === true || data.partialSuccess === true;
  const outcome: DiagnosticsOutcome | undefined = !result.ok ? 'failed' : partial ? 'partial_success' : diagnosticsEnabled ? 'diagnostic' : undefined;
  if (!outcome) return undefined;
  const path = firstText(call.args, PATH_ARGS);
  const id = firstText(call.args, ID_ARGS);
  const error = result.error ?? '';
  const ext = path ? /\.([A-Za-z0-9]{1,12})$/.exec(path)?.[1]?.toLowerCase() ?? null : null;
  return {
    createdAt: now.toISOString(),
    toolName: call.toolName,
    outcome,
    durationMs: Math.round(call.durationMs),
    workspaceRef: referenceHash(call.workspaceId),
    resource: {
      resolvedBy: id ? 'resource_id' : path ? 'path' : 'none',
      ...(path ? { path: { fingerprint: referenceHash(path), depth: path.split(/[\\/]/).filter((s) => s !== '').length, extension: ext } } : {}),
      ...(id ? { resourceIdRef: referenceHash(id) } : {}),
    },
    blob: { mentionedInResult: /\bblob\b/i.test(error), errorCode: blobCode(error) },
    ...(outcome === 'failed' ? { arguments: call.argumentSummary ?? null, error: scrubbedError(error) } : {}),
  };
}

export function logDiagnostics(record: DiagnosticsRecord): void {
  if (record.outcome === 'diagnostic') console.info('[tool-execution]', record);
  else console.warn('[tool-execution]', record);
}

// What a failed call was given, naming nothing: each argument's kind and size, never its value.
export function argumentSummary(args: Record<string, unknown>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(args)) {
    if (typeof v === 'string') out[k] = `string(${v.length})`;
    else if (Array.isArray(v)) out[k] = `array(${v.length})`;
    else out[k] = v === null ? 'null' : typeof v;
  }
  return out;
}

function parsedArguments(text: string): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(text || '{}');
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) return parsed as Record<string, unknown>;
  } catch {
    // Unparseable arguments count as none.
  }
  return {};
}

export interface RecordedRun {
  workspaceId: string;
  conversationId?: string;
  scene?: string | null;
  diagnosticsEnabled?: boolean;
}

// The loop's recorder for one run: numbers the calls (delegations are neither counted nor
// recorded), writes the diagnostics record when due and sends the event without waiting.
export function toolCallRecorder(
  run: RecordedRun,
  sinks: { log?: (event: ToolCallEvent) => void; diagnostics?: (record: DiagnosticsRecord) => void } = {},
): (call: HandledCall) => void {
  const sequenceId = newSequenceId();
  const log = sinks.log ?? logToolCall;
  const diagnostics = sinks.diagnostics ?? logDiagnostics;
  let step = 0;
  return (call) => {
    if (call.name === 'delegate_task') return;
    const args = parsedArguments(call.argumentsText);
    if (!call.denied) {
      const record = diagnosticsRecord(
        { toolName: call.name, workspaceId: run.workspaceId, args, argumentSummary: argumentSummary(args), durationMs: call.durationMs ?? 0 },
        call.result,
        run.diagnosticsEnabled ?? false,
      );
      if (record) diagnostics(record);
    }
    const outcome: CallOutcome = { ok: call.result.ok, error: call.result.error, denied: call.denied, durationMs: call.durationMs ?? undefined };
    log(toolCallEvent({ ...run, sequenceId }, step++, call.name, call.argumentsText, outcome));
  };
}
