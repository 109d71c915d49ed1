// PDF tools: splitting by page ranges, merging, pages drawn as images, and the text layer as text
// or Markdown. The bytes of a stored file are read through the core by its stored path; results
// are imported as new files.
import type { PDFDocument } from 'pdf-lib';
import { pdfLib } from './pdfLib';
import { convertFileSrc, errorText, invokeCommand, readFileBytes, type ResourceNode } from '../../../lib/ipc';
import type { ToolResult } from '../loop/types';
import { announceWorkspaceChanged, defineTool, failResult, okResult, quoted, textArg } from './common';
import { isFailure, locateFile, parsedOrFailure, type Found } from './located';
import { bytesToBase64 } from './multimodal';
import { officePdfBytes } from './office';
import { pdfOfPages } from './pdfPages';
import { openRenderablePdf, type PageImageFormat } from './pdfRender';
import { layoutTextPdf, plainTextOf, TEXT_EXTENSIONS_LABEL, TEXT_SOURCE_LIMIT_BYTES, textKindOf } from './textPdf';
import { childPath, ensureFolderPath, joinPath, resolveWorkspacePath } from './paths';
import type { AssistantTool, ToolRunContext } from './registry';

const MIB = 1048576;
export const SPLIT_LIMIT_BYTES = 50 * MIB;
export const MERGE_INPUT_LIMIT_BYTES = 200 * MIB;
const MAX_RANGES = 20;
const IMAGE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'bmp', 'gif', 'webp', 'tiff'];

function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 && dot < name.length - 1 ? name.slice(dot + 1).toLowerCase() : '';
}

function baseOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// A stored file's bytes, fetched from the host's file address as they are; where the page cannot
// fetch it, through the core's byte reply (a JSON array of numbers, many times the file's size).
async function storedBytes(ws: string, node: ResourceNode): Promise<Uint8Array> {
  const path = await invokeCommand('get_resource_blob_path', { workspaceId: ws, resourceId: node.id });
  try {
    const res = await fetch(convertFileSrc(path));
    if (res.ok) return new Uint8Array(await res.arrayBuffer());
  } catch {
    // Falls back to the core's reply below.
  }
  return readFileBytes(path);
}

async function loadPdf(bytes: Uint8Array): Promise<PDFDocument> {
  if (bytes.length === 0) throw new Error('PDF 文件为空');
  try {
    return await (await pdfLib()).PDFDocument.load(bytes, { updateMetadata: false });
  } catch (error) {
    const text = errorText(error);
    if (/encrypt/i.test(text)) throw new Error('PDF 已加密,无法处理');
    throw new Error(`PDF 解析失败: ${text}`);
  }
}

interface Imported {
  name: string;
  path: string;
  size: number;
  node_id: string;
}

interface Output {
  name: string;
  mime: string;
  bytes: Uint8Array;
}

// Imports the files into the folder in one call, their contents as Base64; the names' folder path
// is only for the answer. Rejects with the core's text, or when the core answers fewer nodes.
async function importFiles(ws: string, parentId: string | null, folderPath: string, files: readonly Output[]): Promise<Imported[]> {
  const created = await invokeCommand('import_resources', {
    params: { workspaceId: ws, parentId, files: files.map((f) => ({ fileName: f.name, mimeType: f.mime, size: f.bytes.length, relativePath: f.name, bytes: [] })) },
    contentsBase64: files.map((f) => bytesToBase64(f.bytes)),
  });
  const nodes = Array.isArray(created) ? created : [];
  return files.map((f, i) => {
    const node = nodes[i];
    if (!node) throw new Error(`导入失败: ${f.name}`);
    return { name: node.name ?? f.name, path: childPath(folderPath, node.name ?? f.name), size: f.bytes.length, node_id: node.id };
  });
}

