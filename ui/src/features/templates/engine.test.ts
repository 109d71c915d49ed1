import ExcelJS from 'exceljs';
import { beforeEach, describe, expect, it } from 'vitest';
import { readFixture } from '../../testing/fixtures';
import { installMemoryStorage, type MemoryStorage } from '../../testing/memoryStorage';
import { correctionsKey, fieldAt, manualField, recogniseWorkbook, storeCorrection } from './engine';
import { workbookBytes } from './placeholders';

describe('recognising a workbook', () => {
  it('a LibreOffice form: the scanned fields with their cells, placeholder mode off', async () => {
    const bytes = await readFixture('templates/libreoffice_form.xlsx');
    const r = await recogniseWorkbook(bytes);
    expect(r.isPlaceholderTemplate).toBe(false);
    expect(r.fields.map((f) => [f.id, f.name, f.location.addr, f.fieldType, f.semantic])).toEqual([
      ['fld_001', '姓名', 'B2', 'text', '横向配对 (A2)'],
      ['fld_002', '部门', 'B3', 'text', '横向配对 (A3)'],
      ['fld_003', '入职日期', 'B4', 'date', '横向配对 (A4)'],
    ]);
    expect(r.instructions).toBe('识别到 3 个待填字段（1 个工作表）');
    expect(r.tags).toEqual(['Excel模板', 'form']);
    // LibreOffice's used area ends at column A; the input cells to its right are shown.
    expect(r.sheets[0].colCount).toBe(2);
    expect(r.sheets[0].rows[1].map((c) => c.addr)).toEqual(['A2', 'B2']);
  });

  it.each([
    [2, false, '识别到 0 个待填字段（1 个工作表）'],
    [3, true, '检测到 3 个占位符（已含 {{字段名}}，直接渲染）'],
  ])('%i placeholder cells → placeholder template %s', async (n, isTemplate, instructions) => {
    const wb = new ExcelJS.Workbook();
    const ws = wb.addWorksheet('S');
    for (let i = 1; i <= n; i++) ws.getCell(`A${i}`).value = `{{字段${i}}}`;
    const r = await recogniseWorkbook(await workbookBytes(wb));
    expect([r.isPlaceholderTemplate, r.instructions]).toEqual([isTemplate, instructions]);
    if (isTemplate) expect(r.fields.map((f) => f.id)).toEqual(['ph_001', 'ph_002', 'ph_003']);
  });

  it('a merged input area is one grid cell spanning its columns, and every covered cell finds its field', async () => {
    const wb = new ExcelJS.Workbook();
    const ws = wb.addWorksheet('S');
    ws.getCell('A1').value = '工程名称：';
    ws.getCell('E1').value = '页';
    ws.mergeCells('B1:D1');
    const r = await recogniseWorkbook(await workbookBytes(wb));
    expect(r.sheets[0].rows[0].map((c) => [c.addr, c.colSpan])).toEqual([['A1', 1], ['B1', 3], ['E1', 1]]);
    expect(r.fields).toHaveLength(1);
    expect(fieldAt(r.fields, 'S', 'C1')?.name).toBe('工程名称');
    expect(fieldAt(r.fields, 'S', 'E1')).toBeUndefined();
    expect(fieldAt(r.fields, 'other', 'C1')).toBeUndefined();
  });
});

describe('pointer corrections', () => {
  let storage: MemoryStorage;
  beforeEach(() => (storage = installMemoryStorage()));

  it('keep the newest 100 per file and list each file once', () => {
    for (let i = 0; i < 105; i++) {
      storeCorrection({ type: 'add_mapping', filePath: '/a.xlsx', coords: { addr: `A${i}`, row: i, col: 1 }, sheetName: 'S', source: 'manual_alt_click', newKey: `k${i}`, reason: 'Alt+点击手动标记为待填位置' }, 1000 + i);
    }
    const list = JSON.parse(storage.getItem(correctionsKey('/a.xlsx'))!) as Array<{ newKey: string; id: string }>;
    expect(list).toHaveLength(100);
    expect(list[0].newKey).toBe('k5');
    expect(list[99].id).toMatch(/^corr-1104-[0-9a-z]{6}$/);
    expect(JSON.parse(storage.getItem('tm_template_corrections_index')!)).toEqual(['/a.xlsx']);
    expect(correctionsKey('/a.xlsx')).toMatch(/^tm_template_corrections__[0-9a-z]+$/);
  });

  it('a field marked by hand is named by its text (or address) and typed from its name', () => {
    const cell = { row: 3, col: 2, addr: 'B3', text: ' 签字日期 ', rowSpan: 1, colSpan: 1 };
    expect(manualField(cell, 'S', 36)).toMatchObject({ name: '签字日期', fieldType: 'date', confidence: 1, valueSource: 'manual', notes: ['manual:alt_click', 'addr:B3'] });
    expect(manualField({ ...cell, text: '' }, 'S').name).toBe('B3');
    expect(manualField(cell, 'S', 36).id).toMatch(/^fld_manual_10_\d+$/);
  });
});
