// The folder view's hooks: the listing shown, the drawn window of a scroll, the rubber band, the
// items' clicks and menus, and a rename brought into view.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type RefObject } from 'react';
import type { ResourceNode } from '../../../lib/ipc';
import { prefetchPreviews } from '../commands';
import { surfaces, useExplorer } from '../hooks';
import { openMenu } from '../menus/open';
import { clickSelection } from '../model/selection';
import { hasSubfolder, sortNodes } from '../model/sort';
import { navigateToFolder, openFile } from '../navigation';
import { explorerStore } from '../store';
import { pressNode } from '../transfers/drag';
import type { ItemActions } from './FolderItems';
import { CARD_H, FOLDER_CLICK_MS, GAP, layoutOf, PREVIEWED, ROW_H, visibleRange, type Layout } from './folderLayout';

// The folder this tab shows, sorted as the centre's sort says; its order is the keyboard's.
export function useFolderListing(containerId: string, folderId: string | null) {
  const s = useExplorer();
  const container = s.containers.get(containerId);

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
  return { container, listing, items, order };
}

// The scroller's size and the part of the layout drawn for its scroll position. A scroll within
// the drawn window keeps the position the window was drawn for, so React has nothing to do until
// an item enters or leaves it.
export function useScrollWindow(scroller: RefObject<HTMLDivElement | null>, mounted: unknown, viewMode: 'list' | 'grid', count: number) {
  const [scrollTop, setScrollTop] = useState(0);
  const [size, setSize] = useState({ w: 800, h: 600 });
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    // An unchanged size keeps the state, so a measure that finds what was drawn renders nothing.
    const measure = () => {
      const w = el.clientWidth;
      const h = el.clientHeight;
      setSize((prev) => (prev.w === w && prev.h === h ? prev : { w, h }));
      setScrollTop(el.scrollTop);
    };
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [mounted, scroller]);
  const layout = useMemo(() => layoutOf(viewMode, count, size.w), [viewMode, count, size.w]);
  const sameWindow = (a: number, b: number) => {
    const [firstA, lastA] = visibleRange(layout, count, a, size.h);
    const [firstB, lastB] = visibleRange(layout, count, b, size.h);
    return firstA === firstB && lastA === lastB;
  };
  const onScroll = (top: number) => setScrollTop((prev) => (sameWindow(prev, top) ? prev : top));
  const [first, last] = visibleRange(layout, count, scrollTop, size.h);
  return { layout, first, last, onScroll };
}

export interface Band {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

// Rubber band: a press on the blank area clears the selection and selects what the rectangle
// meets while the pointer moves.
export function useRubberBand(scroller: RefObject<HTMLDivElement | null>, layout: Layout, items: readonly ResourceNode[], viewMode: 'list' | 'grid') {
  const [band, setBand] = useState<Band | null>(null);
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
  return { band, bandStart };
}

// What an item's press, clicks and menu do, and the blank area's menu. `actions` is one object for
// the view's life, so the memoised items never see new handlers while the view scrolls.
export function useItemActions(containerId: string, folderId: string | null, order: readonly string[], selected: ReadonlySet<string>) {
  const folderClick = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const handlers = useRef<ItemActions | null>(null);
  const [actions] = useState<ItemActions>(() => ({
    press: (e, node) => handlers.current?.press(e, node),
    click: (e, node) => handlers.current?.click(e, node),
    doubleClick: (e, node) => handlers.current?.doubleClick(e, node),
    menu: (e, node) => handlers.current?.menu(e, node),
  }));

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
  handlers.current = {
    press: (e, node) => pressNode(e.nativeEvent, e.currentTarget as HTMLElement, node, containerId),
    click,
    doubleClick,
    menu: (e, node) => menu(e, node),
  };
  return { actions, blankMenu: (e: ReactMouseEvent) => menu(e, null) };
}

// A rename started here scrolls its item into view.
export function useRenameInView(scroller: RefObject<HTMLDivElement | null>, renaming: string | null, order: readonly string[], layout: Layout) {
  useEffect(() => {
    const el = scroller.current;
    const at = renaming ? order.indexOf(renaming) : -1;
    if (!el || at < 0) return;
    const r = layout.rect(at);
    if (r.y < el.scrollTop) el.scrollTop = r.y;
    else if (r.y + r.h > el.scrollTop + el.clientHeight) el.scrollTop = r.y + r.h - el.clientHeight;
  }, [scroller, renaming, order, layout]);
}
