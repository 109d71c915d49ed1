// Reading documents for the model: spreadsheets a range at a time, long documents by their stored
// chunks, others whole through the converter; and gathering material for a filing proposal.
import { errorText, invokeCommand, type ResourceNode } from '../../../lib/ipc';
import type { ToolResult } from '../loop/types';
import { defineTool, failResult, intArg, okResult, quoted, textArg } from './common';
import { isFailure, parsedOrFailure } from './located';
import { childPath, listChildren, resolveWorkspacePath } from './paths';
import type { AssistantTool, ToolRunContext } from './registry';
import { workspaceByName } from './transfers';

const SPREADSHEET_EXTENSIONS = ['xlsx', 'xlsm', 'xls', 'xlsb', 'ods', 'csv'];
export const SECTION_LIMIT = 50;
export const SECTION_TEXT_LIMIT = 1500;
const MERGE_LIMIT = 50000;
const SQL_HINT_ROWS = 2000;

export interface ParsedDocument {
  mime?: string;
  kind?: string;
  title?: string | null;
  plain_text?: string;
  sections?: Array<{ level?: number; title?: string | null; text?: string }>;
  metadata?: Record<string, string>;
}

function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 && dot < name.length - 1 ? name.slice(dot + 1).toLowerCase() : '';
}

function given(args: Record<string, unknown>, key: string): boolean {
  return args[key] !== undefined && args[key] !== null;
}

// Joins chunks by their character ranges: the part of each chunk that an earlier one covered is left out.
export function mergeChunks(chunks: ReadonlyArray<{ charStart: number; charEnd: number; text: string }>): string {
  const sorted = [...chunks].sort((a, b) => a.charStart - b.charStart);
  let covered = -1;
  let out = '';
  for (const c of sorted) {
    if (c.charEnd <= covered) continue;
    const skip = Math.max(0, covered - c.charStart);
    out += c.text.slice(skip);
    covered = Math.max(covered, c.charEnd);
  }
  return out;
}

function cutSections(doc: ParsedDocument, spreadsheet: boolean) {
  const all = doc.sections ?? [];
  const sections = all.slice(0, SECTION_LIMIT).map((s) => {
    const text = s.text ?? '';
    return { ...s, text: !spreadsheet && text.length > SECTION_TEXT_LIMIT ? `${text.slice(0, SECTION_TEXT_LIMIT)}…(已截断)` : text };
  });
  return { sections, sections_total: all.length, sections_truncated: all.length > SECTION_LIMIT };
}

function answer(path: string, workspace: string | undefined, doc: ParsedDocument, maxChars: number, spreadsheet: boolean, extra: Record<string, unknown> = {}) {
  const text = doc.plain_text ?? '';
  return {
    path,
    ...(workspace ? { workspace } : {}),
    kind: doc.kind,
    mime: doc.mime,
    title: doc.title,
    plain_text: text.slice(0, maxChars),
    plain_text_total_chars: text.length,
    plain_text_truncated: text.length > maxChars,
    ...cutSections(doc, spreadsheet),
    metadata: doc.metadata ?? {},
    ...extra,
  };
}

function metaNumber(doc: ParsedDocument, key: string): number | undefined {
  const v = doc.metadata?.[key];
  return v !== undefined && v !== '' && Number.isFinite(Number(v)) ? Number(v) : undefined;
}

