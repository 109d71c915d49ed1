import ExcelJS from 'exceljs';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore, installFakeCore } from '../../lib/ipc/testing';
import { detectPlaceholders, extractFieldName, fillPlaceholders, loadWorkbook, replacePlaceholdersInWorkbook, workbookBytes, writePlaceholdersToBuffer } from './placeholders';

function book(cells: Record<string, ExcelJS.CellValue>, merges: string[] = [], sheet = 'Sheet1'): ExcelJS.Workbook {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet(sheet);
  for (const [addr, value] of Object.entries(cells)) ws.getCell(addr).value = value;
  for (const m of merges) ws.mergeCells(m);
  return wb;
}

describe('placeholder detection', () => {
  it.each([
    ['two placeholder cells are no placeholder workbook', { A1: '{{姓名}}', B2: '{{日期}}', C3: '说明' }, 3, 2, false],
    ['three are', { A1: '{{姓名}}', B2: '{{日期}}', C3: '{{ 部门 }}' }, 3, 3, true],
    ['two count at threshold 1, as instantiation uses', { A1: '{{姓名}}', B2: '{{日期}}' }, 1, 2, true],
    ['two in one cell are two fields', { A1: '由{{甲方}}与{{乙方}}签订', A2: '{{日期}}' }, 3, 3, true],
    ['empty braces and single braces are not placeholders', { A1: '{{}}', A2: '{姓名}', A3: '{{ }}' }, 1, 1, true],
  ])('%s', (_name, cells, threshold, count, isPlaceholder) => {
    const found = detectPlaceholders(book(cells), threshold);
    expect(found.fields).toHaveLength(count);
    expect(found.isPlaceholderWorkbook).toBe(isPlaceholder);
  });

  it('reads numbers, rich text and formula results as text', () => {
    const wb = book({
      A1: { richText: [{ text: '{{项' }, { text: '目}}' }] },
      A2: { formula: '"{{"&"金额"&"}}"', result: '{{金额}}' },
      A3: 42,
    });
    expect(detectPlaceholders(wb, 1).fields.map((f) => f.fieldName)).toEqual(['项目', '金额']);
  });

  it('a merged area whose top-left cell holds a placeholder is one field, with its range', () => {
    const wb = book({ A1: '{{工程名称}}' }, ['A1:C2']);
    wb.getWorksheet('Sheet1')!.getCell('B2').value = '{{工程名称}}'; // a covered cell is not read
    const found = detectPlaceholders(wb, 1);
    expect(found.fields).toEqual([{ sheet: 'Sheet1', addr: 'A1', mergeRange: 'A1:C2', placeholder: '{{工程名称}}', fieldName: '工程名称' }]);
  });

  it.each([
    ['{{ 姓名 }}', '姓名'],
    ['前缀{{姓名}}后缀', '前缀姓名后缀'],
    ['{{a}}{{b}}', 'ab'],
  ])('field name of %j is %j', (text, name) => expect(extractFieldName(text)).toBe(name));
});

describe('writing and replacing placeholders', () => {
  it('writes the label, else the last path segment, else the address, into each master cell of an existing sheet', async () => {
    const wb = book({ A1: '姓名', A2: '部门', A3: '日期' });
    const bytes = await writePlaceholdersToBuffer(wb, [
      { sheet: 'Sheet1', master: 'B1', label: '姓名' },
      { sheet: 'Sheet1', master: 'B2', label: '', semanticPath: '员工/ 所属部门 /' },
      { sheet: 'Sheet1', master: 'B3' },
      { sheet: '不存在', master: 'B4', label: '丢弃' },
    ]);
    const again = await loadWorkbook(bytes);
    const ws = again.getWorksheet('Sheet1')!;
    expect(['B1', 'B2', 'B3', 'B4'].map((a) => ws.getCell(a).value)).toEqual(['{{姓名}}', '{{所属部门}}', '{{B3}}', null]);
    expect(again.worksheets).toHaveLength(1);
  });

  it('replaces only names with a value, keeps the rest of the text, and counts replacements', () => {
    const wb = book({ A1: '{{姓名}}', A2: '部门：{{ 部门 }}（{{未知}}）', A3: '{{姓名}}' }, []);
    const n = replacePlaceholdersInWorkbook(wb, new Map([['姓名', '张三'], ['部门', '研发部']]));
    const ws = wb.getWorksheet('Sheet1')!;
    expect(n).toBe(3);
    expect(['A1', 'A2', 'A3'].map((a) => ws.getCell(a).value)).toEqual(['张三', '部门：研发部（{{未知}}）', '张三']);
  });
});

describe('filling a workbook on disk', () => {
  let core: FakeCore;
  let uninstall: () => void;
  let file: Uint8Array;
  beforeEach(async () => {
    ({ core, uninstall } = installFakeCore());
    file = await workbookBytes(book({ A1: '姓名', B1: '{{姓名}}', A2: '日期', B2: '{{日期}}' }));
    core.on('read_file_bytes', () => Array.from(file));
    core.on('write_file_bytes', (a) => {
      file = Uint8Array.from(a.bytes as number[]);
      return null;
    });
  });
  afterEach(() => uninstall());

  it('asks with every placeholder and its place, and writes the answered values', async () => {
    let asked = '';
    const result = await fillPlaceholders('/data/新表.xlsx', [], {
      ask: async (_s, user) => {
        asked = user;
        return '好的\n```json\n{"姓名": "李四", "日期": 20260101}\n```';
      },
    });
    expect(asked).toContain('- {{姓名}}（位置：Sheet1!B1）');
    expect(asked).toContain('- {{日期}}（位置：Sheet1!B2）');
    // A number is no text value: its placeholder stays.
    expect(result).toEqual({ filled: 1, total: 2 });
    const ws = (await loadWorkbook(file)).getWorksheet('Sheet1')!;
    expect([ws.getCell('B1').value, ws.getCell('B2').value]).toEqual(['李四', '{{日期}}']);
  });

  it('an answer that is no JSON fills nothing; a failed model call writes nothing', async () => {
    expect(await fillPlaceholders('/p.xlsx', [], { ask: async () => '抱歉' })).toEqual({ filled: 0, total: 2 });
    core.calls.length = 0;
    await expect(fillPlaceholders('/p.xlsx', [], { ask: async () => Promise.reject(new Error('network error: x')) })).rejects.toThrow('network error');
    expect(core.commands()).toEqual(['read_file_bytes']);
  });
});
