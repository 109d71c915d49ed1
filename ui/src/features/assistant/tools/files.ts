// The file tools: listing, reading, writing, patching, deleting, renaming, opening and annotating
// workspace resources through the catalogue and document commands.
import { notifyActiveEditorFileWritten } from '../../editor/bridge';
import { errorText, invokeCommand, type ResourceNode } from '../../../lib/ipc';
import type { ToolResult } from '../loop/types';
import {
  announceWorkspaceChanged,
  boolArg,
  defineTool,
  failResult,
  intArg,
  okResult,
  quoted,
  raiseWindowEvent,
  rawTextArg,
  textArg,
} from './common';
import { isFailure, locate, locateFile, locateNode, notFoundText, parsedOrFailure } from './located';
import { childPath, ensureFolderPath, isResourceId, joinPath, listChildren, missingPathText, resolveWorkspacePath } from './paths';
import type { AssistantTool, ToolRunContext } from './registry';

export const LIST_LIMIT = 5000;
export const READ_DEFAULT_LIMIT = 500;
export const READ_MAX_LIMIT = 2000;
export const READ_MAX_CHARS = 100000;

// What a listing entry shows of a node.
type Listed = Pick<ResourceNode, 'type' | 'rawSizeBytes' | 'updatedAt'>;

function entryOf(path: string, node: Listed) {
  return {
    path,
    kind: node.type === 'folder' ? 'folder' : 'file',
    ...(node.rawSizeBytes !== undefined ? { size: node.rawSizeBytes } : {}),
    ...(node.updatedAt ? { mtime: node.updatedAt } : {}),
  };
}

// ---- fs_list

async function fsList(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const at = await locate(ctx.workspaceId, args, 'path', false);
  if (isFailure(at)) return at;
  const { p, r } = at;
  if (!r.isRoot && !r.node) return failResult(missingPathText(p, r));
  if (r.node && r.node.type !== 'folder') return okResult(entryOf(r.path, r.node));
  const recursive = boolArg(args, 'recursive', false);
  const base = r.isRoot ? '' : r.path;
  const rootId = r.node ? r.node.id : null;
  if (!recursive) {
    const children = (await listChildren(ctx.workspaceId, rootId)).map((c) => entryOf(childPath(base, c.name), c));
    return okResult({ path: r.path, count: children.length, children });
  }
  // Breadth first, so a cut listing still shows the upper levels whole: the core walks the
  // subtree in one call and tells each node's folder by its index in the listing.
  const listing = await invokeCommand('list_resource_subtree', { workspaceId: ctx.workspaceId, parentId: rootId, limit: LIST_LIMIT });
  const entries = listing?.items ?? [];
  const children = new Array<ReturnType<typeof entryOf>>(entries.length);
  for (let i = 0; i < entries.length; i += 1) {
    const entry = entries[i];
    children[i] = entryOf(childPath(entry.parentIndex === null ? base : children[entry.parentIndex].path, entry.name), entry);
  }
  return okResult({ path: r.path, count: children.length, recursive: true, truncated: listing?.truncated === true, children });
}

// ---- fs_read

// A text's lines: "\n" or "\r\n" end a line, and a final line break opens no further line.
export function textLines(text: string): string[] {
  if (text === '') return [];
  const lines = text.split(/\r?\n/);
  if (lines[lines.length - 1] === '') lines.pop();
  return lines;
}

export function numberedLines(lines: readonly string[], first: number, maxChars: number): { content: string; last: number; cut: boolean } {
  const width = String(first + lines.length - 1).length;
  const out: string[] = [];
  let used = 0;
  for (let i = 0; i < lines.length; i += 1) {
    const line = `${String(first + i).padStart(width, ' ')}|${lines[i]}`;
    const cost = line.length + (out.length > 0 ? 1 : 0);
    if (used + cost > maxChars) {
      // A single line longer than the whole budget is shown cut rather than not at all.
      if (out.length === 0) out.push(line.slice(0, maxChars));
      return { content: out.join('\n'), last: first + out.length - 1, cut: true };
    }
    out.push(line);
    used += cost;
  }
  return { content: out.join('\n'), last: first + lines.length - 1, cut: false };
}

