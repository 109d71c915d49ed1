// The centre folder view: the children of one folder as a list or a grid of cards, both virtual,
// with the breadcrumb, column sorting, rubber-band selection and the drop zone of the blank area.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import type { ResourceNode } from '../../../lib/ipc';
import { GridCardPreview } from '../../previews/GridCardPreview';
import type { PreviewMemo } from '../../previews';
import { tabStore, type CenterTab } from '../../tabs';
import { prefetchPreviews } from '../commands';
import { surfaces, useExplorer } from '../hooks';
import { openMenu } from '../menus/open';
import { formatListTime } from '../model/format';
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

export function FolderView(props: { tab: CenterTab }) {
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
  // Previews the cards obtained, kept while this view lives.
  const [previewMemo] = useState<PreviewMemo>(() => new Map());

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
    const measure = () => setSize({ w: el.clientWidth, h: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [container]);

  const layout = useMemo(() => layoutOf(viewMode, items.length, size.w), [viewMode, items.length, size.w]);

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

  const selected = new Set(s.selection.ids);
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

  const [first, last] = visibleRange(layout, items.length, scrollTop, size.h);
  const shown = items.slice(first, last);
  const itemProps = (node: ResourceNode) => {
    const folder = node.type === 'folder';
    const cls = [
      selected.has(node.id) && 'tm-selected',
      folder && target?.kind === 'folder' && target.folderId === node.id && (verdict ? 'tm-drop-ok' : 'tm-drop-no'),
      s.clipboard?.action === 'cut' && s.clipboard.nodes.some((n) => n.id === node.id) && 'tm-cut',
    ]
      .filter(Boolean)
      .join(' ');
    return {
      className: cls,
      'data-item-id': node.id,
      ...(folder ? { 'data-drop-zone': 'folder', 'data-drop-workspace-id': containerId, 'data-drop-folder-id': node.id } : {}),
      onPointerDown: (e: React.PointerEvent) => pressNode(e.nativeEvent, e.currentTarget as HTMLElement, node, containerId),
      onClick: (e: ReactMouseEvent) => click(e, node),
      onDoubleClick: (e: ReactMouseEvent) => doubleClick(e, node),
      onContextMenu: (e: ReactMouseEvent) => menu(e, node),
    };
  };
  const nameOf = (node: ResourceNode) =>
    s.renaming?.nodeId === node.id && s.renaming.surface === 'center' ? <RenameField node={node} containerId={containerId} /> : <span className="tm-item-name">{node.name}</span>;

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
        onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
        onPointerDown={bandStart}
        onContextMenu={(e) => menu(e, null)}
      >
        {listing?.complete && items.length === 0 ? (
          <div className="tm-center-fill tm-empty">
            <div>该文件夹为空</div>
            <div className="tm-small">点击上方"新建"按钮添加资源</div>
          </div>
        ) : (
          <div className="tm-folder-space" style={{ height: layout.height }}>
            {shown.map((node, k) => {
              const i = first + k;
              const r = layout.rect(i);
              if (viewMode === 'list') {
                return (
                  <div key={node.id} {...itemProps(node)} className={`tm-list-row ${itemProps(node).className}`} style={{ top: r.y, height: r.h }} data-testid="list-row" role="row">
                    <span className="tm-col tm-col-name">
                      <span className="tm-tree-icon">{nodeIcon(node, false)}</span>
                      {nameOf(node)}
                    </span>
                    <span className="tm-col tm-col-kind">{typeLabel(node)}</span>
                    <span className="tm-col tm-col-updatedAt">{formatListTime(node.updatedAt)}</span>
                    <span className="tm-col tm-col-size">{node.size ?? '-'}</span>
                  </div>
                );
              }
              const childCount = index.get(node.id)?.node.children?.length ?? node.childCount ?? 0;
              return (
                <div key={node.id} {...itemProps(node)} className={`tm-card ${itemProps(node).className}`} style={{ left: r.x, top: r.y, width: r.w, height: r.h }} data-testid="grid-card">
                  <GridCardPreview workspaceId={containerId} node={node} memo={previewMemo} icon={nodeIcon(node, false)} />
                  {nameOf(node)}
                  <span className="tm-muted tm-small">{node.type === 'folder' ? `${childCount} 项` : (node.size ?? '')}</span>
                </div>
              );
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
