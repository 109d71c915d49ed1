// The explorer's one state, shared by the tree and the folder view: the containers as the core
// last sent them, the active container and current folder, the selection, expansion, the rename
// in progress, the node clipboard and the drag. Expansion, the active container and the
// selection are kept per profile.
import { errorText, invokeCommand, type ResourceNode, type ResourcePage, type TemplateLibraryRecord, type WorkspaceRecord } from '../../lib/ipc';
import { readScopedJson, readScopedText, writeScopedJson, writeScopedText } from '../../lib/storage';
import { Store } from '../../lib/store';
import { loadTemplateLibraries, loadWorkspaces } from '../profile';
import type { DragSource, DropTarget } from './model/drops';
import { EMPTY_SELECTION, type Selection } from './model/selection';
import { DEFAULT_CENTRE_SORT, type SortSpec } from './model/sort';
import { ancestorIds, foldersBelow, indexContainers, type Container, type NodePlace } from './model/tree';

const EXPANDED_KEY = 'velko.treeExpandedIds.v1';
const EXPANDED_CONTAINERS_KEY = 'velko.treeExpandedWorkspaceIds.v1';
const ACTIVE_KEY = 'velko.lastActiveWorkspaceId';
const SELECTION_KEY = 'velko.selectedItemIds.v1';

export type Surface = 'left' | 'center';

export interface NodeClipboard {
  nodes: ResourceNode[];
  sourceWorkspaceId: string;
  action: 'cut' | 'copy';
}

export interface DragState {
  isDragging: boolean;
  source: DragSource | null;
  target: DropTarget | null;
  isOsDrag: boolean;
}

// The children of the folder the centre shows, as pages of the core's listing arrive.
export interface CentreListing {
  containerId: string | null;
  folderId: string | null;
  items: ResourceNode[];
  total: number;
  complete: boolean;
}

export const PAGE_SIZE = 1000;
const NO_LISTING: CentreListing = { containerId: null, folderId: null, items: [], total: 0, complete: true };

export interface ExplorerState {
  workspaces: Container[];
  libraries: Container[];
  containers: Map<string, Container>;
  index: Map<string, NodePlace>;
  activeId: string | null;
  currentFolderId: string | null;
  selection: Selection;
  renaming: { nodeId: string; surface: Surface } | null;
  treeFilter: string;
  treeSort: SortSpec;
  centreSort: SortSpec;
  expandedFolders: Set<string>;
  expandedContainers: Set<string>;
  dragExpanded: Set<string>;
  clipboard: NodeClipboard | null;
  drag: DragState;
  generation: number; // advances with every reload
  centre: CentreListing;
}

const IDLE_DRAG: DragState = { isDragging: false, source: null, target: null, isOsDrag: false };

export function workspaceContainer(w: WorkspaceRecord): Container {
  return { id: w.id, name: w.name, kind: 'workspace', type: w.type, icon: w.icon, description: w.description ?? null, locked: Boolean(w.locked), children: w.children ?? [] };
}

export function libraryContainer(l: TemplateLibraryRecord): Container {
  return { id: l.id, name: l.name, kind: 'library', icon: l.icon, description: l.description ?? null, locked: Boolean(l.locked), children: l.children ?? [] };
}

