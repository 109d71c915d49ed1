// Small document models in the office tool's annotated forms, for the recognition's tests.

import { columnName } from '../../lib/a1';
import { parseSheetText, parseWordObject } from './documentModel';
import type { ExcelDocumentModel, WordDocumentModel } from './types';

/** The annotated text of one sheet per entry: address → value ("" for a cell the tool calls empty). */
export function sheetText(sheets: Record<string, Record<string, string>>): string {
  return Object.entries(sheets)
    .map(([name, cells]) =>
      [
        `=== Sheet: ${name} ===`,
        ...Object.entries(cells).map(([addr, v]) => (v === '' ? `  ${addr}: [] → empty ⚿ empty` : `  ${addr}: [${v}] → string`)),
      ].join('\n'),
    )
    .join('\n');
}

export const PAIR_LABELS = ['工程名称', '施工单位', '检验结论', '合同金额', '日期：', '备注', '规格', '数量', '签字', '部门'];

/** The annotated text of a 5,000-cell sheet "记录": 500 rows of five label and blank pairs, every
 * third row's blanks a run of underscores; for the benchmarks. */
export function pairedSheetText(): string {
  const cells: Record<string, string> = {};
  for (let r = 1; r <= 500; r++) {
    for (let c = 1; c <= 10; c += 2) {
      cells[`${columnName(c)}${r}`] = `${PAIR_LABELS[(r + c) % PAIR_LABELS.length]}${r}`;
      cells[`${columnName(c + 1)}${r}`] = r % 3 === 0 ? '____' : '';
    }
  }
  return sheetText({ 记录: cells });
}

export const workbook = (cells: Record<string, string>, path = '/t/表.xlsx'): ExcelDocumentModel =>
  parseSheetText(sheetText({ Sheet1: cells }), path);

type RunIn = { text: string; bold?: boolean; underline?: boolean; is_underline_blank?: boolean };
export const para = (text: string, extra: { runs?: RunIn[]; style_name?: string; is_heading?: boolean } = {}) => ({
  text,
  runs: extra.runs ?? [{ text }],
  style_name: extra.style_name ?? 'Normal',
  is_heading: extra.is_heading ?? false,
  heading_level: extra.is_heading ? 1 : 0,
});

type CellIn = string | { text: string; background_color?: string; bold?: boolean };
/** A table from rows of cell texts (or texts with a style), columns from 0. */
export const table = (rows: CellIn[][]) => ({
  cells: rows.flatMap((r, row) =>
    r.map((c, col) => {
      const cell = typeof c === 'string' ? { text: c } : c;
      return {
        row,
        col,
        text: cell.text,
        style: { background_color: cell.background_color ?? '', bold: cell.bold ?? false, font_color: '', underline: false, align: '' },
        is_merge_origin: false,
      };
    }),
  ),
});

export const word = (content: { paragraphs?: unknown[]; tables?: unknown[]; sdts?: unknown[] }, path = '/t/合同.docx'): WordDocumentModel =>
  parseWordObject({ paragraphs: [], tables: [], sdts: [], content_hash: 'h', ...content }, path);
