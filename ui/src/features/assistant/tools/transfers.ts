// Copying and moving resources, within a workspace or into another one named by name or id.
import { errorText, invokeCommand } from '../../../lib/ipc';
import type { ToolResult } from '../loop/types';
import { announceWorkspaceChanged, defineTool, failResult, okResult, quoted, textArg } from './common';
import { isFailure, parsedOrFailure } from './located';
import { ensureFolderPath, joinPath, resolveWorkspacePath } from './paths';
import type { AssistantTool, ToolRunContext } from './registry';

export interface NamedWorkspace {
  id: string;
  // The name as the messages show it; the current workspace's own name when known.
  name: string;
  named: boolean;
}

// The workspace a tool argument names (by name first, then by id), or the current one when blank.
// `role` is "源" or "目标" and opens the refusal of an unknown name.
export async function workspaceByName(given: string, currentId: string, role: string): Promise<NamedWorkspace | ToolResult> {
  const spaces = (await invokeCommand('list_workspaces')) ?? [];
  if (given === '') {
    const current = spaces.find((w) => w.id === currentId);
    return { id: currentId, name: current?.name ?? currentId, named: false };
  }
  const hit = spaces.find((w) => w.name === given) ?? spaces.find((w) => w.id === given);
  if (!hit) return failResult(`${role}空间 ${quoted(given)} 不存在。可用空间:${spaces.map((w) => w.name).join(' / ')}`);
  return { id: hit.id, name: hit.name, named: true };
}

interface TransferPlan {
  source: { id: string; kind: string; path: string };
  sourceSpace: NamedWorkspace;
  targetSpace: NamedWorkspace;
  targetParentId: string | null;
  targetPath: string;
  finalName: string;
  sourceName: string;
}

async function plan(args: Record<string, unknown>, ctx: ToolRunContext): Promise<TransferPlan | ToolResult> {
  const rawSource = textArg(args, 'path');
  if (rawSource === '') return failResult('path 必填且非空');
  const rawTarget = textArg(args, 'target_path');
  if (rawTarget === '') return failResult('target_path 必填且非空');
  const source = parsedOrFailure(rawSource);
  if (isFailure(source)) return source;
  const target = parsedOrFailure(rawTarget);
  if (isFailure(target)) return target;
  if (target.folderMark || target.segments.length === 0) {
    return failResult(`target_path ${quoted(target.text)} 必须是含最终名称的完整路径,不能以 / 结尾`);
  }
  const sourceSpace = await workspaceByName(textArg(args, 'source_workspace_name'), ctx.workspaceId, '源');
  if (isFailure(sourceSpace)) return sourceSpace;
  const targetSpace = await workspaceByName(textArg(args, 'target_workspace_name'), ctx.workspaceId, '目标');
  if (isFailure(targetSpace)) return targetSpace;
  const found = await resolveWorkspacePath(sourceSpace.id, source);
  if (!found.node) {
    const where = sourceSpace.named ? `空间 ${quoted(sourceSpace.name)} ` : '当前空间';
    return failResult(`源路径 ${quoted(source.text)} 在${where}不存在。可先用 fs_search 定位。`);
  }
  // Checked before any target folder is made, so a refused call leaves nothing behind.
  const targetPath = joinPath(target.segments);
  if (found.node.type === 'folder' && sourceSpace.id === targetSpace.id && (targetPath === found.path || targetPath.startsWith(`${found.path}/`))) {
    return failResult(`不能把文件夹 ${quoted(found.path)} 复制或移动到它自身或其子文件夹中: ${quoted(targetPath)}`);
  }
  let targetParentId: string | null = null;
  if (target.segments.length > 1) {
    const folder = await ensureFolderPath(targetSpace.id, target.segments.slice(0, -1));
    if ('error' in folder) return failResult(folder.error);
    targetParentId = folder.id;
  }
  return {
    source: { id: found.node.id, kind: found.node.type, path: found.path },
    sourceSpace,
    targetSpace,
    targetParentId,
    targetPath,
    finalName: target.segments[target.segments.length - 1],
    sourceName: found.node.name,
  };
}

function announce(p: TransferPlan): void {
  announceWorkspaceChanged(p.targetSpace.id);
  if (p.sourceSpace.id !== p.targetSpace.id) announceWorkspaceChanged(p.sourceSpace.id);
}

async function fsCopy(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const p = await plan(args, ctx);
  if (isFailure(p)) return p;
  const copy = await invokeCommand('deep_copy_resource', {
    params: {
      resourceId: p.source.id,
      targetWorkspaceId: p.targetSpace.id,
      targetParentId: p.targetParentId,
      ...(p.finalName !== p.sourceName ? { targetName: p.finalName } : {}),
    },
  });
  announce(p);
  return okResult({ kind: p.source.kind, sourcePath: p.source.path, targetPath: p.targetPath, targetWorkspace: p.targetSpace.name, newId: copy?.id });
}

async function fsMove(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const p = await plan(args, ctx);
  if (isFailure(p)) return p;
  await invokeCommand('move_resource', { params: { resourceId: p.source.id, targetWorkspaceId: p.targetSpace.id, targetParentId: p.targetParentId } });
  announce(p);
  const data = {
    kind: p.source.kind,
    sourcePath: p.source.path,
    sourceWorkspace: p.sourceSpace.name,
    targetPath: p.targetPath,
    targetWorkspace: p.targetSpace.name,
    finalName: p.finalName,
    id: p.source.id,
  };
  if (p.finalName !== p.sourceName) {
    try {
      await invokeCommand('update_resource', { params: { workspaceId: p.targetSpace.id, resourceId: p.source.id, name: p.finalName, icon: null, tags: null, description: null } });
    } catch (error) {
      // The move stands: the failure says so rather than report the old name as the new one.
      return failResult(`已移动,但改名为 ${quoted(p.finalName)} 失败: ${errorText(error)}`, { data: { ...data, finalName: p.sourceName } });
    }
  }
  return okResult(data);
}

const S = { type: 'string' } as const;
const PARAMS = {
  path: { ...S, description: '源路径或资源 ID' },
  source_workspace_name: { ...S, description: '源空间名称或 ID,默认当前空间' },
  target_path: { ...S, description: '目标完整路径(含最终名称,不以 / 结尾)' },
  target_workspace_name: { ...S, description: '目标空间名称或 ID,默认当前空间' },
};

export const TRANSFER_TOOLS: readonly AssistantTool[] = [
  {
    definition: defineTool('fs_copy', '复制文件或文件夹(源保留),可跨空间;目标路径的父文件夹会自动创建,最后一段是副本的名称。', PARAMS, ['path', 'target_path']),
    run: fsCopy,
  },
  {
    definition: defineTool('fs_move', '移动(剪切)文件或文件夹,源位置不再保留,可跨空间;目标路径最后一段与原名不同时同时改名,资源 ID 不变。', PARAMS, ['path', 'target_path']),
    run: fsMove,
  },
];
