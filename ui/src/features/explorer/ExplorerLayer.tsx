// What the explorer adds to the workbench for its whole life: the window events it hears, the
// keyboard, file drops, and its menus, dialogs, progress card and drag ghost.
import { useEffect } from 'react';
import { useWindowEvent } from '../../lib/ui';
import { PROFILE_CHANGED_EVENT } from '../profile';
import { tabStore } from '../tabs';
import { ExplorerDialogHost } from './dialogs/ExplorerDialogs';
import { surfaces } from './hooks';
import { installKeyboard } from './keyboard';
import { ContextMenuHost } from './menus/ContextMenu';
import { ExportDialogHost } from './recycle/ExportDialog';
import { RecycleBinHost } from './recycle/RecycleBinDialog';
import { explorerStore, type Surface } from './store';
import { DragGhost } from './transfers/DragGhost';
import { handleMouseDrop, listenOsDrops, MOUSE_DROP_EVENT, type MouseDrop } from './transfers/drag';
import { ImportPickers } from './transfers/ImportPickers';
import { requestImportCancel } from './transfers/imports';
import { IMPORT_CANCEL_EVENT } from './transfers/progress';
import { ProgressCard } from './transfers/ProgressCard';

// The folder shown in the centre follows the active folder tab.
function followFolderTab(): void {
  const tab = tabStore.activeTab;
  if (tab?.type !== 'folder' || !tab.workspaceId || !explorerStore.container(tab.workspaceId)) return;
  explorerStore.showFolder(tab.workspaceId, tab.folderId ? tab.folderId : null);
}

function startRename(detail: { nodeId?: string; surface?: Surface }): void {
  const store = explorerStore;
  const id = detail?.nodeId;
  if (!id) return;
  if (detail.surface && detail.surface !== 'center') {
    const place = store.place(id);
    if (!place) return;
    store.revealFolder(place.containerId, place.parentId);
    store.startRename(id, 'left');
    requestAnimationFrame(() => surfaces.revealInTree(id));
    return;
  }
  if (store.state.centre.items.some((n) => n.id === id)) store.startRename(id, 'center');
}

function focusTarget(detail: { targetWorkspaceId?: string; targetFolderId?: string | null; pastedNodeIds?: string[] }): void {
  const store = explorerStore;
  if (!detail?.targetWorkspaceId || !store.container(detail.targetWorkspaceId)) return;
  store.setActive(detail.targetWorkspaceId);
  const folder = detail.targetFolderId ?? null;
  store.revealFolder(detail.targetWorkspaceId, folder && store.place(folder) ? folder : null);
  const first = detail.pastedNodeIds?.[0];
  if (first) requestAnimationFrame(() => surfaces.revealInTree(first));
}

export function ExplorerLayer() {
  useEffect(() => {
    const stopKeys = installKeyboard();
    const stopDrops = listenOsDrops();
    const stopTabs = tabStore.subscribe((next, prev) => {
      if (next.activeTabId !== prev.activeTabId || next.tabs !== prev.tabs) followFolderTab();
    });
    followFolderTab();
    return () => {
      stopKeys();
      stopDrops();
      stopTabs();
    };
  }, []);
  useWindowEvent('velko-rename', startRename);
  useWindowEvent('velko-focus', focusTarget);
  useWindowEvent<{ workspaceId?: string }>('velko-resource-metadata-updated', (d) => void explorerStore.refreshContainer(d?.workspaceId));
  useWindowEvent<MouseDrop>(MOUSE_DROP_EVENT, (d) => d?.source && void handleMouseDrop(d));
  useWindowEvent(IMPORT_CANCEL_EVENT, requestImportCancel);
  useWindowEvent(PROFILE_CHANGED_EVENT, () => explorerStore.readStored());
  return (
    <>
      <ContextMenuHost />
      <ExplorerDialogHost />
      <RecycleBinHost />
      <ExportDialogHost />
      <ProgressCard />
      <DragGhost />
      <ImportPickers />
    </>
  );
}

