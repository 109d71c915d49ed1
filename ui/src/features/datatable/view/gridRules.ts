// The grid's pure rules: pasted text, sorting, column filters, duplicate rows and column statistics.
// Rows are lists of cell texts in field order.
import { NUMERIC_TYPES } from '../types';

const collator = new Intl.Collator('zh-CN');

// Pasted text counts as a table when it holds a tab or more than one non-blank line. Answers the
// rows to append (a leading line of the table's own field names is skipped), or null when the text
// is not tabular and belongs to the cell being edited.
export function parsePastedRows(text: string, fieldNames: string[]): string[][] | null {
  const lines = text.split(/\r\n|\n|\r/);
  const nonBlank = lines.filter((l) => l.trim() !== '');
  if (!text.includes('\t') && nonBlank.length <= 1) return null;
  const cells = nonBlank.map((l) => l.split('\t')).filter((row) => row.some((c) => c.trim() !== ''));
  if (cells.length === 0) return [];
  const first = new Set(cells[0].map((c) => c.trim()));
  const hits = fieldNames.filter((n) => first.has(n)).length;
  const body = hits >= 1 && hits * 2 >= fieldNames.length ? cells.slice(1) : cells;
  return body.map((row) => fieldNames.map((_, i) => row[i] ?? ''));
}

export type SortDirection = 'asc' | 'desc';

// A cell as a number: commas removed; blank or non-numeric text gives null.
export function numericValue(text: string): number | null {
  const cleaned = text.replace(/,/g, '').trim();
  if (cleaned === '') return null;
  const n = Number(cleaned);
  return Number.isFinite(n) ? n : null;
}

// Row positions in display order; ties keep their order. Number-like fields compare as numbers with
// non-numbers after every number when ascending; descending is the exact reverse. Each cell's
// sort key is computed once.
export function sortedOrder(rows: string[][], col: number, direction: SortDirection, fieldType: string): number[] {
  const sign = direction === 'asc' ? 1 : -1;
  const order = rows.map((_, i) => i);
  if (NUMERIC_TYPES.has(fieldType)) {
    const keys = rows.map((r) => numericValue(r[col] ?? ''));
    return order.sort((i, j) => {
      const x = keys[i];
      const y = keys[j];
      const c = x === null || y === null ? (x === y ? 0 : x === null ? 1 : -1) : x - y;
      return sign * c || i - j;
    });
  }
  const keys = rows.map((r) => (r[col] ?? '').trim());
  return order.sort((i, j) => sign * collator.compare(keys[i], keys[j]) || i - j);
}

export const BLANK_LABEL = '(空)';

export interface DistinctValue {
  value: string;
  label: string;
  count: number;
}

export function distinctValues(rows: string[][], col: number): DistinctValue[] {
  const counts = new Map<string, number>();
  for (const row of rows) {
    const v = (row[col] ?? '').trim();
    counts.set(v, (counts.get(v) ?? 0) + 1);
  }
  return [...counts.entries()]
    .map(([value, count]) => ({ value, label: value === '' ? BLANK_LABEL : value, count }))
    .sort((a, b) => collator.compare(a.label, b.label));
}

// Per column, the trimmed values the user unticked.
export type ColumnFilters = ReadonlyMap<number, ReadonlySet<string>>;

export function rowPassesFilters(row: string[], filters: ColumnFilters): boolean {
  for (const [col, hidden] of filters) {
    if (hidden.size > 0 && hidden.has((row[col] ?? '').trim())) return false;
  }
  return true;
}

// The positions shown: filtered, then sorted when a sort is set.
export function displayOrder(
  rows: string[][],
  filters: ColumnFilters,
  sort: { col: number; direction: SortDirection; fieldType: string } | null,
): number[] {
  const order = sort ? sortedOrder(rows, sort.col, sort.direction, sort.fieldType) : rows.map((_, i) => i);
  return filters.size === 0 ? order : order.filter((i) => rowPassesFilters(rows[i], filters));
}

function halfWidth(text: string): string {
  return text.replace(/[\uff01-\uff5e]/g, (c) => String.fromCharCode(c.charCodeAt(0) - 0xfee0));
}

// The compared form of one cell: trimmed, white space runs made one blank, lower case, full-width
// ASCII made half-width.
export function duplicateCellKey(text: string): string {
  return halfWidth(text.trim().replace(/\s+/g, ' ').toLowerCase());
}

// Positions of rows whose chosen cells repeat an earlier row's; rows blank in every chosen cell
// are never duplicates.
export function findDuplicateRows(rows: string[][], cols: number[]): number[] {
  const seen = new Set<string>();
  const out: number[] = [];
  rows.forEach((row, i) => {
    const parts = cols.map((c) => duplicateCellKey(row[c] ?? ''));
    if (parts.every((p) => p === '')) return;
    const key = parts.join('\u0001');
    if (seen.has(key)) out.push(i);
    else seen.add(key);
  });
  return out;
}

export interface ColumnStatistics {
  rows: number;
  nonBlank: number;
  distinct: number;
  numbers: { sum: number; average: number; min: number; max: number } | null;
}

export function columnStatistics(rows: string[][], col: number, fieldType: string): ColumnStatistics {
  const distinct = new Set<string>();
  let nonBlank = 0;
  let count = 0;
  let sum = 0;
  let min = Infinity;
  let max = -Infinity;
  const numeric = NUMERIC_TYPES.has(fieldType);
  for (const row of rows) {
    const v = (row[col] ?? '').trim();
    if (v === '') continue;
    nonBlank++;
    distinct.add(v);
    if (!numeric) continue;
    const n = numericValue(v.replace(/%$/, ''));
    if (n === null) continue;
    count++;
    sum += n;
    if (n < min) min = n;
    if (n > max) max = n;
  }
  return {
    rows: rows.length,
    nonBlank,
    distinct: distinct.size,
    numbers: count > 0 ? { sum, average: sum / count, min, max } : null,
  };
}

// Integers as they are, other values with two decimals.
export function formatStatistic(n: number): string {
  return Number.isInteger(n) ? String(n) : n.toFixed(2);
}

export function statisticsText(fieldName: string, s: ColumnStatistics): string {
  const parts = [fieldName, `计数: ${s.nonBlank} / ${s.rows}`, `去重: ${s.distinct}`];
  if (s.numbers) {
    const { sum, average, min, max } = s.numbers;
    parts.push(`求和: ${formatStatistic(sum)}`, `平均: ${formatStatistic(average)}`, `最小: ${formatStatistic(min)}`, `最大: ${formatStatistic(max)}`);
  }
  return parts.join(' · ');
}
