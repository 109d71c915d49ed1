// The node clipboard (cut, copy, paste), pastes of files from the system clipboard, and the
// transfers with a choice at a name clash that pastes and drops share.
import { errorText, invokeCommand, type ResourceNode } from '../../../lib/ipc';
import { confirmDialog, showAlert } from '../../../lib/notices';
import { askConflict, type ConflictChoice } from '../dialogs/dialogState';
import { findConflicts, numberedNames } from '../model/names';
import { focusTransferred } from '../navigation';
import { explorerStore, type NodeClipboard } from '../store';
import { importPaths } from './imports';

export type TransferChoice = 'proceed' | ConflictChoice;

// Cut and copy keep the nodes here and put the files below them on the system clipboard in the
// background; a failure of that only logs.
export function putOnClipboard(action: NodeClipboard['action'], nodes: ResourceNode[], sourceWorkspaceId: string): void {
  if (nodes.length === 0) return;
  explorerStore.setClipboard({ nodes, sourceWorkspaceId, action });
  void (async () => {
    try {
      const files = await invokeCommand('get_resource_abs_paths_recursive', { workspaceId: sourceWorkspaceId, resourceIds: nodes.map((n) => n.id) });
      const paths = (Array.isArray(files) ? files : []).map((f) => f.abs_path).filter(Boolean);
      await invokeCommand('write_clipboard_file_paths', { paths });
    } catch (error) {
      console.warn('[clipboard] 写入系统剪贴板失败:', errorText(error));
    }
  })();
}

// Whether the menus offer "粘贴" into `folderId`: nodes held, and a cut folder never into itself.
export function pasteOffered(folderId: string | null): boolean {
  const clip = explorerStore.state.clipboard;
  if (!clip || clip.nodes.length === 0) return false;
  return clip.action !== 'cut' || !clip.nodes.some((n) => n.id === folderId);
}

async function chooseAtClash(op: 'move' | 'copy', nodes: ResourceNode[], containerId: string, folderId: string | null): Promise<TransferChoice> {
  const conflicts = findConflicts(nodes, explorerStore.childrenOf(containerId, folderId), op);
  if (conflicts.length === 0) return 'proceed';
  return askConflict(op, nodes.length, conflicts);
}

function containerOfNode(id: string, fallback: string): string {
  return explorerStore.place(id)?.containerId ?? fallback;
}

async function reloadAfter(targetId: string, sourceId: string): Promise<void> {
  await explorerStore.refreshContainer(targetId);
  const source = explorerStore.container(sourceId);
  if (source && source.kind !== explorerStore.container(targetId)?.kind) await explorerStore.refreshContainer(sourceId);
}

export async function runMove(nodes: ResourceNode[], sourceWorkspaceId: string, containerId: string, folderId: string | null, choice: TransferChoice): Promise<boolean> {
  if (choice === 'cancel') return false;
  const targetNames = explorerStore.childrenOf(containerId, folderId).map((c) => c.name);
  const conflicts = findConflicts(nodes, explorerStore.childrenOf(containerId, folderId));
  try {
    if (choice === 'rename') {
      const renamed = numberedNames(conflicts.map((c) => c.sourceNode), targetNames);
      for (const [id, name] of renamed) {
        await invokeCommand('update_resource', { params: { workspaceId: containerOfNode(id, sourceWorkspaceId), resourceId: id, name, icon: null, tags: null, description: null } });
      }
    } else if (choice === 'replace') {
      for (const c of conflicts) await invokeCommand('soft_delete_resources', { workspaceId: containerId, resourceIds: [c.existingNode.id] });
    }
    for (const node of nodes) {
      await invokeCommand('move_resource', { params: { resourceId: node.id, targetWorkspaceId: containerId, targetParentId: folderId } });
    }
  } catch (error) {
    console.error('[paste] 移动失败:', errorText(error));
    await reloadAfter(containerId, sourceWorkspaceId);
    return false;
  }
  await reloadAfter(containerId, sourceWorkspaceId);
  focusTransferred(containerId, folderId, nodes.map((n) => n.id));
  return true;
}

