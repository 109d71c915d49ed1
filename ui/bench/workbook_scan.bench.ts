// The rule-based scan of a 20-sheet workbook of 5,000 cells: per sheet a form of label and framed
// input pairs above a headed grid, the layout inspection records use.
// The same layout as LibreOffice saved it (bench/fixtures, made by bench/make_scan_workbook.mjs),
// read through exceljs: the scan of what the reader hands out, and the reading itself.
// Run: cd ui && npx vitest bench --run bench/workbook_scan.bench.ts
import { bench, describe } from 'vitest';
import { readXlsxSource } from '../src/features/workbook-scan/xlsxSource';
import { framed, testSheet, testWorkbook } from '../src/features/workbook-scan/testSheet';
import { scanWorkbook } from '../src/features/workbook-scan/workbookScan';
import { columnName } from '../src/features/workbook-scan/geometry';

function sheet(n: number) {
  const cells: Record<string, unknown> = { A1: `第${n}号检验批质量验收记录` };
  const labels = ['工程名称', '施工单位', '分包单位', '项目经理', '验收部位', '施工依据', '检验批容量', '日期'];
  for (let i = 0; i < 40; i++) {
    const row = 3 + Math.floor(i / 4);
    const col = 1 + (i % 4) * 3;
    cells[`${columnName(col)}${row}`] = `${labels[i % labels.length]}${i}`;
    cells[`${columnName(col + 1)}${row}`] = { style: framed };
    cells[`${columnName(col + 2)}${row}`] = { style: framed };
  }
  for (let c = 2; c <= 12; c++) cells[`${columnName(c)}14`] = `检查项${c}`;
  for (let r = 15; r <= 29; r++) {
    cells[`A${r}`] = `项目${r}`;
    for (let c = 2; c <= 12; c++) cells[`${columnName(c)}${r}`] = { style: framed };
  }
  return testSheet({ name: `表${n}`, rows: 30, columns: 12, merges: ['A1:L1'], cells: cells as never });
}

const book = testWorkbook(...Array.from({ length: 20 }, (_, i) => sheet(i + 1)));

describe('workbook scan', () => {
  bench('20 sheets, 5,000 cells', () => {
    scanWorkbook(book, '模板.xlsx');
  });
});

// Node's file access without its typings, which the interface's build does not carry.
async function fixtureBytes(name: string): Promise<Uint8Array> {
  const moduleName = 'node:fs/promises';
  const fs = (await import(/* @vite-ignore */ moduleName)) as { readFile(p: URL): Promise<Uint8Array> };
  return new Uint8Array(await fs.readFile(new URL(`./fixtures/${name}`, import.meta.url)));
}

const saved = await fixtureBytes('inspection_20_sheets.xlsx');
const savedBook = await readXlsxSource(saved);

describe('LibreOffice workbook through exceljs', () => {
  bench('scan: 20 sheets, 5,040 cells', () => {
    scanWorkbook(savedBook, 'inspection_20_sheets.xlsx');
  });
  bench('read the .xlsx and scan it', async () => {
    scanWorkbook(await readXlsxSource(saved), 'inspection_20_sheets.xlsx');
  });
});