async function importFile(ws: string, parentId: string | null, folderPath: string, name: string, mime: string, bytes: Uint8Array): Promise<Imported> {
  return (await importFiles(ws, parentId, folderPath, [{ name, mime, bytes }]))[0];
}

interface Folder {
  id: string | null;
  path: string;
}

// The folder a tool writes into: the given workspace path (made when missing), else `fallback`.
async function targetFolder(ws: string, raw: string, fallback: Folder): Promise<Folder | ToolResult> {
  if (raw === '') return fallback;
  const p = parsedOrFailure(raw);
  if (isFailure(p)) return p;
  if (p.segments.length === 0) return { id: null, path: '' };
  const made = await ensureFolderPath(ws, p.segments);
  if ('error' in made) return failResult(made.error);
  return { id: made.id, path: joinPath(p.segments) };
}

function sourceFolder(at: Found): Folder {
  return { id: at.r.deepestId, path: at.r.path.includes('/') ? at.r.path.slice(0, at.r.path.lastIndexOf('/')) : '' };
}

// A file path for an output: its folder (made when missing) and its name with `ext` ensured.
async function outputFile(ws: string, raw: string, ext: string): Promise<{ folder: Folder; name: string } | ToolResult> {
  const p = parsedOrFailure(raw);
  if (isFailure(p)) return p;
  if (p.segments.length === 0 || p.folderMark) return failResult(`output_path ${quoted(raw)} 必须是含文件名的路径`);
  const last = p.segments[p.segments.length - 1];
  const name = last.toLowerCase().endsWith(`.${ext}`) ? last : `${last}.${ext}`;
  const folder = await targetFolder(ws, p.segments.slice(0, -1).join('/'), { id: null, path: '' });
  if (isFailure(folder)) return folder;
  return { folder, name };
}

// ---- ranges

export interface PageRange {
  from: number;
  to: number;
  text: string;
}

// The ranges "a-b" or "n" of a document of `total` pages, or the message of the first bad one.
export function parseRanges(ranges: readonly unknown[], total: number): PageRange[] | { error: string } {
  const out: PageRange[] = [];
  for (let i = 0; i < ranges.length; i += 1) {
    const text = String(ranges[i] ?? '').trim();
    const m = /^(\d+)\s*(?:-\s*(\d+))?$/.exec(text);
    if (!m) return { error: `ranges[${i}] ${quoted(text)} 格式无效,应为 "a-b" 或 "n"` };
    const from = Number(m[1]);
    const to = m[2] === undefined ? from : Number(m[2]);
    if (from > to) return { error: `ranges[${i}] ${quoted(text)} 起始页大于结束页` };
    if (from < 1 || to > total) return { error: `ranges[${i}] ${quoted(text)} 页码超出范围(总页数 ${total})` };
    out.push({ from, to, text });
  }
  return out;
}

export function splitName(base: string, r: PageRange): string {
  return r.from === r.to ? `${base}_第${r.from}页.pdf` : `${base}_第${r.from}-${r.to}页.pdf`;
}

function notPdf(node: ResourceNode): ToolResult | undefined {
  const ext = extensionOf(node.name);
  return ext === 'pdf' ? undefined : failResult(`只支持 PDF 文件,当前文件扩展名: .${ext}`);
}

const FOLDER_REFUSAL = (q: string) => `path ${q} 是文件夹,请传入 PDF 文件`;

