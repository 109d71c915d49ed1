// Where dragged things may land: drop targets read from the page, and the rules for each kind of
// source.
import type { ResourceNode } from '../../../lib/ipc';
import { ancestorIds, type Container, type NodePlace } from './tree';

export interface DropTarget {
  workspaceId: string;
  folderId: string | null;
  kind: string; // "workspace", "folder", "center-blank", "chat-attach", "data-table-fill"
}

export interface TemplateSource {
  templateId: string;
  templateType: string;
  sourceLibraryId: string;
  templateName: string;
}

export interface DragSource {
  nodes: ResourceNode[];
  sourceWorkspaceId: string;
  tabs?: unknown[];
  templateSource?: TemplateSource;
}

// The first element at or above `el` that marks a drop zone.
export function dropTargetOf(el: Element | null): DropTarget | null {
  const zone = el?.closest?.('[data-drop-zone]') as HTMLElement | null | undefined;
  if (!zone) return null;
  const folder = zone.dataset.dropFolderId;
  return { workspaceId: zone.dataset.dropWorkspaceId ?? '', folderId: folder ? folder : null, kind: zone.dataset.dropZone ?? '' };
}

export interface DropWorld {
  containers: ReadonlyMap<string, Container>;
  index: ReadonlyMap<string, NodePlace>;
}

function targetFolderOk(target: DropTarget, world: DropWorld): boolean {
  if (target.folderId === null) return true;
  return world.index.get(target.folderId)?.node.type === 'folder';
}

export function osDropAllowed(target: DropTarget, world: DropWorld): boolean {
  return world.containers.has(target.workspaceId) && targetFolderOk(target, world);
}

export function dropAllowed(source: DragSource, target: DropTarget, world: DropWorld): boolean {
  if (source.tabs && source.tabs.length > 0) return true;
  if (source.templateSource) {
    const lib = world.containers.get(target.workspaceId);
    return lib?.kind === 'library' && lib.id !== source.templateSource.sourceLibraryId && target.folderId === null;
  }
  if (!world.containers.has(target.workspaceId)) return false;
  const same = source.sourceWorkspaceId === target.workspaceId;
  if (target.folderId === null && same && source.nodes.every((n) => (world.index.get(n.id)?.parentId ?? null) === null)) return false;
  if (target.folderId !== null) {
    if (source.nodes.some((n) => n.id === target.folderId)) return false;
    if (same) {
      const above = new Set(ancestorIds(world.index, target.folderId));
      if (source.nodes.some((n) => above.has(n.id))) return false;
    }
  }
  return targetFolderOk(target, world);
}

// The dragged nodes without those whose ancestor is dragged too.
export function topmostNodes(nodes: readonly ResourceNode[], index: ReadonlyMap<string, NodePlace>): ResourceNode[] {
  const ids = new Set(nodes.map((n) => n.id));
  return nodes.filter((n) => !ancestorIds(index, n.id).some((a) => ids.has(a)));
}
