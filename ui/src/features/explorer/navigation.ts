// Going places: into folders and containers, and opening files in the tab that fits them.
import { errorText, invokeCommand, type ResourceNode } from '../../lib/ipc';
import { showAlert } from '../../lib/notices';
import { handleOpenFilePreview, handleOpenHtmlInBrowser, handleOpenMarkdownInline, handleOpenMarkdownPreview, tabStore } from '../tabs';
import { openResourceInLocalApp } from '../backups/systemActions';
import { ancestorIds } from './model/tree';
import { explorerStore } from './store';

export const ROOT_FOLDER_TITLE = '文件';

export function raise(name: string, detail: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

// Makes the folder's container active, selects the folder and opens (or reuses) its folder tab.
export function navigateToFolder(containerId: string, folderId: string | null): void {
  const store = explorerStore;
  const container = store.container(containerId);
  if (!container) return;
  store.setActive(containerId);
  if (folderId) store.setSelection({ ids: [folderId], anchor: folderId });
  const title = (folderId ? store.node(folderId)?.name : container.name) || ROOT_FOLDER_TITLE;
  tabStore.createFolderTab(containerId, folderId ?? '', title);
  store.showFolder(containerId, folderId);
}

// A container clicked: active, nothing selected, its root shown.
export function selectContainer(containerId: string): void {
  explorerStore.setActive(containerId);
  explorerStore.clearSelection();
  navigateToFolder(containerId, null);
}

const MARKDOWN = /\.(md|markdown)$/i;
const HTML = /\.html?$/i;
const TEMPLATE_OFFICE = new Set(['csv', 'docx', 'xlsx', 'doc', 'xls', 'pptx', 'ppt']);

function extensionOf(node: ResourceNode): string {
  const dot = node.name.lastIndexOf('.');
  return (node.extension ?? (dot >= 0 ? node.name.slice(dot + 1) : '')).toLowerCase();
}

function tabNode(node: ResourceNode) {
  const { index } = explorerStore.state;
  const ancestors = ancestorIds(index, node.id).map((id) => ({ id, name: index.get(id)?.node.name ?? '' }));
  return { id: node.id, name: node.name, ancestors };
}

// Opens the file in the template engine tab, on its stored file's absolute path.
export async function openTemplateEngine(containerId: string, node: ResourceNode): Promise<void> {
  try {
    const paths = await invokeCommand('get_resource_abs_paths', { workspaceId: containerId, resourceIds: [node.id] });
    const absPath = paths?.[0]?.abs_path;
    if (!absPath) {
      showAlert(`无法获取文件路径: ${node.name}`, { kind: 'error' });
      return;
    }
    tabStore.createTemplateEngineTab(containerId, absPath, node.name, node.id);
  } catch (error) {
    showAlert(`打开模板引擎失败: ${errorText(error)}`, { kind: 'error' });
  }
}

function openFileTab(containerId: string, node: ResourceNode, fileMode: 'edit' | 'preview'): void {
  const container = explorerStore.container(containerId);
  handleOpenFilePreview({ id: containerId, name: container?.name ?? '' }, tabNode(node), fileMode);
}

// What the open failed with, in the words of the view that asked.
export type OpenTexts = { missing: string; noApp: string; other: string };
export const DOUBLE_CLICK_OPEN_TEXTS: OpenTexts = {
  missing: '打开失败:本地文件丢失,请尝试重新导入该文件。',
  noApp: '打开失败:系统未关联默认应用,请先安装能打开此类文件的程序。',
  other: '打开失败:',
};
export const MENU_OPEN_TEXTS: OpenTexts = {
  missing: '打开失败:本地文件丢失,请重新导入。',
  noApp: '打开失败:系统未关联默认应用。',
  other: '打开失败:',
};

export async function openInLocalApp(containerId: string, resourceId: string, texts: OpenTexts = DOUBLE_CLICK_OPEN_TEXTS): Promise<void> {
  try {
    await openResourceInLocalApp(containerId, resourceId);
  } catch (error) {
    const text = errorText(error);
    showAlert(text.includes('blob file missing') ? texts.missing : text.includes('failed to open') ? texts.noApp : texts.other + text);
  }
}

// A file clicked once (after its selection) or twice.
export function openFile(containerId: string, node: ResourceNode, click: 'single' | 'double'): void {
  const container = explorerStore.container(containerId);
  if (!container) return;
  const ws = { id: container.id, name: container.name };
  if (MARKDOWN.test(node.name)) {
    if (click === 'single') handleOpenMarkdownPreview(ws, tabNode(node));
    else handleOpenMarkdownInline(ws, tabNode(node));
    return;
  }
  if (container.kind === 'library' && !node.isDataTable && TEMPLATE_OFFICE.has(extensionOf(node))) {
    void openTemplateEngine(containerId, node);
    return;
  }
  if (click === 'double') {
    void openInLocalApp(containerId, node.id);
    return;
  }
  if (HTML.test(node.name)) {
    void handleOpenHtmlInBrowser(containerId, tabNode(node));
    return;
  }
  openFileTab(containerId, node, node.isDataTable ? 'edit' : 'preview');
}

// After a transfer: the target container current (at its root when the container changes), the
// transferred nodes selected (the last one the anchor), and the tree told to open the way there.
export function focusTransferred(containerId: string, folderId: string | null, nodeIds: string[], showFolder = false): void {
  const store = explorerStore;
  if (showFolder) navigateToFolder(containerId, folderId);
  else if (store.state.activeId !== containerId) navigateToFolder(containerId, null);
  store.setSelection({ ids: nodeIds, anchor: nodeIds[nodeIds.length - 1] ?? null });
  raise('velko-focus', { targetWorkspaceId: containerId, targetFolderId: folderId, pastedNodeIds: nodeIds });
}
