import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore, installFakeCore } from '../../lib/ipc/testing';
import { installMemoryStorage } from '../../testing/memoryStorage';
import { annotatedContent, parseSheetText, parseWordObject, parseWordText } from './documentModel';
import { readDocumentModel } from './recognize';

const ok = (content: unknown) => ({ success: true, exitCode: 0, stdout: JSON.stringify({ success: true, data: { mode: 'annotated', content } }), stderr: '' });

describe('the reply of the annotated view', () => {
  it.each([
    ['a failed run gives its error stream', { success: false, exitCode: 1, stdout: 'out', stderr: 'no such file' }, 'Ploverkit view annotated 失败: no such file'],
    ['else its output', { success: false, exitCode: 2, stdout: 'out', stderr: '' }, 'Ploverkit view annotated 失败: out'],
    ['output that is no JSON', { success: true, exitCode: 0, stdout: 'not json' }, /^Ploverkit annotated 输出 JSON 解析失败: /],
    ['an unsuccessful reply gives its error', { success: true, exitCode: 0, stdout: '{"success":false,"error":"bad file"}' }, 'Ploverkit annotated 输出无 data.content: bad file'],
    ['no content gives the output’s start', { success: true, exitCode: 0, stdout: `{"success":true,"data":{"content":""},"pad":"${'x'.repeat(300)}"}` }, /^Ploverkit annotated 输出无 data\.content: \{"success":true,"data":\{"content":""\},"pad":"x{155}$/],
  ])('%s', (_case, reply, message) => {
    expect(() => annotatedContent(reply)).toThrow(message);
  });
});

describe('the sheet text', () => {
  it('cells carry their row, column from 1 and value; empty-flagged and blank values are empty', () => {
    const text = [
      'header line',
      '=== Sheet: 检验记录 ===',
      '  A1: [工程名称] → string',
      '  B1: [] → empty ⚿ empty',
      '  AA12: [  ] -> string',
      '  C2: [合[并]] → string ⚿ merged',
      '  D3: [x] → string | empty',
      '  lower: [x] → string',
      '=== Sheet:二 ===',
      '  Z9: [9] → number',
    ].join('\n');
    const m = parseSheetText(text, '/a.xlsx');
    expect(m.sheets.map((s) => [s.name, s.maxRow, s.maxCol, s.mergedRanges])).toEqual([
      ['检验记录', 12, 27, []],
      ['二', 9, 26, []],
    ]);
    expect(m.sheets[0].cells.map((c) => [c.addr, c.row, c.col, c.value])).toEqual([
      ['A1', 1, 1, '工程名称'],
      ['B1', 1, 2, ''],
      ['AA12', 12, 27, ''],
      ['C2', 2, 3, '合[并]'],
      ['D3', 3, 4, ''],
    ]);
  });

  it('no sheet line at all is a failure', () => {
    expect(() => parseSheetText('  A1: [x] → string', '/a.xlsx')).toThrow('Ploverkit annotated 文本中未找到 Sheet 数据');
  });
});

describe('the Word forms', () => {
  it('the object form fills defaults and maps control types', () => {
    const m = parseWordObject(
      {
        paragraphs: [{ runs: [{ text: '甲方：' }, { text: '__', underline: true, is_underline_blank: true }], style: 'Title' }],
        tables: [{ cells: [{ row: 1, col: 2, style: { background_color: 'FFFF00', align: 'center' } }, {}] }],
        sdts: [{ type: 'plain_text' }, { type: 'date_picker' }, { type: 'image' }, { type: 'comboBox' }, {}],
        hash: 'abc',
      },
      '/c.docx',
    );
    expect(m.paragraphs[0]).toMatchObject({ index: 0, text: '甲方：__', styleName: 'Title' });
    expect(m.paragraphs[0].runs[1]).toMatchObject({ underline: true, isUnderlineBlank: true });
    expect(m.tables[0]).toMatchObject({ index: 0, rowCount: 2, colCount: 3 });
    expect(m.tables[0].cells.map((c) => [c.row, c.col, c.text, c.style?.horizontalAlign])).toEqual([
      [1, 2, '', 'center'],
      [0, 0, '', undefined],
    ]);
    expect(m.sdts.map((s) => s.type)).toEqual(['text', 'date', 'picture', 'text', 'text']);
    expect(m.contentHash).toBe('abc');
  });

  it('the text form reads paragraphs, headings and consecutive table rows', () => {
    const m = parseWordText(
      ['Paragraph 0: [合同] → Heading2', '', '[正文]', '[名称] | [ ] | 地址', '[a] | [b]', 'Paragraph 3: [尾]', '[x] | [y]', 'noise'].join('\n'),
      '/c.docx',
    );
    expect(m.paragraphs.map((p) => [p.index, p.text, p.styleName, p.isHeading, p.headingLevel])).toEqual([
      [0, '合同', 'Heading2', true, 2],
      [1, '正文', 'Normal', false, undefined],
      [3, '尾', 'Normal', false, undefined],
    ]);
    expect(m.tables.map((t) => [t.index, t.rowCount, t.colCount, t.cells.map((c) => `${c.row}${c.col}${c.text}`)])).toEqual([
      [0, 2, 3, ['00名称', '01 ', '02地址', '10a', '11b']],
      [1, 1, 2, ['00x', '01y']],
    ]);
  });
});

describe('reading a document model through the core', () => {
  let uninstall: () => void;
  let core: FakeCore;
  beforeEach(() => {
    installMemoryStorage();
    ({ core, uninstall } = installFakeCore());
  });
  afterEach(() => uninstall());

  it('asks the annotated view as JSON and picks the reader by extension', async () => {
    core.on('ploverkit_run', (a) => ok(String((a.args as string[])[0]).endsWith('.DOCX') ? { paragraphs: [{ text: 'p' }] } : '=== Sheet: S ===\n  A1: [v] → string'));
    expect((await readDocumentModel('/x/表.XLSX')).docType).toBe('excel');
    expect((await readDocumentModel('/x/合同.DOCX')).docType).toBe('word');
    expect(core.calls[0].args).toEqual({ subcommand: 'view', args: ['/x/表.XLSX', 'annotated', '--json'] });
  });

  it.each([
    ['/x/a.pdf', '不支持的文档类型: .pdf（仅支持 .xlsx / .docx）'],
    ['/x/noext', '不支持的文档类型: .（仅支持 .xlsx / .docx）'],
  ])('refuses %s without asking the office tool', async (path, message) => {
    await expect(readDocumentModel(path)).rejects.toThrow(message);
    expect(core.calls).toEqual([]);
  });
});
