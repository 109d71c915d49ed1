// What the grid shows of the table's rows: the sort and the column filters the user picks, the
// display order they give, the invalid cells by row and by column, the active cell with the
// keyboard's moves between cells, and the statistics of the active cell's column.
import { useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { fieldTypeOf } from './cellRules';
import type { CellPlace } from './GridBody';
import { columnStatistics, displayOrder, statisticsText, type SortDirection } from './gridRules';
import type { SessionState } from './tableSession';

export type ColumnSort = { col: number; direction: SortDirection };

export function useGridView(state: SessionState) {
  const fields = state.meta?.fields ?? [];
  const [sort, setSort] = useState<ColumnSort | null>(null);
  const [filters, setFilters] = useState<Map<number, Set<string>>>(new Map());
  const [filterMenu, setFilterMenu] = useState<number | null>(null);
  const [active, setActive] = useState<CellPlace | null>(null);
  const scrollTo = useRef<((row: number, col: number) => void) | null>(null);

  const cells = useMemo(() => state.rows.map((r) => r.cells), [state.rows]);
  const order = useMemo(
    () => displayOrder(cells, filters, sort ? { ...sort, fieldType: fieldTypeOf(fields[sort.col]) } : null),
    [cells, filters, sort, fields],
  );
  const invalidByRow = useMemo(() => {
    const byRow = new Map<number, Set<number>>();
    for (const c of state.invalid) {
      let cols = byRow.get(c.row);
      if (!cols) byRow.set(c.row, (cols = new Set()));
      cols.add(c.col);
    }
    return byRow;
  }, [state.invalid]);
  const invalidPerColumn = useMemo(() => {
    const counts = new Map<number, number>();
    for (const c of state.invalid) counts.set(c.col, (counts.get(c.col) ?? 0) + 1);
    return counts;
  }, [state.invalid]);

  const moveTo = (row: number, col: number) => {
    if (order.length === 0 || fields.length === 0) return;
    const r = Math.max(0, Math.min(order.length - 1, row));
    const c = Math.max(0, Math.min(fields.length - 1, col));
    setActive({ row: r, col: c });
    scrollTo.current?.(r, c);
  };

  const onCellKey = (e: KeyboardEvent<HTMLInputElement>, at: CellPlace) => {
    const input = e.currentTarget;
    const atStart = input.selectionStart === 0 && input.selectionEnd === 0;
    const atEnd = input.selectionStart === input.value.length;
    const last = fields.length - 1;
    if (e.key === 'ArrowUp') moveTo(at.row - 1, at.col);
    else if (e.key === 'ArrowDown' || e.key === 'Enter') moveTo(at.row + 1, at.col);
    else if (e.key === 'ArrowLeft' && atStart && at.col > 0) moveTo(at.row, at.col - 1);
    else if (e.key === 'ArrowRight' && atEnd && at.col < last) moveTo(at.row, at.col + 1);
    else if (e.key === 'Tab' && !e.shiftKey) at.col < last ? moveTo(at.row, at.col + 1) : moveTo(at.row + 1, 0);
    else if (e.key === 'Tab' && e.shiftKey) at.col > 0 ? moveTo(at.row, at.col - 1) : moveTo(at.row - 1, last);
    else return;
    e.preventDefault();
  };

  const cycleSort = (col: number) =>
    setSort((s) => (s?.col !== col ? { col, direction: 'asc' } : s.direction === 'asc' ? { col, direction: 'desc' } : null));

  // A column's hidden values, or null for no filter on it.
  const setFilter = (col: number, hidden: Set<string> | null) => {
    const next = new Map(filters);
    if (hidden === null) next.delete(col);
    else next.set(col, hidden);
    setFilters(next);
  };

  const clearSortAndFilters = () => {
    setSort(null);
    setFilters(new Map());
  };

  const statsColumn = active?.col ?? null;
  const footerStats = useMemo(
    () =>
      statsColumn !== null && fields[statsColumn]
        ? statisticsText(fields[statsColumn].name, columnStatistics(order.map((i) => cells[i]), statsColumn, fieldTypeOf(fields[statsColumn])))
        : null,
    [statsColumn, fields, order, cells],
  );

  return {
    fields,
    cells,
    order,
    sort,
    filters,
    filterMenu,
    setFilterMenu,
    active,
    setActive,
    scrollTo,
    invalidByRow,
    invalidPerColumn,
    onCellKey,
    cycleSort,
    setFilter,
    clearSortAndFilters,
    footerStats,
  };
}

export type GridView = ReturnType<typeof useGridView>;
