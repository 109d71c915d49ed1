import ExcelJS from 'exceljs';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore, installFakeCore } from '../../lib/ipc/testing';
import { readFixture } from '../../testing/fixtures';
import { installMemoryStorage, type MemoryStorage } from '../../testing/memoryStorage';
import type { AskModel } from '../assistant/client/sceneModel';
import { scanFixture } from '../workbook-scan/testFixture';
import { forgetCorrections } from '../fill-positions/corrections';
import { correctionsKey, fieldAt, manualField, recogniseWorkbook, storeCorrection, type RecognitionOptions } from './engine';
import { workbookBytes } from './placeholders';

const FORM = '/库/检验记录.xlsx';
const noModel: AskModel = async () => Promise.reject(new Error('场景「chat」无可用模型,请到右上角齿轮中配置 AI 厂家与活跃模型'));
const answer = (items: unknown[]): AskModel => async () => '```json\n' + JSON.stringify(items) + '\n```';
const options = (over: Partial<RecognitionOptions> = {}): RecognitionOptions => ({ ask: noModel, aiAssist: false, ...over });

// Each case loads and scans a workbook: slow on a busy machine, so the time limit is wide.
describe('recognising a workbook', { timeout: 30_000 }, () => {
  let core: FakeCore;
  let uninstall: () => void;
  let bytes: number[];
  beforeEach(async () => {
    installMemoryStorage();
    ({ core, uninstall } = installFakeCore());
    bytes = [...(await scanFixture('inspection_form.xlsx'))];
    core.on('read_file_bytes', () => bytes);
  });
  afterEach(() => uninstall());

  it("reads the file through the core and shows the workbook scan's fillable fields and table blocks", async () => {
    const r = await recogniseWorkbook(FORM, options());
    expect(core.calls[0]).toEqual({ command: 'read_file_bytes', args: { path: FORM } });
    expect(r.isPlaceholderTemplate).toBe(false);
    expect(r.instructions).toBe('识别到 10 个待填字段（1 个工作表）');
    expect(r.tags).toEqual(['Excel模板', '检验记录']);
    expect(r.fields.map((f) => f.id)).toEqual(Array.from({ length: 10 }, (_, i) => `fld_${String(i + 1).padStart(3, '0')}`));
    expect(r.fields.slice(0, 2).map((f) => [f.name, f.location, f.range, f.semantic, f.fieldType, f.valueSource])).toEqual([
      ['使用部位', { addr: 'B2', row: 2, col: 2, sheetName: '检验记录' }, 'B2:C2', '横向配对 (A2)', 'text', 'algorithmic'],
      ['供货单位', { addr: 'E2', row: 2, col: 5, sheetName: '检验记录' }, 'E2:F2', '横向配对 (D2)', 'text', 'algorithmic'],
    ]);
    // The grid's cells are named by row and column; the signature row is a workflow field, not listed.
    expect(r.fields.find((f) => f.location.addr === 'C5')).toMatchObject({ name: '实测值', semanticPath: '外观/实测值', rowContext: ['外观'] });
    expect(r.fields.find((f) => f.location.addr === 'D5')?.fieldType).toBe('textarea');
    expect(r.fields.some((f) => f.name.includes('签字'))).toBe(false);
    expect(r.tableBlocks).toEqual([
      expect.objectContaining({ id: 'tbl_001', sheet: '检验记录', range: 'B2:F6', fieldCount: 8, cells: [[true, false, true], [true, false, true], [true, true, false], [true, true, false]] }),
    ]);
    expect(fieldAt(r.fields, '检验记录', 'C2')?.name).toBe('使用部位');
    expect(r.sheets[0].rows[1].map((c) => [c.addr, c.colSpan])).toEqual([['A2', 1], ['B2', 2], ['D2', 1], ['E2', 2]]);
  });

  it.each([
    ['answers with fields', answer([{ addr: 'B2', mergeRange: 'B2:C2', fieldName: '部位', type: 'longtext', required: true }, { addr: 'H9', fieldName: '备注' }]), ['部位', '备注'], '识别到 2 个待填字段（1 个工作表）'],
    ['finds nothing', answer([]), null, '识别到 10 个待填字段（1 个工作表）'],
    ['is not configured', noModel, null, '识别到 10 个待填字段（1 个工作表）'],
  ])('a model that %s', async (_case, ask, names, instructions) => {
    const r = await recogniseWorkbook(FORM, options({ ask }));
    expect(r.instructions).toBe(instructions);
    if (names === null) return expect(r.fields[0].name).toBe('使用部位');
    expect(r.fields.map((f) => f.name)).toEqual(names);
    expect(r.fields[0]).toMatchObject({ id: 'fld_001', semantic: '横向配对 ()', fieldType: 'textarea', required: true, fillMode: 'required', confidence: 0.9, range: 'B2:C2' });
    // A cell the model names beyond the used area is shown in the preview.
    expect([r.sheets[0].colCount, r.sheets[0].rows.length]).toEqual([8, 9]);
  });

  it('a cell the model names far beyond the used area is listed but does not stretch the preview', async () => {
    const r = await recogniseWorkbook(FORM, options({ ask: answer([{ addr: 'XFD1048576', fieldName: '远处' }, { addr: 'G3', fieldName: '近处' }]) }));
    expect(r.fields.map((f) => [f.name, f.location.row, f.location.col])).toEqual([['远处', 1048576, 16384], ['近处', 3, 7]]);
    expect([r.sheets[0].colCount, r.sheets[0].rows.length]).toEqual([7, 7]);
  });

  it('with AI assist on, the review of the fields is merged and its summary shown; off, nothing is reviewed', async () => {
    core.on('ploverkit_run', () => ({ success: true, exitCode: 0, stdout: '材料进场检验记录 使用部位' }));
    const questions: string[] = [];
    const ask: AskModel = async (q) => {
      questions.push(q.system);
      if (q.system.startsWith('你是 Excel 表格分析专家')) return '[]';
      return JSON.stringify({ remove: ['field_003'], add: [{ addr: 'B8', row: 8, col: 2, name: '复检意见', semanticPath: '复检/意见', fieldType: 'longtext' }] });
    };
    const off = await recogniseWorkbook(FORM, options({ ask }));
    expect([questions.length, core.commands()]).toEqual([1, ['read_file_bytes']]);
    const on = await recogniseWorkbook(FORM, options({ ask, aiAssist: true, modelId: 'm1' }));
    expect(questions).toHaveLength(3);
    expect(on.instructions).toBe('识别到 10 个待填字段（1 个工作表） · AI 审查：移除 1 个误判，补充 1 个漏识别');
    expect(on.fields.map((f) => f.name)).toEqual([...off.fields.map((f) => f.name).filter((n) => n !== '材料名称'), '复检意见']);
    // The added field has no sheet of its own: it goes to the first sheet.
    expect(on.fields.at(-1)).toMatchObject({ id: 'fld_010', fieldType: 'text', location: { addr: 'B8', row: 8, col: 2, sheetName: '检验记录' } });
    expect(on.reviewFailure).toBeUndefined();
  });

  it('a failed review keeps the fields and says why', async () => {
    core.on('ploverkit_run', () => ({ success: false, exitCode: 1, stderr: '无法打开文档' }));
    const r = await recogniseWorkbook(FORM, options({ aiAssist: true }));
    expect(r.fields).toHaveLength(10);
    expect(r.instructions).toBe('识别到 10 个待填字段（1 个工作表）');
    expect(r.reviewFailure).toBe('AI 审查失败（已降级为纯算法结果）: 获取文档文本失败: 无法打开文档');
  });

  it.each([
    [2, false, '识别到 0 个待填字段（1 个工作表）', 1],
    [3, true, '检测到 3 个占位符（已含 {{字段名}}，直接渲染）', 0],
  ])('%i placeholder cells → placeholder template %s; %s; the model asked %i times', async (n, isTemplate, instructions, asked) => {
    const wb = new ExcelJS.Workbook();
    const ws = wb.addWorksheet('S');
    for (let i = 1; i <= n; i++) ws.getCell(`A${i}`).value = `{{字段${i}}}`;
    bytes = [...(await workbookBytes(wb))];
    let calls = 0;
    const r = await recogniseWorkbook(FORM, options({ ask: async () => (calls++, '[]'), aiAssist: true }));
    expect([r.isPlaceholderTemplate, r.instructions, calls, r.tableBlocks]).toEqual([isTemplate, instructions, asked, []]);
    if (isTemplate) expect(r.fields.map((f) => f.id)).toEqual(['ph_001', 'ph_002', 'ph_003']);
  });

  it('a LibreOffice form without framed cells: the fields come from the model alone, their cells shown', async () => {
    bytes = [...(await readFixture('templates/libreoffice_form.xlsx'))];
    expect((await recogniseWorkbook(FORM, options())).fields).toEqual([]);
    const r = await recogniseWorkbook(FORM, options({ ask: answer([{ addr: 'B2', fieldName: '姓名' }, { addr: 'B4', fieldName: '入职日期', type: 'date' }]) }));
    expect(r.fields.map((f) => [f.name, f.location.addr, f.fieldType])).toEqual([['姓名', 'B2', 'text'], ['入职日期', 'B4', 'date']]);
    // LibreOffice's used area ends at column A; the input cells to its right are shown.
    expect(r.sheets[0].colCount).toBe(2);
    expect(r.sheets[0].rows[1].map((c) => c.addr)).toEqual(['A2', 'B2']);
  });

  it('passes on a failure to read the file, and refuses bytes that are no workbook', async () => {
    core.on('read_file_bytes', () => Promise.reject('文件不存在'));
    await expect(recogniseWorkbook(FORM, options())).rejects.toBe('文件不存在');
    core.on('read_file_bytes', () => [1, 2, 3]);
    await expect(recogniseWorkbook(FORM, options())).rejects.toThrow(/^工作簿读取失败: /);
  });
});

describe('pointer corrections', () => {
  let storage: MemoryStorage;
  beforeEach(() => {
    storage = installMemoryStorage();
    forgetCorrections();
  });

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
