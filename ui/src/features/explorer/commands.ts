// The explorer's own commands: new folders and files, renames and descriptions, and the
// containers (workspaces and template libraries) with the rules that protect system containers.
import { errorText, invokeCommand, type ResourceNode } from '../../lib/ipc';
import { showAlert } from '../../lib/notices';
import { askContainerForm, askDeleteContainer } from './dialogs/dialogState';
import { raise } from './navigation';
import { explorerStore, type Surface } from './store';

export interface FilePreset {
  label: string;
  extension: string | null;
  name: string;
}

export const FILE_PRESETS: FilePreset[] = [
  { label: 'Markdown 文档(.md)', extension: 'md', name: '新建文档.md' },
  { label: 'Word 文档(.docx)', extension: 'docx', name: '新建文档.docx' },
  { label: 'Excel 表格(.xlsx)', extension: 'xlsx', name: '新建表格.xlsx' },
  { label: 'PPT 演示(.pptx)', extension: 'pptx', name: '新建演示.pptx' },
];
export const PLAIN_FILE_NAME = '新建文件';
export const NEW_FOLDER_NAME = '新建文件夹';
const OFFICE = new Set(['docx', 'xlsx', 'pptx']);

const later = (ms: number) => new Promise((r) => setTimeout(r, ms));

export function prefetchPreviews(workspaceId: string, folderId: string | null): void {
  // Only a warm-up: a preview not made ahead is made when its card asks for it.
  invokeCommand('prefetch_folder_previews', { workspaceId, folderId: folderId ?? '' }).catch(() => {});
}

// Selects the new node, opens the tree down to it (left surface, below the root) and starts its
// rename.
async function focusNew(node: ResourceNode, containerId: string, parentId: string | null, surface: Surface): Promise<void> {
  await later(100);
  explorerStore.setSelection({ ids: [node.id], anchor: node.id });
  if (surface === 'left' && parentId) raise('velko-focus', { targetWorkspaceId: containerId, targetFolderId: parentId, pastedNodeIds: [node.id] });
  await later(60);
  raise('velko-rename', { nodeId: node.id, surface });
}

async function createNode(surface: Surface, containerId: string, parentId: string | null, type: 'file' | 'folder', name: string): Promise<void> {
  let node: ResourceNode;
  try {
    node = await invokeCommand('create_resource', { params: { workspaceId: containerId, parentId, name, type, icon: null, mimeType: null } });
  } catch (error) {
    console.error(type === 'folder' ? '创建文件夹失败:' : '创建文件失败:', errorText(error));
    return;
  }
  if (type === 'file') {
    const dot = node.name.lastIndexOf('.');
    const extension = dot >= 0 ? node.name.slice(dot + 1).toLowerCase() : '';
    if (OFFICE.has(extension)) {
      try {
        await invokeCommand('init_empty_office_blob', { params: { workspaceId: containerId, resourceId: node.id, fileName: node.name, extension } });
      } catch (error) {
        console.warn('[explorer] init_empty_office_blob failed:', errorText(error));
      }
    }
    prefetchPreviews(containerId, parentId);
  }
  await explorerStore.refreshContainer(containerId);
  await focusNew(node, containerId, parentId, surface);
}

export const createFolder = (surface: Surface, containerId: string, parentId: string | null) =>
  createNode(surface, containerId, parentId, 'folder', NEW_FOLDER_NAME);

export const createFile = (surface: Surface, containerId: string, parentId: string | null, preset?: FilePreset) =>
  createNode(surface, containerId, parentId, 'file', preset?.name ?? PLAIN_FILE_NAME);

export async function renameNode(containerId: string, nodeId: string, name: string): Promise<void> {
  try {
    await invokeCommand('update_resource', { params: { workspaceId: containerId, resourceId: nodeId, name, icon: null, tags: null, description: null } });
  } catch (error) {
    console.error('重命名失败:', errorText(error));
  }
  await explorerStore.refreshContainer(containerId);
}

// The details pane's description edit; the error reaches the caller.
export async function updateNodeDescription(containerId: string, nodeId: string, description: string): Promise<ResourceNode> {
  const node = await invokeCommand('update_resource', { params: { workspaceId: containerId, resourceId: nodeId, name: null, icon: null, tags: null, description } });
  await explorerStore.refreshContainer(containerId);
  return node;
}

// ---- containers -------------------------------------------------------------------------------

const LABEL = { workspace: '空间', library: '模板库' } as const;

export async function createWorkspace(): Promise<string | null> {
  const form = await askContainerForm('create', 'workspace', { name: '', description: '' });
  if (!form) return null;
  try {
    const created = await invokeCommand('create_workspace', { params: { name: form.name, type: 'personal', icon: 'folder', description: form.description, locked: false } });
    await explorerStore.refreshContainer(created.id);
    return created.id;
  } catch (error) {
    console.error('创建工作空间失败:', errorText(error));
    return null;
  }
}

export async function createTemplateLibrary(): Promise<string | null> {
  const form = await askContainerForm('create', 'library', { name: '', description: '' });
  if (!form) return null;
  return createLibraryNamed(form.name, form.description);
}

