import ExcelJS from 'exceljs';
import { describe, expect, it } from 'vitest';
import { type SheetSource, blockStyle, cellText } from './source';
import { scanFixture } from './testFixture';
import { testSheet } from './testSheet';
import { scanWorkbook } from './workbookScan';
import { readXlsxSource } from './xlsxSource';

const fixture = scanFixture;

describe('reading a LibreOffice-made workbook', () => {
  it('gives the sheet, its size and typed cells', async () => {
    const book = await readXlsxSource(await fixture('debian.xlsx'));
    expect(book.sheets.map((s) => [s.name, s.rowCount, s.columnCount])).toEqual([['debian', 23, 8]]);
    const sheet = book.sheets[0];
    const cells: Array<[number, number, unknown]> = [
      [1, 1, 'version'],
      [2, 1, 1.1],
      [2, 2, 'Buzz'],
      [23, 2, 'Experimental'],
    ];
    for (const [row, column, value] of cells) expect(sheet.cell(row, column)?.value).toEqual(value);
    // The last release has no number and released ones have dates, as the CSV says.
    expect(sheet.cell(23, 1)).toBeUndefined();
    const released = sheet.cell(2, 4);
    expect(released?.value).toEqual(new Date('1993-08-16T00:00:00Z'));
    expect(blockStyle(released?.style).numFmt).toBe('yyyy-mm-dd');
    expect(sheet.merges).toEqual([]);
  });

  it('scans a plain data list without inventing fields to fill', async () => {
    const result = scanWorkbook(await readXlsxSource(await fixture('debian.xlsx')), 'debian.xlsx');
    expect(result.sheetCount).toBe(1);
    expect(result.sheets[0].fillable_fields.filter((f) => f.detectionKind === 'styled_blank')).toEqual([]);
  });
});

async function handBuilt(): Promise<Uint8Array> {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('检验记录');
  const thin = { style: 'thin' as const };
  ws.getCell('A1').value = '钢筋检验批质量验收记录';
  ws.mergeCells('A1:F1');
  ws.getCell('A1').font = { bold: true, italic: true };
  ws.getCell('A3').value = '工程名称';
  ws.mergeCells('B3:D3');
  ws.getCell('B3').border = { top: thin, left: thin, bottom: thin, right: thin };
  ws.getCell('A4').value = '日期';
  ws.getCell('B4').numFmt = 'yyyy-mm-dd';
  ws.getCell('A5').value = '结论';
  ws.getCell('B5').fill = { type: 'pattern', pattern: 'solid', fgColor: { argb: 'FFFFFF00' } };
  ws.getCell('B5').dataValidation = { type: 'list', allowBlank: true, formulae: ['"合格,不合格"'] };
  ws.getCell('A6').value = { richText: [{ text: '备' }, { text: '注', font: { bold: true } }] };
  ws.getCell('E6').value = { formula: 'SUM(1,2)', result: 3 };
  (ws as unknown as { dataValidations: { add(range: string, rule: object): void } }).dataValidations.add('C5:C6', { type: 'whole', operator: 'between', formulae: [1, 9] });
  wb.addWorksheet('第二页').getCell('A1').value = true;
  return new Uint8Array(await wb.xlsx.writeBuffer());
}

describe('reading a hand-built workbook', () => {
  it('keeps merges, styles, number formats, validations and every kind of value', async () => {
    const book = await readXlsxSource(await handBuilt());
    expect(book.sheets.map((s) => s.name)).toEqual(['检验记录', '第二页']);
    const sheet = book.sheets[0];
    expect([...sheet.merges].sort()).toEqual(['A1:F1', 'B3:D3']);
    expect(blockStyle(sheet.cell(1, 1)?.style)).toMatchObject({ bold: true, italic: true });
    expect(blockStyle(sheet.cell(3, 2)?.style).border).toBe(true);
    expect(blockStyle(sheet.cell(4, 2)?.style).numFmt).toBe('yyyy-mm-dd');
    expect(blockStyle(sheet.cell(5, 2)?.style).fill).toBe('#FFFF00');
    expect(sheet.validations.B5).toMatchObject({ type: 'list', formulae: ['"合格,不合格"'] });
    expect(sheet.validations.C6).toMatchObject({ type: 'whole' });
    expect(cellText(sheet.cell(6, 1)?.value)).toBe('备注');
    expect(cellText(sheet.cell(6, 5)?.value)).toBe('3');
    expect(book.sheets[1].cell(1, 1)?.value).toBe(true);
  });

  it('scans as the same sheet written out by hand does', async () => {
    const read = (await readXlsxSource(await handBuilt())).sheets[0];
    const box = { top: { style: 'thin' }, left: { style: 'thin' }, bottom: { style: 'thin' }, right: { style: 'thin' } };
    const byHand = testSheet({
      name: '检验记录',
      rows: read.rowCount,
      columns: read.columnCount,
      merges: ['A1:F1', 'B3:D3'],
      validations: { B5: { type: 'list', formulae: ['"合格,不合格"'] }, 'C5:C6': { type: 'whole', formulae: [1, 9] } },
      cells: {
        A1: { value: '钢筋检验批质量验收记录', style: { font: { bold: true, italic: true } } },
        A3: '工程名称',
        B3: { style: { border: box } },
        A4: '日期',
        B4: { style: { numFmt: 'yyyy-mm-dd' } },
        A5: '结论',
        B5: { style: { fill: { type: 'pattern', pattern: 'solid', fgColor: { argb: 'FFFFFF00' } } } },
        A6: { value: { richText: [{ text: '备' }, { text: '注' }] } },
        E6: { value: { formula: 'SUM(1,2)', result: 3 } },
      },
    });
    const fields = (sheet: SheetSource) => {
      const s = scanWorkbook({ sheets: [sheet] }, '检验记录.xlsx').sheets[0];
      return [...s.fillable_fields, ...s.workflow_fields, ...s.metadata_fields].map((f) => [f.range, f.label, f.semantic_type, f.candidates]);
    };
    const expected = fields(byHand);
    expect(expected.length).toBeGreaterThan(0);
    expect(fields(read)).toEqual(expected);
  });

  it('keeps only the validations inside the used area', async () => {
    const wb = new ExcelJS.Workbook();
    const ws = wb.addWorksheet('表');
    ws.getCell('C3').value = '结论';
    (ws as unknown as { dataValidations: { add(range: string, rule: object): void } }).dataValidations.add('B1:B5000', { type: 'list', formulae: ['"是,否"'] });
    const sheet = (await readXlsxSource(new Uint8Array(await wb.xlsx.writeBuffer()))).sheets[0];
    expect(Object.keys(sheet.validations).sort()).toEqual(['B1', 'B2', 'B3']);
  });

  it('refuses bytes that are no workbook with a readable error', async () => {
    await expect(readXlsxSource(new TextEncoder().encode('not a zip'))).rejects.toThrow(/^工作簿读取失败: /);
  });
});
