// The containers in memory, the lookup of every node in them, the tree's rows at fixed heights
// and the window of rows the tree draws.
import type { ResourceNode } from '../../../lib/ipc';

export interface Container {
  id: string;
  name: string;
  kind: 'workspace' | 'library';
  type?: string; // workspaces: "personal" or "shared"
  icon: string | null;
  description: string | null;
  locked: boolean;
  children: ResourceNode[];
}

export interface NodePlace {
  node: ResourceNode;
  containerId: string;
  parentId: string | null;
  depth: number;
}

// Every node of every container by id, with where it sits.
export function indexContainers(containers: readonly Container[]): Map<string, NodePlace> {
  const index = new Map<string, NodePlace>();
  const walk = (nodes: readonly ResourceNode[] | undefined, containerId: string, parentId: string | null, depth: number) => {
    for (const node of nodes ?? []) {
      if (index.has(node.id)) continue;
      index.set(node.id, { node, containerId, parentId, depth });
      if (node.type === 'folder') walk(node.children, containerId, node.id, depth + 1);
    }
  };
  for (const c of containers) walk(c.children, c.id, null, 0);
  return index;
}

// The ids from the outermost folder down to `id`'s parent.
export function ancestorIds(index: ReadonlyMap<string, NodePlace>, id: string): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  let parent = index.get(id)?.parentId ?? null;
  while (parent && !seen.has(parent)) {
    seen.add(parent);
    out.unshift(parent);
    parent = index.get(parent)?.parentId ?? null;
  }
  return out;
}

export function isExpandable(node: ResourceNode): boolean {
  return node.type === 'folder' && ((node.children?.length ?? 0) > 0 || node.hasChildren === true || (node.childCount ?? 0) > 0);
}

// Every folder below the given nodes.
export function foldersBelow(nodes: readonly ResourceNode[] | undefined): string[] {
  const out: string[] = [];
  const walk = (list: readonly ResourceNode[] | undefined) => {
    for (const n of list ?? []) {
      if (n.type !== 'folder') continue;
      out.push(n.id);
      walk(n.children);
    }
  };
  walk(nodes);
  return out;
}

export interface TreeFilter {
  containerId: string;
  hits: number;
  shown: Set<string>; // the hits and their ancestors
  opened: Set<string>; // the ancestors, expanded while the filter holds
}

// The nodes of one container whose name or a tag contains `text` (trimmed, lower-cased).
export function filterContainer(container: Container, text: string): TreeFilter {
  const needle = text.trim().toLowerCase();
  const result: TreeFilter = { containerId: container.id, hits: 0, shown: new Set(), opened: new Set() };
  const walk = (nodes: readonly ResourceNode[] | undefined, path: string[]) => {
    for (const n of nodes ?? []) {
      const hit = n.name.toLowerCase().includes(needle) || (n.tags ?? []).some((t) => t.toLowerCase().includes(needle));
      if (hit) {
        result.hits += 1;
        result.shown.add(n.id);
        for (const a of path) {
          result.shown.add(a);
          result.opened.add(a);
        }
      }
      if (n.type === 'folder') walk(n.children, [...path, n.id]);
    }
  };
  walk(container.children, []);
  return result;
}

export const ROW_HEIGHT = { section: 36, container: 40, node: 34, drop: 34 } as const;

interface RowBase {
  key: string;
  top: number;
  height: number;
}
export type TreeRow =
  | (RowBase & { kind: 'section'; label: string; entity: Container['kind'] })
  | (RowBase & { kind: 'container'; container: Container; expanded: boolean })
  | (RowBase & { kind: 'node'; node: ResourceNode; containerId: string; parentId: string | null; depth: number; expanded: boolean; expandable: boolean })
  | (RowBase & { kind: 'drop'; containerId: string });

type WithoutTop<T> = T extends unknown ? Omit<T, 'top'> : never;

export interface TreeInput {
  workspaces: readonly Container[];
  libraries: readonly Container[];
  activeId: string | null;
  expandedContainers: ReadonlySet<string>;
  expandedFolders: ReadonlySet<string>;
  filter: TreeFilter | null;
  dragging: boolean;
  sortChildren: (nodes: readonly ResourceNode[]) => readonly ResourceNode[];
}

export function buildTreeRows(input: TreeInput): TreeRow[] {
  const rows: TreeRow[] = [];
  let top = 0;
  const push = (row: WithoutTop<TreeRow>) => {
    rows.push({ ...row, top } as TreeRow);
    top += row.height;
  };
  const section = (label: string, entity: Container['kind'], containers: readonly Container[]) => {
    push({ kind: 'section', key: `section:${label}`, label, entity, height: ROW_HEIGHT.section });
    for (const c of containers) {
      const expanded = c.id === input.activeId || input.expandedContainers.has(c.id);
      push({ kind: 'container', key: `container:${c.id}`, container: c, expanded, height: ROW_HEIGHT.container });
      if (!expanded) {
        if (input.dragging) push({ kind: 'drop', key: `drop:${c.id}`, containerId: c.id, height: ROW_HEIGHT.drop });
        continue;
      }
      const filter = input.filter?.containerId === c.id ? input.filter : null;
      const walk = (nodes: readonly ResourceNode[], parentId: string | null, depth: number) => {
        for (const node of input.sortChildren(nodes)) {
          if (filter && !filter.shown.has(node.id)) continue;
          const expandable = isExpandable(node);
          const open = node.type === 'folder' && (input.expandedFolders.has(node.id) || Boolean(filter?.opened.has(node.id)));
          push({ kind: 'node', key: `node:${node.id}`, node, containerId: c.id, parentId, depth, expanded: open && expandable, expandable, height: ROW_HEIGHT.node });
          if (open && node.children && node.children.length > 0) walk(node.children, node.id, depth + 1);
        }
      };
      walk(c.children, null, 0);
    }
  };
  section('空间', 'workspace', input.workspaces);
  section('模板', 'library', input.libraries);
  return rows;
}

export function totalHeight(rows: readonly TreeRow[]): number {
  const last = rows[rows.length - 1];
  return last ? last.top + last.height : 0;
}

// The index of the row that covers `y` (binary search on the tops).
export function rowIndexAt(rows: readonly TreeRow[], y: number): number {
  let lo = 0;
  let hi = rows.length - 1;
  if (hi < 0) return 0;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (rows[mid].top <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

const OVERSCAN_ROWS = 10;
const MIN_WINDOW = 480;

// The rows to draw: those between the scroll position and max(viewport, 480) px below it, and ten
// more on either side. [start, end) indices.
export function visibleRows(rows: readonly TreeRow[], scrollTop: number, viewport: number): [number, number] {
  if (rows.length === 0) return [0, 0];
  const first = rowIndexAt(rows, scrollTop);
  const last = rowIndexAt(rows, scrollTop + Math.max(viewport, MIN_WINDOW));
  return [Math.max(0, first - OVERSCAN_ROWS), Math.min(rows.length, last + 1 + OVERSCAN_ROWS)];
}
