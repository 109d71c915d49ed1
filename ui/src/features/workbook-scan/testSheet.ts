// Builds small worksheets for the scan's tests from an address → cell table.

import { parseRange } from './geometry';
import type { CellStyle, CellValue, SheetSource, SourceCell, ValidationRule, WorkbookSource } from './source';

export const framed: CellStyle = { border: { top: { style: 'thin' }, left: { style: 'thin' }, bottom: { style: 'thin' }, right: { style: 'thin' } } };
export const bold: CellStyle = { font: { bold: true } };

type CellSpec = CellValue | { value?: CellValue; style?: CellStyle };

export interface SheetSpec {
  name?: string;
  rows: number;
  columns: number;
  cells: Record<string, CellSpec>;
  merges?: string[];
  validations?: Record<string, ValidationRule>;
}

function isSpec(spec: CellSpec): spec is { value?: CellValue; style?: CellStyle } {
  return typeof spec === 'object' && spec !== null && !(spec instanceof Date) && ('style' in spec || ('value' in spec && !('formula' in spec)));
}

export function testSheet(spec: SheetSpec): SheetSource {
  const cells = new Map<string, SourceCell>();
  for (const [addr, raw] of Object.entries(spec.cells)) {
    const r = parseRange(addr)!;
    cells.set(`${r.top}:${r.left}`, isSpec(raw) ? { value: raw.value ?? null, style: raw.style } : { value: raw });
  }
  return {
    name: spec.name ?? 'Sheet1',
    rowCount: spec.rows,
    columnCount: spec.columns,
    merges: spec.merges ?? [],
    validations: spec.validations ?? {},
    cell: (row, column) => cells.get(`${row}:${column}`),
  };
}

export const testWorkbook = (...sheets: SheetSource[]): WorkbookSource => ({ sheets });
