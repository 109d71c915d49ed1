// Files from the computer into the profile: paths (chosen, dropped, pasted from the system
// clipboard or attached) imported by one command per user import; a cancel pressed while it runs
// removes exactly what it created once it answers.
import { errorText, invokeCommand, type ExpandedPath, type ResourceNode } from '../../../lib/ipc';
import { showAlert } from '../../../lib/notices';
import { prefetchPreviews } from '../commands';
import { lastSegment, REFUSED_TITLE, refusedSummary, splitByType } from '../model/filetypes';
import { focusTransferred } from '../navigation';
import { explorerStore } from '../store';
import { notifyProgress } from './progress';

// One flag for every path import: drops and pastes started while another runs share it.
let cancelRequested = false;

export function requestImportCancel(): void {
  cancelRequested = true;
}

// Warns once about the refused files; answers the allowed ones.
function filterImport<T>(items: readonly T[], nameOf: (item: T) => string): T[] {
  const { allowed, refused } = splitByType(items, nameOf);
  if (refused.length > 0) showAlert(refusedSummary(refused.map(nameOf)), { title: REFUSED_TITLE, kind: 'warning' });
  return allowed;
}

export interface PathImportResult {
  created: ResourceNode[];
  failedCount: number;
  cancelled: boolean;
  total: number;
  // The core's text when the whole import failed (nothing of it was kept).
  error?: string;
}

async function expand(paths: string[]): Promise<ExpandedPath[]> {
  try {
    const files = await invokeCommand('expand_paths_recursive', { paths });
    if (Array.isArray(files)) return files;
    throw new Error('no list');
  } catch (error) {
    console.warn('[import] expand_paths_recursive failed, importing the paths as given:', errorText(error));
    return paths.map((p) => ({ absPath: p, relativePath: lastSegment(p) }));
  }
}

export async function importPathsBatched(workspaceId: string, parentId: string | null, paths: string[]): Promise<PathImportResult> {
  cancelRequested = false;
  const expanded = await expand(paths);
  if (expanded.length === 0) return { created: [], failedCount: paths.length, cancelled: false, total: 0 };
  const files = filterImport(expanded, (f) => lastSegment(f.relativePath || f.absPath));
  if (files.length === 0) return { created: [], failedCount: expanded.length, cancelled: false, total: 0 };

  const total = files.length;
  notifyProgress({ phase: 'start', total, current: 0, fileName: files[0].relativePath, totalBytes: 0 });
  // One command for the whole selection, so the core reads, writes and reports it as one import.
  let created: ResourceNode[] = [];
  let failedCount = 0;
  let failure: string | undefined;
  try {
    const reply = await invokeCommand('import_files_from_paths', {
      workspaceId,
      parentId,
      paths: files.map((f) => f.absPath),
      relativePaths: files.map((f) => f.relativePath ?? ''),
    });
    created = Array.isArray(reply?.nodes) ? reply.nodes : [];
    // Files that could not be read were passed over; the rest is imported.
    const skipped = Array.isArray(reply?.skipped) ? reply.skipped : [];
    failedCount = skipped.length;
    for (const s of skipped) console.warn('[import] 已跳过:', s.path, s.reason);
  } catch (error) {
    failedCount = total;
    failure = errorText(error);
    console.warn('[import] 导入失败:', failure);
  }
  if (cancelRequested) {
    // A cancel pressed while the command ran undoes all it created.
    if (created.length > 0) {
      notifyProgress({ phase: 'progress', total, current: total, fileName: '正在撤销已导入的文件…' });
      try {
        await invokeCommand('soft_delete_resources', { workspaceId, resourceIds: created.map((n) => n.id) });
      } catch (error) {
        console.warn('[import] 回滚失败:', errorText(error));
      }
    }
    cancelRequested = false;
    return { created: [], failedCount, cancelled: true, total };
  }
  notifyProgress({ phase: 'progress', total, current: total });
  if (created.length > 0) prefetchPreviews(workspaceId, parentId);
  return { created, failedCount, cancelled: false, total, ...(failure === undefined ? {} : { error: failure }) };
}

// The final notice of a path import, the reload, and the selection of what it created.
export async function finishPathImport(workspaceId: string, parentId: string | null, result: PathImportResult): Promise<void> {
  const succeeded = result.created.length;
  if (result.cancelled) {
    notifyProgress({ phase: 'error', total: result.total, current: 0, errorMessage: '已取消导入,所有已创建的文件已回滚' });
  } else if (result.error !== undefined) {
    notifyProgress({ phase: 'error', total: result.total, current: 0, errorMessage: `导入失败: ${result.error}` });
  } else if (result.failedCount > 0) {
    notifyProgress({ phase: 'error', total: result.total, current: result.total - result.failedCount, errorMessage: `${result.failedCount} 个文件导入失败,${succeeded} 个成功` });
  } else if (result.total > 0) {
    notifyProgress({ phase: 'done', total: result.total, current: result.total });
  }
  await explorerStore.refreshContainer(workspaceId);
  if (!result.cancelled && succeeded > 0) focusTransferred(workspaceId, parentId, result.created.map((n) => n.id));
}

export async function importPaths(workspaceId: string, parentId: string | null, paths: string[]): Promise<PathImportResult> {
  const result = await importPathsBatched(workspaceId, parentId, paths);
  await finishPathImport(workspaceId, parentId, result);
  return result;
}

// ---- the assistant's attachment folder --------------------------------------------------------

export const ATTACHMENT_FOLDER = 'AI 对话附件';
const attachmentFolders = new Map<string, Promise<string>>();

// The folder "AI 对话附件" at the workspace's root, created when absent. One lookup per workspace
// runs at a time and its answer is kept; a failure is forgotten so the next drop tries again.
export function attachmentFolderId(workspaceId: string): Promise<string> {
  let found = attachmentFolders.get(workspaceId);
  if (!found) {
    found = (async () => {
      const page = await invokeCommand('list_resource_children', { workspaceId, parentId: null, cursor: null, limit: 5000, searchQuery: null });
      const existing = (page.items ?? []).find((n) => n.type === 'folder' && n.name === ATTACHMENT_FOLDER);
      if (existing) return existing.id;
      const created = await invokeCommand('create_resource', { params: { workspaceId, parentId: null, name: ATTACHMENT_FOLDER, type: 'folder', icon: null, mimeType: null } });
      return created.id;
    })();
    attachmentFolders.set(workspaceId, found);
    found.catch(() => attachmentFolders.delete(workspaceId));
  }
  return found;
}

// Paths dropped on the assistant's input or on a data table view: imported into the attachment
// folder, then handed to whoever listens for the drop.
export async function importAttachments(workspaceId: string, kind: string, paths: string[]): Promise<void> {
  let folderId: string;
  try {
    folderId = await attachmentFolderId(workspaceId);
  } catch (error) {
    notifyProgress({ phase: 'error', total: paths.length, current: 0, errorMessage: errorText(error) });
    return;
  }
  const result = await importPaths(workspaceId, folderId, paths);
  if (result.created.length > 0) {
    window.dispatchEvent(
      new CustomEvent('velko-mouse-drag-drop', { detail: { workspaceId, folderId: null, kind, source: { nodes: result.created, sourceWorkspaceId: workspaceId } } }),
    );
  }
}
