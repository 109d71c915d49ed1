// Opening a context menu: the entries for what the pointer was on, wired to the explorer's
// actions, and the one menu on screen.
import { createFile, createFolder, deleteContainer, editContainer, FILE_PRESETS, saveWorkspaceAsTemplate, sharingNotice } from '../commands';
import { nextHeaderSort, type SortField } from '../model/sort';
import { isExpandable } from '../model/tree';
import type { ResourceNode } from '../../../lib/ipc';
import { Slot } from '../../../lib/store';
import { MENU_OPEN_TEXTS, openInLocalApp, openTemplateEngine, raise } from '../navigation';
import { deleteNodes } from '../recycle/deleting';
import { explorerStore, type Surface } from '../store';
import { executePaste, pasteOffered, putOnClipboard } from '../transfers/clipboard';
import { blankMenu, centreFolderMenu, containerMenu, fileMenu, multipleMenu, sortMenu, treeFolderMenu, type MenuActions, type MenuEntry } from './entries';

// Entries that other features supply when they mount; without them the entries stay out.
export interface SummaryTargetRef {
  resourceId: string;
  name: string;
  nodeType: 'file' | 'folder' | 'workspace';
}
export interface SuppliedActions {
  saveFileAsTemplate?: (containerId: string, node: ResourceNode) => void;
  referenceFileTemplate?: (containerId: string, folder: ResourceNode) => void;
  summarize?: (containerId: string, targets: SummaryTargetRef[]) => void;
  print?: (containerId: string, nodes: ResourceNode[]) => void;
  // The data table's dialogs: a new table, a folder bound to a table, a table or a folder saved as
  // a template, a table made from a template in a folder.
  createDataTable?: (containerId: string, parentId: string | null, onCreated: () => void) => void;
  linkDataTable?: (containerId: string, folder: ResourceNode) => void;
  saveDataTableAsTemplate?: (containerId: string, node: ResourceNode) => void;
  saveFolderAsTemplate?: (containerId: string, folder: ResourceNode, libraryId: string | undefined) => void;
  useDataTableTemplate?: (containerId: string, folder: ResourceNode, onCreated: () => void) => void;
  // A saved directory template recreated at a workspace's root.
  useDirectoryTemplate?: (workspaceId: string, workspaceName: string, onCreated: () => void) => void;
  // Hands a table-like file to the assistant to be rebuilt as a data table.
  recognizeAsDataTable?: (containerId: string, node: ResourceNode) => void;
}
const supplied: SuppliedActions = {};
export function supplyMenuActions(actions: SuppliedActions): () => void {
  Object.assign(supplied, actions);
  return () => {
    for (const key of Object.keys(actions) as Array<keyof SuppliedActions>) delete supplied[key];
  };
}

export type MenuTarget =
  | { kind: 'node'; nodeId: string; containerId: string }
  | { kind: 'container'; containerId: string }
  | { kind: 'blank'; containerId: string | null; folderId: string | null };

export interface OpenMenu {
  x: number;
  y: number;
  entries: MenuEntry[];
}

// The menu shown, if any.
export const menuStore = new Slot<OpenMenu | null>(null);
export const closeMenu = (): void => menuStore.set(null);

export type ExportScopeKind = 'workspace' | 'folder' | 'file';

export function requestExport(workspaceId: string, kind: ExportScopeKind, label: string, resourceIds: string[]): void {
  raise('velko-export-request', { workspaceId, scope: { kind, label, resourceIds }, settleCallback: () => {} });
}

function importEntries(containerId: string, parentId: string | null): Pick<MenuActions, 'importFiles' | 'importFolder'> {
  return {
    importFiles: () => raise('velko-import-files', { workspaceId: containerId, parentId, kind: 'file' }),
    importFolder: () => raise('velko-import-files', { workspaceId: containerId, parentId, kind: 'folder' }),
  };
}

function creation(surface: Surface, containerId: string, parentId: string | null): Pick<MenuActions, 'newFolder' | 'newFileMenu'> {
  const createDataTable = supplied.createDataTable;
  return {
    newFolder: () => void createFolder(surface, containerId, parentId),
    newFileMenu: {
      label: '新建文件',
      submenu: [
        ...FILE_PRESETS.map((p) => ({ label: p.label, action: () => void createFile(surface, containerId, parentId, p) })),
        ...(createDataTable
          ? [
              { label: '', separator: true },
              { label: '新建数据表...', action: () => createDataTable(containerId, parentId, () => void explorerStore.refreshContainer(containerId)) },
            ]
          : []),
      ],
    },
  };
}

// A supplied action on a folder of the container, or undefined when none is supplied.
function onFolder(action: ((containerId: string, folder: ResourceNode) => void) | undefined, containerId: string, folder: ResourceNode): (() => void) | undefined {
  return action ? () => action(containerId, folder) : undefined;
}

const summaryRef = (n: ResourceNode): SummaryTargetRef => ({ resourceId: n.id, name: n.name, nodeType: n.type === 'folder' ? 'folder' : 'file' });

function summarizeEntry(containerId: string, targets: SummaryTargetRef[]): (() => void) | undefined {
  const summarize = supplied.summarize;
  return summarize ? () => summarize(containerId, targets) : undefined;
}

function treeSortEntry(): MenuEntry {
  const store = explorerStore;
  return sortMenu(store.state.treeSort, (field: SortField) =>
    store.setTreeSort(field === 'default' ? { field, direction: 'asc' } : nextHeaderSort(store.state.treeSort, field)),
  );
}

