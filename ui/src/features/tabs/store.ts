// The centre's tab list: its records, operations and limit, saved per profile after every change.
import { readScopedJson, removeScoped, readScopedText, writeScopedJson, writeScopedText } from '../../lib/storage';
import { Store } from '../../lib/store';

export type TabType = 'folder' | 'file' | 'browser' | 'template-engine';

export interface CenterTab {
  id: string;
  type: TabType;
  title: string;
  icon: string;
  workspaceId?: string;
  pinned?: boolean;
  folderId?: string;
  viewMode?: string;
  resourceId?: string;
  parentFolderId?: string | null;
  fileName?: string;
  breadcrumb?: string[];
  fileMode?: 'edit' | 'preview';
  initialSearchText?: string;
  url?: string;
  templateFilePath?: string;
  templateFileName?: string;
}

export const TAB_LIMIT = 20;
const TABS_KEY = 'velko.tabs.v1';
const ACTIVE_KEY = 'velko.tabs.activeId';

export interface TabState {
  tabs: CenterTab[];
  activeTabId: string;
  rightFocusTabId: string;
}

export const folderTabId = (workspaceId: string, folderId: string) => `folder:${workspaceId}:${folderId}`;
export const fileTabId = (workspaceId: string, resourceId: string) => `file:${workspaceId}:${resourceId}`;

// The core takes tab ids of [A-Za-z0-9_-] only, so a browser tab's id joins its prefix with "-".
// Lists saved by earlier builds named them "browser:" + UUID; those are renamed when restored.
const browserTabId = (uuid: string) => `browser-${uuid}`;
const OLD_BROWSER_PREFIX = 'browser:';
const restoredId = (id: string) => (id.startsWith(OLD_BROWSER_PREFIX) ? browserTabId(id.slice(OLD_BROWSER_PREFIX.length)) : id);

function uuid(): string {
  return crypto.randomUUID();
}

export class TabStore extends Store<TabState> {
  constructor() {
    super({ tabs: [], activeTabId: '', rightFocusTabId: '' });
  }

  get tabs(): CenterTab[] {
    return this.state.tabs;
  }
  get activeTabId(): string {
    return this.state.activeTabId;
  }
  get activeTab(): CenterTab | null {
    return this.state.tabs.find((t) => t.id === this.state.activeTabId) ?? null;
  }
  get rightFocusTab(): CenterTab | null {
    return this.state.tabs.find((t) => t.id === this.state.rightFocusTabId) ?? null;
  }

  private commit(next: TabState, persist = true): void {
    // Active-tab repair: a non-empty list always has an active tab that exists.
    if (next.tabs.length > 0 && !next.tabs.some((t) => t.id === next.activeTabId)) {
      next = { ...next, activeTabId: next.tabs[0].id };
    }
    const previous = this.state;
    const activeChanged = next.activeTabId !== previous.activeTabId;
    if (activeChanged) {
      const active = next.tabs.find((t) => t.id === next.activeTabId);
      if (active && !active.pinned) next = { ...next, rightFocusTabId: active.id };
    }
    if (persist) {
      if (next.tabs !== previous.tabs) writeScopedJson(TABS_KEY, next.tabs);
      if (next.activeTabId !== previous.activeTabId || next.tabs !== previous.tabs) {
        if (next.activeTabId) writeScopedText(ACTIVE_KEY, next.activeTabId);
        else removeScoped(ACTIVE_KEY);
      }
    }
    this.replace(next);
  }

