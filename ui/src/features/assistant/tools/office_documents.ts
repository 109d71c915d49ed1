// The office tools with core commands of their own: Office files made from Markdown or from a
// slide list, find-and-replace and formatting, backups, and real conversion of legacy files.
import { errorText, invokeCommand } from '../../../lib/ipc';
import type { JsonSchema, ToolResult } from '../loop/types';
import { announceWorkspaceChanged, boolArg, defineTool, failResult, okResult, quoted, rawTextArg, textArg } from './common';
import { isFailure, parsedOrFailure } from './located';
import { LEGACY_TARGET, extensionOf, locateOfficeNode, officeFileOf, stemOf, writeBack, type WriteBackMode } from './office_files';
import { ensureFolderPath, resolveWorkspacePath } from './paths';
import type { AssistantTool, ToolRunContext } from './registry';

type Args = Record<string, unknown>;
const FORMATS = ['docx', 'xlsx', 'pptx'];
export const SLIDE_LAYOUTS = ['blank', 'title', 'titleContent', 'twoContent', 'titleOnly'];
const TEXT_ALIGNS = ['left', 'center', 'right', 'justify'];

function templateRefusal(args: Args, tool: string): ToolResult | undefined {
  const key = Object.keys(args).find((k) => k === 'template' || k.startsWith('template_'));
  return key ? failResult(`${tool} 不支持模板参数(${key});请直接给出内容`) : undefined;
}

interface Target {
  parentId: string | null;
  fileName: string;
  path: string;
}

// The folder and name a new file gets: the path's folders (made when missing), else `fallback`.
async function newFileTarget(ws: string, raw: string, fallback: string | null): Promise<Target | ToolResult> {
  const p = parsedOrFailure(raw);
  if (isFailure(p)) return p;
  if (p.segments.length === 0 || p.folderMark) return failResult(`target_path ${quoted(raw)} 必须是含文件名的路径`);
  const fileName = p.segments[p.segments.length - 1];
  if (p.segments.length === 1) return { parentId: fallback, fileName, path: fileName };
  const folder = await ensureFolderPath(ws, p.segments.slice(0, -1));
  if ('error' in folder) return failResult(folder.error);
  return { parentId: folder.id, fileName, path: p.segments.join('/') };
}

// ---- fs_create_office

async function fsCreateOffice(args: Args, ctx: ToolRunContext): Promise<ToolResult> {
  const refused = templateRefusal(args, 'fs_create_office');
  if (refused) return refused;
  const source = textArg(args, 'source_canvas_path');
  if (source === '') return failResult('source_canvas_path 必填且非空');
  const target = textArg(args, 'target_path');
  if (target === '') return failResult('target_path 必填且非空');
  const format = textArg(args, 'format').toLowerCase();
  if (!FORMATS.includes(format)) return failResult(`format 无效: ${quoted(textArg(args, 'format'))}, 合法值: ${FORMATS.join(', ')}`);
  if (extensionOf(target.split('/').pop() ?? '') !== format) return failResult(`target_path 的文件名必须以 .${format} 结尾`);
  const ws = ctx.workspaceId;
  const canvas = await locateOfficeNode(ws, source);
  if (isFailure(canvas)) return canvas;
  const markdown = await invokeCommand('read_resource_text', { workspaceId: ws, resourceId: canvas.node.id });
  const at = await newFileTarget(ws, target, ctx.currentFolderId ?? null);
  if (isFailure(at)) return at;
  const made = await invokeCommand('create_office_from_markdown', {
    params: { workspaceId: ws, parentFolderId: at.parentId, fileName: at.fileName, markdown: String(markdown ?? ''), format, sourceCanvasId: canvas.node.id },
  });
  announceWorkspaceChanged(ws);
  if (at.parentId) await prefetchPreviews(ws, at.parentId);
  return okResult({ resource_id: made?.resource?.id ?? '', target_path: at.path, format, bytes_written: made?.bytesWritten ?? 0, message: `已生成 ${at.path}` });
}

// Previews of the folder are warmed for the explorer; a failure only costs that.
async function prefetchPreviews(ws: string, folderId: string): Promise<void> {
  try {
    await invokeCommand('prefetch_folder_previews', { workspaceId: ws, folderId });
  } catch (error) {
    console.warn('[office] preview prefetch failed:', errorText(error));
  }
}

