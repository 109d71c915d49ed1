// The centre folder view: the children of one folder as a list or a grid of cards, both virtual,
// with the breadcrumb, column sorting, rubber-band selection and the drop zone of the blank area.
import { useMemo, useRef } from 'react';
import type { ResourceNode } from '../../../lib/ipc';
import type { CenterTab } from '../../tabs';
import { useExplorer } from '../hooks';
import { dropVerdict } from '../transfers/drag';
import { FolderHead, ListHead } from './FolderHead';
import { GridCard, ListRow, type CardPreview, type ItemProps } from './FolderItems';
import { useFolderListing, useItemActions, useRenameInView, useRubberBand, useScrollWindow } from './useFolderView';

export type { CardPreview } from './FolderItems';

export function FolderView(props: { tab: CenterTab; cardPreview: CardPreview }) {
  const s = useExplorer();
  const containerId = props.tab.workspaceId ?? '';
  const folderId = props.tab.folderId ? props.tab.folderId : null;
  const viewMode = props.tab.viewMode === 'grid' ? 'grid' : 'list';
  const scroller = useRef<HTMLDivElement>(null);
  const { container, listing, items, order } = useFolderListing(containerId, folderId);
  const { layout, first, last, onScroll } = useScrollWindow(scroller, container, viewMode, items.length);
  const selected = useMemo(() => new Set(s.selection.ids), [s.selection.ids]);
  const cutIds = useMemo(() => new Set(s.clipboard?.action === 'cut' ? s.clipboard.nodes.map((n) => n.id) : []), [s.clipboard]);
  const { actions, blankMenu } = useItemActions(containerId, folderId, order, selected);
  const { band, bandStart } = useRubberBand(scroller, layout, items, viewMode);
  const renamingHere = s.renaming?.surface === 'center' ? s.renaming.nodeId : null;
  useRenameInView(scroller, renamingHere, order, layout);

  if (!container) {
    return (
      <div className="tm-center-fill tm-empty" data-pane-surface="center">
        <div className="tm-big">📂</div>
        <div>请选择一个工作空间</div>
      </div>
    );
  }

  const verdict = s.drag.isDragging ? dropVerdict() : null;
  const target = s.drag.target;
  const itemProps = (node: ResourceNode, i: number): ItemProps => {
    const r = layout.rect(i);
    const folderTarget = node.type === 'folder' && target?.kind === 'folder' && target.folderId === node.id;
    return {
      node,
      containerId,
      actions,
      x: r.x,
      y: r.y,
      w: r.w,
      h: r.h,
      selected: selected.has(node.id),
      cut: cutIds.has(node.id),
      drop: folderTarget ? (verdict ? 'tm-drop-ok' : 'tm-drop-no') : '',
      renaming: renamingHere === node.id,
    };
  };

  const blankTarget = target?.kind === 'center-blank' && target.workspaceId === containerId && (target.folderId ?? null) === folderId;
  const count = listing ? Math.max(listing.total, items.length) : 0;
  return (
    <div className="tm-folder" data-pane-surface="center" tabIndex={0} data-testid="folder-view">
      <FolderHead tab={props.tab} containerId={containerId} folderId={folderId} viewMode={viewMode} count={count} />
      {viewMode === 'list' && <ListHead />}
      <div
        ref={scroller}
        className={`tm-folder-body${blankTarget ? (verdict ? ' tm-drop-ok' : ' tm-drop-no') : ''}`}
        data-drop-zone="center-blank"
        data-drop-workspace-id={containerId}
        data-drop-folder-id={folderId ?? ''}
        data-drag-scroll="true"
        data-testid="folder-body"
        onScroll={(e) => onScroll(e.currentTarget.scrollTop)}
        onPointerDown={bandStart}
        onContextMenu={blankMenu}
      >
        {listing?.complete && items.length === 0 ? (
          <div className="tm-center-fill tm-empty">
            <div>该文件夹为空</div>
            {/* The view has no button of its own: resources come from the menu of its blank area. */}
            <div className="tm-small">右键点击空白处,选择"新建文件夹""新建文件"或"导入文件…"添加资源</div>
          </div>
        ) : (
          <div className="tm-folder-space" style={{ height: layout.height }}>
            {items.slice(first, last).map((node, k) => {
              const i = first + k;
              if (viewMode === 'list') return <ListRow key={node.id} {...itemProps(node, i)} />;
              const childCount = s.index.get(node.id)?.node.children?.length ?? node.childCount ?? 0;
              return <GridCard key={node.id} {...itemProps(node, i)} cardPreview={props.cardPreview} childCount={childCount} />;
            })}
            {band && (
              <div
                className="tm-band"
                style={{ left: Math.min(band.x0, band.x1), top: Math.min(band.y0, band.y1), width: Math.abs(band.x1 - band.x0), height: Math.abs(band.y1 - band.y0) }}
              />
            )}
          </div>
        )}
      </div>
    </div>
  );
}