  openTab(tab: CenterTab): void {
    const { tabs, activeTabId } = this.state;
    const activePinned = Boolean(tabs.find((t) => t.id === activeTabId)?.pinned);
    if (tabs.some((t) => t.id === tab.id)) {
      this.commit({
        ...this.state,
        activeTabId: activePinned ? activeTabId : tab.id,
        rightFocusTabId: tab.id,
      });
      return;
    }
    let next: CenterTab[];
    if (tabs.length >= TAB_LIMIT) {
      let at = tabs.findIndex((t) => !t.pinned && t.type === 'folder');
      if (at < 0) at = tabs.findIndex((t) => !t.pinned);
      next = at < 0 ? [...tabs, tab] : tabs.map((t, i) => (i === at ? tab : t));
    } else {
      next = [...tabs, tab];
    }
    this.commit({ tabs: next, activeTabId: activePinned ? activeTabId : tab.id, rightFocusTabId: tab.id });
  }

  // Views that hold unsaved work answer whether their tab may close (asking the user if need be).
  private readonly closeGuards = new Map<string, () => Promise<boolean>>();

  setCloseGuard(id: string, guard: (() => Promise<boolean>) | null): void {
    if (guard) this.closeGuards.set(id, guard);
    else this.closeGuards.delete(id);
  }

  // Closes the tab once its view agrees; a refusal keeps the tab and its work.
  async requestCloseTab(id: string): Promise<boolean> {
    const guard = this.closeGuards.get(id);
    if (guard && !(await guard())) return false;
    this.closeTab(id);
    return true;
  }

  closeTab(id: string): void {
    const { tabs, activeTabId } = this.state;
    const index = tabs.findIndex((t) => t.id === id);
    if (index < 0) return;
    const next = tabs.filter((t) => t.id !== id);
    let active = activeTabId;
    if (id === activeTabId) active = next.length === 0 ? '' : next[Math.min(index, next.length - 1)].id;
    this.commit({ ...this.state, tabs: next, activeTabId: active });
  }

  closeOtherTabs(id: string): void {
    const tab = this.state.tabs.find((t) => t.id === id);
    if (!tab) return;
    this.commit({ ...this.state, tabs: [tab], activeTabId: id });
  }

  closeRightTabs(id: string): void {
    const index = this.state.tabs.findIndex((t) => t.id === id);
    if (index < 0) return;
    this.commit({ ...this.state, tabs: this.state.tabs.slice(0, index + 1), activeTabId: id });
  }

  private folderTab(workspaceId: string, folderId: string, title: string): CenterTab {
    return { id: folderTabId(workspaceId, folderId), type: 'folder', title, icon: 'folder', workspaceId, folderId, viewMode: 'list' };
  }

  closeAllTabs(workspaceId: string, folderId: string, title = '文件'): void {
    const tab = this.folderTab(workspaceId, folderId, title);
    this.commit({ tabs: [tab], activeTabId: tab.id, rightFocusTabId: tab.id });
  }

  switchTab(id: string): void {
    if (!this.state.tabs.some((t) => t.id === id)) return;
    this.commit({ ...this.state, activeTabId: id, rightFocusTabId: id });
  }

  updateTab(id: string, partial: Partial<CenterTab>): void {
    if (!this.state.tabs.some((t) => t.id === id)) return;
    this.commit({ ...this.state, tabs: this.state.tabs.map((t) => (t.id === id ? { ...t, ...partial } : t)) });
  }

  togglePinTab(id: string): void {
    const tab = this.state.tabs.find((t) => t.id === id);
    if (tab) this.updateTab(id, { pinned: !tab.pinned });
  }

  reorderTabs(fromIndex: number, toIndex: number): void {
    const tabs = [...this.state.tabs];
    if (fromIndex < 0 || fromIndex >= tabs.length || toIndex < 0 || toIndex >= tabs.length || fromIndex === toIndex) return;
    const [moved] = tabs.splice(fromIndex, 1);
    tabs.splice(toIndex, 0, moved);
    this.commit({ ...this.state, tabs });
  }

  ensureFolderTab(workspaceId: string, folderId: string, title = '文件'): void {
    if (this.state.tabs.length > 0) return;
    const tab = this.folderTab(workspaceId, folderId, title);
    this.commit({ ...this.state, tabs: [tab], activeTabId: tab.id });
  }