function pasteInto(containerId: string, folderId: string | null): (() => void) | undefined {
  return pasteOffered(folderId) ? () => void executePaste(containerId, folderId) : undefined;
}

export function menuFor(target: MenuTarget, surface: Surface): MenuEntry[] {
  const store = explorerStore;
  const state = store.state;
  if (target.kind === 'blank') {
    const { containerId, folderId } = target;
    if (!containerId) return [];
    return blankMenu(Boolean(store.container(containerId)), {
      ...creation(surface, containerId, folderId),
      ...importEntries(containerId, folderId),
      paste: pasteInto(containerId, folderId),
    });
  }
  if (target.kind === 'container') {
    const c = store.container(target.containerId);
    if (!c) return [];
    const expanded = c.id === state.activeId || state.expandedContainers.has(c.id);
    return containerMenu(c, expanded, {
      ...creation(surface, c.id, null),
      ...importEntries(c.id, null),
      expandAll: () => store.expandAllBelow(c.id, null, true),
      collapseAll: () => store.expandAllBelow(c.id, null, false),
      sort: treeSortEntry(),
      paste: pasteInto(c.id, null),
      saveAsTemplate: c.kind === 'workspace' ? () => void saveWorkspaceAsTemplate(c.id) : undefined,
      // A saved directory template is recreated at the workspace's root.
      referenceTemplate:
        c.kind === 'workspace' && supplied.useDirectoryTemplate
          ? () => supplied.useDirectoryTemplate?.(c.id, c.name, () => void store.refreshContainer(c.id))
          : undefined,
      exportTo: () => requestExport(c.id, 'workspace', c.name, []),
      summarize: summarizeEntry(c.id, [{ resourceId: c.id, name: c.name, nodeType: 'workspace' }]),
      share: sharingNotice,
      editContainer: () => void editContainer(c.id),
      deleteContainer: () => void deleteContainer(c.id),
    });
  }
  const node = store.node(target.nodeId);
  if (!node) return [];
  const containerId = target.containerId;
  const sel = state.selection.ids;
  if (sel.length > 1 && sel.includes(node.id)) {
    const nodes = sel.map((id) => store.node(id)).filter((n) => n !== undefined);
    return multipleMenu(nodes.length, nodes.some((n) => n.type === 'folder'), {
      cut: () => putOnClipboard('cut', nodes, containerId),
      copy: () => putOnClipboard('copy', nodes, containerId),
      remove: () => void deleteNodes(containerId, nodes.map((n) => n.id)),
      summarize: summarizeEntry(containerId, nodes.map(summaryRef)),
      print: supplied.print ? () => supplied.print?.(containerId, nodes) : undefined,
    });
  }
  const common: Partial<MenuActions> = {
    cut: () => putOnClipboard('cut', [node], containerId),
    copy: () => putOnClipboard('copy', [node], containerId),
    rename: () => raise('velko-rename', { nodeId: node.id, surface }),
    remove: () => void deleteNodes(containerId, [node.id]),
    summarize: summarizeEntry(containerId, [summaryRef(node)]),
  };
  if (node.type === 'file') {
    const saveAsFileTemplate = supplied.saveFileAsTemplate;
    return fileMenu(node, {
      ...creation(surface, containerId, null),
      ...common,
      recognize: {
        label: '识别',
        submenu: [
          { label: '识别为数据表...', action: onFolder(supplied.recognizeAsDataTable, containerId, node) },
          { label: '识别为模板', action: () => void openTemplateEngine(containerId, node) },
        ],
      },
      saveAsTemplate: node.isDataTable
        ? onFolder(supplied.saveDataTableAsTemplate, containerId, node)
        : saveAsFileTemplate
          ? () => saveAsFileTemplate(containerId, node)
          : undefined,
      openInApp: () => void openInLocalApp(containerId, node.id, MENU_OPEN_TEXTS),
      exportTo: () => requestExport(containerId, 'file', node.name, [node.id]),
      backupHistory: () => raise('velko-backup-history', { workspaceId: containerId, resourceId: node.id, resourceName: node.name }),
    });
  }
  const folderActions: MenuActions = {
    ...creation(surface, containerId, node.id),
    ...importEntries(containerId, node.id),
    ...common,
    paste: pasteInto(containerId, node.id),
    exportTo: () => requestExport(containerId, 'folder', node.name, [node.id]),
    linkDataTable: store.container(containerId)?.kind === 'workspace' ? onFolder(supplied.linkDataTable, containerId, node) : undefined,
  };
  if (surface === 'center') {
    const useTemplate = supplied.useDataTableTemplate;
    return centreFolderMenu({
      ...folderActions,
      referenceTemplate: useTemplate ? () => useTemplate(containerId, node, () => void explorerStore.refreshContainer(containerId)) : undefined,
    });
  }
  const reference = supplied.referenceFileTemplate;
  const library = store.container(containerId)?.kind === 'library' ? containerId : undefined;
  return treeFolderMenu(isExpandable(node), state.expandedFolders.has(node.id), {
    ...folderActions,
    saveAsTemplate: supplied.saveFolderAsTemplate ? () => supplied.saveFolderAsTemplate?.(containerId, node, library) : undefined,
    referenceTemplate: reference ? () => reference(containerId, node) : undefined,
    expandAll: () => store.expandAllBelow(containerId, node.id, true),
    collapseAll: () => store.expandAllBelow(containerId, node.id, false),
    sort: treeSortEntry(),
  });
}

export function openMenu(target: MenuTarget, surface: Surface, x: number, y: number): void {
  const entries = menuFor(target, surface);
  menuStore.set(entries.length ? { x, y, entries } : null);
}
