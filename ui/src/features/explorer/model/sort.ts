// The order of nodes on both surfaces: folders first (those holding a subfolder before the
// others), then by the chosen field in the Chinese collation with numeric ordering.
import type { ResourceNode } from '../../../lib/ipc';

export type SortField = 'default' | 'name' | 'kind' | 'updatedAt' | 'size';
export type SortDirection = 'asc' | 'desc';

export interface SortSpec {
  field: SortField;
  direction: SortDirection;
}

export const DEFAULT_CENTRE_SORT: SortSpec = { field: 'name', direction: 'asc' };

const collator = new Intl.Collator('zh-Hans-CN', { numeric: true, sensitivity: 'base' });

export const compareNames = (a: string, b: string): number => collator.compare(a, b);

// The type column's text: folders read "文件夹", files their extension, else their kind.
export function typeLabel(node: ResourceNode): string {
  if (node.type === 'folder') return '文件夹';
  return node.extension || node.resourceKind || '';
}

export function hasSubfolder(node: ResourceNode): boolean {
  return Array.isArray(node.children) && node.children.some((c) => c.type === 'folder');
}

function rank(node: ResourceNode, subfolder: (n: ResourceNode) => boolean): number {
  if (node.type !== 'folder') return 2;
  return subfolder(node) ? 0 : 1;
}

function byField(field: SortField, a: ResourceNode, b: ResourceNode): number {
  const names = () => collator.compare(a.name, b.name);
  switch (field) {
    case 'kind':
      return collator.compare(typeLabel(a), typeLabel(b)) || names();
    case 'updatedAt':
      return (a.updatedAt < b.updatedAt ? -1 : a.updatedAt > b.updatedAt ? 1 : 0) || names();
    case 'size':
      return (a.rawSizeBytes ?? 0) - (b.rawSizeBytes ?? 0) || names();
    default:
      return names();
  }
}

// A sorted copy; "default" keeps the order the core delivered. `subfolder` tells whether a folder
// holds a subfolder (the nodes of a children page carry no children of their own).
export function sortNodes(
  nodes: readonly ResourceNode[],
  spec: SortSpec,
  subfolder: (n: ResourceNode) => boolean = hasSubfolder,
): ResourceNode[] {
  if (spec.field === 'default') return [...nodes];
  const sign = spec.direction === 'desc' ? -1 : 1;
  const ranks = new Map<ResourceNode, number>();
  for (const n of nodes) ranks.set(n, rank(n, subfolder));
  return [...nodes].sort((a, b) => ranks.get(a)! - ranks.get(b)! || sign * byField(spec.field, a, b));
}

// A click on a column header: the active column flips; another starts ascending for the name and
// descending for the others.
export function nextHeaderSort(current: SortSpec, clicked: Exclude<SortField, 'default'>): SortSpec {
  if (current.field === clicked) return { field: clicked, direction: current.direction === 'asc' ? 'desc' : 'asc' };
  return { field: clicked, direction: clicked === 'name' ? 'asc' : 'desc' };
}
