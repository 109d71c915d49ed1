// What a reply leaves to click on: the files it read (sources), the files its tools wrote or
// found, and the hint to look beyond the focus files; and opening a listed path.
import { errorText, invokeCommand, isDesktopRuntime } from '../../lib/ipc';
import { showToast } from '../../lib/notices';
import { handleOpenHtmlInBrowser, handleOpenMarkdownInline } from '../tabs';
import type { StoredToolCall } from '../assistant/conversations/types';
import { parseWorkspacePath, resolveWorkspacePath } from '../assistant/tools/paths';

function argsOf(call: StoredToolCall): Record<string, unknown> {
  try {
    const v = JSON.parse(call.arguments || '{}') as unknown;
    return v && typeof v === 'object' ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

function dataOf(call: StoredToolCall): Record<string, unknown> | undefined {
  try {
    const v = JSON.parse(call.result ?? '') as { data?: unknown };
    return v?.data && typeof v.data === 'object' ? (v.data as Record<string, unknown>) : undefined;
  } catch {
    return undefined;
  }
}

const succeeded = (c: StoredToolCall) => c.ok === true;
const text = (v: unknown) => (typeof v === 'string' && v.trim() !== '' ? v.trim() : undefined);

function distinct(paths: Iterable<string | undefined>): string[] {
  const out: string[] = [];
  for (const p of paths) if (p && !out.includes(p)) out.push(p);
  return out;
}

// The distinct paths the successful `fs_read` calls read.
export function sourcesOf(calls: readonly StoredToolCall[]): string[] {
  return distinct(calls.filter((c) => succeeded(c) && c.name === 'fs_read').map((c) => text(argsOf(c).path)));
}

const FINDING = new Set(['fs_search', 'fs_filter', 'fs_find_similar']);

export interface ProducedFiles {
  changed: string[];
  found: string[];
}

function renamedPath(path: string, newName: string): string {
  const cut = path.lastIndexOf('/');
  return cut >= 0 ? `${path.slice(0, cut + 1)}${newName}` : newName;
}

function rowsOf(v: unknown): Record<string, unknown>[] {
  return (Array.isArray(v) ? v : []).map((r) => (r && typeof r === 'object' ? r : {}) as Record<string, unknown>);
}

function listedPaths(data: Record<string, unknown> | undefined): (string | undefined)[] {
  return [...rowsOf(data?.items), ...rowsOf(data?.hits)].map((o) => text(o.path) ?? text(o.relPath));
}

type Data = Record<string, unknown> | undefined;
type Args = Record<string, unknown>;

// What one successful call made or changed: the files it wrote (by the path its answer names,
// else the one it was given), and for a rename or a move the file's path before it, which is
// then no longer a file of its own.
interface Outcome {
  files: (string | undefined)[];
  from?: string;
}

const answered = (key: string) => (_a: Args, d: Data): Outcome => ({ files: [text(d?.[key])] });
const eachOf = (key: string) => (_a: Args, d: Data): Outcome => ({ files: rowsOf(d?.[key]).map((r) => text(r.path)) });
const relocated = (fromKey: string, toKey: string) => (a: Args, d: Data): Outcome => ({ files: [text(d?.[toKey]) ?? text(a.target_path)], from: text(d?.[fromKey]) ?? text(a.path) });
// An office edit that matched nothing left the file as it was.
const officeEdit = (a: Args, d: Data): Outcome => ({ files: d?.reason === 'no_match' || d?.changed_count === 0 ? [] : [text(d?.path) ?? text(a.path)] });

const MAKING: Record<string, (a: Args, d: Data) => Outcome> = {
  fs_write: (a, d) => ({ files: d?.kind === 'folder' ? [] : [text(d?.path) ?? text(a.path)] }),
  fs_patch: (a, d) => ({ files: [text(d?.path) ?? text(a.path)] }),
  fs_rename: (a, d) => {
    const path = text(d?.oldPath) ?? text(a.path);
    const newName = text(a.new_name);
    return { files: [text(d?.newPath) ?? (path && newName ? renamedPath(path, newName) : undefined)], from: path };
  },
  fs_move: relocated('sourcePath', 'targetPath'),
  fs_copy: (a, d) => ({ files: [text(d?.targetPath) ?? text(a.target_path)] }),
  fs_download: answered('path'),
  fs_to_pdf: answered('output_path'),
  fs_merge_pdf: answered('output_path'),
  fs_split_pdf: eachOf('output_files'),
  fs_pdf_to_text: answered('output_path'),
  fs_pdf_to_markdown: answered('output_path'),
  fs_pdf_to_images: eachOf('output_files'),
  fs_office_convert_legacy: answered('output_path'),
  fs_create_office: answered('target_path'),
  fs_create_pptx: answered('resource_path'),
  fs_edit_office: officeEdit,
  fs_format_office: officeEdit,
  fs_xlsx_fill_placeholders: answered('target'),
  canvas_create: answered('path'),
};

// The files the message's successful tools created or changed, each once under the path it has
// after the run (a file renamed or moved is listed where it went), and those they found.
export function producedFilesOf(calls: readonly StoredToolCall[]): ProducedFiles {
  let changed: string[] = [];
  const found: (string | undefined)[] = [];
  for (const c of calls) {
    if (!succeeded(c)) continue;
    const making = MAKING[c.name];
    if (making) {
      const { files, from } = making(argsOf(c), dataOf(c));
      if (from !== undefined) changed = changed.filter((p) => p !== from);
      changed = distinct([...changed, ...files]);
    } else if (FINDING.has(c.name)) found.push(...listedPaths(dataOf(c)));
  }
  return { changed, found: distinct(found) };
}

// The number of distinct files a reply lists as produced.
export function producedCount(produced: ProducedFiles): number {
  return new Set([...produced.changed, ...produced.found]).size;
}

const ESCALATION_WORDS = ['焦点里没找到', '焦点没找到', '要不要全空间找', '全空间找找', '全空间找', '搜整个空间', '搜索整个空间', '加上别的文件', '加别的文件', '其他文件'];
export const ESCALATION_HINT = '焦点文件答不出?可以扩大搜索范围';
export const ESCALATION_PROMPT = '全空间找';

// True when a line outside code fences offers to look beyond the focus files.
export function offersEscalation(reply: string): boolean {
  let fenced = false;
  for (const line of reply.split('\n')) {
    if (line.trim().startsWith('```')) {
      fenced = !fenced;
      continue;
    }
    if (!fenced && ESCALATION_WORDS.some((w) => line.includes(w))) return true;
  }
  return false;
}

export const OPEN_TEXTS = {
  missing: '文件已不存在或被移走',
  folder: '这是文件夹,无法直接打开',
  failed: '打开失败:',
  noBridge: '浏览器无法直接打开本地文件,请在桌面客户端中查看或下载后用本机应用打开',
} as const;

const MARKDOWN = /\.(md|markdown)$/i;
const HTML = /\.html?$/i;

// Opens a listed path of the workspace where it fits: Markdown in the inline editor, HTML (of
// produced files) in a browser tab, anything else in the system's application. Every failure
// is shown as a notice; nothing throws.
export async function openListedPath(workspace: { id: string; name: string }, path: string, produced: boolean): Promise<void> {
  // Without the bridge nothing of the workspace can be looked up or opened.
  if (!isDesktopRuntime()) return void showToast(OPEN_TEXTS.noBridge, 'warning');
  try {
    const parsed = parseWorkspacePath(path);
    if ('error' in parsed) {
      showToast(OPEN_TEXTS.failed + parsed.error, 'error');
      return;
    }
    const node = (await resolveWorkspacePath(workspace.id, parsed)).node;
    if (!node) return void showToast(OPEN_TEXTS.missing, 'warning');
    if (node.type === 'folder') return void showToast(OPEN_TEXTS.folder, 'warning');
    if (MARKDOWN.test(node.name)) return handleOpenMarkdownInline(workspace, { id: node.id, name: node.name });
    if (produced && HTML.test(node.name)) return void (await handleOpenHtmlInBrowser(workspace.id, { id: node.id, name: node.name }));
    await invokeCommand('open_resource_in_local_app', { workspaceId: workspace.id, resourceId: node.id });
  } catch (error) {
    showToast(OPEN_TEXTS.failed + errorText(error), 'error');
  }
}