async function parseSpreadsheet(args: Record<string, unknown>, ws: string, node: ResourceNode, path: string, space: string | undefined, maxChars: number, ext: string): Promise<ToolResult> {
  if (given(args, 'chunk_index')) {
    return failResult(`path ${quoted(path)} 是表格文件(${ext}),不支持 chunk_index 参数。表格请用 sheet / start_row / row_limit / start_col / col_limit 分页读取。`);
  }
  const sheet = textArg(args, 'sheet') || null;
  const doc = await invokeCommand('doc_parse_resource_range', {
    workspaceId: ws,
    resourceId: node.id,
    sheet,
    startRow: given(args, 'start_row') ? intArg(args, 'start_row', 0, 0, Number.MAX_SAFE_INTEGER) : null,
    rowLimit: intArg(args, 'row_limit', 200, 1, 2000),
    startCol: given(args, 'start_col') ? intArg(args, 'start_col', 0, 0, Number.MAX_SAFE_INTEGER) : null,
    colLimit: intArg(args, 'col_limit', 50, 1, 200),
  });
  const totalRows = metaNumber(doc, 'total_rows');
  const sheetNames = (doc.metadata?.sheet_names ?? '').split(',').filter((s) => s !== '');
  return okResult(
    answer(path, space, doc, maxChars, true, {
      range_mode: true,
      range_applied: doc.metadata?.range_applied ?? null,
      total_rows: totalRows ?? null,
      total_cols: metaNumber(doc, 'total_cols') ?? null,
      rows_returned: metaNumber(doc, 'rows_returned') ?? null,
      sheet_names: sheetNames,
      resource_id: node.id,
      ...(totalRows !== undefined && totalRows > SQL_HINT_ROWS
        ? { hint: `表格共 ${totalRows} 行,超过 ${SQL_HINT_ROWS} 行;如需统计或筛选,请先建数据表并用 fs_data_table_query_sql 查询,不要逐页读取。` }
        : {}),
    }),
  );
}

async function parseChunked(args: Record<string, unknown>, node: ResourceNode, path: string, space: string | undefined, maxChars: number, total: number): Promise<ToolResult> {
  const chunks = (await invokeCommand('list_chunks', { resourceId: node.id })) ?? [];
  if (given(args, 'chunk_index')) {
    const k = typeof args.chunk_index === 'number' ? Math.floor(args.chunk_index) : NaN;
    if (!Number.isInteger(k) || k < 0 || k >= total) {
      return failResult(`chunk_index ${String(args.chunk_index)} 越界(有效范围 [0, ${total - 1}])。文件共 ${total} 块,请用 0~${total - 1} 的索引。`);
    }
    const c = await invokeCommand('get_chunk', { resourceId: node.id, chunkIndex: k });
    if (!c) return failResult(`chunk_index ${k} 不存在`);
    const others = chunks.map((x) => x.chunkIndex).filter((i) => i !== k);
    return okResult({
      path,
      ...(space ? { workspace: space } : {}),
      chunk_index: k,
      chunks_total: total,
      char_start: c.charStart,
      char_end: c.charEnd,
      text: c.text ?? '',
      hint: others.length > 0 ? `其余块索引: ${others.join(', ')}` : '这是唯一的一块',
    });
  }
  const lastEnd = chunks.reduce((m, c) => Math.max(m, c.charEnd), 0);
  if (textArg(args, 'recognition_context') === 'data_table' && lastEnd <= MERGE_LIMIT) {
    const full: Array<{ charStart: number; charEnd: number; text: string }> = [];
    for (const c of chunks) {
      const d = await invokeCommand('get_chunk', { resourceId: node.id, chunkIndex: c.chunkIndex });
      full.push({ charStart: c.charStart, charEnd: c.charEnd, text: d?.text ?? '' });
    }
    const text = mergeChunks(full);
    return okResult({ path, ...(space ? { workspace: space } : {}), chunks_total: total, merge_strategy: 'deterministic_char_range', plain_text: text, plain_text_total_chars: text.length });
  }
  const first = await invokeCommand('get_chunk', { resourceId: node.id, chunkIndex: 0 });
  const text = first?.text ?? '';
  return okResult({
    path,
    ...(space ? { workspace: space } : {}),
    chunk_index: 0,
    chunks_total: total,
    plain_text: text.slice(0, maxChars),
    plain_text_truncated: text.length > maxChars,
    chunks: chunks.map((c) => ({ index: c.chunkIndex, char_start: c.charStart, char_end: c.charEnd, preview: c.textPreview ?? '' })),
    hint: `长文档已分为 ${total} 块(每块约 4000 字符,重叠 200 字符);用 chunk_index(从 0 开始)读取其他块。`,
  });
}

function needsOcr(doc: ParsedDocument): boolean {
  const m = doc.metadata ?? {};
  if (m.requires_ocr === 'true') return true;
  const pdf = (doc.mime ?? '').includes('pdf');
  return pdf && (m.is_likely_scanned_or_empty === 'true' || (doc.plain_text ?? '').length < 50);
}

