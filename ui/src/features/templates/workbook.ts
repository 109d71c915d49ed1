// What the template engine reads of a workbook: each sheet as a grid of blocks for the preview,
// and the structural analysis its fingerprint is made of.
import type ExcelJS from 'exceljs';
import type { DocAnalysis, SheetShape } from './matching';
import { cellText, mergesOf, type Workbook } from './placeholders';

export interface Block {
  row: number;
  col: number;
  bottom: number;
  right: number;
  addr: string;
  range: string;
  text: string;
}

export interface SheetGrid {
  name: string;
  rowCount: number;
  colCount: number;
  // The block at a position: the merged area covering it, else the single cell.
  block(row: number, col: number): Block;
}

export function gridOf(ws: ExcelJS.Worksheet): SheetGrid {
  const { byMaster } = mergesOf(ws);
  const areas: Block[] = [];
  for (const [, range] of byMaster) {
    const [a, b] = range.split(':');
    const from = ws.getCell(a);
    const to = ws.getCell(b ?? a);
    areas.push({ row: Number(from.row), col: Number(from.col), bottom: Number(to.row), right: Number(to.col), addr: from.address, range, text: cellText(from.value) });
  }
  return {
    name: ws.name,
    rowCount: ws.rowCount,
    colCount: ws.columnCount,
    block(row, col) {
      const area = areas.find((m) => row >= m.row && row <= m.bottom && col >= m.col && col <= m.right);
      if (area) return area;
      const cell = ws.getCell(row, col);
      return { row, col, bottom: row, right: col, addr: cell.address, range: cell.address, text: cellText(cell.value) };
    },
  };
}

const NUMBER_LIKE = /^[\d\s.,+\-%]+$/;

export function analyseWorkbook(wb: Workbook): DocAnalysis {
  const sheets: SheetShape[] = [];
  const headings: string[] = [];
  wb.eachSheet((ws) => {
    const cells: Array<{ addr: string; text: string }> = [];
    const { covered } = mergesOf(ws);
    for (let r = 1; r <= ws.rowCount; r++) {
      for (let c = 1; c <= ws.columnCount; c++) {
        const cell = ws.getCell(r, c);
        if (covered.has(cell.address)) continue;
        const text = cellText(cell.value).trim();
        if (text === '') continue;
        cells.push({ addr: cell.address, text });
        if (!NUMBER_LIKE.test(text) && !text.includes('{{')) headings.push(text.replace(/[:：]+$/, ''));
      }
    }
    sheets.push({ name: ws.name, maxRow: ws.rowCount, maxCol: ws.columnCount, mergeCount: ws.model.merges?.length ?? 0, cells });
  });
  return { docType: 'excel', sheets, tables: [], contentControls: [], headings };
}
