// The centre folder view: the children of one folder as a list or a grid of cards, both virtual,
// with the breadcrumb, column sorting, rubber-band selection and the drop zone of the blank area.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import type { ResourceNode } from '../../../lib/ipc';
import { tabStore, type CenterTab } from '../../tabs';
import { prefetchPreviews } from '../commands';
import { surfaces, useExplorer } from '../hooks';
import { openMenu } from '../menus/open';
import { formatListTime } from '../../../lib/format';
import { clickSelection, collapseSegments } from '../model/selection';
import { hasSubfolder, nextHeaderSort, sortNodes, typeLabel, type SortField } from '../model/sort';
import { navigateToFolder, openFile } from '../navigation';
import { explorerStore, folderPath } from '../store';
import { dropVerdict, pressNode } from '../transfers/drag';
import { containerIcon, nodeIcon, RenameField } from './NodeParts';

const ROW_H = 36;
const CARD_W = 120;
const CARD_H = 148;
const GAP = 12;
const EXTRA = 100; // px drawn beyond the viewport on either side
const FOLDER_CLICK_MS = 250;
const PREVIEWED = /\.(docx|xlsx|pptx|doc|xls|ppt|pdf)$/i;

interface Layout {
  kind: 'list' | 'grid';
  cols: number;
  height: number;
  rect: (i: number) => { x: number; y: number; w: number; h: number };
}

function layoutOf(kind: 'list' | 'grid', count: number, width: number): Layout {
  if (kind === 'list') return { kind, cols: 1, height: count * ROW_H, rect: (i) => ({ x: 0, y: i * ROW_H, w: width, h: ROW_H }) };
  const cols = Math.max(1, Math.floor((width - GAP + GAP) / (CARD_W + GAP)));
  const rows = Math.ceil(count / cols);
  return {
    kind,
    cols,
    height: rows * (CARD_H + GAP) + GAP,
    rect: (i) => ({ x: GAP + (i % cols) * (CARD_W + GAP), y: GAP + Math.floor(i / cols) * (CARD_H + GAP), w: CARD_W, h: CARD_H }),
  };
}

function visibleRange(layout: Layout, count: number, top: number, height: number): [number, number] {
  const unit = layout.kind === 'list' ? ROW_H : CARD_H + GAP;
  const first = Math.max(0, Math.floor((top - EXTRA) / unit)) * layout.cols;
  const last = Math.min(count, Math.ceil((top + height + EXTRA) / unit) * layout.cols);
  return [first, last];
}

// What an item's press, clicks and menu do; one object for the view's life, so the memoised items
// never see new handlers while the view scrolls.
interface ItemActions {
  press(e: React.PointerEvent, node: ResourceNode): void;
  click(e: ReactMouseEvent, node: ResourceNode): void;
  doubleClick(e: ReactMouseEvent, node: ResourceNode): void;
  menu(e: ReactMouseEvent, node: ResourceNode): void;
}