// ---- fs_create_pptx

interface TextBlockIn {
  text: string;
  fontSize?: number | null;
  fontColor?: string | null;
}

function textBlock(v: unknown, defaultSize: number): TextBlockIn | null {
  if (typeof v === 'string') return { text: v, fontSize: defaultSize };
  if (typeof v !== 'object' || v === null) return null;
  const o = v as Record<string, unknown>;
  const text = typeof o.text === 'string' ? o.text : '';
  const size = typeof o.fontSize === 'number' ? o.fontSize : typeof o.font_size === 'number' ? o.font_size : defaultSize;
  const color = typeof o.fontColor === 'string' ? o.fontColor : typeof o.font_color === 'string' ? o.font_color : null;
  return { text, fontSize: size, fontColor: color };
}

async function fsCreatePptx(args: Args, ctx: ToolRunContext): Promise<ToolResult> {
  let target = textArg(args, 'target_path');
  if (target === '') return failResult('target_path 必填且非空');
  if (!Array.isArray(args.slides) || args.slides.length === 0) return failResult('slides 必填且非空数组');
  const slides = [];
  for (let i = 0; i < args.slides.length; i += 1) {
    const s = (typeof args.slides[i] === 'object' && args.slides[i] !== null ? args.slides[i] : {}) as Record<string, unknown>;
    const layout = s.layout;
    if (typeof layout !== 'string' || !SLIDE_LAYOUTS.includes(layout)) {
      return failResult(`slides[${i}].layout 无效: ${quoted(String(layout))}, 合法值: ${SLIDE_LAYOUTS.join(', ')}`);
    }
    slides.push({
      layout: layout as 'blank',
      title: textBlock(s.title, 36),
      subtitle: textBlock(s.subtitle, 28),
      content: textBlock(s.content, 24),
      contentLeft: textBlock(s.contentLeft ?? s.content_left, 24),
      contentRight: textBlock(s.contentRight ?? s.content_right, 24),
      backgroundColor: typeof s.backgroundColor === 'string' ? s.backgroundColor : typeof s.background_color === 'string' ? s.background_color : null,
    });
  }
  if (!/\.pptx$/i.test(target)) target += '.pptx';
  const ws = ctx.workspaceId;
  const at = await newFileTarget(ws, target, ctx.currentFolderId ?? null);
  if (isFailure(at)) return at;
  const built = await invokeCommand('build_pptx_from_slides', { params: { workspaceId: ws, parentFolderId: at.parentId, fileName: at.fileName, slides } });
  announceWorkspaceChanged(ws);
  return okResult({ resource_path: at.path, resource_id: built?.resourceId ?? '', slide_count: built?.slideCount ?? slides.length, size_bytes: built?.sizeBytes ?? 0 });
}

// ---- fs_edit_office, fs_format_office

async function newFormatFile(ws: string, raw: string, tool: string) {
  const at = await locateOfficeNode(ws, raw);
  if (isFailure(at)) return at;
  if (!FORMATS.includes(extensionOf(at.node.name))) {
    return failResult(`${tool} 仅支持 ${FORMATS.map((f) => `.${f}`).join(' / ')};文件 ${quoted(at.node.name)} 不在范围内。纯文本文件改用 fs_patch。`);
  }
  return at;
}

async function fsEditOffice(args: Args, ctx: ToolRunContext): Promise<ToolResult> {
  const raw = textArg(args, 'path');
  if (raw === '') return failResult('path 必填且非空');
  const find = rawTextArg(args, 'find');
  if (find === undefined || find === '') return failResult('find 必填且非空');
  const replace = rawTextArg(args, 'replace');
  if (replace === undefined) return failResult('replace 必填(传空字符串表示删除)');
  const caseSensitive = boolArg(args, 'case_sensitive', false);
  const ws = ctx.workspaceId;
  const at = await newFormatFile(ws, raw, 'fs_edit_office');
  if (isFailure(at)) return at;
  const report = await invokeCommand('edit_office_document', { workspaceId: ws, resourceId: at.node.id, operation: 'find_replace', findText: find, replaceText: replace, caseSensitive });
  if (!report?.ok) {
    if (report?.reason === 'unavailable') return failResult('Ploverkit 未安装,无法直接修改 Office 文档。建议:用 fs_open 在 WPS / Word 中打开,手动按提示修改。');
    return failResult(`Office 写入失败(reason=${report?.reason || 'unknown'}):${report?.detail || '无详情'}${report?.restored ? '。原文件已自动从备份恢复。' : ''}`);
  }
  announceWorkspaceChanged(ws);
  return okResult({
    path: at.path,
    resource_name: at.node.name,
    operation: 'find_replace',
    find,
    replace,
    case_sensitive: caseSensitive,
    changed_count: report.changedCount ?? 0,
    attempted_count: report.attemptedCount ?? 0,
    backup_path: report.backupPath ?? null,
    results: (report.results ?? []).map((r) => ({ success: r.success ?? false, output: r.output ?? null, error: r.error ?? null })),
  });
}