  createFolderTab(workspaceId: string, folderId: string, title = '文件'): void {
    this.openTab(this.folderTab(workspaceId, folderId, title));
  }

  createFileTab(args: {
    workspaceId: string;
    resourceId: string;
    title: string;
    parentFolderId: string | null;
    breadcrumb: string[];
    fileMode?: 'edit' | 'preview';
    initialSearchText?: string;
  }): void {
    this.openTab({
      id: fileTabId(args.workspaceId, args.resourceId),
      type: 'file',
      title: args.title,
      icon: 'file',
      workspaceId: args.workspaceId,
      resourceId: args.resourceId,
      parentFolderId: args.parentFolderId,
      fileName: args.title,
      breadcrumb: args.breadcrumb,
      fileMode: args.fileMode ?? 'edit',
      ...(args.initialSearchText ? { initialSearchText: args.initialSearchText } : {}),
    });
  }

  createBrowserTab(url: string, title: string, workspaceId?: string): string {
    const id = browserTabId(uuid());
    this.openTab({
      id,
      type: 'browser',
      title: title || url || '新标签页',
      icon: 'browser',
      url: url || '',
      ...(workspaceId ? { workspaceId } : {}),
    });
    return id;
  }

  createTemplateEngineTab(workspaceId: string, templateFilePath: string, name?: string, resourceId?: string): string {
    const id = `template-engine:${workspaceId}:${templateFilePath}`;
    const last = templateFilePath.split(/[/\\]/).pop();
    const title = name || last || '模板';
    this.openTab({ id, type: 'template-engine', title, icon: '🔧', workspaceId, templateFilePath, templateFileName: title, ...(resourceId ? { resourceId } : {}) });
    return id;
  }

  clearRightFocusTab(): void {
    this.commit({ ...this.state, rightFocusTabId: '' }, false);
  }

  hydrateFromProfile(): { tabs: CenterTab[]; activeTabId: string; activeTab: CenterTab | null } {
    const stored = readScopedJson<unknown>(TABS_KEY, []);
    const tabs = Array.isArray(stored)
      ? (stored.filter((t) => t && typeof t === 'object' && typeof (t as CenterTab).id === 'string') as CenterTab[]).map((t) =>
          t.type === 'browser' ? { ...t, id: restoredId(t.id) } : t,
        )
      : [];
    const activeTabId = restoredId(readScopedText(ACTIVE_KEY) ?? '');
    this.commit({ tabs, activeTabId, rightFocusTabId: '' }, false);
    // The repaired active id (a stored id that names no tab gives the first tab) is saved.
    if (this.state.activeTabId !== activeTabId && this.state.activeTabId) writeScopedText(ACTIVE_KEY, this.state.activeTabId);
    return { tabs: this.state.tabs, activeTabId: this.state.activeTabId, activeTab: this.activeTab };
  }
}

// Further names the other views use.
export interface TabStore {
  ensureFilesTab: TabStore['ensureFolderTab'];
  createFilesTab: TabStore['createFolderTab'];
  createMarkdownTab: TabStore['createFileTab'];
}
TabStore.prototype.ensureFilesTab = TabStore.prototype.ensureFolderTab;
TabStore.prototype.createFilesTab = TabStore.prototype.createFolderTab;
TabStore.prototype.createMarkdownTab = TabStore.prototype.createFileTab;

// The browser tabs of `previous` that are gone from `next`.
export function removedBrowserTabs(previous: CenterTab[], next: CenterTab[]): string[] {
  const kept = new Set(next.map((t) => t.id));
  return previous.filter((t) => t.type === 'browser' && !kept.has(t.id)).map((t) => t.id);
}

// The drop position of a drag: moving right lands one slot before the marked gap.
export function reorderTarget(source: number, dropIndex: number): number {
  return dropIndex > source ? dropIndex - 1 : dropIndex;
}

export const tabStore = new TabStore();