async function fsRead(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const at = await locateFile(ctx.workspaceId, args, (q) => `path ${q} 是文件夹,不能读;用 fs_list 看子项,或具体到某个文件再 fs_read`);
  if (isFailure(at)) return at;
  const offset = intArg(args, 'offset', 1, 1, Number.MAX_SAFE_INTEGER);
  const limit = intArg(args, 'limit', READ_DEFAULT_LIMIT, 1, READ_MAX_LIMIT);
  const text = await invokeCommand('read_resource_text', { workspaceId: ctx.workspaceId, resourceId: at.node.id });
  const lines = textLines(typeof text === 'string' ? text : '');
  const totalLines = lines.length;
  if (offset > totalLines) {
    return okResult({
      path: at.r.path,
      totalLines,
      startLine: offset,
      endLine: totalLines,
      truncated: false,
      hint: `offset ${offset} 超过文件总行数 ${totalLines},无内容`,
      content: '',
    });
  }
  const shown = numberedLines(lines.slice(offset - 1, offset - 1 + limit), offset, READ_MAX_CHARS);
  const more = shown.last < totalLines;
  return okResult({
    path: at.r.path,
    totalLines,
    startLine: offset,
    endLine: shown.last,
    ...(more ? { nextOffset: shown.last + 1 } : {}),
    truncated: more || shown.cut,
    ...(shown.cut ? { hint: `读到的内容超过 ${READ_MAX_CHARS} 字符已截断;如需更多请用更小的 limit + 翻 offset。` } : {}),
    content: shown.content,
  });
}

// ---- fs_write

function hasExtension(name: string): boolean {
  const dot = name.lastIndexOf('.');
  return dot > 0 && dot < name.length - 1;
}

async function writeDescription(workspaceId: string, resourceId: string, description: string): Promise<ResourceNode> {
  return invokeCommand('update_resource', { params: { workspaceId, resourceId, name: null, icon: null, tags: null, description } });
}

async function fsWrite(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const raw = textArg(args, 'path');
  if (raw === '') return failResult('path 必填且非空');
  if (args.content !== undefined && args.content !== null && typeof args.content !== 'string') return failResult('content 必须是字符串');
  const p = parsedOrFailure(raw);
  if (isFailure(p)) return p;
  if (p.segments.length === 0) return failResult('path 必填且非空');
  const content = rawTextArg(args, 'content');
  const description = rawTextArg(args, 'description');
  const ws = ctx.workspaceId;

  if (p.folderMark) {
    const folder = await ensureFolderPath(ws, p.segments, p.text);
    if ('error' in folder) return failResult(folder.error);
    if (description !== undefined) await writeDescription(ws, folder.id!, description);
    announceWorkspaceChanged(ws);
    return okResult({ kind: 'folder', path: joinPath(p.segments), id: folder.id, created: folder.created, ...(description !== undefined ? { descriptionWritten: true } : {}) });
  }

  // The path as written may name a folder, or a file by its id; only otherwise does a name
  // without an extension get one.
  const asWritten = await resolveWorkspacePath(ws, p);
  if (asWritten.node?.type === 'folder' && asWritten.found === p.segments.length) {
    return failResult(`path ${quoted(p.text)} 已存在但是文件夹,无法当文件覆盖。如要建文件夹请加末尾 /。`);
  }
  const byId = asWritten.node !== undefined && isResourceId(p.text);
  const segments = [...p.segments];
  const last = segments[segments.length - 1];
  const autoExt = byId || hasExtension(last) ? undefined : '.md';
  if (autoExt) segments[segments.length - 1] = last + autoExt;
  const path = joinPath(segments);
  const r = byId ? asWritten : await resolveWorkspacePath(ws, { ...p, segments });
  if (r.node && (byId || r.found === segments.length)) {
    if (r.node.type === 'folder') return failResult(`path ${quoted(p.text)} 已存在但是文件夹,无法当文件覆盖。如要建文件夹请加末尾 /。`);
    const overwritten = content !== undefined;
    if (overwritten) {
      await invokeCommand('write_resource_text', { workspaceId: ws, resourceId: r.node.id, content });
      notifyActiveEditorFileWritten(ws, r.node.id, content);
    }
    if (description !== undefined) await writeDescription(ws, r.node.id, description);
    announceWorkspaceChanged(ws);
    return okResult({ kind: 'file', path: r.path, id: r.node.id, created: false, overwritten, ...(autoExt ? { autoExtAdded: autoExt } : {}) });
  }

  let parentId: string | null = null;
  if (segments.length > 1) {
    const folder = await ensureFolderPath(ws, segments.slice(0, -1));
    if ('error' in folder) return failResult(folder.error);
    parentId = folder.id;
  }
  const name = segments[segments.length - 1];
  const node = await invokeCommand('create_resource', { params: { workspaceId: ws, parentId, name, type: 'file', icon: null, mimeType: null } });
  announceWorkspaceChanged(ws);
  const contentWritten = content !== undefined && content !== '';
  if (contentWritten) {
    try {
      await invokeCommand('write_resource_text', { workspaceId: ws, resourceId: node.id, content });
    } catch (error) {
      return failResult(`文件已创建但写入内容失败: ${errorText(error)}`, { data: { kind: 'file', path, id: node.id, created: true } });
    }
  }
  if (description !== undefined) await writeDescription(ws, node.id, description);
  return okResult({ kind: 'file', path, id: node.id, created: true, contentWritten, ...(autoExt ? { autoExtAdded: autoExt } : {}) });
}

