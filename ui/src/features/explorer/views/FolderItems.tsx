// The folder view's items: a list row or a grid card, each drawn again only when what it shows
// changes.
import { memo, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import type { ResourceNode } from '../../../lib/ipc';
import { formatListTime } from '../../../lib/format';
import { typeLabel } from '../model/sort';
import { nodeIcon, RenameField } from './NodeParts';

// What an item's press, clicks and menu do; one object for the view's life, so the memoised items
// never see new handlers while the view scrolls.
export interface ItemActions {
  press(e: React.PointerEvent, node: ResourceNode): void;
  click(e: ReactMouseEvent, node: ResourceNode): void;
  doubleClick(e: ReactMouseEvent, node: ResourceNode): void;
  menu(e: ReactMouseEvent, node: ResourceNode): void;
}

export interface ItemProps {
  node: ResourceNode;
  containerId: string;
  actions: ItemActions;
  x: number;
  y: number;
  w: number;
  h: number;
  selected: boolean;
  cut: boolean;
  drop: '' | 'tm-drop-ok' | 'tm-drop-no';
  renaming: boolean;
}

// Compared field by field (the generic comparison lists both objects' keys for every item in every
// frame of a scroll); an item that stays in the drawn window is not drawn again as the view scrolls.
const sameItem = (a: ItemProps, b: ItemProps) =>
  a.node === b.node &&
  a.containerId === b.containerId &&
  a.x === b.x &&
  a.y === b.y &&
  a.w === b.w &&
  a.h === b.h &&
  a.selected === b.selected &&
  a.cut === b.cut &&
  a.drop === b.drop &&
  a.renaming === b.renaming;

function itemAttributes(p: ItemProps, kind: string) {
  const { node, containerId, actions } = p;
  const folder = node.type === 'folder';
  return {
    className: [kind, p.selected && 'tm-selected', p.drop, p.cut && 'tm-cut'].filter(Boolean).join(' '),
    'data-item-id': node.id,
    ...(folder ? { 'data-drop-zone': 'folder', 'data-drop-workspace-id': containerId, 'data-drop-folder-id': node.id } : {}),
    onPointerDown: (e: React.PointerEvent) => actions.press(e, node),
    onClick: (e: ReactMouseEvent) => actions.click(e, node),
    onDoubleClick: (e: ReactMouseEvent) => actions.doubleClick(e, node),
    onContextMenu: (e: ReactMouseEvent) => actions.menu(e, node),
  };
}

function ItemName(props: { node: ResourceNode; containerId: string; renaming: boolean }) {
  return props.renaming ? <RenameField node={props.node} containerId={props.containerId} /> : <span className="tm-item-name">{props.node.name}</span>;
}

export const ListRow = memo(function ListRow(p: ItemProps) {
  const { node } = p;
  return (
    <div {...itemAttributes(p, 'tm-list-row')} style={{ top: p.y, height: p.h }} data-testid="list-row" role="row">
      <span className="tm-col tm-col-name">
        <span className="tm-tree-icon">{nodeIcon(node, false)}</span>
        <ItemName node={node} containerId={p.containerId} renaming={p.renaming} />
      </span>
      <span className="tm-col tm-col-kind">{typeLabel(node)}</span>
      <span className="tm-col tm-col-updatedAt">{formatListTime(node.updatedAt)}</span>
      <span className="tm-col tm-col-size">{node.size ?? '-'}</span>
    </div>
  );
}, sameItem);

// What a grid card shows above its name, drawn by the view's host (the previews' picture of the
// file, or its icon).
export type CardPreview = (workspaceId: string, node: ResourceNode, icon: string) => ReactNode;

type CardProps = ItemProps & { cardPreview: CardPreview; childCount: number };

export const GridCard = memo(
  function GridCard(p: CardProps) {
    const { node } = p;
    return (
      <div {...itemAttributes(p, 'tm-card')} style={{ left: p.x, top: p.y, width: p.w, height: p.h }} data-testid="grid-card">
        {p.cardPreview(p.containerId, node, nodeIcon(node, false))}
        <ItemName node={node} containerId={p.containerId} renaming={p.renaming} />
        <span className="tm-muted tm-small">{node.type === 'folder' ? `${p.childCount} 项` : (node.size ?? '')}</span>
      </div>
    );
  },
  (a, b) => sameItem(a, b) && a.cardPreview === b.cardPreview && a.childCount === b.childCount,
);
