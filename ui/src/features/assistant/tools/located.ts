// The first step of most file tools: read the path argument, refuse what is no workspace path, and
// find the node it names.
import type { ResourceNode } from '../../../lib/ipc';
import type { ToolResult } from '../loop/types';
import { failResult, quoted, textArg } from './common';
import { parseWorkspacePath, resolveWorkspacePath, type Resolution, type WorkspacePath } from './paths';

export interface Located {
  p: WorkspacePath;
  r: Resolution;
}

export interface Found extends Located {
  node: ResourceNode;
}

export function isFailure(x: unknown): x is ToolResult {
  return typeof x === 'object' && x !== null && 'ok' in x && (x as ToolResult).ok === false;
}

// Parses `raw`; a refusal becomes the tool's failure.
export function parsedOrFailure(raw: string): WorkspacePath | ToolResult {
  const parsed = parseWorkspacePath(raw);
  return 'error' in parsed ? failResult(parsed.error) : parsed;
}

// Reads `args[key]`: required paths refuse a blank with `${key} 必填且非空`.
export async function locate(workspaceId: string, args: Record<string, unknown>, key: string, required: boolean): Promise<Located | ToolResult> {
  const raw = textArg(args, key);
  if (required && raw === '') return failResult(`${key} 必填且非空`);
  const p = parsedOrFailure(raw);
  if (isFailure(p)) return p;
  return { p, r: await resolveWorkspacePath(workspaceId, p) };
}

export function notFoundText(p: WorkspacePath): string {
  return `path ${quoted(p.text)} 不存在`;
}

// As `locate`, and the path must name a node (the root names none).
export async function locateNode(workspaceId: string, args: Record<string, unknown>, key = 'path'): Promise<Found | ToolResult> {
  const at = await locate(workspaceId, args, key, true);
  if (isFailure(at)) return at;
  if (!at.r.node) return failResult(notFoundText(at.p));
  return { ...at, node: at.r.node };
}

// As `locateNode`, and the node must be a file; `folderText` is the tool's own refusal of a folder.
export async function locateFile(workspaceId: string, args: Record<string, unknown>, folderText: (quotedPath: string) => string): Promise<Found | ToolResult> {
  const at = await locateNode(workspaceId, args);
  if (isFailure(at)) return at;
  if (at.node.type === 'folder') return failResult(folderText(quoted(at.p.text)));
  return at;
}