async function fsFormatOffice(args: Args, ctx: ToolRunContext): Promise<ToolResult> {
  const refused = templateRefusal(args, 'fs_format_office');
  if (refused) return refused;
  const raw = textArg(args, 'path');
  if (raw === '') return failResult('path 必填且非空');
  const findText = rawTextArg(args, 'find_text');
  if (findText === undefined || findText === '') return failResult('find_text 必填且非空');
  const fontSize = typeof args.font_size === 'number' ? args.font_size : undefined;
  const fontColor = textArg(args, 'font_color') || undefined;
  const textAlign = textArg(args, 'text_align') || undefined;
  const lineHeight = typeof args.line_height === 'number' ? args.line_height : undefined;
  if (fontSize === undefined && fontColor === undefined && textAlign === undefined && lineHeight === undefined) {
    return failResult('至少传 1 个格式参数(font_size / font_color / text_align / line_height)');
  }
  if (fontSize !== undefined && (fontSize < 8 || fontSize > 72)) return failResult(`font_size 超出范围(8-72): ${fontSize}`);
  if (textAlign !== undefined && !TEXT_ALIGNS.includes(textAlign)) return failResult(`text_align 无效: ${quoted(textAlign)}, 合法值: ${TEXT_ALIGNS.join(', ')}`);
  const ws = ctx.workspaceId;
  const at = await newFormatFile(ws, raw, 'fs_format_office');
  if (isFailure(at)) return at;
  const report = await invokeCommand('format_office_document', {
    params: { workspaceId: ws, resourceId: at.node.id, findText, caseSensitive: boolArg(args, 'case_sensitive', false), fontSize: fontSize ?? null, fontColor: fontColor ?? null, textAlign: textAlign ?? null, lineHeight: lineHeight ?? null },
  });
  const backup = report?.backupPath ?? null;
  if (report?.ok && (report.changedCount ?? 0) === 0) {
    return okResult({ reason: 'no_match', changed_count: 0, attempted_count: report.attemptedCount ?? 0, backup_path: backup, message: `没有找到匹配 ${quoted(findText)} 的段落,文件未改动${backup ? `(备份: ${backup})` : ''}` });
  }
  if (!report?.ok) {
    if (report?.reason === 'unavailable') return failResult(`Ploverkit binary 未装。${report.detail ?? ''}`, { data: { reason: 'unavailable' } });
    if (report?.reason === 'no_match') return okResult({ reason: 'no_match', changed_count: 0, attempted_count: report.attemptedCount ?? 0, backup_path: backup, message: `没有找到匹配 ${quoted(findText)} 的段落,文件未改动${backup ? `(备份: ${backup})` : ''}` });
    return failResult(`Office 格式修改失败(reason=${report?.reason || 'unknown'}):${report?.detail || '无详情'}${report?.restored ? '。原文件已自动从备份恢复。' : ''}`, { data: { reason: report?.reason ?? 'unknown' } });
  }
  announceWorkspaceChanged(ws);
  return okResult({ changed_count: report.changedCount ?? 0, attempted_count: report.attemptedCount ?? 0, backup_path: backup, message: `已修改 ${report.changedCount ?? 0} 处格式${backup ? `,备份: ${backup}` : ''}` });
}

// ---- recovery_list, recovery_restore

