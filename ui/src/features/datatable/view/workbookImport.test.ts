import { describe, expect, it } from 'vitest';
import type { MetaField } from '../types';
import { EMPTY_HEADER_FOOTER } from './headerFooter';
import { checkedSheets, fieldLines, importedHeaderFooter, importedRows, importQuestion, parseImportAnswer, readWorkbookSheets, type Sheet } from './workbookImport';

// Debian's release list, converted to a workbook by LibreOffice.
const distroInfo = async () => {
  const moduleName = 'node:fs/promises';
  const fs = (await import(/* @vite-ignore */ moduleName)) as { readFile(p: string): Promise<Uint8Array> };
  const b = await fs.readFile('../tests/fixtures/data_table/libreoffice_distro_info.xlsx');
  return b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength) as ArrayBuffer;
};

const FIELDS: MetaField[] = [
  { name: '版本', type: 'text' },
  { name: '代号', type: 'text', comment: '英文名' },
  { name: '发布日期', type: 'date' },
];

describe('reading a workbook', () => {
  it('reads every row of a LibreOffice workbook, dates as dates', async () => {
    const [sheet] = await readWorkbookSheets(await distroInfo());
    expect(sheet.rows[0]).toEqual(['version', 'codename', 'series', 'created', 'release', 'eol', 'eol-lts', 'eol-elts']);
    expect(sheet.rows[1].slice(0, 5)).toEqual(['1.1', 'Buzz', 'buzz', '1993-08-16', '1996-06-17']);
    expect(sheet.rows.length).toBeGreaterThan(20);
  }, 30_000); // loading the workbook reader takes seconds on a busy machine

  it.each([
    [[], 'Excel 文件中没有工作表'],
    [[{ name: 'S', rows: [['', ' '], []] }], 'Excel 文件中没有有效数据'],
  ])('%j is refused', (sheets, text) => {
    expect(() => checkedSheets(sheets as Sheet[])).toThrow(text);
  });
});

describe('the question', () => {
  const sheets: Sheet[] = [{ name: '发布', rows: Array.from({ length: 30 }, (_, i) => [`v${i}`, `c${i}`]) }];

  it('lists each field with its type, comment and format rule', () => {
    expect(fieldLines(FIELDS).split('\n')).toEqual([
      '- 版本 [text] | 格式:自由文本,无格式限制',
      '- 代号 [text](英文名) | 格式:自由文本,无格式限制',
      expect.stringMatching(/^- 发布日期 \[date\] \| 格式:日期格式 YYYY-MM-DD/),
    ]);
  });

  it('previews the first 20 rows of each sheet and cuts the previews to 8000 characters', () => {
    const q = importQuestion(FIELDS, sheets);
    expect(q).toMatchObject({ temperature: 0.2, maxTokens: 4096 });
    expect(q.user).toContain('### Sheet "发布" (30 行 × 2 列)\n前 20 行预览:\nv0\tc0\n');
    expect(q.user).toContain('v19\tc19');
    expect(q.user).not.toContain('v20');
    const big = importQuestion(FIELDS, [{ name: 'S', rows: Array.from({ length: 20 }, () => ['x'.repeat(1000)]) }]);
    const marker = '导入的 Excel 文件结构:\n';
    const previews = big.user.slice(big.user.indexOf(marker) + marker.length, big.user.lastIndexOf('\n\n请分析'));
    expect(previews.length).toBe(8000);
  });
});

describe('the answer', () => {
  it.each([
    ['in a code fence', '分析如下:\n```json\n{"headers":["a"]}\n```', { headers: ['a'] }],
    ['between braces', '结果 {"headers":["a"],"x":{"y":1}} 完', { headers: ['a'], x: { y: 1 } }],
  ])('%s', (_, answer, parsed) => {
    expect(parseImportAnswer(answer)).toEqual(parsed);
  });

  it('that is no JSON object says so with the start of the output', () => {
    expect(() => parseImportAnswer('无法分析')).toThrow('LLM 分析结果格式异常,原始输出:\n无法分析');
  });

  const sheets: Sheet[] = [
    { name: '说明', rows: [['只是说明']] },
    { name: '数据', rows: [['version', 'codename', 'release'], ['1.1', 'Buzz', '1996-06-17'], ['', '', ''], ['1.2', 'Rex', '1996-12-12']] },
  ];

  it.each([
    ['rows given, mapping field → header', { headers: ['version', 'codename', 'release'], dataRows: [['1.1', 'Buzz', '1996-06-17']], fieldMapping: { 版本: 'version', 代号: 'codename', 发布日期: 'release' } }, [['1.1', 'Buzz', '1996-06-17']]],
    ['mapping written header → field', { headers: ['version', 'codename', 'release'], dataRows: [['1.1', 'Buzz', 'x']], fieldMapping: { version: '版本', release: '发布日期' } }, [['1.1', '', 'x']]],
    ['rows of the named sheet, blank rows skipped', { dataSheetName: '数据', headerRowIndex: 0, dataStartRow: 1, fieldMapping: { 版本: 'version', 代号: 'codename' } }, [['1.1', 'Buzz', ''], ['1.2', 'Rex', '']]],
    ['a field maps to the header of its own name', { headers: ['代号'], dataRows: [['Bo']] }, [['', 'Bo', '']]],
  ])('%s', (_, analysis, rows) => {
    expect(importedRows(analysis, sheets, FIELDS)).toEqual(rows);
  });

  it('a mapping that yields no value is an error', () => {
    expect(() => importedRows({ headers: ['x'], dataRows: [['1']] }, sheets, FIELDS)).toThrow('未能从导入的 Excel 中提取有效数据行,请检查字段映射是否正确');
  });

  it('only non-empty header/footer sections that differ replace the current ones', () => {
    const current = { ...EMPTY_HEADER_FOOTER, headerCenter: '<b>旧</b>', footerCenter: '第 <page/> 页' };
    expect(importedHeaderFooter({ headerFooter: { headerCenter: '<b>新</b>', footerCenter: '第 <page/> 页', footerLeft: ' ' } }, current)).toEqual({ ...current, headerCenter: '<b>新</b>' });
    expect(importedHeaderFooter({ headerFooter: { footerCenter: '第 <page/> 页' } }, current)).toBeNull();
    expect(importedHeaderFooter({}, current)).toBeNull();
  });
});
