// The grid's rows, virtualised both ways: a scroll step mounts only the rows and columns coming
// into view, each row is memoised and is its own layout boundary, and cell presses are handled
// once for the whole body instead of by a handler per cell.
import { useVirtualizer } from '@tanstack/react-virtual';
import { memo, useEffect, useRef, type KeyboardEvent, type MouseEvent, type RefObject } from 'react';
import type { RowSource } from '../types';
import type { GridRow } from './tableSession';

export const ROW_HEIGHT = 30;
export const COLUMN_WIDTH = 140;
export const ROWNUM_WIDTH = 56;
const ROW_OVERSCAN = 6;
const COLUMN_OVERSCAN = 2;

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
  start: number;
  width: number;
  firstCol: number;
  lastCol: number;
  activeCol: number | null;
  invalidCols: ReadonlySet<number> | undefined;
  canEdit: boolean;
  source: RowSource | null | undefined;
  handlers: RefObject<GridHandlers>;
}

const GridRowView = memo(function GridRowView(p: RowProps) {
  const cells = [];
  for (let c = p.firstCol; c <= p.lastCol; c++) {
    const isActive = p.activeCol === c;
    const className = p.invalidCols?.has(c) ? (isActive ? 'dt-cell dt-cell-invalid dt-cell-active' : 'dt-cell dt-cell-invalid') : isActive ? 'dt-cell dt-cell-active' : 'dt-cell';
    cells.push(
      <div key={c} className={className} data-col={c} style={{ left: ROWNUM_WIDTH + c * COLUMN_WIDTH }}>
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
    <div className="dt-row" style={{ top: p.start, width: p.width }} data-row={p.viewIndex}>
      <div className="dt-rownum" title={p.source ? `来源文件 ${p.source.fileName ?? p.source.fileResourceId}` : undefined}>
        <span>{p.position + 1}</span>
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
  // The columns' virtualiser comes first, so its scroll listener is registered first.
  const columns = useVirtualizer({
    horizontal: true,
    count: props.columns,
    getScrollElement: () => props.scroller.current,
    estimateSize: () => COLUMN_WIDTH,
    paddingStart: ROWNUM_WIDTH,
    overscan: COLUMN_OVERSCAN,
    // Its scroll listener must read the offset before the rows' listener renders: a read after
    // the render forces a layout inside the scroll event.
    useFlushSync: false,
  });
  const rows = useVirtualizer({ count: props.order.length, getScrollElement: () => props.scroller.current, estimateSize: () => ROW_HEIGHT, overscan: ROW_OVERSCAN });
  const scrollTo = useRef(props.scrollTo);
  scrollTo.current = props.scrollTo;
  useEffect(() => {
    scrollTo.current.current = (row, col) => {
      rows.scrollToIndex(row);
      columns.scrollToIndex(col);
    };
  }, [rows, columns]);
  const visibleColumns = columns.getVirtualItems();
  // Without a measured viewport (first render, tests) every column is shown.
  const firstCol = visibleColumns.length > 0 ? visibleColumns[0].index : 0;
  const lastCol = visibleColumns.length > 0 ? visibleColumns[visibleColumns.length - 1].index : props.columns - 1;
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
  return (
    <div className="dt-body" style={{ height: rows.getTotalSize(), width }} onMouseDown={onMouseDown} onClick={onClick}>
      {rows.getVirtualItems().map((v) => {
        const position = props.order[v.index];
        const row = props.rows[position];
        if (!row) return null;
        return (
          <GridRowView
            key={row.id}
            row={row}
            position={position}
            viewIndex={v.index}
            start={v.start}
            width={width}
            firstCol={firstCol}
            lastCol={lastCol}
            activeCol={props.active?.row === v.index ? props.active.col : null}
            invalidCols={props.invalidByRow.get(position)}
            canEdit={props.canEdit}
            source={props.rowSources[position]}
            handlers={props.handlers}
          />
        );
      })}
    </div>
  );
}
