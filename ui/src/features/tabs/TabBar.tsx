// The strip of centre tabs: switching, closing, pinning, reordering by drag, horizontal scrolling
// with its own thin scroll bar, and the "more" button that opens the core's menu overlay.
import { useEffect, useLayoutEffect, useRef, useState, type HTMLAttributes } from 'react';
import { errorText, invokeCommand } from '../../lib/ipc';
import { useModalLayer } from '../../lib/ui';
import { reorderTarget, type CenterTab } from './store';

export interface TabBarProps {
  tabs: CenterTab[];
  activeTabId: string;
  onSwitch: (id: string) => void;
  onClose: (id: string) => void;
  onCloseOthers: (id: string) => void;
  onCloseRight: (id: string) => void;
  onCloseAll: () => void;
  onReorder: (from: number, to: number) => void;
  onNewBrowser: () => void;
  onPin?: (id: string) => void;
  getTabDragHandleProps?: (tab: CenterTab) => HTMLAttributes<HTMLElement>;
}

const DOC = ['doc', 'docx', 'docm'];
const SHEET = ['xls', 'xlsx', 'xlsm', 'csv'];
const SLIDES = ['ppt', 'pptx', 'pptm'];
const IMAGE = ['png', 'jpg', 'jpeg', 'gif', 'bmp', 'svg', 'webp', 'ico'];
const TEXT = 'md markdown txt json js ts jsx tsx py rs go java html css scss less xml yaml yml toml sh bat ps1'.split(' ');

export function tabIcon(tab: CenterTab): string {
  if (tab.type === 'folder') return '📁';
  if (tab.type === 'browser') return '🌐';
  if (tab.type === 'file') {
    const name = (tab.fileName ?? tab.title).toLowerCase();
    const ext = name.includes('.') ? name.slice(name.lastIndexOf('.') + 1) : '';
    if (DOC.includes(ext)) return '📝';
    if (SHEET.includes(ext)) return '📊';
    if (SLIDES.includes(ext)) return '📽️';
    if (ext === 'pdf') return '📕';
    if (IMAGE.includes(ext)) return '🖼️';
    if (TEXT.includes(ext)) return '📃';
    return '📄';
  }
  return tab.icon || '📄';
}

function ContextMenu(props: {
  x: number;
  y: number;
  tab: CenterTab;
  pinnable: boolean;
  onDone: () => void;
  actions: Pick<TabBarProps, 'onClose' | 'onCloseOthers' | 'onCloseRight' | 'onPin'>;
}) {
  useModalLayer(true);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const outside = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) props.onDone();
    };
    document.addEventListener('mousedown', outside, true);
    return () => document.removeEventListener('mousedown', outside, true);
  }, [props]);
  const run = (fn?: (id: string) => void) => () => {
    fn?.(props.tab.id);
    props.onDone();
  };
  return (
    <div ref={ref} className="tm-menu" style={{ left: props.x, top: props.y }} role="menu">
      <button type="button" role="menuitem" onClick={run(props.actions.onClose)}>关闭</button>
      <button type="button" role="menuitem" onClick={run(props.actions.onCloseOthers)}>关闭其他</button>
      <button type="button" role="menuitem" onClick={run(props.actions.onCloseRight)}>关闭右侧</button>
      {props.pinnable && (
        <>
          <div className="tm-menu-sep" />
          <button type="button" role="menuitem" onClick={run(props.actions.onPin)}>
            {props.tab.pinned ? '📌 取消固定' : '📌 固定'}
          </button>
        </>
      )}
    </div>
  );
}

interface DragState {
  index: number;
  x: number;
  y: number;
  dragging: boolean;
  drop: number;
}

