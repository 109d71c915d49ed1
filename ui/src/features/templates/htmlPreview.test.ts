// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore, installFakeCore } from '../../lib/ipc/testing';
import { loadPreviewHtml, parsePreviewHtml, unmarkedFieldName, type HtmlBlock, type HtmlCell } from './htmlPreview';

// The office tool's page for a document of a heading, a paragraph, a table whose second cell holds
// a table of its own, and a last paragraph.
const PAGE = `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>合同.docx</title></head><body>
<h1>施工合同</h1>
<p>甲方：</p>
<table>
<tr><td><p>工程名称：</p></td><td><p></p><table>
<tr><td><p>内</p></td></tr>
</table>
</td></tr>
<tr><td><p>合同金额</p><p>（元）</p></td><td><p>&lt;b&gt;</p></td></tr>
</table>
<p>乙方</p>
</body></html>`;

const table = (b: HtmlBlock | undefined) => (b?.kind === 'table' ? b : undefined);

describe("reading the tool's HTML page", () => {
  it('gives each table cell the element path the tool would take for it', () => {
    const blocks = parsePreviewHtml(PAGE);
    expect(blocks.map((b) => (b.kind === 'text' ? [b.tag, b.text] : ['table', b.path]))).toEqual([
      ['h1', '施工合同'],
      ['p', '甲方：'],
      ['table', '/body/tbl[1]'],
      ['p', '乙方'],
    ]);
    const rows = table(blocks[2])!.rows;
    expect(rows.map((r) => r.map((c) => [c.addr, c.row, c.col, c.text]))).toEqual([
      [
        ['/body/tbl[1]/tr[1]/tc[1]', 0, 0, '工程名称：'],
        ['/body/tbl[1]/tr[1]/tc[2]', 0, 1, '\n内'],
      ],
      [
        ['/body/tbl[1]/tr[2]/tc[1]', 1, 0, '合同金额\n（元）'],
        // The page's text stays text.
        ['/body/tbl[1]/tr[2]/tc[2]', 1, 1, '<b>'],
      ],
    ]);
    // A table in a cell is numbered under the cell, after the cell's own paragraph.
    const inner = table(rows[0][1].blocks[1])!;
    expect([inner.path, inner.rows[0][0].addr]).toEqual(['/body/tbl[1]/tr[1]/tc[2]/tbl[1]', '/body/tbl[1]/tr[1]/tc[2]/tbl[1]/tr[1]/tc[1]']);
  });

  describe('through the core', () => {
    let core: FakeCore;
    let uninstall: () => void;
    beforeEach(() => ({ core, uninstall } = installFakeCore()));
    afterEach(() => uninstall());

    it.each([
      ['the page', () => ({ success: true, exitCode: 0, stdout: PAGE }), 4],
      ['a failed view', () => ({ success: false, exitCode: 1, stderr: 'bad zip' }), null],
      ['no page', () => ({ success: true, exitCode: 0, stdout: '' }), null],
      ['a refused command', () => Promise.reject('ploverkit missing'), null],
    ])('%s', async (_name, reply, blocks) => {
      core.on('ploverkit_run', reply);
      const got = await loadPreviewHtml('/库/合同.docx');
      expect(got === null ? null : got.length).toBe(blocks);
      expect(core.calls[0].args).toEqual({ subcommand: 'view', args: ['/库/合同.docx', 'html'] });
    });
  });
});

describe('the name of a field added on an unmarked cell', () => {
  const cell = (text: string, r: number, c: number): HtmlCell => ({ addr: `/body/tbl[1]/tr[${r + 1}]/tc[${c + 1}]`, row: r, col: c, text, blocks: [] });
  const grid = (texts: string[][]) => texts.map((row, r) => row.map((t, c) => cell(t, r, c)));
  const long = '这一格写着一段很长的说明文字，远远超过三十个字符，因此它不能当作一个字段的标签来使用。';
  it.each([
    ['its own text without trailing colons and blanks', [['姓名： ']], [0, 0], '姓名'],
    ['its left label', [['工程名称:', '']], [0, 1], '工程名称'],
    ['the nearest non-empty cell to its left', [['单位', '地址', ' ', '']], [0, 3], '地址'],
    ['its upper label when none is on the left', [['联系电话'], ['']], [1, 0], '联系电话'],
    ['its upper label when the left cell is too long to be a label', [['', '签字'], [long, '']], [1, 1], '签字'],
    ['its address when nothing labels it', [[long, '']], [0, 1], '/body/tbl[1]/tr[1]/tc[2]'],
  ])('%s', (_name, texts, [r, c], name) => {
    expect(unmarkedFieldName(grid(texts as string[][]), { row: r as number, col: c as number })).toBe(name);
  });
});
