// Opening a stored file in its associated program (and picking up what that program changed),
// and printing files through the operating system.
import { errorText, invokeCommand, type ResourceNode } from '../../lib/ipc';
import { showAlert } from '../../lib/notices';

export const METADATA_REREAD_DELAYS_MS = [5000, 30000] as const;

function raise(name: string, detail: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

// Re-reads the file's metadata; a changed file is announced so the explorer reloads its
// container. Failures are only logged. Never rejects.
export async function rereadResourceMetadata(workspaceId: string, resourceId: string): Promise<boolean> {
  try {
    const reply = await invokeCommand('reread_resource_metadata', { workspaceId, resourceId });
    if (!reply?.changed) return false;
    raise('velko-resource-metadata-updated', { ...reply, workspaceId });
    return true;
  } catch (error) {
    console.warn('[system] reread_resource_metadata failed:', errorText(error));
    return false;
  }
}

// Opens the file in the local application, then looks for changes made there 5 s and 30 s later.
// Rejects with the core's error text when the open fails (the callers word it).
export async function openResourceInLocalApp(workspaceId: string, resourceId: string, schedule: (fn: () => void, ms: number) => void = (fn, ms) => void setTimeout(fn, ms)): Promise<void> {
  await invokeCommand('open_resource_in_local_app', { workspaceId, resourceId });
  for (const ms of METADATA_REREAD_DELAYS_MS) schedule(() => void rereadResourceMetadata(workspaceId, resourceId), ms);
}

interface PrintReply {
  failed?: Array<{ resource_id?: string }>;
}

// Prints the file nodes among `nodes`; every outcome is reported in a message.
export async function printResources(workspaceId: string, nodes: readonly ResourceNode[]): Promise<void> {
  const files = nodes.filter((n) => n.type === 'file');
  if (files.length === 0) {
    showAlert('所选项目中没有可打印的文件。', { title: '提示' });
    return;
  }
  let reply: PrintReply | null;
  try {
    reply = await invokeCommand('print_resources', { workspaceId, resourceIds: files.map((f) => f.id) });
  } catch (error) {
    showAlert(`打印失败: ${errorText(error)}`, { kind: 'error' });
    return;
  }
  const failed = (reply?.failed ?? []).map((f) => f?.resource_id).filter((id): id is string => typeof id === 'string');
  if (failed.length > 0) showAlert(`部分文件打印失败: ${failed.join(', ')}`, { title: '打印结果', kind: 'warning' });
}
