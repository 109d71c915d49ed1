// Writes bench/fixtures/inspection_20_sheets.xlsx: 20 inspection-record sheets of about 250 cells
// each (a title, label and framed input pairs, a headed grid of framed cells), drafted with exceljs
// and then opened and saved again by LibreOffice, so the benchmark reads a workbook LibreOffice made.
// Run: cd ui && node bench/make_scan_workbook.mjs   (needs soffice on the PATH)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, copyFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import ExcelJS from 'exceljs';

const thin = { style: 'thin' };
const frame = { top: thin, left: thin, bottom: thin, right: thin };
const labels = ['工程名称', '施工单位', '分包单位', '项目经理', '验收部位', '施工依据', '检验批容量', '日期'];

const wb = new ExcelJS.Workbook();
for (let n = 1; n <= 20; n++) {
  const ws = wb.addWorksheet(`表${n}`);
  ws.getCell(1, 1).value = `第${n}号检验批质量验收记录`;
  ws.mergeCells(1, 1, 1, 12);
  for (let i = 0; i < 40; i++) {
    const row = 3 + Math.floor(i / 4);
    const col = 1 + (i % 4) * 3;
    ws.getCell(row, col).value = `${labels[i % labels.length]}${i}`;
    ws.getCell(row, col + 1).border = frame;
    ws.getCell(row, col + 2).border = frame;
  }
  for (let c = 2; c <= 12; c++) ws.getCell(14, c).value = `检查项${c}`;
  for (let r = 15; r <= 24; r++) {
    ws.getCell(r, 1).value = `项目${r}`;
    for (let c = 2; c <= 12; c++) ws.getCell(r, c).border = frame;
  }
}

const dir = mkdtempSync(join(tmpdir(), 'scan-bench-'));
try {
  const draft = join(dir, 'draft.xlsx');
  await wb.xlsx.writeFile(draft);
  const out = join(dir, 'out');
  execFileSync('soffice', [`-env:UserInstallation=file://${join(dir, 'profile')}`, '--headless', '--convert-to', 'xlsx', '--outdir', out, draft], { stdio: 'inherit', timeout: 120_000 });
  copyFileSync(join(out, 'draft.xlsx'), new URL('./fixtures/inspection_20_sheets.xlsx', import.meta.url));
} finally {
  rmSync(dir, { recursive: true, force: true });
}
