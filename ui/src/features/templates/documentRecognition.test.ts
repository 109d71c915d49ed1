// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore, installFakeCore } from '../../lib/ipc/testing';
import { installMemoryStorage } from '../../testing/memoryStorage';
import { forgetCorrections } from '../fill-positions/corrections';
import { para, table } from '../fill-positions/testModels';
import { fieldAt, recogniseDocument, storeCorrection } from './engine';
import { structureHash } from './matching';
import type { FileTemplate } from './store';

describe('recognising a Word document', () => {
  let core: FakeCore;
  let uninstall: () => void;
  // The tool's page of the document: the heading and the table, its cells as the tool writes them.
  const page = (rows: string[][]) =>
    `<html><body><h1>施工合同</h1><table>${rows.map((r) => `<tr>${r.map((t) => `<td><p>${t}</p></td>`).join('')}</tr>`).join('')}</table></body></html>`;
  let html: () => unknown;
  beforeEach(() => {
    installMemoryStorage();
    forgetCorrections();
    ({ core, uninstall } = installFakeCore());
    const t = table([['表'], ['工程名称', ''], ['合同金额', '']]);
    const content = {
      paragraphs: [para('施工合同', { is_heading: true, style_name: 'Heading 1' })],
      tables: [{ ...t, cells: t.cells.map((c) => ({ ...c, path: `/body/tbl[1]/tr[${c.row + 1}]/tc[${c.col + 1}]` })) }],
      sdts: [],
    };
    html = () => ({ success: true, exitCode: 0, stdout: page([['表'], ['工程名称', ''], ['合同金额', '']]) });
    core.on('ploverkit_run', (a) =>
      (a.args as string[])[1] === 'html' ? html() : { success: true, exitCode: 0, stdout: JSON.stringify({ success: true, data: { content } }) },
    );
  });
  afterEach(() => uninstall());

  it('turns the fill positions into fields at their cells, replaying the corrections the view stored, and shows the page', async () => {
    storeCorrection({ type: 'add_mapping', filePath: '/库/合同.docx', coords: { addr: '/body/tbl[1]/tr[1]/tc[1]', row: 0, col: 0 }, sheetName: '', source: 'manual_alt_click', newKey: '签订地点', reason: 'Alt+点击手动标记为待填位置' });
    const r = await recogniseDocument('/库/合同.docx');
    expect(core.calls.filter((c) => c.command === 'ploverkit_run').map((c) => (c.args.args as string[]).join(' ')).sort()).toEqual([
      '/库/合同.docx annotated --json',
      '/库/合同.docx annotated --json',
      '/库/合同.docx html',
    ]);
    // A table cell's field is at the cell's element path, which filling writes to.
    expect(r.fields.map((f) => [f.id, f.name, f.location.addr, f.location.row, f.location.col, f.location.tableIndex, f.fieldType, f.valueSource])).toEqual([
      ['fld_001', '工程名称', '/body/tbl[1]/tr[2]/tc[2]', 1, 1, 0, 'text', 'algorithmic'],
      ['fld_002', '合同金额', '/body/tbl[1]/tr[3]/tc[2]', 2, 1, 0, 'number', 'algorithmic'],
      ['fld_003', '签订地点', '/body/tbl[1]/tr[1]/tc[1]', 0, 0, undefined, 'text', 'algorithmic'],
    ]);
    expect(r.fields[1].formatHint).toBe('number:2');
    expect(r.analysis).toEqual({ docType: 'word', sheets: [], tables: [{ index: 0, rows: 3, cols: 2 }], contentControls: [], headings: ['施工合同'] });
    expect(r.instructions).toBe('识别到 3 个待填字段');
    // The page's cells are placed in the document's table as the fields are.
    const shown = r.html?.[1];
    expect(shown?.kind === 'table' && shown.rows[1].map((c) => [c.addr, c.tableIndex, c.row, c.col, c.text])).toEqual([
      ['/body/tbl[1]/tr[2]/tc[1]', 0, 1, 0, '工程名称'],
      ['/body/tbl[1]/tr[2]/tc[2]', 0, 1, 1, ''],
    ]);
    // Each field is found at its own cell only.
    expect(fieldAt(r.fields, '', '/body/tbl[1]/tr[2]/tc[2]')?.name).toBe('工程名称');
    expect(fieldAt(r.fields, '', '/body/tbl[1]/tr[2]/tc[1]')).toBeUndefined();
  });

  it('a page the tool cannot give leaves the fields and no page', async () => {
    html = () => ({ success: false, exitCode: 1, stderr: 'broken' });
    const r = await recogniseDocument('/库/合同.docx', async () => []);
    expect([r.html, r.fields.length]).toEqual([null, 2]);
  });

  it('a stored template of the same structure gives its fields, keeping the higher confidence of one found again', async () => {
    const first = await recogniseDocument('/库/合同.docx', async () => []);
    expect(first.matchNotice).toBeUndefined();
    const template = {
      formatVersion: 1,
      id: 'tpl_1',
      name: '施工合同模板',
      description: '',
      sourceFileName: '合同.docx',
      sourceDocType: 'word',
      fingerprint: { structureHash: structureHash(first.analysis), keyTexts: [] },
      fields: [
        { id: 'a', name: '工程名称', semanticPath: '工程名称', semantic: '', location: { addr: '', row: 9, col: 9 }, fieldType: 'text', required: true, confidence: 0.5, source: 'algorithmic' },
        { id: 'b', name: '监理单位', semanticPath: '监理单位', semantic: '', location: { addr: '', row: 7, col: 7 }, fieldType: 'text', required: false, confidence: 0.6, source: 'manual' },
      ],
      summary: { docType: 'word', instructions: '合同模板说明', extractionHints: [], tags: ['合同'] },
      metadata: { importedAt: '', isBlank: true },
      createdAt: '',
      updatedAt: '',
      useCount: 0,
    } as FileTemplate;
    const r = await recogniseDocument('/库/合同.docx', async () => [template]);
    expect(r.matchNotice).toBe(' ✓ 匹配模板: 施工合同模板');
    expect(r.fields.map((f) => [f.id, f.name, f.confidence, f.value])).toEqual([
      ['fld_001', '工程名称', 1, ''],
      ['fld_002', '监理单位', 0.6, ''],
    ]);
    expect([r.instructions, r.tags]).toEqual(['合同模板说明', ['合同']]);
    // Templates that cannot be listed leave the recognised fields.
    expect((await recogniseDocument('/库/合同.docx', () => Promise.reject(new Error('down')))).fields.map((f) => f.name)).toEqual(['工程名称', '合同金额']);
  });

  it('an unsupported document fails with the recognition’s text', async () => {
    await expect(recogniseDocument('/库/演示.pptx')).rejects.toThrow('不支持的文档类型: .pptx（仅支持 .xlsx / .docx）');
  });
});