async function fsSplitPdf(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const ws = ctx.workspaceId;
  const at = await locateFile(ws, args, FOLDER_REFUSAL);
  if (isFailure(at)) return at;
  const wrongKind = notPdf(at.node);
  if (wrongKind) return wrongKind;
  if ((at.node.rawSizeBytes ?? 0) > SPLIT_LIMIT_BYTES) return failResult(`PDF 文件过大(${Math.round((at.node.rawSizeBytes ?? 0) / MIB)}MB),超过上限 50MB`);
  const mode = textArg(args, 'mode') || 'ranges';
  if (mode !== 'ranges' && mode !== 'every_page') return failResult(`mode 非法:${quoted(mode)}。可选值:ranges / every_page`);
  const given = Array.isArray(args.ranges) ? args.ranges : [];
  if (mode === 'ranges' && given.length === 0) return failResult('ranges 必填且非空数组(如 ["1-3", "5"])');
  if (given.length > MAX_RANGES) return failResult(`ranges 最多 ${MAX_RANGES} 个,收到 ${given.length} 个`);
  const source = await loadPdf(await storedBytes(ws, at.node));
  const total = source.getPageCount();
  const ranges = mode === 'every_page' ? Array.from({ length: total }, (_, i) => ({ from: i + 1, to: i + 1, text: String(i + 1) })) : parseRanges(given, total);
  if ('error' in ranges) return failResult(ranges.error);
  const folder = await targetFolder(ws, textArg(args, 'output_dir'), sourceFolder(at));
  if (isFailure(folder)) return folder;
  const base = baseOf(at.node.name);
  const parts: Array<{ range: PageRange; file: Output }> = [];
  const failed: Array<{ range: string; error: string }> = [];
  for (const r of ranges) {
    try {
      const part = await pdfOfPages(source, r.from, r.to);
      parts.push({ range: r, file: { name: splitName(base, r), mime: 'application/pdf', bytes: await part.save() } });
    } catch (error) {
      failed.push({ range: r.text, error: errorText(error) });
    }
  }
  // All parts in one import; when that fails, one by one, so each range answers for itself.
  let outputs: Imported[] = [];
  try {
    outputs = parts.length > 0 ? await importFiles(ws, folder.id, folder.path, parts.map((p) => p.file)) : [];
  } catch {
    outputs = [];
    for (const p of parts) {
      try {
        outputs.push((await importFiles(ws, folder.id, folder.path, [p.file]))[0]);
      } catch (error) {
        failed.push({ range: p.range.text, error: errorText(error) });
      }
    }
    // The answer lists failures in the order of the ranges given.
    const order = new Map(ranges.map((r, i) => [r.text, i]));
    failed.sort((a, b) => (order.get(a.range) ?? 0) - (order.get(b.range) ?? 0));
  }
  if (outputs.length > 0) announceWorkspaceChanged(ws);
  const data = { source_path: at.r.path, total_pages: total, split_count: outputs.length, output_files: outputs, ...(failed.length > 0 ? { failed_ranges: failed } : {}) };
  return outputs.length > 0 ? okResult(data) : { ok: false, data, error: failed.map((f) => `${f.range}: ${f.error}`).join('\n') };
}

// One input of a merge as PDF bytes: PDFs as stored, images through the core's converter.
async function asPdf(ws: string, node: ResourceNode, orientation: string, pageSize: string): Promise<Uint8Array> {
  const ext = extensionOf(node.name);
  if ((node.rawSizeBytes ?? 0) > MERGE_INPUT_LIMIT_BYTES) throw new Error('文件超过 200MB');
  if (ext === 'pdf') return storedBytes(ws, node);
  if (IMAGE_EXTENSIONS.includes(ext)) {
    const imagePath = await invokeCommand('get_resource_blob_path', { workspaceId: ws, resourceId: node.id });
    const bytes = await invokeCommand('convert_image_to_pdf', { params: { imagePath, orientation, pageSize } });
    return Uint8Array.from(bytes ?? []);
  }
  throw new Error(`不支持的文件类型 .${ext || '(无扩展名)'};支持 PDF 与图片(${IMAGE_EXTENSIONS.join('、')})`);
}

const ORIENTATIONS = ['portrait', 'landscape'];
const PAGE_SIZES = ['a4', 'letter', 'a3', 'a5'];

