// The documents the office tools work on: a model-given path resolved to a stored file, legacy
// Word/Excel/PowerPoint files worked on through a converted copy that is written back after a
// change, and one run of the office command-line tool with its answer turned into a tool result.
import { errorText, invokeCommand, type ResourceNode } from '../../../lib/ipc';
import { readText, scopedKey } from '../../../lib/storage';
import { tempDirectory, viewerOutputPath } from '../../../lib/framework';
import type { ToolResult } from '../loop/types';
import { announceWorkspaceChanged, failResult, okResult, quoted } from './common';
import { isFailure, parsedOrFailure } from './located';
import { ensureFolderPath, resolveWorkspacePath } from './paths';

export const LEGACY_TARGET: Readonly<Record<string, string>> = { doc: 'docx', xls: 'xlsx', ppt: 'pptx' };
export const LEGACY_KEEP_SETTING = 'tallowmere.office.legacyKeep';
const LEGACY_CACHE_LIMIT = 100;

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export function stemOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// Converted copies by workspace and resource; the oldest entry goes first past the limit.
const legacyCache = new Map<string, string>();

function cacheKey(ws: string, id: string): string {
  return `${ws}\u0000${id}`;
}

export function forgetLegacyCopy(ws: string, id: string): void {
  legacyCache.delete(cacheKey(ws, id));
}

export function clearLegacyCache(): void {
  legacyCache.clear();
}

function rememberLegacyCopy(ws: string, id: string, path: string): void {
  const key = cacheKey(ws, id);
  legacyCache.delete(key);
  legacyCache.set(key, path);
  while (legacyCache.size > LEGACY_CACHE_LIMIT) legacyCache.delete(legacyCache.keys().next().value as string);
}

export function legacyCacheSize(): number {
  return legacyCache.size;
}

export interface OfficeFile {
  node: ResourceNode;
  // The catalogue path of the node, for results.
  path: string;
  // The file on disk the office tool is given.
  file: string;
  // Set when `file` is a converted copy of a legacy file: the format it was converted to.
  convertedTo?: string;
}

// Finds the workspace file `raw` names. Paths of the computer are refused (they would let the
// model reach any file); a missing path or a folder gets the office tools' own texts.
export async function locateOfficeNode(ws: string, raw: string): Promise<{ node: ResourceNode; path: string } | ToolResult> {
  const p = parsedOrFailure(raw);
  if (isFailure(p)) return p;
  const r = await resolveWorkspacePath(ws, p);
  if (!r.node) return failResult(`文件路径 ${quoted(p.text)} 不存在`);
  if (r.node.type === 'folder') return failResult(`路径 ${quoted(p.text)} 是文件夹,不是文件`);
  return { node: r.node, path: r.path };
}

// The stored file of `node`, or with `convertLegacy` the converted copy of a legacy file.
export async function officeFileOf(ws: string, at: { node: ResourceNode; path: string }, convertLegacy: boolean): Promise<OfficeFile> {
  const target = LEGACY_TARGET[extensionOf(at.node.name)];
  if (convertLegacy && target) {
    const cached = legacyCache.get(cacheKey(ws, at.node.id));
    if (cached) {
      rememberLegacyCopy(ws, at.node.id, cached);
      return { ...at, file: cached, convertedTo: target };
    }
    const converted = await invokeCommand('convert_legacy_office', { workspaceId: ws, resourceId: at.node.id, targetFormat: target });
    const out = String(converted?.outPath ?? '');
    if (out === '') throw new Error('旧版 Office 转换没有产出文件');
    rememberLegacyCopy(ws, at.node.id, out);
    return { ...at, file: out, convertedTo: target };
  }
  const file = String(await invokeCommand('resolve_blob_path', { workspaceId: ws, resourceId: at.node.id }));
  return { ...at, file };
}

export type WriteBackMode = 'copy' | 'replace';

export function defaultWriteBackMode(): WriteBackMode {
  return readText(scopedKey(LEGACY_KEEP_SETTING)) === 'true' ? 'copy' : 'replace';
}

export interface WriteBack {
  mode: WriteBackMode;
  name: string;
  resourceId: string;
  bytes?: number;
}

