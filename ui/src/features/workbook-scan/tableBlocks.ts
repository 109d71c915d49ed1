// Regular fields laid out as grids: columns of fields that line up, rows that follow each other.

import { fieldRect } from './crossFields';
import type { FieldRecord } from './fields';
import { type Rect, hCentre, rangeName, sharedColumns, union, width } from './geometry';
import { twoDecimals } from './words';

export interface ColumnSemantic {
  semantic_type: string;
  unit: string | null;
  format_hint: string | null;
}

export interface TableBlock {
  id: string;
  sheet: string;
  range: string;
  rowLabels: string[];
  columnLabels: string[];
  rowLabelRange: string | null;
  columnLabelRange: string | null;
  cells: (FieldRecord | null)[][];
  sharedColumnSemantic: ColumnSemantic[];
  rowHeaderDepth: number;
  columnHeaderDepth: number;
  fieldCount: number;
  confidence: number;
}

interface Group {
  span: { left: number; right: number };
  fields: FieldRecord[];
}

const spanRect = (g: Group): Rect => ({ top: 1, bottom: 1, ...g.span });
const centreIn = (r: Rect, g: Group) => hCentre(r) >= g.span.left - 0.5 && hCentre(r) <= g.span.right + 0.5;

function columnGroups(fields: readonly FieldRecord[]): Group[] {
  const groups: Group[] = [];
  const byLeft = [...fields].sort((a, b) => fieldRect(a).left - fieldRect(b).left);
  for (const field of byLeft) {
    const r = fieldRect(field);
    let best: Group | null = null;
    let bestShare = -Infinity;
    for (const g of groups) {
      const share = sharedColumns(r, spanRect(g)) / Math.min(width(r), width(spanRect(g)));
      if (share < 0.4 || !centreIn(r, g) || share <= bestShare) continue;
      best = g;
      bestShare = share;
    }
    if (best) {
      best.fields.push(field);
      best.span = { left: Math.min(best.span.left, r.left), right: Math.max(best.span.right, r.right) };
    } else groups.push({ span: { left: r.left, right: r.right }, fields: [field] });
  }
  return groups.sort((a, b) => a.span.left - b.span.left);
}

/** Maximal runs of filled column indexes, bridging a single empty one. */
function runsOf(filled: readonly boolean[]): number[][] {
  const runs: number[][] = [];
  let current: number[] = [];
  for (let i = 0; i < filled.length; i++) {
    if (filled[i]) {
      current.push(i);
      continue;
    }
    if (current.length > 0 && filled[i + 1]) {
      current.push(i);
      continue;
    }
    if (current.length > 0) runs.push(current);
    current = [];
  }
  if (current.length > 0) runs.push(current);
  return runs.map((r) => (filled[r[r.length - 1]] ? r : r.slice(0, -1)));
}

function rangeOfEntries(fields: readonly FieldRecord[], pick: (f: FieldRecord) => { range: string }[]): string | null {
  const rects = fields.flatMap(pick).map(fieldRect);
  return rects.length > 0 ? rangeName(union(rects)) : null;
}

function mostFrequentType(fields: readonly FieldRecord[]): string {
  const counts = new Map<string, number>();
  let best = 'text';
  let bestCount = 0;
  for (const f of fields) {
    const n = (counts.get(f.semantic_type) ?? 0) + 1;
    counts.set(f.semantic_type, n);
    if (n > bestCount) {
      best = f.semantic_type;
      bestCount = n;
    }
  }
  return best;
}

/** Groups the regular fields into table blocks; marks each field with its block's id. */
export function findTableBlocks(fields: readonly FieldRecord[], sheet: string): TableBlock[] {
  const groups = columnGroups(fields);
  if (groups.length < 2) return [];
  const rows = [...new Set(fields.flatMap((f) => {
    const r = fieldRect(f);
    return Array.from({ length: r.bottom - r.top + 1 }, (_, i) => r.top + i);
  }))].sort((a, b) => a - b);
  const grid = rows.map((row) =>
    groups.map((g) => g.fields.find((f) => {
      const r = fieldRect(f);
      return r.top <= row && row <= r.bottom && centreIn(r, g);
    }) ?? null),
  );
  const blocks: TableBlock[] = [];
  for (const run of runsOf(groups.map((_, c) => grid.some((row) => row[c] !== null)))) {
    const filledRows = grid.map((row, i) => (run.some((c) => row[c] !== null) ? i : -1)).filter((i) => i >= 0);
    const spans: number[][] = [];
    for (const i of filledRows) {
      const last = spans[spans.length - 1];
      if (last && i - last[last.length - 1] <= 2) last.push(i);
      else spans.push([i]);
    }
    for (const span of spans.filter((s) => s.length >= 2)) {
      const sliceRows = grid.slice(span[0], span[span.length - 1] + 1).map((row) => run.map((c) => row[c]));
      blocks.push(makeBlock(sliceRows, sheet, blocks.length + 1));
    }
  }
  return blocks;
}

function makeBlock(cells: (FieldRecord | null)[][], sheet: string, number: number): TableBlock {
  const id = `tbl_${String(number).padStart(3, '0')}`;
  let fieldCount = 0;
  const members: FieldRecord[] = [];
  for (const row of cells) {
    for (const f of row) {
      if (!f) continue;
      f.table_block_id = id;
      fieldCount++;
      if (!members.includes(f)) members.push(f);
    }
  }
  const firstInRows = cells.map((row) => row.find((f) => f !== null) ?? null);
  const columns = cells[0].map((_, c) => cells.map((row) => row[c]).filter((f): f is FieldRecord => f !== null));
  const firstInColumns = columns.map((col) => col[0] ?? null);
  const rowLabels = firstInRows.map((f) => (f ? (f.rowContext[f.rowContext.length - 1]?.text ?? f.label) : ''));
  const columnLabels = firstInColumns.map((f) => (f ? (f.columnContext[f.columnContext.length - 1]?.text ?? f.label) : ''));
  const rowFields = firstInRows.filter((f): f is FieldRecord => f !== null);
  const columnFields = firstInColumns.filter((f): f is FieldRecord => f !== null);
  const share = (labels: string[]) => (labels.length === 0 ? 0 : labels.filter((l) => l !== '').length / labels.length);
  return {
    id,
    sheet,
    range: rangeName(union(members.map(fieldRect))),
    rowLabels,
    columnLabels,
    rowLabelRange: rangeOfEntries(rowFields, (f) => f.rowContext),
    columnLabelRange: rangeOfEntries(columnFields, (f) => f.columnContext),
    cells,
    sharedColumnSemantic: columns.map((col) => ({
      semantic_type: mostFrequentType(col),
      unit: col.find((f) => f.unit)?.unit ?? null,
      format_hint: col.find((f) => f.format_hint)?.format_hint ?? null,
    })),
    rowHeaderDepth: Math.max(1, ...rowFields.map((f) => f.rowContext.length)),
    columnHeaderDepth: Math.max(1, ...columnFields.map((f) => f.columnContext.length)),
    fieldCount,
    confidence: twoDecimals(Math.min(0.3 + cells.length * 0.06 + cells[0].length * 0.06 + share(rowLabels) * 0.15 + share(columnLabels) * 0.15, 0.99)),
  };
}
