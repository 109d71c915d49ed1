// Workspace paths as the model writes them: "/"-separated names below a workspace's root, or a
// resource id. Nothing here ever names a file of the computer: a path that looks like one is
// refused before any command runs.
import { invokeCommand, type ResourceNode } from '../../../lib/ipc';
import { quoted } from './common';
import { isComputerPath } from './local_paths';

// The most children one folder is searched through.
export const CHILD_LOOKUP_LIMIT = 5000;
export const ROOT_LABEL = '<根>';

export interface WorkspacePath {
  // The path as given, trimmed: the text every message quotes.
  text: string;
  segments: string[];
  // A trailing "/": the caller is to make a folder there.
  folderMark: boolean;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

export function isResourceId(text: string): boolean {
  return UUID.test(text.trim());
}

export function absolutePathRefusal(text: string): string {
  return `只接受工作空间路径或资源 ID，不接受绝对路径: ${text}`;
}

export function segmentRefusal(text: string): string {
  return `path 不能含 .. 或 . 段:${text}`;
}

// Splits a path; answers the refusal text for a path of the computer or one with "." or "..".
export function parseWorkspacePath(raw: string): WorkspacePath | { error: string } {
  const text = raw.trim();
  if (isComputerPath(text)) return { error: absolutePathRefusal(text) };
  if (text === '' || text === '/' || text === '.') return { text, segments: [], folderMark: false };
  const segments = text.split('/').filter((s) => s !== '');
  if (segments.some((s) => s === '.' || s === '..')) return { error: segmentRefusal(text) };
  return { text, segments, folderMark: text.endsWith('/') };
}

export function joinPath(segments: readonly string[]): string {
  return segments.join('/');
}

export function childPath(parent: string, name: string): string {
  return parent === '' || parent === '/' ? name : `${parent}/${name}`;
}

export interface Resolution {
  // The node the path names; absent when it names nothing (or the root).
  node?: ResourceNode;
  // The catalogue path of the node, or the path as written when nothing was found.
  path: string;
  // The deepest folder that exists on the way (id null: the root) and its path.
  deepestId: string | null;
  deepestPath: string;
  // How many segments were found.
  found: number;
  isRoot: boolean;
}

// The children of a folder, up to the lookup limit.
export async function listChildren(workspaceId: string, parentId: string | null): Promise<ResourceNode[]> {
  const page = await invokeCommand('list_resource_children', { workspaceId, parentId, cursor: null, limit: CHILD_LOOKUP_LIMIT, searchQuery: null });
  return page?.items ?? [];
}

// The nodes `names` lead to from `parentId`, each the child of the one before with exactly that
// name, in one call (the core seeks its name index); the answer stops at the first name missing
// and after a file.
async function nodesAlong(workspaceId: string, parentId: string | null, names: readonly string[]): Promise<ResourceNode[]> {
  const nodes = await invokeCommand('resolve_resource_path', { workspaceId, parentId, names: [...names] });
  return Array.isArray(nodes) ? (nodes as ResourceNode[]) : [];
}

async function childNamed(workspaceId: string, parentId: string | null, name: string): Promise<ResourceNode | undefined> {
  return (await nodesAlong(workspaceId, parentId, [name]))[0];
}

async function byId(workspaceId: string, id: string): Promise<Resolution | undefined> {
  const node = await invokeCommand('get_resource_node', { workspaceId, resourceId: id });
  if (!node) return undefined;
  const path = node.relPath || node.name;
  if (node.type === 'folder') return { node, path, deepestId: node.id, deepestPath: path, found: 1, isRoot: false };
  // A file's folder is found by its catalogue path, so tools that write beside it know where.
  const parentSegments = path.split('/').filter((s) => s !== '').slice(0, -1);
  let deepestId: string | null = null;
  if (parentSegments.length > 0) {
    const parent = await resolveWorkspacePath(workspaceId, { text: parentSegments.join('/'), segments: parentSegments, folderMark: true });
    deepestId = parent.node?.type === 'folder' ? parent.node.id : null;
  }
  return { node, path, deepestId, deepestPath: parentSegments.join('/'), found: 1, isRoot: false };
}

// Finds what a parsed path names in the workspace: an id first, then name by name from the root.
// Core failures reject with the core's text.
export async function resolveWorkspacePath(workspaceId: string, p: WorkspacePath): Promise<Resolution> {
  if (p.segments.length === 0) return { path: '/', deepestId: null, deepestPath: '', found: 0, isRoot: true };
  if (p.segments.length === 1 && isResourceId(p.segments[0])) {
    const hit = await byId(workspaceId, p.segments[0]);
    if (hit) return hit;
  }
  const nodes = await nodesAlong(workspaceId, null, p.segments);
  let parentId: string | null = null;
  const walked: string[] = [];
  for (let i = 0; i < nodes.length; i += 1) {
    const match = nodes[i];
    walked.push(p.segments[i]);
    if (i === p.segments.length - 1) {
      return { node: match, path: joinPath(walked), deepestId: match.type === 'folder' ? match.id : parentId, deepestPath: match.type === 'folder' ? joinPath(walked) : joinPath(walked.slice(0, -1)), found: walked.length, isRoot: false };
    }
    if (match.type !== 'folder') {
      walked.pop();
      break;
    }
    parentId = match.id;
  }
  return { path: joinPath(p.segments), deepestId: parentId, deepestPath: joinPath(walked), found: walked.length, isRoot: false };
}

export function missingPathText(p: WorkspacePath, r: Resolution): string {
  return `path ${quoted(p.text)} 不存在(已存在最深一级:${r.deepestPath || ROOT_LABEL})`;
}

export interface EnsuredFolder {
  id: string | null;
  created: boolean;
}

// Makes every missing folder of `segments` below the deepest existing one and answers the last
// folder's id. Refuses an empty path and a path whose segment is an existing file; a creation
// failure rejects with the core's text, keeping the folders made before it.
export async function ensureFolderPath(workspaceId: string, segments: readonly string[], display?: string): Promise<EnsuredFolder | { error: string }> {
  if (segments.length === 0) return { error: 'folderPath 不能为空(根目录不需要 ensure)' };
  const text = display ?? joinPath(segments);
  const r = await resolveWorkspacePath(workspaceId, { text, segments: [...segments], folderMark: true });
  if (r.node && r.found === segments.length) {
    if (r.node.type !== 'folder') return { error: `path ${quoted(text)} 已存在但不是文件夹(type=${r.node.type})` };
    return { id: r.node.id, created: false };
  }
  if (r.found < segments.length) {
    // The walk stopped before the end: a file may hold the next name.
    const blocker = await childNamed(workspaceId, r.deepestId, segments[r.found]);
    if (blocker && blocker.type !== 'folder') {
      return { error: `path ${quoted(joinPath(segments.slice(0, r.found + 1)))} 已存在但不是文件夹(type=${blocker.type})` };
    }
  }
  let parentId = r.deepestId;
  for (const name of segments.slice(r.found)) {
    const made = await invokeCommand('create_resource', { params: { workspaceId, parentId, name, type: 'folder', icon: null, mimeType: null } });
    parentId = made.id;
  }
  return { id: parentId, created: true };
}