// A scanned document reads as the recognised text stored for these very bytes, when there is one.
export async function withCachedRecognition(ws: string, node: Pick<ResourceNode, 'id'>, doc: ParsedDocument): Promise<ParsedDocument> {
  if (!needsOcr(doc)) return doc;
  try {
    const hash = await invokeCommand('compute_file_hash', { workspaceId: ws, resourceId: node.id });
    const cached = await invokeCommand('get_file_summary', { resourceId: node.id, summaryKind: 'ocr-raw' });
    if (typeof hash === 'string' && hash !== '' && cached?.summaryText && cached.contentHash === hash && cached.modelId) {
      return { ...doc, plain_text: cached.summaryText, metadata: { ...(doc.metadata ?? {}), ocr_source: 'ocr_cache' } };
    }
  } catch (error) {
    console.warn('[fs_parse] recognition cache lookup failed; keeping the converter text:', errorText(error));
  }
  return doc;
}

async function fsParse(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const raw = textArg(args, 'path');
  if (raw === '') return failResult('path 必填且非空');
  const spaceName = textArg(args, 'workspace_name');
  const space = await workspaceByName(spaceName, ctx.workspaceId, '');
  if (isFailure(space)) return space;
  const p = parsedOrFailure(raw);
  if (isFailure(p)) return p;
  const r = await resolveWorkspacePath(space.id, p);
  if (!r.node) return failResult(`path ${quoted(p.text)} 不存在`);
  if (r.node.type === 'folder') return failResult(`path ${quoted(p.text)} 是文件夹,fs_parse 只能解析文件;改用 fs_overview 看文件夹清单`);
  const maxChars = intArg(args, 'max_chars', 8000, 500, 50000);
  const shownSpace = space.named ? space.name : undefined;
  const ext = extensionOf(r.node.name);
  if (SPREADSHEET_EXTENSIONS.includes(ext)) return parseSpreadsheet(args, space.id, r.node, r.path, shownSpace, maxChars, ext);
  const total = Number(await invokeCommand('count_chunks', { resourceId: r.node.id })) || 0;
  if (total > 0) return parseChunked(args, r.node, r.path, shownSpace, maxChars, total);
  if (given(args, 'chunk_index')) {
    return failResult(`path ${quoted(p.text)} 没有分块:分块在识别完成后进行,且只对超过 5000 字符的文档分块。请不传 chunk_index 直接读取。`);
  }
  const doc = await withCachedRecognition(space.id, r.node, await invokeCommand('doc_parse_resource', { workspaceId: space.id, resourceId: r.node.id }));
  return okResult(answer(r.path, shownSpace, doc, maxChars, false));
}

// ---- fs_organize

const ORGANIZE_LIMIT = 50;