async function createLibraryNamed(name: string, description: string): Promise<string | null> {
  try {
    const created = await invokeCommand('create_template_library', { params: { name, icon: 'template_library', description, locked: false } });
    if (!created?.id) throw new Error('no id');
    await explorerStore.refreshContainer(created.id);
    return created.id;
  } catch (error) {
    console.error('创建模板库失败:', errorText(error));
    return null;
  }
}

export async function editContainer(containerId: string): Promise<void> {
  const c = explorerStore.container(containerId);
  if (!c) return;
  const entity = c.kind === 'workspace' ? 'workspace' : 'library';
  const form = await askContainerForm('edit', entity, { name: c.name, description: c.description ?? '' });
  if (!form) return;
  if (c.locked && form.name !== c.name) {
    showAlert(
      entity === 'workspace' ? `「${c.name}」是系统空间,不可改名。描述可在右栏直接编辑。` : `「${c.name}」是系统模板库,不可改名。描述可在右栏直接编辑。`,
      { title: entity === 'workspace' ? '空间锁定' : '模板库锁定', kind: 'info' },
    );
    return;
  }
  try {
    if (entity === 'workspace') await invokeCommand('update_workspace', { params: { workspaceId: c.id, name: form.name, description: form.description } });
    else await invokeCommand('update_template_library', { params: { libraryId: c.id, name: form.name, icon: c.icon, description: form.description } });
  } catch (error) {
    console.error(entity === 'workspace' ? '编辑工作空间失败:' : '编辑模板库失败:', errorText(error));
  }
  await explorerStore.refreshContainer(c.id);
}

// The right pane's description edit of a container; a locked one may change its description.
// Saves a container's description and reloads the container; a failed save is logged and thrown
// on, after the reload, so the caller can tell the user.
export async function updateContainerDescription(containerId: string, description: string): Promise<void> {
  const c = explorerStore.container(containerId);
  if (!c) return;
  let failure: unknown;
  try {
    if (c.kind === 'workspace') await invokeCommand('update_workspace', { params: { workspaceId: c.id, name: c.name, type: c.type, icon: c.icon ?? 'folder', description } });
    else await invokeCommand('update_template_library', { params: { libraryId: c.id, name: c.name, icon: c.icon, description } });
  } catch (error) {
    console.error(c.kind === 'workspace' ? '编辑工作空间失败:' : '更新模板库描述失败:', errorText(error));
    failure = error;
  }
  await explorerStore.refreshContainer(c.id);
  if (failure !== undefined) throw failure;
}

export async function deleteContainer(containerId: string): Promise<void> {
  const store = explorerStore;
  const c = store.container(containerId);
  if (!c) return;
  const workspace = c.kind === 'workspace';
  if (c.locked) {
    showAlert(workspace ? `「${c.name}」是系统空间,不可删除。` : `「${c.name}」是系统模板库,不可删除。`, { title: workspace ? '空间锁定' : '模板库锁定', kind: 'warning' });
    return;
  }
  if (workspace && store.state.workspaces.length <= 1) {
    showAlert('至少需要保留一个空间。删除后请创建新空间。', { title: '无法删除', kind: 'warning' });
    await createWorkspace();
    return;
  }
  if (!(await askDeleteContainer(c.name))) return;
  try {
    if (workspace) await invokeCommand('delete_workspace', { workspaceId: c.id });
    else await invokeCommand('delete_template_library', { libraryId: c.id });
  } catch (error) {
    console.error(workspace ? '删除工作空间失败:' : '删除模板库失败:', errorText(error));
  }
  if (store.state.activeId === c.id) {
    store.setActive(null);
    store.clearSelection();
  }
  await store.refreshContainer();
}

// "存为模板" of a workspace: a new library holding a deep copy of each top-level child.
export async function saveWorkspaceAsTemplate(workspaceId: string): Promise<void> {
  const ws = explorerStore.container(workspaceId);
  if (!ws) {
    showAlert('找不到空间,无法存为模板', { kind: 'warning' });
    return;
  }
  try {
    let libraryId: string;
    try {
      const created = await invokeCommand('create_template_library', {
        params: { name: `${ws.name} 模板库`, icon: 'template_library', description: `从空间「${ws.name}」转换`, locked: false },
      });
      libraryId = created?.id;
    } catch (error) {
      console.error('创建模板库失败:', errorText(error));
      libraryId = '';
    }
    if (!libraryId) {
      showAlert('创建模板库失败,操作已取消', { kind: 'warning' });
      return;
    }
    for (const child of ws.children) {
      try {
        await invokeCommand('deep_copy_resource', { params: { resourceId: child.id, targetWorkspaceId: libraryId, targetParentId: null } });
      } catch (error) {
        console.warn(`复制子项 ${child.name} 失败:`, errorText(error));
      }
    }
    await explorerStore.refreshContainer(libraryId);
    showAlert(`✅ 已将空间「${ws.name}」存为模板库「${ws.name} 模板库」(复制了 ${ws.children.length} 个子项)`, { kind: 'info' });
  } catch (error) {
    showAlert(`存为模板失败: ${errorText(error)}`, { kind: 'error' });
  }
}

export function sharingNotice(): void {
  showAlert('共享与成员管理尚未开放,敬请期待。', { title: '功能开发中', kind: 'info' });
}

export { LABEL as CONTAINER_LABEL };