// ---- fs_patch

function countOccurrences(text: string, part: string): number {
  let n = 0;
  for (let at = text.indexOf(part); at !== -1; at = text.indexOf(part, at + part.length)) n += 1;
  return n;
}

async function fsPatch(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  if (textArg(args, 'path') === '') return failResult('path 必填且非空');
  const old = rawTextArg(args, 'old');
  const replacement = rawTextArg(args, 'new');
  if (old === undefined || old === '') return failResult('old 不能为空字符串(避免无意义全文替换)');
  if (replacement === undefined) return failResult('new 必填');
  const at = await locateFile(ctx.workspaceId, args, (q) => `path ${q} 是文件夹,不能修改内容`);
  if (isFailure(at)) return at;
  const q = quoted(at.p.text);
  const text = await invokeCommand('read_resource_text', { workspaceId: ctx.workspaceId, resourceId: at.node.id });
  const source = typeof text === 'string' ? text : '';
  const matchCount = countOccurrences(source, old);
  if (matchCount === 0) return failResult(`old 在 ${q} 中没找到。检查大小写 / 多余空格;或带更多上下文重试。`, { data: { matchCount: 0 } });
  const all = boolArg(args, 'replace_all', false);
  if (matchCount > 1 && !all) {
    return failResult(`old 在 ${q} 中匹配 ${matchCount} 处,不唯一。请带更多上下文使其唯一,或加 \`replace_all: true\` 全部替换。`, { data: { matchCount } });
  }
  // split/join and indexOf keep "$" in the new text literal, as String.replace would not.
  const at0 = source.indexOf(old);
  const patched = all ? source.split(old).join(replacement) : source.slice(0, at0) + replacement + source.slice(at0 + old.length);
  await invokeCommand('write_resource_text', { workspaceId: ctx.workspaceId, resourceId: at.node.id, content: patched });
  notifyActiveEditorFileWritten(ctx.workspaceId, at.node.id, patched);
  announceWorkspaceChanged(ctx.workspaceId);
  return okResult({ path: at.r.path, replacedCount: all ? matchCount : 1 });
}

// ---- fs_delete