export function TabBar(props: TabBarProps) {
  const strip = useRef<HTMLDivElement>(null);
  const track = useRef<HTMLDivElement>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; tab: CenterTab } | null>(null);
  const [drag, setDrag] = useState<DragState | null>(null);
  const dragRef = useRef<DragState | null>(null);
  const [metrics, setMetrics] = useState({ client: 0, scroll: 0, left: 0 });

  // Unchanged metrics keep the state, so a measure that finds what was drawn renders nothing.
  const measure = () => {
    const s = strip.current;
    if (!s) return;
    const next = { client: s.clientWidth, scroll: s.scrollWidth, left: s.scrollLeft };
    setMetrics((prev) => (prev.client === next.client && prev.scroll === next.scroll && prev.left === next.left ? prev : next));
  };
  useLayoutEffect(measure, [props.tabs]);
  // The active tab is kept in sight: a tab opened past either end of the strip, or switched to
  // while the strip is scrolled away from it, brings the strip to it.
  useLayoutEffect(() => {
    const s = strip.current;
    const el = [...(s?.querySelectorAll<HTMLElement>('[data-tab-id]') ?? [])].find((e) => e.dataset.tabId === props.activeTabId);
    if (!s || !el) return;
    const box = s.getBoundingClientRect();
    const tab = el.getBoundingClientRect();
    if (tab.left < box.left) s.scrollLeft += tab.left - box.left;
    else if (tab.right > box.right) s.scrollLeft += Math.min(tab.right - box.right, tab.left - box.left);
    measure();
  }, [props.activeTabId, props.tabs.length]);
  useEffect(() => {
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, []);

  const dropIndexAt = (clientX: number): number => {
    const items = strip.current?.querySelectorAll<HTMLElement>('[data-tab-index]') ?? [];
    for (const el of items) {
      const r = el.getBoundingClientRect();
      if (r.left + r.width / 2 > clientX) return Number(el.dataset.tabIndex);
    }
    return props.tabs.length;
  };

  useEffect(() => {
    if (!drag) return;
    const move = (e: PointerEvent) => {
      const d = dragRef.current;
      if (!d) return;
      if ((window as { __tm_tab_ai_drag_active?: boolean }).__tm_tab_ai_drag_active) return;
      const moved = d.dragging || Math.abs(e.clientX - d.x) > 4 || Math.abs(e.clientY - d.y) > 4;
      const next = { ...d, dragging: moved, drop: moved ? dropIndexAt(e.clientX) : d.drop };
      dragRef.current = next;
      setDrag(next);
    };
    const up = () => {
      const d = dragRef.current;
      dragRef.current = null;
      setDrag(null);
      if (!d) return;
      if ((window as { __tm_tab_ai_drag_active?: boolean }).__tm_tab_ai_drag_active) return;
      if (!d.dragging) {
        props.onSwitch(props.tabs[d.index].id);
        return;
      }
      if (d.drop === d.index) return;
      const target = reorderTarget(d.index, d.drop);
      if (target !== d.index) props.onReorder(d.index, target);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    // The drag lives from press to release; its handlers read the latest state through the ref.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drag !== null]);

  const overflow = metrics.scroll > metrics.client + 1;
  const thumbPct = overflow ? Math.max((metrics.client / metrics.scroll) * 100, 8) : 0;
  const leftPct = overflow ? (metrics.left / (metrics.scroll - metrics.client)) * (100 - thumbPct) : 0;

  const scrollTo = (left: number) => {
    const s = strip.current;
    if (!s) return;
    s.scrollLeft = Math.min(Math.max(0, left), s.scrollWidth - s.clientWidth);
    measure();
  };

  const onThumbDown = (e: React.PointerEvent) => {
    e.stopPropagation();
    const s = strip.current;
    const t = track.current;
    if (!s || !t) return;
    const startX = e.clientX;
    const startLeft = s.scrollLeft;
    const thumbPx = Math.max((thumbPct / 100) * t.clientWidth, 20);
    const ratio = (s.scrollWidth - s.clientWidth) / Math.max(1, t.clientWidth - thumbPx);
    const move = (ev: PointerEvent) => scrollTo(startLeft + (ev.clientX - startX) * ratio);
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const onTrackDown = (e: React.PointerEvent) => {
    const s = strip.current;
    const t = track.current;
    if (!s || !t) return;
    const r = t.getBoundingClientRect();
    const thumbPx = Math.max((thumbPct / 100) * r.width, 20);
    const frac = (e.clientX - r.left - thumbPx / 2) / Math.max(1, r.width - thumbPx);
    scrollTo(frac * (s.scrollWidth - s.clientWidth));
  };

  const more = async (e: React.MouseEvent<HTMLButtonElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    try {
      await invokeCommand('menu_overlay_show', { x: r.right - 180, y: r.bottom });
    } catch (error) {
      console.warn('[TabBar] menu_overlay_show 失败:', errorText(error));
    }
  };

  return (
    <div className="tm-tabbar">
      <div className="tm-tabbar-row">
        <div
          ref={strip}
          className="tm-tabstrip"
          role="tablist"
          onScroll={measure}
          onWheel={(e) => {
            if (strip.current) strip.current.scrollLeft += e.deltaY;
            measure();
          }}
        >
          {props.tabs.map((tab, index) => {
            const active = tab.id === props.activeTabId;
            const handle = tab.type !== 'template-engine' ? props.getTabDragHandleProps?.(tab) : undefined;
            return (
              <div
                key={tab.id}
                data-tab-index={index}
                data-tab-id={tab.id}
                role="tab"
                aria-selected={active}
                className={`tm-tab${active ? ' tm-tab-active' : ''}${drag?.dragging && drag.drop === index ? ' tm-tab-drop' : ''}`}
                title={tab.title}
                {...handle}
                onPointerDown={(e) => {
                  if (e.button !== 0) return;
                  const d = { index, x: e.clientX, y: e.clientY, dragging: false, drop: index };
                  dragRef.current = d;
                  setDrag(d);
                }}
                onMouseUp={(e) => {
                  if (e.button === 1) props.onClose(tab.id);
                }}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setMenu({ x: e.clientX, y: e.clientY, tab });
                }}
              >
                <span className="tm-tab-icon">{tabIcon(tab)}</span>
                <span className="tm-tab-title">{tab.title}</span>
                {tab.pinned && <span className="tm-tab-pin">📌</span>}
                <button
                  type="button"
                  className="tm-tab-close"
                  aria-label="关闭"
                  onPointerDown={(e) => e.stopPropagation()}
                  onClick={(e) => {
                    e.stopPropagation();
                    props.onClose(tab.id);
                  }}
                >
                  ×
                </button>
              </div>
            );
          })}
          {drag?.dragging && drag.drop === props.tabs.length && <div className="tm-tab-drop-end" />}
        </div>
        <button type="button" className="tm-icon-button" title="更多操作" onClick={more}>
          ⋯
        </button>
      </div>
      <div ref={track} className="tm-tabscroll" onPointerDown={onTrackDown}>
        {overflow && (
          <div
            className="tm-tabscroll-thumb"
            style={{ width: `max(${thumbPct}%, 20px)`, left: `${leftPct}%` }}
            onPointerDown={onThumbDown}
          />
        )}
      </div>
      {menu && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          tab={menu.tab}
          pinnable={Boolean(props.onPin)}
          onDone={() => setMenu(null)}
          actions={props}
        />
      )}
    </div>
  );
}