// Puts a changed converted copy back into the workspace: beside the legacy file ("copy") or in
// its place, renamed to the new format ("replace"). The cache entry goes either way, so the next
// call converts the stored file afresh.
export async function writeBack(ws: string, f: OfficeFile, mode: WriteBackMode = defaultWriteBackMode()): Promise<WriteBack | undefined> {
  if (!f.convertedTo) return undefined;
  const name = `${stemOf(f.node.name)}.${f.convertedTo}`;
  try {
    if (mode === 'copy') {
      const made = await invokeCommand('clone_resource_as_new_file', { workspaceId: ws, resourceId: f.node.id, newName: name, sourcePath: f.file });
      return { mode, name, resourceId: String(made?.newResourceId ?? ''), bytes: made?.bytes };
    }
    const bytes = await invokeCommand('overwrite_resource_blob', { workspaceId: ws, resourceId: f.node.id, sourcePath: f.file });
    await invokeCommand('update_resource', { params: { workspaceId: ws, resourceId: f.node.id, name, icon: null, tags: null, description: null } });
    return { mode, name, resourceId: f.node.id, bytes: typeof bytes === 'number' ? bytes : undefined };
  } finally {
    forgetLegacyCopy(ws, f.node.id);
    announceWorkspaceChanged(ws);
  }
}

export interface RunReply {
  success?: boolean;
  exitCode?: number;
  stdout?: string;
  stderr?: string;
}

// What a failed run says: its error stream, else its output, else the operation and exit code.
export function runFailureText(operation: string, reply: RunReply): string {
  return reply.stderr || reply.stdout || `${operation}失败(exit ${reply.exitCode ?? -1})`;
}

// The tool's JSON output as a value; anything else as the text it is.
export function parsedOutput(stdout: string): unknown {
  const text = stdout.trim();
  if (text === '') return '';
  try {
    return JSON.parse(text);
  } catch {
    return stdout;
  }
}

export type Runner = 'ploverkit_run' | 'ploverkit_spawn';

// One run; a run that fails or throws becomes the tool's failure, a good run the reply.
export async function runOffice(operation: string, subcommand: string, args: string[], runner: Runner = 'ploverkit_run'): Promise<RunReply | ToolResult> {
  let reply: RunReply;
  try {
    reply = (await invokeCommand(runner, { subcommand, args })) ?? {};
  } catch (error) {
    return failResult(`${operation}异常: ${errorText(error)}`);
  }
  if (reply.success === false || (reply.exitCode ?? 0) !== 0) return failResult(runFailureText(operation, reply));
  return reply;
}

export function okWithStdout(fields: Record<string, unknown>, reply: RunReply, extra: Record<string, unknown> = {}): ToolResult {
  return okResult({ ...fields, ...extra, stdout: reply.stdout ?? '' });
}

export interface OutputFile {
  // Where the office tool writes.
  file: string;
  // The resource made for it, removed again when the run fails.
  resourceId: string;
  path: string;
}

// A workspace file for a tool's output: the path's folders made, an empty file resource created
// and its stored file handed to the tool, so the tool never writes where the model says on disk.
export async function outputResource(ws: string, raw: string): Promise<OutputFile | ToolResult> {
  const p = parsedOrFailure(raw);
  if (isFailure(p)) return p;
  if (p.segments.length === 0 || p.folderMark) return failResult(`output_path ${quoted(raw)} 必须是含文件名的路径`);
  let parentId: string | null = null;
  if (p.segments.length > 1) {
    const folder = await ensureFolderPath(ws, p.segments.slice(0, -1));
    if ('error' in folder) return failResult(folder.error);
    parentId = folder.id;
  }
  const name = p.segments[p.segments.length - 1];
  const existing = await resolveWorkspacePath(ws, p);
  if (existing.node && existing.found === p.segments.length) {
    if (existing.node.type === 'folder') return failResult(`路径 ${quoted(p.text)} 是文件夹,不是文件`);
    return { file: String(await invokeCommand('resolve_blob_path', { workspaceId: ws, resourceId: existing.node.id })), resourceId: '', path: existing.path };
  }
  const node = await invokeCommand('create_resource', { params: { workspaceId: ws, parentId, name, type: 'file', icon: null, mimeType: null } });
  try {
    // A new resource has no stored file until something is written, and the core gives no path
    // for a stored file that is not there: an empty one is written for the tool to replace.
    await invokeCommand('write_resource_text', { workspaceId: ws, resourceId: node.id, content: '' });
    return { file: String(await invokeCommand('resolve_blob_path', { workspaceId: ws, resourceId: node.id })), resourceId: node.id, path: p.segments.join('/') };
  } catch (error) {
    await dropOutput(ws, { file: '', resourceId: node.id, path: '' });
    throw error;
  }
}

// Removes an output resource made for a run that failed; an existing file chosen as the output
// is left alone.
export async function dropOutput(ws: string, out: OutputFile): Promise<void> {
  if (out.resourceId === '') return;
  try {
    await invokeCommand('delete_resources', { workspaceId: ws, resourceIds: [out.resourceId] });
  } catch (error) {
    console.warn('[office] output removal failed:', errorText(error));
  }
}

// A file in the system's temporary folder for a view written to disk without an output path: a
// folder that exists, since the office tool does not make the folders of its output.
export async function scratchFile(ext: string): Promise<string> {
  return viewerOutputPath(String(await tempDirectory()), ext);
}
