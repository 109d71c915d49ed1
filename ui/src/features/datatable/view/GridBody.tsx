// The grid's rows, virtualised both ways over fixed row heights and column widths: the scroll
// offset is read once per frame and becomes one window of rows and columns, so a scroll step
// renders once, and only when rows or columns come into view. Each row is memoised and its own
// layout boundary; cell presses are handled once for the whole body instead of by a handler per
// cell.
import { memo, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type MouseEvent, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import type { RowSource } from '../types';
import type { GridRow } from './tableSession';

export const ROW_HEIGHT = 30;
export const COLUMN_WIDTH = 140;
export const ROWNUM_WIDTH = 56;
const ROW_OVERSCAN = 6;
const COLUMN_OVERSCAN = 2;
// Before the viewport is measured (first render, tests): this many rows and every column.
const UNMEASURED_ROWS = 40;

export const gridWidthFor = (columns: number) => ROWNUM_WIDTH + columns * COLUMN_WIDTH;

export interface CellPlace {
  row: number; // position in display order
  col: number;
}

// What rows call back; kept in a ref by the view so the rows' props stay the same between renders.
export interface GridHandlers {
  activate(at: CellPlace): void;
  change(rowId: number, col: number, value: string): void;
  key(e: KeyboardEvent<HTMLInputElement>, at: CellPlace): void;
  remove(rowId: number): void;
  // Extracts the row's source file again.
  reextract(position: number): void;
}

interface RowProps {
  row: GridRow;
  position: number;
  viewIndex: number;
  width: number;
  firstCol: number;
  lastCol: number;
  activeCol: number | null;
  invalidCols: ReadonlySet<number> | undefined;
  canEdit: boolean;
  source: RowSource | null | undefined;
  handlers: RefObject<GridHandlers>;
}

// One style object per column for every row, so a row's render builds no style objects.
const cellStyles: CSSProperties[] = [];
const cellStyle = (col: number): CSSProperties => (cellStyles[col] ??= { left: ROWNUM_WIDTH + col * COLUMN_WIDTH });

const GridRowView = memo(function GridRowView(p: RowProps) {
  const cells = [];
  for (let c = p.firstCol; c <= p.lastCol; c++) {
    const isActive = p.activeCol === c;
    const className = p.invalidCols?.has(c) ? (isActive ? 'dt-cell dt-cell-invalid dt-cell-active' : 'dt-cell dt-cell-invalid') : isActive ? 'dt-cell dt-cell-active' : 'dt-cell';
    cells.push(
      <div key={c} className={className} data-col={c} style={cellStyle(c)}>
        {isActive && p.canEdit ? (
          <input
            autoFocus
            className="dt-cell-input"
            value={p.row.cells[c] ?? ''}
            onChange={(e) => p.handlers.current?.change(p.row.id, c, e.target.value)}
            onKeyDown={(e) => p.handlers.current?.key(e, { row: p.viewIndex, col: c })}
          />
        ) : (
          p.row.cells[c]
        )}
      </div>,
    );
  }
  return (
    <div className="dt-row" style={{ transform: `translateY(${p.viewIndex * ROW_HEIGHT}px)`, width: p.width }} data-row={p.viewIndex}>
      <div className="dt-rownum" title={p.source ? `来源文件 ${p.source.fileName ?? p.source.fileResourceId}` : undefined}>
        {p.position + 1}
        {p.canEdit && p.source && (
          <button type="button" className="dt-row-reextract" title="再次抽取" data-reextract-row={p.position}>
            ↻
          </button>
        )}
        {p.canEdit && (
          <button type="button" className="dt-row-delete" title="删除行" data-delete-row={p.row.id}>
            ×
          </button>
        )}
      </div>
      {cells}
    </div>
  );
});

// The display row and column a press inside the body landed on.
function pressedCell(target: EventTarget | null): { at: CellPlace | null; deleteRow: number | null; reextract?: number } {
  const el = target as HTMLElement | null;
  const again = el?.closest?.('[data-reextract-row]');
  if (again) return { at: null, deleteRow: null, reextract: Number(again.getAttribute('data-reextract-row')) };
  const del = el?.closest?.('[data-delete-row]');
  if (del) return { at: null, deleteRow: Number(del.getAttribute('data-delete-row')) };
  const cell = el?.closest?.('[data-col]');
  const row = cell?.closest('[data-row]');
  if (!cell || !row || cell.classList.contains('dt-cell-active')) return { at: null, deleteRow: null };
  return { at: { row: Number(row.getAttribute('data-row')), col: Number(cell.getAttribute('data-col')) }, deleteRow: null };
}

// The rows [rowStart, rowEnd) and columns [colStart, colEnd) in view, with their overscan; the
// ends are not capped by the counts, so rows that arrive later fill a window already open.
export interface GridWindow {
  rowStart: number;
  rowEnd: number;
  colStart: number;
  colEnd: number;
}

// `top` and `left` are the scroll offsets, `height` and `width` the viewport, `headHeight` what
// the sticky column heads cover of it. An unmeasured viewport shows the first rows and every column.
export function gridWindow(top: number, left: number, height: number, width: number, headHeight: number): GridWindow {
  if (height <= 0 || width <= 0) return { rowStart: 0, rowEnd: UNMEASURED_ROWS, colStart: 0, colEnd: Infinity };
  const bodyTop = Math.max(0, top - headHeight);
  return {
    rowStart: Math.max(0, Math.floor(bodyTop / ROW_HEIGHT) - ROW_OVERSCAN),
    rowEnd: Math.ceil((top + height - headHeight) / ROW_HEIGHT) + ROW_OVERSCAN,
    colStart: Math.max(0, Math.floor((left - ROWNUM_WIDTH) / COLUMN_WIDTH) - COLUMN_OVERSCAN),
    colEnd: Math.ceil((left + width - ROWNUM_WIDTH) / COLUMN_WIDTH) + COLUMN_OVERSCAN,
  };
}

// Whether the rows and columns actually in view (no overscan) all lie inside the rendered window `w`.
export function coversView(w: GridWindow, top: number, left: number, height: number, width: number, headHeight: number): boolean {
  const firstRow = Math.floor(Math.max(0, top - headHeight) / ROW_HEIGHT);
  const rowEnd = Math.ceil((top + height - headHeight) / ROW_HEIGHT);
  const firstCol = Math.max(0, Math.floor((left - ROWNUM_WIDTH) / COLUMN_WIDTH));
  const colEnd = Math.ceil((left + width - ROWNUM_WIDTH) / COLUMN_WIDTH);
  return w.rowStart <= firstRow && w.rowEnd >= rowEnd && w.colStart <= firstCol && w.colEnd >= colEnd;
}

const sameWindow = (a: GridWindow, b: GridWindow) => a.rowStart === b.rowStart && a.rowEnd === b.rowEnd && a.colStart === b.colStart && a.colEnd === b.colEnd;

// The scroll offset for showing the span [start, start + size) in a viewport [offset, offset +
// view), or null when it is already in view.
export function revealOffset(start: number, size: number, offset: number, view: number): number | null {
  if (start < offset) return start;
  if (start + size > offset + view) return start + size - view;
  return null;
}

// The window of the viewport of the scroller around the body. Scroll events only note that the
// window may have moved; one animation frame reads the offsets. While the rendered window still
// covers what is in view (the overscan takes an ordinary wheel step), the new window is rendered
// in a task after that frame, so the scroll's own frame carries no row rendering and the rows'
// layout and paint go to the next one; when the view has run past the window (a dragged scroll
// bar), it is rendered before the frame is painted. The viewport's size comes from a resize
// observer, so no scroll reads a layout. The scroller is found from the body: when both mount
// together, the body's own element is attached before this effect runs and the scroller's ref
// only after it.
function useGridWindow(body: RefObject<HTMLDivElement | null>): GridWindow {
  const [win, setWin] = useState<GridWindow>(() => gridWindow(0, 0, 0, 0, 0));
  const shown = useRef(win);
  useLayoutEffect(() => {
    const el = body.current?.parentElement;
    if (!el) return;
    let height = el.clientHeight;
    let width = el.clientWidth;
    let headHeight = body.current?.offsetTop ?? 0;
    let frame = 0;
    let later: ReturnType<typeof setTimeout> | undefined;
    const update = (sync: boolean) => {
      frame = 0;
      const next = gridWindow(el.scrollTop, el.scrollLeft, height, width, headHeight);
      if (sameWindow(next, shown.current)) return;
      shown.current = next;
      if (sync) flushSync(() => setWin(next));
      else setWin(next);
    };
    const onFrame = () => {
      frame = 0;
      if (coversView(shown.current, el.scrollTop, el.scrollLeft, height, width, headHeight)) {
        later ??= setTimeout(() => {
          later = undefined;
          update(true);
        }, 0);
      } else update(true);
    };
    const onScroll = () => {
      frame ||= requestAnimationFrame(onFrame);
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    const observer =
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver(() => {
            height = el.clientHeight;
            width = el.clientWidth;
            headHeight = body.current?.offsetTop ?? headHeight;
            update(false);
          });
    observer?.observe(el);
    update(false);
    return () => {
      el.removeEventListener('scroll', onScroll);
      observer?.disconnect();
      if (frame) cancelAnimationFrame(frame);
      clearTimeout(later);
    };
  }, [body]);
  return win;
}

export function GridBody(props: {
  scroller: RefObject<HTMLDivElement | null>;
  rows: GridRow[];
  order: number[];
  columns: number;
  rowSources: Array<RowSource | null>;
  invalidByRow: ReadonlyMap<number, ReadonlySet<number>>;
  active: CellPlace | null;
  canEdit: boolean;
  handlers: RefObject<GridHandlers>;
  // Set by the body: scrolls a display row and a column into view.
  scrollTo: RefObject<((row: number, col: number) => void) | null>;
}) {
  const body = useRef<HTMLDivElement>(null);
  const win = useGridWindow(body);
  const scrollTo = useRef(props.scrollTo);
  scrollTo.current = props.scrollTo;
  useEffect(() => {
    scrollTo.current.current = (row, col) => {
      const el = props.scroller.current;
      if (!el) return;
      // The sticky heads cover the viewport's top, the body starts below them.
      const headHeight = body.current?.offsetTop ?? 0;
      const top = revealOffset(headHeight + row * ROW_HEIGHT, ROW_HEIGHT, el.scrollTop + headHeight, el.clientHeight - headHeight);
      if (top !== null) el.scrollTop = top - headHeight;
      const left = revealOffset(ROWNUM_WIDTH + col * COLUMN_WIDTH, COLUMN_WIDTH, el.scrollLeft, el.clientWidth);
      if (left !== null) el.scrollLeft = left;
    };
  }, [props.scroller]);
  const firstCol = Math.min(win.colStart, Math.max(0, props.columns - 1));
  const lastCol = Math.min(win.colEnd, props.columns) - 1;
  const width = gridWidthFor(props.columns);
  const onMouseDown = (e: MouseEvent) => {
    const { at } = pressedCell(e.target);
    if (!at) return;
    // The press would otherwise move focus to the view around the grid, away from the cell's
    // input that the activation mounts.
    e.preventDefault();
    props.handlers.current?.activate(at);
  };
  const onClick = (e: MouseEvent) => {
    const { deleteRow, reextract } = pressedCell(e.target);
    if (deleteRow !== null && props.canEdit) props.handlers.current?.remove(deleteRow);
    if (reextract !== undefined && props.canEdit) props.handlers.current?.reextract(reextract);
  };
  const shown = [];
  const end = Math.min(win.rowEnd, props.order.length);
  for (let v = win.rowStart; v < end; v++) {
    const position = props.order[v];
    const row = props.rows[position];
    if (!row) continue;
    shown.push(
      <GridRowView
        key={row.id}
        row={row}
        position={position}
        viewIndex={v}
        width={width}
        firstCol={firstCol}
        lastCol={lastCol}
        activeCol={props.active?.row === v ? props.active.col : null}
        invalidCols={props.invalidByRow.get(position)}
        canEdit={props.canEdit}
        source={props.rowSources[position]}
        handlers={props.handlers}
      />,
    );
  }
  return (
    <div ref={body} className="dt-body" style={{ height: props.order.length * ROW_HEIGHT, width }} onMouseDown={onMouseDown} onClick={onClick}>
      {shown}
    </div>
  );
}