async function fsOrganize(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const paths = Array.isArray(args.paths) ? args.paths.filter((x): x is string => typeof x === 'string' && x.trim() !== '') : [];
  if (paths.length === 0) return failResult('paths 必填且非空数组');
  if (paths.length > ORGANIZE_LIMIT) return failResult(`paths 数量 ${paths.length} 超出单次最大值 ${ORGANIZE_LIMIT};请分批处理(如先整理前 50 个,再 organize 剩余)。`);
  const preview = intArg(args, 'max_preview_chars', 800, 100, 5000);
  const ws = ctx.workspaceId;
  const samples: Array<Record<string, unknown>> = [];
  for (const path of paths) {
    const p = parsedOrFailure(path);
    if (isFailure(p)) {
      samples.push({ path, kind: 'error', error: p.error });
      continue;
    }
    const r = await resolveWorkspacePath(ws, p);
    if (!r.node) {
      samples.push({ path, kind: 'error', error: `path ${quoted(p.text)} 不存在` });
      continue;
    }
    if (r.node.type === 'folder') {
      samples.push({ path: r.path, kind: 'skipped', reason: 'fs_organize 只整理文件,文件夹请展开后传子文件' });
      continue;
    }
    const sample: Record<string, unknown> = { path: r.path, kind: 'file', name: r.node.name, size: r.node.rawSizeBytes ?? null, description: r.node.description ?? '' };
    try {
      const summary = await invokeCommand('get_file_summary', { resourceId: r.node.id, summaryKind: null });
      sample.summary = summary?.summaryText ?? '';
    } catch {
      sample.summary = '';
    }
    try {
      const doc = await invokeCommand('doc_parse_resource', { workspaceId: ws, resourceId: r.node.id });
      sample.preview = (doc.plain_text ?? '').slice(0, preview);
      sample.metadata = doc.metadata ?? {};
    } catch (error) {
      sample.preview = '';
      sample.metadata = { parse_error: errorText(error) };
    }
    samples.push(sample);
  }
  let target: Record<string, unknown> | undefined;
  const targetRaw = textArg(args, 'target_folder');
  if (targetRaw !== '') {
    const p = parsedOrFailure(targetRaw);
    if (isFailure(p)) return p;
    const r = await resolveWorkspacePath(ws, p);
    if (!r.isRoot && r.node?.type !== 'folder') target = { path: p.text, exists: false };
    else {
      const folders = (await listChildren(ws, r.node?.id ?? null)).filter((c) => c.type === 'folder');
      target = {
        path: r.path,
        exists: true,
        subfolders: folders.map((f) => ({ name: f.name, path: childPath(r.isRoot ? '' : r.path, f.name), childCount: f.childCount ?? null, description: f.description ?? '' })),
      };
    }
  }
  let corrections: unknown[] = [];
  try {
    corrections = (await invokeCommand('list_placement_corrections', { workspaceId: ws, limit: 10 })) ?? [];
  } catch (error) {
    console.warn('[fs_organize] placement history unavailable:', errorText(error));
  }
  const count = (kind: string) => samples.filter((s) => s.kind === kind).length;
  return okResult({
    total: paths.length,
    fileCount: count('file'),
    skippedCount: count('skipped'),
    errorCount: count('error'),
    samples,
    ...(target ? { targetFolder: target } : {}),
    recentCorrections: corrections,
    hint: '请基于以上素材给用户提出归类方案(每个文件 → 建议目标文件夹),等用户确认后再调 fs_move 落实。需要新文件夹时先用 fs_write 以末尾 / 创建。',
  });
}

const S = { type: 'string' } as const;
const I = { type: 'integer' } as const;

export const PARSE_TOOLS: readonly AssistantTool[] = [
  {
    definition: defineTool(
      'fs_parse',
      '解析文档内容(Word、PDF、表格、演示文稿等)。表格分页读取:首次调用返回第一个工作表的前 200 行 × 50 列,并给出 total_rows、total_cols、sheet_names、range_applied、rows_returned、resource_id,再用 sheet / start_row / row_limit(最多 2000)/ start_col / col_limit 翻页;超过 2000 行请改用 fs_data_table_query_sql。长文档按块读取:每块 4000 字符、重叠 200 字符,用 chunk_index(从 0 开始)读取指定块。',
      {
        path: S,
        workspace_name: S,
        max_chars: { ...I, description: '默认 8000,500-50000' },
        recognition_context: { ...S, enum: ['data_table'] },
        allow_vision_escalation: { type: 'boolean' },
        requires_visual_evidence: { type: 'boolean' },
        chunk_index: I,
        sheet: S,
        start_row: I,
        row_limit: { ...I, description: '默认 200,最多 2000' },
        start_col: I,
        col_limit: { ...I, description: '默认 50,最多 200' },
      },
      ['path'],
    ),
    run: fsParse,
  },
  {
    definition: defineTool(
      'fs_organize',
      '为归类整理收集素材(文件名、大小、说明、摘要、内容预览、目标文件夹的子文件夹、最近的归档纠正),本身不移动任何文件:请据此向用户提出归类方案,等用户确认后再调用 fs_move。',
      { paths: { type: 'array', items: S, minItems: 1, description: '最多 50 个文件' }, target_folder: S, max_preview_chars: { ...I, description: '默认 800,100-5000' } },
      ['paths'],
    ),
    run: fsOrganize,
  },
];
