// What the right pane's views show: the explorer's selection and the active container.
import type { ExplorerState } from '../explorer';
import type { Container } from '../explorer/model/tree';
import type { DetailNode } from './labels';

export type PaneSubject =
  | { kind: 'none'; container?: Container }
  | { kind: 'many'; count: number }
  | { kind: 'one'; node: DetailNode; containerId: string; container?: Container };

export function paneSubject(state: ExplorerState): PaneSubject {
  const ids = state.selection.ids.filter((id) => state.index.has(id));
  if (ids.length > 1) return { kind: 'many', count: ids.length };
  if (ids.length === 1) {
    const place = state.index.get(ids[0])!;
    return { kind: 'one', node: place.node as DetailNode, containerId: place.containerId, container: state.containers.get(place.containerId) };
  }
  return { kind: 'none', container: state.activeId ? state.containers.get(state.activeId) : undefined };
}