async function fsMergePdf(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const ws = ctx.workspaceId;
  const paths = Array.isArray(args.paths) ? args.paths.filter((x): x is string => typeof x === 'string' && x.trim() !== '') : [];
  if (paths.length === 0) return failResult('paths 必填且非空数组');
  if (paths.length < 2 || paths.length > 20) return failResult(`paths 需要 2 到 20 个文件,收到 ${paths.length} 个`);
  const orientation = ORIENTATIONS.includes(textArg(args, 'orientation')) ? textArg(args, 'orientation') : 'portrait';
  const pageSize = PAGE_SIZES.includes(textArg(args, 'page_size')) ? textArg(args, 'page_size') : 'a4';
  const parts: Array<{ path: string; bytes: Uint8Array }> = [];
  const failures: string[] = [];
  for (const raw of paths) {
    try {
      const p = parsedOrFailure(raw);
      if (isFailure(p)) throw new Error(p.error);
      const r = await resolveWorkspacePath(ws, p);
      if (!r.node) throw new Error('不存在');
      if (r.node.type === 'folder') throw new Error('是文件夹');
      parts.push({ path: r.path, bytes: await asPdf(ws, r.node, orientation, pageSize) });
    } catch (error) {
      failures.push(`- ${raw}: ${errorText(error)}`);
    }
  }
  if (failures.length > 0) return failResult(`以下文件转换失败,合并中止:\n${failures.join('\n')}`);
  const merged = await (await pdfLib()).PDFDocument.create();
  for (const part of parts) {
    let doc: PDFDocument;
    try {
      doc = await loadPdf(part.bytes);
    } catch (error) {
      return failResult(`以下文件转换失败,合并中止:\n- ${part.path}: ${errorText(error)}`);
    }
    for (const page of await merged.copyPages(doc, doc.getPageIndices())) merged.addPage(page);
  }
  const bytes = await merged.save();
  const raw = textArg(args, 'output_path');
  const out = raw === '' ? { folder: { id: null, path: '' }, name: `合并文档_${Date.now()}.pdf` } : await outputFile(ws, raw, 'pdf');
  if (isFailure(out)) return out;
  const file = await importFile(ws, out.folder.id, out.folder.path, out.name, 'application/pdf', bytes);
  announceWorkspaceChanged(ws);
  return okResult({ source_paths: parts.map((p) => p.path), output_path: file.path, output_name: file.name, file_count: parts.length, size: file.size, node_id: file.node_id });
}

// ---- one file to PDF

const OFFICE_EXTENSIONS = ['doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx'];
const SOURCE_LIMIT_BYTES = 200 * MIB;