async function recoveryList(args: Args, ctx: ToolRunContext): Promise<ToolResult> {
  const raw = textArg(args, 'path');
  if (raw === '') return failResult('path 必填且非空');
  const at = await locateOfficeNode(ctx.workspaceId, raw);
  if (isFailure(at)) return at;
  const listing = await invokeCommand('recovery_list_backups', { workspaceId: ctx.workspaceId, resourceId: at.node.id });
  const backups = listing?.backups ?? [];
  return okResult({
    path: at.path,
    original_file_name: listing?.originalFileName ?? at.node.name,
    backup_count: backups.length,
    backups,
    message: backups.length === 0 ? '该文件暂无 .bak 备份(可能从未经 fs_edit_office 改过)。' : `共 ${backups.length} 个备份(最新在前)。`,
  });
}

async function recoveryRestore(args: Args, ctx: ToolRunContext): Promise<ToolResult> {
  const raw = textArg(args, 'path');
  if (raw === '') return failResult('path 必填且非空');
  const backupFileName = textArg(args, 'backup_file_name');
  if (backupFileName === '') return failResult('backup_file_name 必填且非空');
  const at = await locateOfficeNode(ctx.workspaceId, raw);
  if (isFailure(at)) return at;
  const r = await invokeCommand('recovery_restore_backup', { params: { workspaceId: ctx.workspaceId, resourceId: at.node.id, backupFileName } });
  announceWorkspaceChanged(ctx.workspaceId);
  return okResult({
    path: at.path,
    restored: r?.restored ?? true,
    pre_restore_snapshot: r?.preRestoreSnapshot ?? null,
    bytes_restored: r?.bytesRestored ?? 0,
    message: `已从 ${backupFileName} 恢复${r?.preRestoreSnapshot ? `;恢复前的版本已存为 ${r.preRestoreSnapshot}` : ''}`,
  });
}

// ---- fs_office_convert_legacy

async function fsOfficeConvertLegacy(args: Args, ctx: ToolRunContext): Promise<ToolResult> {
  const raw = textArg(args, 'path');
  if (raw === '') return failResult('path 必填且非空');
  const modeText = textArg(args, 'output_mode') || 'copy';
  if (modeText !== 'copy' && modeText !== 'replace') return failResult(`output_mode 无效: ${quoted(modeText)}, 合法值: copy, replace`);
  const mode = modeText as WriteBackMode;
  const ws = ctx.workspaceId;
  const at = await locateOfficeNode(ws, raw);
  if (isFailure(at)) return at;
  const ext = extensionOf(at.node.name);
  const target = LEGACY_TARGET[ext];
  if (!target) {
    if (FORMATS.includes(ext)) return failResult(`文件 ${quoted(at.node.name)} 已经是新版 .${ext} 格式,无需再次转换。`);
    return failResult(`文件 ${quoted(at.node.name)} 不是可转换的旧版 Office 文件。fs_office_convert_legacy 仅支持 .doc/.xls/.ppt,当前真实格式为 .${ext || '(无)'}。`);
  }
  const file = await officeFileOf(ws, at, true);
  const back = await writeBack(ws, file, mode);
  const outputName = back?.name ?? `${stemOf(at.node.name)}.${target}`;
  const folder = at.path.includes('/') ? at.path.slice(0, at.path.lastIndexOf('/') + 1) : '';
  const outputId = back?.resourceId ?? '';
  // The output's catalogue path, read back so the answer names what is stored.
  const stored = outputId ? await resolveWorkspacePath(ws, { text: outputId, segments: [outputId], folderMark: false }) : undefined;
  return okResult({
    source_locator: raw,
    source_path: at.path,
    source_name: at.node.name,
    source_resource_id: at.node.id,
    source_format: ext,
    target_format: target,
    output_mode: mode,
    output_path: stored?.node ? stored.path : `${folder}${outputName}`,
    output_name: outputName,
    output_resource_id: outputId,
    source_preserved: mode === 'copy',
    bytes: back?.bytes ?? 0,
    new_resource_id: mode === 'copy' ? outputId : null,
  });
}

const ALL_OFFICE = ['docx', 'xlsx', 'pptx', 'doc', 'xls', 'ppt'];
const NEW_FORMATS = ['docx', 'xlsx', 'pptx'];

