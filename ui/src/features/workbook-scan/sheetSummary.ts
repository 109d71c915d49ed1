// What the model is shown of a worksheet: its merges, its cells with content, its empty merges
// and a grid of the top rows, over the first columns only so wide sheets stay within a prompt.

import { address, parseRange, type Rect } from './geometry';
import type { CellValue, SheetSource } from './source';

const columnLimit = 30;
const gridRowLimit = 25;
const cellTextLimit = 80;
const gridTextLimit = 20;

export interface SheetSummary {
  mergeLines: string[];
  contentLines: string[];
  emptyMerges: string[];
  gridLines: string[];
}

/** The text cut to at most `limit` characters (code points, so no character is split). */
export function cutChars(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let units = 0;
  let count = 0;
  for (const ch of text) {
    if (count === limit) return text.slice(0, units);
    units += ch.length;
    count += 1;
  }
  return text;
}

function isFormula(value: object): value is { formula?: string; sharedFormula?: string; result?: CellValue } {
  return 'formula' in value || 'sharedFormula' in value;
}

/** A cell's text as the model reads it: formulas by result, else "=" and the formula as written. */
export function modelCellText(value: CellValue): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  if ('richText' in value && Array.isArray(value.richText)) return value.richText.map((run) => run.text ?? '').join('');
  if (!(value instanceof Date) && isFormula(value)) {
    if (value.result !== undefined && value.result !== null) return modelCellText(value.result);
    return `=${value.formula ?? value.sharedFormula ?? ''}`;
  }
  return JSON.stringify(value);
}

const isBlank = (text: string) => text.trim() === '';

interface Merge {
  range: string;
  rect: Rect;
}

/** Which merge each cell of the summarised area lies in, keyed "row:column". */
function mergeIndex(merges: readonly Merge[], rows: number, columns: number): Map<string, Merge> {
  const index = new Map<string, Merge>();
  for (const m of merges) {
    // Clipped to the area looked at, so a merge over a whole column costs no more than the area.
    for (let r = m.rect.top; r <= Math.min(m.rect.bottom, rows); r++) {
      for (let c = m.rect.left; c <= Math.min(m.rect.right, columns); c++) if (!index.has(`${r}:${c}`)) index.set(`${r}:${c}`, m);
    }
  }
  return index;
}

export function summariseSheet(sheet: SheetSource): SheetSummary {
  const columns = Math.min(sheet.columnCount, columnLimit);
  const text = (row: number, column: number) => modelCellText(sheet.cell(row, column)?.value);
  const merges: Merge[] = sheet.merges.flatMap((range) => {
    const rect = parseRange(range);
    return rect ? [{ range, rect }] : [];
  });
  const mergeLines: string[] = [];
  const emptyMerges: string[] = [];
  for (const m of merges) {
    const master = cutChars(text(m.rect.top, m.rect.left), cellTextLimit);
    mergeLines.push(`${m.range} = "${master}" ${isBlank(master) ? '[空]' : '[有内容]'}`);
    if (isBlank(master)) emptyMerges.push(m.range);
  }
  const index = mergeIndex(merges, sheet.rowCount, columns);
  const isChild = (row: number, column: number, m: Merge | undefined) => m !== undefined && (row !== m.rect.top || column !== m.rect.left);
  const contentLines: string[] = [];
  for (let r = 1; r <= sheet.rowCount; r++) {
    for (let c = 1; c <= columns; c++) {
      const m = index.get(`${r}:${c}`);
      if (isChild(r, c, m)) continue;
      const t = text(r, c);
      if (isBlank(t)) continue;
      contentLines.push(`${address(r, c)}${m ? `[合并:${m.range}]` : ''} = "${cutChars(t, cellTextLimit)}"`);
    }
  }
  const gridLines: string[] = [];
  for (let r = 1; r <= Math.min(sheet.rowCount, gridRowLimit); r++) {
    const entries = [`R${r}`];
    for (let c = 1; c <= columns; c++) {
      const t = text(r, c);
      if (isChild(r, c, index.get(`${r}:${c}`))) entries.push('↳');
      else entries.push(isBlank(t) ? '·' : cutChars(t, gridTextLimit).replace(/\t/g, ' '));
    }
    gridLines.push(entries.join('\t'));
  }
  return { mergeLines, contentLines, emptyMerges, gridLines };
}