function idSet(name: string): Set<string> {
  const v = readScopedJson<unknown>(name, []);
  return new Set(Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
}

// The requested container if it exists; else the previous one; else the first unlocked one;
// else the first; else none.
export function chooseActive(all: readonly Container[], requested: string | null | undefined, previous: string | null | undefined): string | null {
  if (requested && all.some((c) => c.id === requested)) return requested;
  if (previous && all.some((c) => c.id === previous)) return previous;
  return (all.find((c) => !c.locked) ?? all[0])?.id ?? null;
}

const INITIAL: ExplorerState = {
  workspaces: [],
  libraries: [],
  containers: new Map(),
  index: new Map(),
  activeId: null,
  currentFolderId: null,
  selection: EMPTY_SELECTION,
  renaming: null,
  treeFilter: '',
  treeSort: { field: 'name', direction: 'asc' },
  centreSort: DEFAULT_CENTRE_SORT,
  expandedFolders: new Set(),
  expandedContainers: new Set(),
  dragExpanded: new Set(),
  clipboard: null,
  drag: IDLE_DRAG,
  generation: 0,
  centre: NO_LISTING,
};

export class ExplorerStore extends Store<ExplorerState> {
  private listing = 0;
  private reloads = 0;
  private applied = 0;

  constructor() {
    super(INITIAL);
  }

  container(id: string | null | undefined): Container | undefined {
    return id ? this.state.containers.get(id) : undefined;
  }
  place(id: string): NodePlace | undefined {
    return this.state.index.get(id);
  }
  node(id: string): ResourceNode | undefined {
    return this.state.index.get(id)?.node;
  }
  // The children of a folder (null: the container's root) as the last tree load had them.
  childrenOf(containerId: string, folderId: string | null): ResourceNode[] {
    if (folderId === null) return this.container(containerId)?.children ?? [];
    return this.node(folderId)?.children ?? [];
  }

  // The stored sets of a profile; called when the workbench appears and after a profile change.
  readStored(): void {
    this.patch({
      expandedFolders: idSet(EXPANDED_KEY),
      expandedContainers: idSet(EXPANDED_CONTAINERS_KEY),
      activeId: null,
      currentFolderId: null,
      selection: EMPTY_SELECTION,
      clipboard: null,
      renaming: null,
    });
  }

  private setContainers(workspaces: Container[], libraries: Container[], requested?: string | null): void {
    const all = [...workspaces, ...libraries];
    const containers = new Map(all.map((c) => [c.id, c]));
    const index = indexContainers(all);
    const activeId = chooseActive(all, requested, this.state.activeId);
    const selection = { ids: this.state.selection.ids.filter((id) => index.has(id)), anchor: this.state.selection.anchor && index.has(this.state.selection.anchor) ? this.state.selection.anchor : null };
    const currentFolderId = this.state.currentFolderId && index.get(this.state.currentFolderId)?.containerId === activeId ? this.state.currentFolderId : null;
    this.patch({ workspaces, libraries, containers, index, selection, currentFolderId, generation: this.state.generation + 1 });
    this.setActive(activeId);
  }

  // The workspaces and template libraries the profile boot loaded, so the explorer starts without
  // loading them again.
  seed(workspaces: WorkspaceRecord[], libraries: TemplateLibraryRecord[], activeId: string | null): void {
    this.setContainers(workspaces.map(workspaceContainer), libraries.map(libraryContainer), activeId);
  }

  // The centre's listing of a folder as the profile boot already has it (one whole page), so the
  // workbench's first render shows it and its mount lists nothing again.
  seedCentre(containerId: string, folderId: string | null, page: ResourcePage): void {
    ++this.listing;
    const items = page.items ?? [];
    this.patch({ centre: { containerId, folderId, items, total: Math.max(page.total ?? 0, items.length), complete: true } });
  }

  // Reloads a template library when `id` is one, the workspaces when it is a workspace (keeping
  // it active), both without an id or with one not loaded yet (a container just created, of
  // either kind). A failed load leaves that list empty.
  async refreshContainer(id?: string | null): Promise<void> {
    const ticket = ++this.reloads;
    const kind = id ? this.state.containers.get(id)?.kind : undefined;
    const wantWorkspaces = kind !== 'library';
    const wantLibraries = kind !== 'workspace';
    const [ws, libs] = await Promise.all([
      wantWorkspaces ? loadWorkspaces() : Promise.resolve(null),
      wantLibraries ? loadTemplateLibraries() : Promise.resolve(null),
    ]);
    // A reload that started later and ended first brought newer lists already.
    if (ticket < this.applied) return;
    this.applied = ticket;
    const workspaces = ws ? ws.map(workspaceContainer) : this.state.workspaces;
    const libraries = libs ? libs.map(libraryContainer) : this.state.libraries;
    this.setContainers(workspaces, libraries, id ?? undefined);
    const { centre } = this.state;
    if (centre.containerId && (!id || centre.containerId === id || !this.state.containers.has(centre.containerId))) {
      await this.loadCentre(centre.containerId, centre.folderId);
    }
  }

  // Lists the children of a folder (null: the root) page by page. A new folder shows each page as
  // it arrives; a reload of the shown folder keeps the old items until the new ones are in. A
  // failure logs and keeps what arrived.
  async loadCentre(containerId: string | null, folderId: string | null): Promise<void> {
    const ticket = ++this.listing;
    const same = this.state.centre.containerId === containerId && this.state.centre.folderId === folderId;
    if (!containerId || !this.state.containers.has(containerId)) {
      this.patch({ centre: { ...NO_LISTING, containerId, folderId } });
      return;
    }
    if (!same) this.patch({ centre: { containerId, folderId, items: [], total: 0, complete: false } });
    const items: ResourceNode[] = [];
    let cursor: string | null = null;
    let total = 0;
    try {
      do {
        const page: ResourcePage = await invokeCommand('list_resource_children', { workspaceId: containerId, parentId: folderId, cursor, limit: PAGE_SIZE, searchQuery: null });
        if (ticket !== this.listing) return;
        items.push(...(page.items ?? []));
        total = page.total ?? items.length;
        cursor = page.nextCursor ?? null;
        if (!same && cursor) this.patch({ centre: { containerId, folderId, items: [...items], total, complete: false } });
      } while (cursor);
    } catch (error) {
      if (ticket !== this.listing) return;
      console.error('[explorer] 加载文件夹内容失败:', errorText(error));
      if (same) {
        this.patch({ centre: { ...this.state.centre, complete: true } });
        return;
      }
    }
    this.patch({ centre: { containerId, folderId, items, total: Math.max(total, items.length), complete: true } });
  }

  setActive(id: string | null): void {
    if (id === this.state.activeId) return;
    if (id) writeScopedText(ACTIVE_KEY, id);
    const stored = readScopedJson<{ workspaceId?: unknown; ids?: unknown } | null>(SELECTION_KEY, null);
    const ids = stored && stored.workspaceId === id && Array.isArray(stored.ids) ? stored.ids.filter((x): x is string => typeof x === 'string' && this.state.index.has(x)) : [];
    this.patch({ activeId: id, selection: { ids, anchor: ids[ids.length - 1] ?? null }, currentFolderId: id === this.state.activeId ? this.state.currentFolderId : null });
  }

  lastActiveStored(): string | null {
    return readScopedText(ACTIVE_KEY);
  }

  setSelection(selection: Selection): void {
    this.patch({ selection });
    writeScopedJson(SELECTION_KEY, { workspaceId: this.state.activeId, ids: selection.ids });
  }

  clearSelection(): void {
    this.setSelection(EMPTY_SELECTION);
  }

  setCurrentFolder(containerId: string, folderId: string | null): void {
    if (this.state.activeId !== containerId) this.setActive(containerId);
    const path = folderId ? [...ancestorIds(this.state.index, folderId), folderId] : [];
    const expandedFolders = new Set(this.state.expandedFolders);
    let grew = false;
    for (const id of path) {
      if (!expandedFolders.has(id)) {
        expandedFolders.add(id);
        grew = true;
      }
    }
    this.patch({ currentFolderId: folderId });
    if (grew) this.setExpandedFolders(expandedFolders);
  }

  // The folder the centre shows changed (a folder tab became active, or navigation).
  showFolder(containerId: string, folderId: string | null): void {
    this.setCurrentFolder(containerId, folderId);
    const { centre } = this.state;
    if (centre.containerId !== containerId || centre.folderId !== folderId) void this.loadCentre(containerId, folderId);
  }

  // Expands every folder on the way down to `folderId` (and its container).
  revealFolder(containerId: string, folderId: string | null): void {
    const ids = folderId ? [...ancestorIds(this.state.index, folderId), folderId] : [];
    this.setExpandedFolders(new Set([...this.state.expandedFolders, ...ids]));
    if (!this.state.expandedContainers.has(containerId)) this.setExpandedContainers(new Set([...this.state.expandedContainers, containerId]));
  }

  private setExpandedFolders(next: Set<string>): void {
    this.patch({ expandedFolders: next });
    writeScopedJson(EXPANDED_KEY, [...next]);
  }
  private setExpandedContainers(next: Set<string>): void {
    this.patch({ expandedContainers: next });
    writeScopedJson(EXPANDED_CONTAINERS_KEY, [...next]);
  }

  toggleFolder(id: string): void {
    const next = new Set(this.state.expandedFolders);
    if (!next.delete(id)) next.add(id);
    this.setExpandedFolders(next);
  }
  toggleContainer(id: string): void {
    const next = new Set(this.state.expandedContainers);
    if (!next.delete(id)) next.add(id);
    this.setExpandedContainers(next);
  }

  // "展开下级所有" and "折叠下级所有" of a folder, or of a container (which opens or closes too).
  expandAllBelow(containerId: string, nodeId: string | null, open: boolean): void {
    const below = foldersBelow(nodeId ? this.node(nodeId)?.children : this.container(containerId)?.children);
    const ids = nodeId ? [nodeId, ...below] : below;
    const folders = new Set(this.state.expandedFolders);
    for (const id of ids) (open ? folders.add(id) : folders.delete(id));
    this.setExpandedFolders(folders);
    if (!nodeId) {
      const containers = new Set(this.state.expandedContainers);
      if (open) containers.add(containerId);
      else containers.delete(containerId);
      this.setExpandedContainers(containers);
    }
  }

  setTreeFilter(text: string): void {
    this.patch({ treeFilter: text });
  }
  setTreeSort(treeSort: SortSpec): void {
    this.patch({ treeSort });
  }
  setCentreSort(centreSort: SortSpec): void {
    this.patch({ centreSort });
  }

  startRename(nodeId: string, surface: Surface): void {
    this.patch({ renaming: { nodeId, surface } });
  }
  endRename(): void {
    if (this.state.renaming) this.patch({ renaming: null });
  }

  setClipboard(clipboard: NodeClipboard | null): void {
    this.patch({ clipboard });
  }

  setDrag(drag: Partial<DragState> | null): void {
    if (drag === null) {
      this.patch({ drag: IDLE_DRAG, dragExpanded: new Set() });
      return;
    }
    this.patch({ drag: { ...this.state.drag, ...drag } });
  }
  dragExpand(containerId: string): void {
    if (this.state.dragExpanded.has(containerId)) return;
    this.patch({ dragExpanded: new Set([...this.state.dragExpanded, containerId]) });
  }
}

export const explorerStore = new ExplorerStore();

// The names of the folders from the container root down to `folderId`.
export function folderPath(state: ExplorerState, folderId: string | null): ResourceNode[] {
  if (!folderId) return [];
  const ids = [...ancestorIds(state.index, folderId), folderId];
  return ids.map((id) => state.index.get(id)?.node).filter((n): n is ResourceNode => Boolean(n));
}

export function logFailure(prefix: string, error: unknown): void {
  console.warn(prefix, errorText(error));
}
