// The shell's handlers over the tab list that other views call to open files and pages.
import { convertFileSrc, errorText, invokeCommand } from '../../lib/ipc';
import { fileTabId, tabStore } from './store';

export interface TabNode {
  id: string;
  name: string;
  ancestors?: Array<{ id: string; name: string }>;
}

export interface TabWorkspace {
  id: string;
  name: string;
}

// The breadcrumb (workspace, then the ancestors' names) and the parent of a node, which is kept
// only for a node at least two levels deep.
export function fileTabPlace(workspace: TabWorkspace, node: TabNode): { breadcrumb: string[]; parentFolderId: string | null } {
  const ancestors = node.ancestors ?? [];
  return {
    breadcrumb: [workspace.name, ...ancestors.map((a) => a.name)].filter(Boolean),
    parentFolderId: ancestors.length >= 1 ? ancestors[ancestors.length - 1].id : null,
  };
}

export function handleOpenMarkdownInline(workspace: TabWorkspace, node: TabNode, searchText?: string): void {
  const id = fileTabId(workspace.id, node.id);
  if (tabStore.tabs.some((t) => t.id === id)) {
    tabStore.updateTab(id, { fileMode: 'edit', ...(searchText ? { initialSearchText: searchText } : {}) });
    tabStore.switchTab(id);
    return;
  }
  tabStore.createFileTab({ workspaceId: workspace.id, resourceId: node.id, title: node.name, ...fileTabPlace(workspace, node), fileMode: 'edit', initialSearchText: searchText });
}

// A file in its tab (the preview of its kind; a data table in its table view with "edit"); an
// open tab of the file is shown as it is.
export function handleOpenFilePreview(workspace: TabWorkspace, node: TabNode, fileMode: 'edit' | 'preview' = 'preview'): void {
  const id = fileTabId(workspace.id, node.id);
  if (tabStore.tabs.some((t) => t.id === id)) return tabStore.switchTab(id);
  tabStore.createFileTab({ workspaceId: workspace.id, resourceId: node.id, title: node.name, ...fileTabPlace(workspace, node), fileMode });
}

export function handleOpenMarkdownPreview(workspace: TabWorkspace, node: TabNode): void {
  handleOpenFilePreview(workspace, node, 'preview');
}

export function handleCloseMarkdown(): void {
  const active = tabStore.activeTab;
  if (active?.type === 'file') tabStore.closeTab(active.id);
}

export async function handleOpenHtmlInBrowser(workspaceId: string, node: TabNode): Promise<string> {
  let url = '';
  try {
    const preview = await invokeCommand('get_resource_preview', { workspaceId, resourceId: node.id });
    if (preview?.previewPath) url = convertFileSrc(preview.previewPath);
  } catch (error) {
    console.warn('[tabs] get_resource_preview failed:', errorText(error));
  }
  return tabStore.createBrowserTab(url, node.name, workspaceId);
}