interface ItemProps {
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

const ListRow = memo(function ListRow(p: ItemProps) {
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

const GridCard = memo(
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

function Breadcrumb(props: { containerId: string; folderId: string | null }) {
  const s = useExplorer();
  const [all, setAll] = useState(false);
  const container = s.containers.get(props.containerId);
  useEffect(() => setAll(false), [props.folderId]);
  if (!container) return null;
  const segments = [{ id: null as string | null, name: container.name }, ...folderPath(s, props.folderId).map((n) => ({ id: n.id as string | null, name: n.name }))];
  const { shown, hidden, hiddenAt } = collapseSegments(segments, all);
  const parts = shown.map((seg, i) => (
    <span key={seg.id ?? 'root'} className="tm-crumb-part">
      {i > 0 && <span className="tm-muted">/</span>}
      {i === hiddenAt && (
        <>
          <button type="button" className="tm-crumb" title={`展开隐藏的 ${hidden.length} 段: ${hidden.map((h) => h.name).join(' / ')}`} onClick={() => setAll(true)}>
            …
          </button>
          <span className="tm-muted">/</span>
        </>
      )}
      <button type="button" className="tm-crumb" onClick={() => navigateToFolder(props.containerId, seg.id)}>
        {i === 0 && <span className="tm-tree-icon">{containerIcon(container.kind, container.icon)}</span>}
        {seg.name}
      </button>
    </span>
  ));
  return (
    <nav className="tm-crumbs" aria-label="路径" data-testid="breadcrumb">
      {parts}
    </nav>
  );
}

const COLUMNS: Array<[Exclude<SortField, 'default'>, string]> = [
  ['name', '名称'],
  ['kind', '类型'],
  ['updatedAt', '修改时间'],
  ['size', '大小'],
];

export function FolderView(props: { tab: CenterTab; cardPreview: CardPreview }) {
  const s = useExplorer();
  const containerId = props.tab.workspaceId ?? '';
  const folderId = props.tab.folderId ? props.tab.folderId : null;
  const container = s.containers.get(containerId);
  const viewMode = props.tab.viewMode === 'grid' ? 'grid' : 'list';
  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [size, setSize] = useState({ w: 800, h: 600 });
  const [band, setBand] = useState<{ x0: number; y0: number; x1: number; y1: number } | null>(null);
  const folderClick = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // The folder shown follows this tab.
  useEffect(() => {
    if (container) explorerStore.showFolder(containerId, folderId);
  }, [containerId, folderId, container]);

  // Entering a folder that holds office documents or PDFs asks for their previews, once.
  useEffect(() => {
    if (!container) return;
    if (explorerStore.childrenOf(containerId, folderId).some((c) => c.type === 'file' && PREVIEWED.test(c.name))) prefetchPreviews(containerId, folderId);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [containerId, folderId]);

  const listing = s.centre.containerId === containerId && s.centre.folderId === folderId ? s.centre : null;
  const index = s.index;
  const items = useMemo(
    () => (listing ? sortNodes(listing.items, s.centreSort, (n) => hasSubfolder(index.get(n.id)?.node ?? n)) : []),
    [listing, s.centreSort, index],
  );
  const order = useMemo(() => items.map((n) => n.id), [items]);
  surfaces.centreOrder = () => order;

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () => {
      setSize({ w: el.clientWidth, h: el.clientHeight });
      setScrollTop(el.scrollTop);
    };
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [container]);

  const layout = useMemo(() => layoutOf(viewMode, items.length, size.w), [viewMode, items.length, size.w]);
  const selected = useMemo(() => new Set(s.selection.ids), [s.selection.ids]);
  const cutIds = useMemo(() => new Set(s.clipboard?.action === 'cut' ? s.clipboard.nodes.map((n) => n.id) : []), [s.clipboard]);
  const handlers = useRef<ItemActions | null>(null);
  const [actions] = useState<ItemActions>(() => ({
    press: (e, node) => handlers.current?.press(e, node),
    click: (e, node) => handlers.current?.click(e, node),
    doubleClick: (e, node) => handlers.current?.doubleClick(e, node),
    menu: (e, node) => handlers.current?.menu(e, node),
  }));

  // A rename started here scrolls its item into view.
  const renamingHere = s.renaming?.surface === 'center' ? s.renaming.nodeId : null;
  useEffect(() => {
    const el = scroller.current;
    const at = renamingHere ? order.indexOf(renamingHere) : -1;
    if (!el || at < 0) return;
    const r = layout.rect(at);
    if (r.y < el.scrollTop) el.scrollTop = r.y;
    else if (r.y + r.h > el.scrollTop + el.clientHeight) el.scrollTop = r.y + r.h - el.clientHeight;
  }, [renamingHere, order, layout]);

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

  const click = (e: ReactMouseEvent, node: ResourceNode) => {
    e.stopPropagation();
    if (explorerStore.state.activeId !== containerId) explorerStore.setActive(containerId);
    const keys = { toggle: e.ctrlKey || e.metaKey, range: e.shiftKey };
    if (keys.range) window.getSelection()?.removeAllRanges();
    if (keys.toggle || keys.range) {
      explorerStore.setSelection(clickSelection(explorerStore.state.selection, node.id, keys, order));
      return;
    }
    if (node.type === 'folder') {
      clearTimeout(folderClick.current);
      folderClick.current = setTimeout(() => explorerStore.setSelection({ ids: [node.id], anchor: node.id }), FOLDER_CLICK_MS);
      return;
    }
    explorerStore.setSelection({ ids: [node.id], anchor: node.id });
    openFile(containerId, node, 'single');
  };
  const doubleClick = (e: ReactMouseEvent, node: ResourceNode) => {
    e.stopPropagation();
    clearTimeout(folderClick.current);
    if (node.type === 'folder') navigateToFolder(containerId, node.id);
    else openFile(containerId, node, 'double');
  };
  const menu = (e: ReactMouseEvent, node: ResourceNode | null) => {
    e.preventDefault();
    e.stopPropagation();
    if (!node) {
      openMenu({ kind: 'blank', containerId, folderId }, 'center', e.clientX, e.clientY);
      return;
    }
    if (!selected.has(node.id)) explorerStore.setSelection({ ids: [node.id], anchor: node.id });
    openMenu({ kind: 'node', nodeId: node.id, containerId }, 'center', e.clientX, e.clientY);
  };

  // Rubber band: a press on the blank area clears the selection and selects what the rectangle
  // meets while the pointer moves.
  const bandStart = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;
    if ((e.target as Element).closest('[data-item-id], button, input')) return;
    const el = scroller.current!;
    const box = el.getBoundingClientRect();
    const at = (ev: { clientX: number; clientY: number }) => ({ x: ev.clientX - box.left + el.scrollLeft, y: ev.clientY - box.top + el.scrollTop });
    const p0 = at(e);
    explorerStore.clearSelection();
    setBand({ x0: p0.x, y0: p0.y, x1: p0.x, y1: p0.y });
    el.setPointerCapture(e.pointerId);
    const move = (ev: PointerEvent) => {
      const p = at(ev);
      setBand({ x0: p0.x, y0: p0.y, x1: p.x, y1: p.y });
      const [lx, hx, ly, hy] = [Math.min(p0.x, p.x), Math.max(p0.x, p.x), Math.min(p0.y, p.y), Math.max(p0.y, p.y)];
      const ids: string[] = [];
      const unit = viewMode === 'list' ? ROW_H : CARD_H + GAP;
      const from = Math.max(0, Math.floor(ly / unit) - 1) * layout.cols;
      const to = Math.min(items.length, (Math.ceil(hy / unit) + 1) * layout.cols);
      for (let i = from; i < to; i++) {
        const r = layout.rect(i);
        if (r.x < hx && r.x + r.w > lx && r.y < hy && r.y + r.h > ly) ids.push(items[i].id);
      }
      explorerStore.setSelection({ ids, anchor: ids[ids.length - 1] ?? null });
    };
    const stop = () => {
      setBand(null);
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', stop);
      el.removeEventListener('lostpointercapture', stop);
      el.removeEventListener('pointerleave', stop);
    };
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', stop);
    el.addEventListener('lostpointercapture', stop);
    el.addEventListener('pointerleave', stop);
  };

  handlers.current = {
    press: (e, node) => pressNode(e.nativeEvent, e.currentTarget as HTMLElement, node, containerId),
    click,
    doubleClick,
    menu: (e, node) => menu(e, node),
  };

  // A scroll within the drawn window keeps the position the window was drawn for, so React has
  // nothing to do until an item enters or leaves it.
  const sameWindow = (a: number, b: number) => {
    const [firstA, lastA] = visibleRange(layout, items.length, a, size.h);
    const [firstB, lastB] = visibleRange(layout, items.length, b, size.h);
    return firstA === firstB && lastA === lastB;
  };
  const onScroll = (top: number) => setScrollTop((prev) => (sameWindow(prev, top) ? prev : top));
  const [first, last] = visibleRange(layout, items.length, scrollTop, size.h);
  const shown = items.slice(first, last);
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
      <div className="tm-folder-head">
        <Breadcrumb containerId={containerId} folderId={folderId} />
        <span className="tm-muted" data-testid="item-count">({count} 项)</span>
        <div className="tm-grow" />
        <div className="tm-switch" role="group">
          <button type="button" className={viewMode === 'list' ? 'tm-active' : undefined} onClick={() => tabStore.updateTab(props.tab.id, { viewMode: 'list' })}>
            列表视图
          </button>
          <button type="button" className={viewMode === 'grid' ? 'tm-active' : undefined} onClick={() => tabStore.updateTab(props.tab.id, { viewMode: 'grid' })}>
            网格视图
          </button>
        </div>
      </div>
      {viewMode === 'list' && (
        <div className="tm-list-head" role="row">
          {COLUMNS.map(([field, label]) => (
            <button key={field} type="button" className={`tm-col tm-col-${field}`} onClick={() => explorerStore.setCentreSort(nextHeaderSort(s.centreSort, field))}>
              {label}
              {s.centreSort.field === field ? (s.centreSort.direction === 'asc' ? ' ↑' : ' ↓') : ''}
            </button>
          ))}
        </div>
      )}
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
        onContextMenu={(e) => menu(e, null)}
      >
        {listing?.complete && items.length === 0 ? (
          <div className="tm-center-fill tm-empty">
            <div>该文件夹为空</div>
            {/* The view has no button of its own: resources come from the menu of its blank area. */}
            <div className="tm-small">右键点击空白处,选择"新建文件夹""新建文件"或"导入文件…"添加资源</div>
          </div>
        ) : (
          <div className="tm-folder-space" style={{ height: layout.height }}>
            {shown.map((node, k) => {
              const i = first + k;
              if (viewMode === 'list') return <ListRow key={node.id} {...itemProps(node, i)} />;
              const childCount = index.get(node.id)?.node.children?.length ?? node.childCount ?? 0;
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