async function fsDelete(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const raw = Array.isArray(args.paths) ? args.paths : [];
  const paths = raw.filter((x): x is string => typeof x === 'string' && x.trim() !== '');
  if (paths.length === 0) return failResult('paths 必填且非空数组');
  const deleted: Array<{ path: string; kind: string }> = [];
  const deletedIds: string[] = [];
  const failed: Array<{ path: string; error: string }> = [];
  for (const path of paths) {
    const at = await locateNode(ctx.workspaceId, { path }).catch((error: unknown) => failResult(errorText(error)));
    if (isFailure(at)) {
      failed.push({ path, error: at.error ?? '' });
      continue;
    }
    try {
      await invokeCommand('soft_delete_resources', { workspaceId: ctx.workspaceId, resourceIds: [at.node.id] });
      deleted.push({ path: at.r.path, kind: at.node.type });
      deletedIds.push(at.node.id);
    } catch (error) {
      failed.push({ path, error: errorText(error) });
    }
  }
  if (deleted.length > 0) {
    announceWorkspaceChanged(ctx.workspaceId);
    // Open tabs of what went to the recycle bin close, as after a delete in the explorer.
    raiseWindowEvent('velko-resource-deleted', { nodeIds: deletedIds });
  }
  const data = { deleted, failed, total: paths.length };
  return failed.length === 0 ? okResult(data) : { ok: false, data, error: failed.map((f) => `${f.path}: ${f.error}`).join('\n') };
}

// ---- fs_rename

const LEGACY_OFFICE_UPGRADES: Record<string, string> = { doc: 'docx', xls: 'xlsx', ppt: 'pptx' };

function extensionOf(name: string): string {
  return hasExtension(name) ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '';
}

async function fsRename(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  if (textArg(args, 'path') === '') return failResult('path 必填且非空');
  const newName = textArg(args, 'new_name');
  if (newName === '') return failResult('new_name 必填且非空');
  if (newName.includes('/') || newName.includes('\\')) return failResult('new_name 不能包含 / 或 \\(只改名,不移动;移动请用 fs_move)');
  const at = await locateNode(ctx.workspaceId, args);
  if (isFailure(at)) return at;
  const from = at.node.type === 'file' ? extensionOf(at.node.name) : '';
  const to = at.node.type === 'file' ? extensionOf(newName) : '';
  if (from && LEGACY_OFFICE_UPGRADES[from] === to) {
    return failResult(
      `已阻止将 .${from} 直接重命名为 .${to}：重命名不会转换旧版 Office 二进制内容。请改用 fs_office_convert_legacy 转换格式，或用 Office 工具族重新生成文件。`,
      { code: 'UNSAFE_RENAME_FORMAT_CONVERSION' },
    );
  }
  const node = await invokeCommand('update_resource', { params: { workspaceId: ctx.workspaceId, resourceId: at.node.id, name: newName, icon: null, tags: null, description: null } });
  announceWorkspaceChanged(ctx.workspaceId);
  raiseWindowEvent('velko-resource-renamed', { resourceId: at.node.id, newName });
  const parent = at.r.path.includes('/') ? at.r.path.slice(0, at.r.path.lastIndexOf('/')) : '';
  const formatWarning =
    from !== to && at.node.type === 'file'
      ? { code: 'CONTENT_FORMAT_UNCHANGED', message: `扩展名从 ${from ? '.' + from : '(无)'} 改为 ${to ? '.' + to : '(无)'}，文件内容格式没有转换。` }
      : undefined;
  return okResult({ oldPath: at.r.path, newPath: childPath(parent, newName), newName, id: node?.id ?? at.node.id, ...(formatWarning ? { formatWarning } : {}) });
}

// ---- fs_open

async function fsOpen(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const at = await locateFile(ctx.workspaceId, args, (q) => `path ${q} 是文件夹,无法用应用打开。请用 fs_list 列内容。`);
  if (isFailure(at)) return at;
  await invokeCommand('open_resource_in_local_app', { workspaceId: ctx.workspaceId, resourceId: at.node.id });
  return okResult({ path: at.r.path, opened: true });
}

// ---- fs_annotate

async function fsAnnotate(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  if (textArg(args, 'path') === '') return failResult('path 必填且非空');
  const hasDescription = args.description !== undefined && args.description !== null;
  const hasTags = args.tags !== undefined && args.tags !== null;
  if (!hasDescription && !hasTags) return failResult('至少传 description 或 tags 之一,否则无事可做');
  if (hasDescription && typeof args.description !== 'string') return failResult('description 必须是字符串');
  if (hasTags && (!Array.isArray(args.tags) || args.tags.some((t) => typeof t !== 'string'))) return failResult('tags 必须是字符串数组');
  const at = await locateNode(ctx.workspaceId, args);
  if (isFailure(at)) return at;
  const description = hasDescription ? (args.description as string) : null;
  const tags = hasTags ? (args.tags as string[]).map((t) => t.trim()).filter((t) => t !== '') : null;
  const node = await invokeCommand('update_resource', { params: { workspaceId: ctx.workspaceId, resourceId: at.node.id, name: null, icon: null, tags, description } });
  announceWorkspaceChanged(ctx.workspaceId);
  return okResult({
    path: at.r.path,
    descriptionUpdated: hasDescription,
    tagsUpdated: hasTags,
    currentDescription: node?.description ?? description ?? at.node.description ?? '',
    currentTags: node?.tags ?? tags ?? at.node.tags ?? [],
  });
}