function tool(name: string, description: string, properties: Record<string, JsonSchema>, required: string[], supportedExtensions: string[], run: AssistantTool['run']): AssistantTool {
  return { definition: { ...defineTool(name, description, properties, required), supportedExtensions }, run };
}

const s = (description: string) => ({ type: 'string', description });
const textBlockSchema = { type: 'object', properties: { text: { type: 'string' }, fontSize: { type: 'number' }, fontColor: { type: 'string' } } };

export const OFFICE_DOCUMENT_TOOLS: AssistantTool[] = [
  tool(
    'fs_create_office',
    '把 Markdown 画布转成静态 Office 文件:docx 为标题、段落、列表,表格转为段落;xlsx 每个 Markdown 表格一个工作表,否则为一列段落;pptx 每个 H1/H2 一页,列表项以 "• " 开头。需要可编辑的数据表请改用 fs_data_table_create。',
    { source_canvas_path: s('Markdown 资源的工作空间路径或资源 ID'), target_path: s('目标路径,扩展名须与 format 一致'), format: { type: 'string', enum: NEW_FORMATS } },
    ['source_canvas_path', 'target_path', 'format'],
    NEW_FORMATS,
    fsCreateOffice,
  ),
  tool(
    'fs_create_pptx',
    '按幻灯片列表生成 PowerPoint 文件;layout 可选 blank、title、titleContent、twoContent、titleOnly;默认字号标题 36、副标题 28、正文 24 pt。',
    {
      target_path: s('目标路径,缺少 .pptx 时自动补上'),
      slides: {
        type: 'array',
        items: {
          type: 'object',
          properties: { layout: { type: 'string', enum: SLIDE_LAYOUTS }, title: textBlockSchema, subtitle: textBlockSchema, content: textBlockSchema, contentLeft: textBlockSchema, contentRight: textBlockSchema, backgroundColor: s('#RRGGBB') },
          required: ['layout'],
        },
      },
    },
    ['target_path', 'slides'],
    ['pptx', 'ppt'],
    fsCreatePptx,
  ),
  tool(
    'fs_edit_office',
    '在 .docx/.xlsx/.pptx 中查找替换文字(replace 为空即删除);按段落整体改写,命中的段落会丢失局部样式,需要保留格式时请用 fs_open 手动修改。find 须是文档中唯一的文字。',
    { path: s('工作空间路径或资源 ID'), find: s('要查找的文字'), replace: s('替换成的文字'), case_sensitive: { type: 'boolean' }, workspace_name: s('空间名') },
    ['path', 'find', 'replace'],
    NEW_FORMATS,
    fsEditOffice,
  ),
  tool(
    'fs_format_office',
    '给含锚点文字的段落设置格式:font_size(8-72 pt)、font_color(#RRGGBB 或颜色名)、text_align(left/center/right/justify)、line_height(倍数),至少一项。',
    { path: s('工作空间路径或资源 ID'), find_text: s('锚点文字'), case_sensitive: { type: 'boolean' }, font_size: { type: 'number' }, font_color: s('颜色'), text_align: { type: 'string', enum: TEXT_ALIGNS }, line_height: { type: 'number' } },
    ['path', 'find_text'],
    NEW_FORMATS,
    fsFormatOffice,
  ),
  tool('recovery_list', '列出文件的 .bak 备份(最新在前),供 recovery_restore 恢复。', { path: s('工作空间路径或资源 ID') }, ['path'], ALL_OFFICE, recoveryList),
  tool(
    'recovery_restore',
    '用 recovery_list 列出的备份恢复文件;恢复前的当前版本会先另存为快照。',
    { path: s('工作空间路径或资源 ID'), backup_file_name: s('备份文件名,形如 stem.bak-时间戳.ext') },
    ['path', 'backup_file_name'],
    ALL_OFFICE,
    recoveryRestore,
  ),
  tool(
    'fs_office_convert_legacy',
    '把旧版 .doc/.xls/.ppt 真正转换为 .docx/.xlsx/.pptx:copy(默认)保留原文件另存新文件,replace 替换原文件并改名。不要用重命名代替转换。',
    { path: s('工作空间路径或资源 ID'), output_mode: { type: 'string', enum: ['copy', 'replace'] } },
    ['path'],
    ['doc', 'xls', 'ppt'],
    fsOfficeConvertLegacy,
  ),
];
