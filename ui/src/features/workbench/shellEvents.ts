// What the frame does for the rest of the workbench: the window events by which the modules ask it
// to open, switch or refresh things, the core's menu overlay actions, and the core's side of the
// browser tabs.
import { useEffect, useRef } from 'react';
import { errorText, invokeCommand, listen } from '../../lib/ipc';
import { useWindowEvent } from '../../lib/ui';
import { explorerStore } from '../explorer';
import { PROFILE_CHANGED_EVENT } from '../profile';
import { removedBrowserTabs, tabStore } from '../tabs';
import type { RightTab } from './RightPane';

// Browser tabs that leave the list are destroyed in the core, after the list has changed.
export function useBrowserTabCleanup(): void {
  useEffect(
    () =>
      tabStore.subscribe((next, previous) => {
        for (const tabId of removedBrowserTabs(previous.tabs, next.tabs)) {
          // The tab is gone from the interface; a page the core cannot close goes with the window.
          invokeCommand('browser_destroy', { tabId }).catch(() => {});
        }
      }),
    [],
  );
}

// The core's menu overlay, for the workbench's whole life; the latest handlers answer it.
export function useMenuOverlayActions(actions: Record<string, () => void>): void {
  const latest = useRef(actions);
  latest.current = actions;
  useEffect(() => {
    let stop: (() => Promise<void>) | undefined;
    let gone = false;
    listen<string>('menu-overlay-action', ({ payload }) => latest.current[payload]?.()).then(
      (fn) => (gone ? void fn() : (stop = fn)),
      (e) => console.warn('[workbench] menu-overlay-action 订阅失败:', errorText(e)),
    );
    return () => {
      gone = true;
      void stop?.();
    };
  }, []);
}

type FileEvent = { workspaceId: string; resourceId: string; fileName?: string };

function openFile(d: FileEvent | undefined, crumbs: string[], fileMode: 'edit' | 'preview'): boolean {
  if (!d?.workspaceId || !d.resourceId) return false;
  tabStore.createFileTab({
    workspaceId: d.workspaceId,
    resourceId: d.resourceId,
    title: d.fileName || d.resourceId,
    parentFolderId: null,
    breadcrumb: crumbs.filter(Boolean),
    fileMode,
  });
  return true;
}

const refresh = (id?: string | null) => void explorerStore.refreshContainer(id);

export function useWorkbenchEvents(props: {
  workspaces: readonly { id: string; name: string }[];
  onRightTab: (tab: RightTab, ensureVisible: boolean) => void;
  openUrlInBrowser: (url: string, title?: string) => string;
  onProfileChanged: () => void;
}): void {
  const wsName = (id: string | undefined) => props.workspaces.find((w) => w.id === id)?.name ?? '';
  const openAndRefresh = (d: FileEvent | undefined, crumbs: string[]) => {
    if (openFile(d, crumbs, 'edit')) refresh(d!.workspaceId);
  };

  useWindowEvent<{ tab: RightTab; ensureVisible?: boolean }>('velko-set-right-tab', (d) => {
    if (d?.tab) props.onRightTab(d.tab, Boolean(d.ensureVisible));
  });
  useWindowEvent<{ resourceId: string }>('velko-edit-data-table-fields', () => props.onRightTab('data_table', false));
  useWindowEvent<{ url: string; title?: string; requestId?: string }>('velko-open-url-in-browser', (d) => {
    if (!d?.url) return;
    const tabId = props.openUrlInBrowser(d.url, d.title);
    window.dispatchEvent(new CustomEvent('velko-browser-tab-created', { detail: { requestId: d.requestId, tabId } }));
  });
  useWindowEvent<FileEvent & { mode?: 'edit' | 'preview' }>('velko-open-resource-tab', (d) => openFile(d, [wsName(d?.workspaceId)], d?.mode ?? 'preview'));
  useWindowEvent<FileEvent>('velko-open-data-table', (d) => openFile(d, [wsName(d?.workspaceId)], 'edit'));
  useWindowEvent<FileEvent>('velko-data-table-created', (d) => openAndRefresh(d, [wsName(d?.workspaceId)]));
  useWindowEvent<FileEvent>('velko-visualization-created', (d) => openAndRefresh(d, [wsName(d?.workspaceId)]));
  useWindowEvent<FileEvent>('velko-canvas-open-request', (d) => openAndRefresh(d, [wsName(d?.workspaceId), 'Inbox']));
  useWindowEvent<{ resourceId: string; newName: string }>('velko-resource-renamed', (d) => {
    if (!d?.resourceId) return;
    for (const t of tabStore.tabs) {
      if (t.resourceId === d.resourceId) tabStore.updateTab(t.id, { title: d.newName.replace(/\.xlsx$/i, ''), fileName: d.newName });
    }
    refresh();
  });
  useWindowEvent<{ nodeIds: string[] }>('velko-resource-deleted', (d) => {
    for (const id of d?.nodeIds ?? []) {
      for (const t of tabStore.tabs) if (t.resourceId === id) tabStore.closeTab(t.id);
      invokeCommand('delete_file_data_rows', { fileResourceId: id }).catch((e) => console.warn('[workbench] delete_file_data_rows failed:', errorText(e)));
    }
  });
  useWindowEvent(PROFILE_CHANGED_EVENT, props.onProfileChanged);
}
