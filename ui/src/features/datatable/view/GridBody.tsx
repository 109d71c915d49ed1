// The grid's rows: virtualised, each row memoised, so a scroll step renders only the rows that
// come into view and the view around the grid does not render at all.
import { useVirtualizer } from '@tanstack/react-virtual';
import { memo, useEffect, useRef, type KeyboardEvent, type RefObject } from 'react';
import type { RowSource } from '../types';
import type { GridRow } from './tableSession';

export const ROW_HEIGHT = 30;
export const COLUMN_WIDTH = 140;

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
}

interface RowProps {
  row: GridRow;
  position: number;
  viewIndex: number;
  start: number;
  columns: number;
  activeCol: number | null;
  invalidCols: ReadonlySet<number> | undefined;
  canEdit: boolean;
  source: RowSource | null | undefined;
  handlers: RefObject<GridHandlers>;
}

const GridRowView = memo(function GridRowView(p: RowProps) {
  const cells = [];
  for (let c = 0; c < p.columns; c++) {
    const isActive = p.activeCol === c;
    const invalid = p.invalidCols?.has(c);
    cells.push(
      <div
        key={c}
        className={`dt-cell${invalid ? ' dt-cell-invalid' : ''}${isActive ? ' dt-cell-active' : ''}`}
        style={{ width: COLUMN_WIDTH }}
        onMouseDown={isActive ? undefined : () => p.handlers.current?.activate({ row: p.viewIndex, col: c })}
      >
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
    <div className="dt-row" style={{ transform: `translateY(${p.start}px)`, height: ROW_HEIGHT }} data-row={p.viewIndex}>
      <div className="dt-rownum" title={p.source ? `来源文件 ${p.source.fileName ?? p.source.fileResourceId}` : undefined}>
        <span>{p.position + 1}</span>
        {p.canEdit && (
          <button type="button" className="dt-row-delete" title="删除行" onClick={() => p.handlers.current?.remove(p.row.id)}>
            ×
          </button>
        )}
      </div>
      {cells}
    </div>
  );
});

export function GridBody(props: {
  scroller: RefObject<HTMLDivElement | null>;
  rows: GridRow[];
  order: number[];
  columns: number;
  width: number;
  rowSources: Array<RowSource | null>;
  invalidByRow: ReadonlyMap<number, ReadonlySet<number>>;
  active: CellPlace | null;
  canEdit: boolean;
  handlers: RefObject<GridHandlers>;
  // Set by the body: scrolls a display row into view.
  scrollTo: RefObject<((index: number) => void) | null>;
}) {
  const virtualizer = useVirtualizer({ count: props.order.length, getScrollElement: () => props.scroller.current, estimateSize: () => ROW_HEIGHT, overscan: 10 });
  const scrollTo = useRef(props.scrollTo);
  scrollTo.current = props.scrollTo;
  useEffect(() => {
    scrollTo.current.current = (i) => virtualizer.scrollToIndex(i);
  }, [virtualizer]);
  return (
    <div style={{ height: virtualizer.getTotalSize(), width: props.width, position: 'relative' }}>
      {virtualizer.getVirtualItems().map((v) => {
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
            columns={props.columns}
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
