// What the scan reads of a workbook: the shapes a spreadsheet library (exceljs) hands out, kept to
// the few properties the rules look at, so the rules run on plain objects in tests.

export type CellValue =
  | null
  | undefined
  | string
  | number
  | boolean
  | Date
  | { formula?: string; sharedFormula?: string; result?: CellValue }
  | { richText: { text: string }[] }
  | { text: string; hyperlink?: string }
  | { error: string };

export interface BorderSide {
  style?: string;
}

export interface CellStyle {
  font?: { bold?: boolean; italic?: boolean };
  fill?: { type?: string; pattern?: string; fgColor?: { argb?: string } };
  border?: { top?: BorderSide; left?: BorderSide; bottom?: BorderSide; right?: BorderSide };
  numFmt?: string;
  alignment?: { horizontal?: string };
}

export interface SourceCell {
  value: CellValue;
  style?: CellStyle;
}

export interface ValidationRule {
  type?: string;
  formulae?: unknown[];
}

export interface SheetSource {
  name: string;
  rowCount: number;
  columnCount: number;
  /** Merged areas as A1 ranges ("A1:C2"). */
  merges: readonly string[];
  /** Data validations keyed by an address, a range or several ranges apart by blanks. */
  validations: Readonly<Record<string, ValidationRule>>;
  /** The cell at a position counted from 1, or undefined when the sheet holds none there. */
  cell(row: number, column: number): SourceCell | undefined;
}

export interface WorkbookSource {
  sheets: readonly SheetSource[];
}

/** The scan's view of a cell's style. */
export interface BlockStyle {
  bold: boolean;
  italic: boolean;
  fill: string | null;
  border: boolean;
  numFmt: string | null;
  align: string | null;
}

export const plainStyle: BlockStyle = {
  bold: false,
  italic: false,
  fill: null,
  border: false,
  numFmt: null,
  align: null,
};

function isFormula(value: object): value is { formula?: string; sharedFormula?: string; result?: CellValue } {
  return 'formula' in value || 'sharedFormula' in value;
}

function formulaText(value: { formula?: string; sharedFormula?: string }): string {
  return value.formula ?? value.sharedFormula ?? '';
}

/** A cell's text as the scan compares it: results for formulas, joined runs for rich text. */
export function cellText(value: CellValue): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value.trim();
  if (typeof value === 'number') return String(value);
  if (typeof value === 'boolean') return value ? 'TRUE' : 'FALSE';
  if (value instanceof Date) return '';
  if (isFormula(value)) return value.result === undefined || value.result === null ? formulaText(value) : cellText(value.result);
  if ('richText' in value) return value.richText.map((run) => run.text ?? '').join('');
  if ('text' in value && typeof value.text === 'string') return value.text;
  return '';
}

/** The text the input aids read: dates as ISO dates and formulas as written. */
export function aidText(value: CellValue): string {
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? '' : value.toISOString().slice(0, 10);
  if (value !== null && typeof value === 'object' && isFormula(value)) return `=${formulaText(value)}`;
  return cellText(value);
}

/** Whether a cell counts as empty: numbers, Booleans and formulas without a result never do. */
export function isEmptyValue(value: CellValue): boolean {
  if (value === null || value === undefined) return true;
  if (typeof value === 'string') return value.trim() === '';
  if (typeof value !== 'object' || value instanceof Date) return false;
  if (isFormula(value)) {
    const result = value.result;
    if (result === undefined || result === null) return false;
    return typeof result === 'string' ? result.trim() === '' : isEmptyValue(result);
  }
  if ('richText' in value) return value.richText.every((run) => (run.text ?? '').trim() === '');
  return false;
}

/** Whether a cell has any value at all (the aids only fill cells that have none). */
export function hasNoValue(value: CellValue): boolean {
  return value === null || value === undefined || (typeof value === 'string' && value.trim() === '');
}

export function blockStyle(style: CellStyle | undefined): BlockStyle {
  if (!style) return plainStyle;
  const fill = style.fill;
  const argb = fill?.fgColor?.argb;
  const patterned = fill?.type === 'pattern' && fill.pattern !== undefined && fill.pattern !== 'none';
  const border = style.border;
  return {
    bold: style.font?.bold === true,
    italic: style.font?.italic === true,
    fill: patterned && typeof argb === 'string' && argb.toUpperCase() !== 'FFFFFFFF' ? `#${argb.slice(-6)}` : null,
    border: [border?.top, border?.left, border?.bottom, border?.right].some((side) => !!side?.style),
    numFmt: style.numFmt ? style.numFmt : null,
    align: style.alignment?.horizontal ?? null,
  };
}

/** Whether a style makes an empty cell count (a frame, a fill, a number format or bold). */
export function isStyled(style: BlockStyle): boolean {
  return style.border || style.fill !== null || hasNumberFormat(style) || style.bold;
}

export function hasNumberFormat(style: BlockStyle): boolean {
  return style.numFmt !== null && style.numFmt !== 'General';
}