export { notFoundText };

const S = { type: 'string' } as const;
const B = { type: 'boolean' } as const;
const N = { type: 'integer' } as const;

export const FILE_TOOLS: readonly AssistantTool[] = [
  {
    definition: defineTool(
      'fs_list',
      '列出文件夹的子项(不传 path 时列根目录);recursive=true 时列出整棵子树(最多 5000 项)。传文件路径则返回该文件的大小与修改时间。',
      { path: { ...S, description: '工作空间路径或资源 ID,空为根目录' }, recursive: { ...B, description: '是否递归列出子树,默认 false' } },
    ),
    run: fsList,
  },
  {
    definition: defineTool(
      'fs_read',
      '读取文本文件,返回带行号的内容("行号|内容"),默认从第 1 行读 500 行(limit 最多 2000),用 offset 翻页。不能读二进制、图片、Office 或 PDF:图片用 vision_describe,文档用 fs_parse。',
      { path: { ...S, description: '文件路径或资源 ID' }, offset: { ...N, description: '起始行号(从 1 开始),默认 1' }, limit: { ...N, description: '读取行数,默认 500,最多 2000' } },
      ['path'],
    ),
    run: fsRead,
  },
  {
    definition: defineTool(
      'fs_write',
      '写入文本文件:自动创建父文件夹;路径以 / 结尾则创建文件夹;没有扩展名的文件自动加 .md;已存在的文件会被覆盖;只写 UTF-8 文本。创建文件夹时请用 description 写 2-15 字的用途说明,如“季度合同存档”。',
      { path: { ...S, description: '工作空间路径,末尾 / 表示文件夹' }, content: { ...S, description: '文件内容(UTF-8 文本)' }, description: { ...S, description: '文件或文件夹的说明' } },
      ['path'],
    ),
    run: fsWrite,
  },
  {
    definition: defineTool(
      'fs_patch',
      '在文本文件中做字面、区分大小写的替换:old 必须唯一匹配,除非 replace_all=true。',
      { path: S, old: { ...S, description: '要替换的原文(需带足上下文以唯一匹配)' }, new: { ...S, description: '替换后的文本' }, replace_all: { ...B, description: '替换全部匹配,默认 false' } },
      ['path', 'old', 'new'],
    ),
    run: fsPatch,
  },
  {
    definition: defineTool(
      'fs_delete',
      '危险操作:把文件或文件夹移入回收站。只有用户明确说“删除”时才调用。',
      { paths: { type: 'array', items: S, minItems: 1, description: '要删除的路径或资源 ID 列表' } },
      ['paths'],
    ),
    run: fsDelete,
  },
  {
    definition: defineTool(
      'fs_rename',
      '只重命名文件或文件夹(不移动、不转换格式)。.doc/.xls/.ppt 不能直接改成 .docx/.xlsx/.pptx。',
      { path: S, new_name: { ...S, description: '新名称(不含 /)' } },
      ['path', 'new_name'],
    ),
    run: fsRename,
  },
  {
    definition: defineTool(
      'fs_open',
      '用系统默认应用打开文件(.docx → WPS 文字,.xlsx → WPS 表格,.pdf → PDF 阅读器),不返回文件内容。',
      { path: S },
      ['path'],
    ),
    run: fsOpen,
  },
  {
    definition: defineTool(
      'fs_annotate',
      '给文件或文件夹写说明(description)和标签(tags):传了的字段会被覆盖,没传的保持不变,传空值表示清空。',
      { path: S, description: S, tags: { type: 'array', items: S } },
      ['path'],
    ),
    run: fsAnnotate,
  },
];