// The file as PDF bytes and what kind it was; a kind this build cannot lay out is refused.
async function convertToPdf(ws: string, node: ResourceNode, orientation: string, pageSize: string): Promise<{ bytes: Uint8Array; sourceType: string }> {
  const ext = extensionOf(node.name);
  if ((node.rawSizeBytes ?? 0) > SOURCE_LIMIT_BYTES) throw new Error('文件超过 200MB');
  if (ext === 'pdf') return { bytes: await storedBytes(ws, node), sourceType: 'pdf' };
  if (IMAGE_EXTENSIONS.includes(ext)) return { bytes: await asPdf(ws, node, orientation, pageSize), sourceType: 'image' };
  if (OFFICE_EXTENSIONS.includes(ext)) {
    // The office tool's PDF view first; the high-fidelity preview when that fails.
    let first: string;
    try {
      return { bytes: await officePdfBytes(ws, node.id), sourceType: 'office' };
    } catch (error) {
      first = errorText(error);
    }
    try {
      const preview = await invokeCommand('get_resource_preview', { workspaceId: ws, resourceId: node.id, highFidelity: true });
      const path = preview?.previewPath ?? '';
      if (!/\.pdf$/i.test(path) && preview?.mimeType !== 'application/pdf') throw new Error('预览不是 PDF');
      return { bytes: await readFileBytes(path), sourceType: 'office' };
    } catch (error) {
      throw new Error(`Office 转 PDF 失败: ${first}；预览转换兜底也失败: ${errorText(error)}`);
    }
  }
  const kind = textKindOf(ext);
  if (kind) {
    if ((node.rawSizeBytes ?? 0) > TEXT_SOURCE_LIMIT_BYTES) throw new Error('文本文件超过 5MB');
    const bytes = await storedBytes(ws, node);
    if (bytes.length > TEXT_SOURCE_LIMIT_BYTES) throw new Error('文本文件超过 5MB');
    let text: string;
    try {
      text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch {
      throw new Error('文件不是 UTF-8 文本,无法转为 PDF');
    }
    return { bytes: await layoutTextPdf(plainTextOf(kind, text), pageSize, orientation), sourceType: kind };
  }
  throw new Error(
    `不支持的文件类型 .${ext || '(无扩展名)'};支持: PDF、图片(${IMAGE_EXTENSIONS.join('、')})、Office(${OFFICE_EXTENSIONS.join('、')})、文本(${TEXT_EXTENSIONS_LABEL} 等)`,
  );
}

async function fsToPdf(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const ws = ctx.workspaceId;
  const at = await locateFile(ws, args, (q) => `path ${q} 是文件夹,请传入文件`);
  if (isFailure(at)) return at;
  const orientation = ORIENTATIONS.includes(textArg(args, 'orientation')) ? textArg(args, 'orientation') : 'portrait';
  const pageSize = PAGE_SIZES.includes(textArg(args, 'page_size')) ? textArg(args, 'page_size') : 'a4';
  let converted: { bytes: Uint8Array; sourceType: string };
  try {
    converted = await convertToPdf(ws, at.node, orientation, pageSize);
  } catch (error) {
    return failResult(errorText(error));
  }
  const raw = textArg(args, 'output_path');
  // A file at the root goes to the folder open in the explorer.
  const beside = at.r.deepestId === null && !at.r.path.includes('/') ? { id: ctx.currentFolderId ?? null, path: '' } : sourceFolder(at);
  const out = raw === '' ? { folder: beside, name: `${baseOf(at.node.name)}.pdf` } : await outputFile(ws, raw, 'pdf');
  if (isFailure(out)) return out;
  const file = await importFile(ws, out.folder.id, out.folder.path, out.name, 'application/pdf', converted.bytes);
  announceWorkspaceChanged(ws);
  return okResult({ source_path: at.r.path, output_path: file.path, output_name: file.name, size: file.size, node_id: file.node_id, source_type: converted.sourceType });
}

// ---- pages as images

export const PDF_DPIS = [72, 150, 300];
const IMAGE_FORMATS: readonly PageImageFormat[] = ['png', 'jpeg'];

export function pageImageName(base: string, page: number, format: PageImageFormat): string {
  return `${base}_第${page}页.${format}`;
}

async function fsPdfToImages(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const ws = ctx.workspaceId;
  const at = await locateFile(ws, args, FOLDER_REFUSAL);
  if (isFailure(at)) return at;
  const wrongKind = notPdf(at.node);
  if (wrongKind) return wrongKind;
  const format = (textArg(args, 'format').toLowerCase() || 'png') as PageImageFormat;
  if (!IMAGE_FORMATS.includes(format)) return failResult(`format 非法:${quoted(textArg(args, 'format'))}。可选值:png / jpeg`);
  const dpi = args.dpi === undefined || args.dpi === null || args.dpi === '' ? 150 : Number(args.dpi);
  if (!PDF_DPIS.includes(dpi)) return failResult(`dpi 非法:${String(args.dpi)}。可选值:72 / 150 / 300`);
  let doc: Awaited<ReturnType<typeof openRenderablePdf>>;
  try {
    doc = await openRenderablePdf(await storedBytes(ws, at.node));
  } catch (error) {
    return failResult(errorText(error));
  }
  try {
    const total = doc.pageCount;
    let wanted: PageRange = { from: 1, to: total, text: '' };
    const rangeText = textArg(args, 'page_range');
    if (rangeText !== '') {
      const parsed = parseRanges([rangeText], total);
      if ('error' in parsed) return failResult(parsed.error.replace(/^ranges\[0\]/, 'page_range'));
      wanted = parsed[0];
    }
    const folder = await targetFolder(ws, textArg(args, 'output_dir'), sourceFolder(at));
    if (isFailure(folder)) return folder;
    const base = baseOf(at.node.name);
    const outputs: Imported[] = [];
    const failed: Array<{ page: number; error: string }> = [];
    for (let n = wanted.from; n <= wanted.to; n += 1) {
      if (ctx.signal.aborted) break;
      try {
        const image = await doc.render(n, dpi / 72, format);
        outputs.push(await importFile(ws, folder.id, folder.path, pageImageName(base, n, format), `image/${format}`, image));
      } catch (error) {
        failed.push({ page: n, error: errorText(error) });
      }
    }
    if (outputs.length > 0) announceWorkspaceChanged(ws);
    const data = { source_path: at.r.path, total_pages: total, rendered_count: outputs.length, format, dpi, output_files: outputs, ...(failed.length > 0 ? { failed_pages: failed } : {}) };
    return outputs.length > 0 ? okResult(data) : { ok: false, data, error: failed.map((f) => `第 ${f.page} 页: ${f.error}`).join('\n') || '没有渲染任何页面' };
  } finally {
    // Teardown after the result is made: a document that cannot close changes nothing in it.
    await doc.close().catch(() => {});
  }
}

// ---- the text layer

interface ParsedPdf {
  sections?: Array<{ title?: string | null; text?: string }>;
  metadata?: Record<string, string>;
}

export const EMPTY_TEXT_LAYER = 'PDF 文本层为空(可能是扫描件 PDF)。请先用 OCR 工具(ocr_image)识别图片文字。';

// The pages' texts by number; the converter names each page's section "第 n 页".
export function pageTexts(doc: ParsedPdf): Map<number, string> {
  const pages = new Map<number, string>();
  for (const s of doc.sections ?? []) {
    const m = /^第 (\d+) 页$/.exec(s.title ?? '');
    if (m) pages.set(Number(m[1]), s.text ?? '');
  }
  return pages;
}

export function pdfTextOutput(pages: ReadonlyArray<[number, string]>, markdown: boolean): string {
  return pages.map(([n, text]) => (markdown ? `## 第 ${n} 页\n\n${text}` : `===== 第 ${n} 页 =====\n${text}`)).join('\n\n');
}

async function pdfToText(args: Record<string, unknown>, ctx: ToolRunContext, markdown: boolean): Promise<ToolResult> {
  const ws = ctx.workspaceId;
  const at = await locateFile(ws, args, FOLDER_REFUSAL);
  if (isFailure(at)) return at;
  const wrongKind = notPdf(at.node);
  if (wrongKind) return wrongKind;
  const doc = await invokeCommand('doc_parse_resource', { workspaceId: ws, resourceId: at.node.id });
  const pages = pageTexts(doc);
  const total = Number(doc.metadata?.page_count) || Math.max(0, ...pages.keys());
  let wanted: PageRange = { from: 1, to: total, text: '' };
  const rangeText = textArg(args, 'page_range');
  if (rangeText !== '') {
    const parsed = parseRanges([rangeText], total);
    if ('error' in parsed) return failResult(parsed.error.replace(/^ranges\[0\]/, 'page_range'));
    wanted = parsed[0];
  }
  const chosen = [...pages.entries()].filter(([n]) => n >= wanted.from && n <= wanted.to).sort((a, b) => a[0] - b[0]);
  const letters = chosen.reduce((sum, [, t]) => sum + t.trim().length, 0);
  if (letters < 10) return failResult(EMPTY_TEXT_LAYER);
  const text = pdfTextOutput(chosen, markdown);
  const ext = markdown ? 'md' : 'txt';
  const raw = textArg(args, 'output_path');
  const out = raw === '' ? { folder: sourceFolder(at), name: `${baseOf(at.node.name)}.${ext}` } : await outputFile(ws, raw, ext);
  if (isFailure(out)) return out;
  const file = await importFile(ws, out.folder.id, out.folder.path, out.name, markdown ? 'text/markdown' : 'text/plain', new TextEncoder().encode(text));
  announceWorkspaceChanged(ws);
  return okResult({
    source_path: at.r.path,
    total_pages: total,
    extracted_pages: chosen.length,
    output_path: file.path,
    output_name: file.name,
    char_count: [...text].length,
    size: file.size,
    node_id: file.node_id,
  });
}

const S = { type: 'string' } as const;

export const PDF_TOOLS: readonly AssistantTool[] = [
  {
    definition: defineTool(
      'fs_to_pdf',
      '把 PDF、图片、Office 或文本文件(Markdown、HTML、txt、csv、json、代码等,5MB 以内)转为 PDF 并保存(默认与源文件同名同目录);可选纸张方向与尺寸(a4、letter、a3、a5)。',
      { path: S, output_path: S, orientation: { ...S, enum: ORIENTATIONS }, page_size: { ...S, enum: PAGE_SIZES } },
      ['path'],
    ),
    run: fsToPdf,
  },
  {
    definition: defineTool(
      'fs_split_pdf',
      '拆分 PDF:mode=ranges(默认)按页码范围拆分(如 ["1-3", "5"],最多 20 段),mode=every_page 每页一个文件;输出到 output_dir,默认与源文件同一文件夹;文件名为 原名_第a-b页.pdf。',
      { path: S, mode: { ...S, enum: ['ranges', 'every_page'] }, ranges: { type: 'array', items: S }, output_dir: S },
      ['path'],
    ),
    run: fsSplitPdf,
  },
  {
    definition: defineTool(
      'fs_merge_pdf',
      '按顺序合并 2-20 个 PDF 或图片为一个 PDF;任一文件失败则整体中止;默认保存为根目录下的 合并文档_<时间>.pdf。',
      { paths: { type: 'array', items: S, minItems: 2 }, output_path: S, orientation: { ...S, enum: ORIENTATIONS }, page_size: { ...S, enum: PAGE_SIZES } },
      ['paths'],
    ),
    run: fsMergePdf,
  },
  {
    definition: defineTool(
      'fs_pdf_to_images',
      '把 PDF 页面渲染为图片(png 默认或 jpeg;dpi 72、150 默认、300),可选 page_range(如 "2-5");输出到 output_dir,默认与源文件同一文件夹;文件名为 原名_第n页.png。',
      {
        path: S,
        format: { ...S, enum: ['png', 'jpeg'] },
        dpi: { type: 'integer', enum: PDF_DPIS },
        page_range: { ...S, description: '如 "2-5"' },
        output_dir: S,
      },
      ['path'],
    ),
    run: fsPdfToImages,
  },
  {
    definition: defineTool(
      'fs_pdf_to_text',
      '逐页提取 PDF 文本层保存为 UTF-8 .txt(默认与源文件同名同目录);扫描件没有文本层,请改用 ocr_image。',
      { path: S, output_path: S, page_range: { ...S, description: '如 "2-5"' } },
      ['path'],
    ),
    run: (args, ctx) => pdfToText(args, ctx, false),
  },
  {
    definition: defineTool(
      'fs_pdf_to_markdown',
      '逐页提取 PDF 文本层保存为 .md,每页一个“## 第 n 页”标题(默认与源文件同名同目录)。',
      { path: S, output_path: S, page_range: { ...S, description: '如 "2-5"' } },
      ['path'],
    ),
    run: (args, ctx) => pdfToText(args, ctx, true),
  },
];