function copyFailure(error: unknown): void {
  const text = errorText(error);
  if (text.includes('itself') || text.includes('descendant')) showAlert('不能把文件夹复制到它自己或它的子文件夹下。', { title: '粘贴失败', kind: 'warning' });
  else if (text.includes('already has a resource named')) showAlert('目标位置已存在同名资源,且重命名 / 替换都失败,请手动整理后重试。', { title: '粘贴失败', kind: 'warning' });
  else showAlert(`粘贴失败:${text}`, { kind: 'error' });
}

export async function runCopy(nodes: ResourceNode[], sourceWorkspaceId: string, containerId: string, folderId: string | null, choice: TransferChoice): Promise<boolean> {
  if (choice === 'cancel') return false;
  const children = explorerStore.childrenOf(containerId, folderId);
  const conflicts = findConflicts(nodes, children, 'copy');
  const names = choice === 'rename' ? numberedNames(conflicts.map((c) => c.sourceNode), children.map((c) => c.name)) : new Map<string, string>();
  const copies: string[] = [];
  try {
    if (choice === 'replace') {
      for (const c of conflicts) await invokeCommand('soft_delete_resources', { workspaceId: containerId, resourceIds: [c.existingNode.id] });
    }
    for (const node of nodes) {
      const targetName = names.get(node.id);
      const copy = await invokeCommand('deep_copy_resource', {
        params: { resourceId: node.id, targetWorkspaceId: containerId, targetParentId: folderId, ...(targetName ? { targetName } : {}) },
      });
      if (copy?.id) copies.push(copy.id);
    }
  } catch (error) {
    copyFailure(error);
    await reloadAfter(containerId, sourceWorkspaceId);
    return false;
  }
  await reloadAfter(containerId, sourceWorkspaceId);
  focusTransferred(containerId, folderId, copies);
  return true;
}

// Pastes the node clipboard into the folder (null: the root) of a container.
export async function executePaste(containerId: string, folderId: string | null): Promise<void> {
  const clip = explorerStore.state.clipboard;
  if (!clip || clip.nodes.length === 0) return;
  const op = clip.action === 'cut' ? 'move' : 'copy';
  const choice = await chooseAtClash(op, clip.nodes, containerId, folderId);
  if (op === 'move') {
    const moved = await runMove(clip.nodes, clip.sourceWorkspaceId, containerId, folderId, choice);
    if (moved) explorerStore.setClipboard(null);
  } else {
    await runCopy(clip.nodes, clip.sourceWorkspaceId, containerId, folderId, choice);
  }
}

// Moves dragged nodes, asking first when names clash.
export async function moveWithConflictCheck(nodes: ResourceNode[], sourceWorkspaceId: string, containerId: string, folderId: string | null): Promise<void> {
  const choice = await chooseAtClash('move', nodes, containerId, folderId);
  await runMove(nodes, sourceWorkspaceId, containerId, folderId, choice);
}

// Ctrl+V without nodes held: offers to import the files listed on the system clipboard.
export async function requestExternalPasteConfirm(containerId: string, folderId: string | null): Promise<void> {
  let paths: string[];
  try {
    paths = await invokeCommand('read_clipboard_file_paths');
  } catch (error) {
    console.warn('[clipboard] 读取系统剪贴板失败:', errorText(error));
    return;
  }
  if (!Array.isArray(paths) || paths.length === 0) return;
  const container = explorerStore.container(containerId);
  const folder = folderId ? explorerStore.node(folderId) : undefined;
  const target = !container ? '当前空间' : folder ? `${container.name} / ${folder.name}` : container.name;
  const yes = await confirmDialog(`检测到系统剪贴板有 ${paths.length} 个文件 / 文件夹,将导入到「${target}」。确认导入吗?`, { title: '确认从系统剪贴板粘贴文件', kind: 'info' });
  if (yes) await executeExternalPasteImport(containerId, folderId, paths);
}

export async function executeExternalPasteImport(containerId: string, folderId: string | null, paths: string[]): Promise<void> {
  await importPaths(containerId, folderId, paths);
}

export async function handlePaste(containerId: string, folderId: string | null): Promise<void> {
  if (explorerStore.state.clipboard?.nodes.length) await executePaste(containerId, folderId);
  else await requestExternalPasteConfirm(containerId, folderId);
}
