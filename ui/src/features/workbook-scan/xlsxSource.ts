// Reads an .xlsx file's bytes with exceljs into the plain worksheet shape the scan and the model
// summaries read.

import ExcelJS from 'exceljs';
import { parseRange } from './geometry';
import type { CellStyle, CellValue, SheetSource, ValidationRule, WorkbookSource } from './source';

// exceljs keeps a sheet's validations on a member its typings leave out.
type WithValidations = { dataValidations?: { model?: Record<string, ValidationRule> } };

/**
 * The validations of cells inside the used area. exceljs hands out one entry per cell, so a rule
 * on whole columns arrives as a million entries; the scan only ever looks inside the used area.
 */
function usedValidations(ws: ExcelJS.Worksheet): Record<string, ValidationRule> {
  const all = (ws as unknown as WithValidations).dataValidations?.model ?? {};
  const kept: Record<string, ValidationRule> = {};
  for (const [ref, rule] of Object.entries(all)) {
    const at = parseRange(ref);
    if (!at || (at.top <= ws.rowCount && at.left <= ws.columnCount)) kept[ref] = rule;
  }
  return kept;
}

function sheetSource(ws: ExcelJS.Worksheet): SheetSource {
  const merges = [...((ws.model as { merges?: string[] }).merges ?? [])];
  const validations = usedValidations(ws);
  return {
    name: ws.name,
    rowCount: ws.rowCount,
    columnCount: ws.columnCount,
    merges,
    validations,
    cell(row, column) {
      const cell = ws.findCell(row, column);
      if (!cell) return undefined;
      return { value: cell.value as CellValue, style: cell.style as CellStyle };
    },
  };
}

/**
 * Loads an .xlsx file's bytes. Rejects with "工作簿读取失败: " and the reader's message when the
 * bytes are no readable .xlsx workbook.
 */
export async function readXlsxWorkbook(bytes: Uint8Array | ArrayBuffer): Promise<ExcelJS.Workbook> {
  const workbook = new ExcelJS.Workbook();
  try {
    await workbook.xlsx.load(bytes as ArrayBuffer);
  } catch (error) {
    throw new Error(`工作簿读取失败: ${error instanceof Error ? error.message : String(error)}`);
  }
  return workbook;
}

/** A loaded workbook's worksheets in their tab order, as the scan reads them. */
export function workbookSource(workbook: ExcelJS.Workbook): WorkbookSource {
  return { sheets: workbook.worksheets.map(sheetSource) };
}

/** The worksheets of an .xlsx file's bytes; rejects as `readXlsxWorkbook` does. */
export async function readXlsxSource(bytes: Uint8Array | ArrayBuffer): Promise<WorkbookSource> {
  return workbookSource(await readXlsxWorkbook(bytes));
}
