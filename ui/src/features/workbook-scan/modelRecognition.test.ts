import { describe, expect, it } from 'vitest';
import { columnName } from './geometry';
import { applyModelRecognition, noFieldsText, parseRecognition, recogniseSheet } from './modelRecognition';
import { recognitionSystem, recognitionUser } from './modelPrompts';
import type { AskModel, ModelQuestion } from '../assistant/client/sceneModel';
import { modelCellText, summariseSheet } from './sheetSummary';
import type { CellValue } from './source';
import { bold, framed, testSheet, testWorkbook } from './testSheet';
import { scanWorkbook } from './workbookScan';

// A model that answers each question from a list, recording what it was asked.
function scriptedModel(...answers: Array<string | Error>) {
  const asked: ModelQuestion[] = [];
  const ask: AskModel = async (question) => {
    asked.push(question);
    const next = answers.shift();
    if (next === undefined) throw new Error('asked once too often');
    if (next instanceof Error) throw next;
    return next;
  };
  return { ask, asked };
}

describe('cell text the model reads', () => {
  const cases: Array<[string, CellValue, string]> = [
    ['empty', null, ''],
    ['text as is, blanks kept', '  工程 ', '  工程 '],
    ['number', 12.5, '12.5'],
    ['Boolean', true, 'true'],
    ['rich text runs joined', { richText: [{ text: '施工' }, { text: '单位' }] }, '施工单位'],
    ['formula by its result', { formula: 'A1+1', result: 3 }, '3'],
    ['formula without a result', { formula: 'SUM(A1:A3)' }, '=SUM(A1:A3)'],
    ['shared formula without a result', { sharedFormula: 'B2' }, '=B2'],
    ['other objects as JSON', { text: '链接', hyperlink: 'http://x' }, '{"text":"链接","hyperlink":"http://x"}'],
    ['dates as JSON', new Date('2026-01-02T00:00:00Z'), '"2026-01-02T00:00:00.000Z"'],
  ];
  it.each(cases)('%s', (_, value, text) => expect(modelCellText(value)).toBe(text));
});

describe('sheet summary', () => {
  it('covers the first 30 of 40 columns and the first 25 rows of the grid', () => {
    const cells: Record<string, string> = {};
    for (let c = 1; c <= 40; c++) cells[`${columnName(c)}1`] = `h${c}`;
    cells.A30 = '底部';
    const summary = summariseSheet(testSheet({ rows: 30, columns: 40, cells }));
    expect(summary.contentLines).toHaveLength(31);
    expect(summary.contentLines.at(-2)).toBe('AD1 = "h30"');
    expect(summary.contentLines.at(-1)).toBe('A30 = "底部"');
    expect(summary.gridLines).toHaveLength(25);
    expect(summary.gridLines[0].split('\t')).toHaveLength(31);
    expect(summary.gridLines[1]).toBe(['R2', ...Array(30).fill('·')].join('\t'));
  });

  it('marks merge children, blanks, cuts texts and lists empty merges', () => {
    const long = '长'.repeat(90);
    const sheet = testSheet({
      rows: 3,
      columns: 4,
      merges: ['A1:D1', 'B2:C3'],
      cells: { A1: long, A2: '名称\t（全称）', D2: '   ', B2: { style: framed } },
    });
    const summary = summariseSheet(sheet);
    expect(summary.mergeLines).toEqual([`A1:D1 = "${'长'.repeat(80)}" [有内容]`, 'B2:C3 = "" [空]']);
    expect(summary.emptyMerges).toEqual(['B2:C3']);
    expect(summary.contentLines).toEqual([`A1[合并:A1:D1] = "${'长'.repeat(80)}"`, 'A2 = "名称\t（全称）"']);
    expect(summary.gridLines).toEqual([
      ['R1', '长'.repeat(20), '↳', '↳', '↳'].join('\t'),
      ['R2', '名称 （全称）', '·', '↳', '·'].join('\t'),
      ['R3', '·', '↳', '↳', '·'].join('\t'),
    ]);
  });

  it('cuts by characters, never inside one', () => {
    const summary = summariseSheet(testSheet({ rows: 1, columns: 1, cells: { A1: '𠀀'.repeat(25) } }));
    expect(summary.gridLines[0]).toBe(`R1\t${'𠀀'.repeat(20)}`);
  });

  it('puts every list in its own section of the question, empty merges on one line', () => {
    const summary = { mergeLines: ['m1', 'm2'], contentLines: ['c1', 'c2'], emptyMerges: ['E1:F1', 'G2:H2'], gridLines: ['R1\ta', 'R2\tb'] };
    const text = recognitionUser('检验表', summary);
    const sections = text.split('\n## ').map((s) => s.split('\n').slice(1).join('\n'));
    expect(text.split('\n')[0]).toContain('"检验表"');
    expect(sections.slice(1, 5)).toEqual(['m1\nm2\n', 'c1\nc2\n', 'E1:F1, G2:H2\n', 'R1\ta\nR2\tb\n']);
  });
});

describe('reading the recognition answer', () => {
  const item = { addr: 'B2', fieldName: '工程名称' };
  const cases: Array<[string, string, number]> = [
    ['a list in a json fence', `好的：\n\`\`\`json\n${JSON.stringify([item, item])}\n\`\`\`\n[注]`, 2],
    ['a bare list inside prose', `结果如下 ${JSON.stringify([item])} 以上。`, 1],
    ['a lone object', JSON.stringify(item), 0],
    ['a json fence holding an object', `\`\`\`json\n${JSON.stringify({ fields: [item] })}\n\`\`\``, 0],
    ['broken JSON', '[{"addr": "B2",', 0],
    ['no list at all', '没有找到', 0],
    ['items without a text address or name dropped', JSON.stringify([item, { addr: 'C3' }, { addr: 5, fieldName: 'x' }, 'B4']), 1],
  ];
  it.each(cases)('%s', (_, answer, count) => expect(parseRecognition(answer)).toHaveLength(count));
});

describe('recognising a sheet', () => {
  const sheet = testSheet({
    name: '记录',
    rows: 4,
    columns: 6,
    merges: ['B2:D2'],
    cells: {
      A2: '工程名称',
      B2: { style: { font: { bold: true }, fill: { type: 'pattern', pattern: 'solid', fgColor: { argb: 'FFFFEE00' } }, border: { bottom: { style: 'thin' } } } },
      A3: '日期',
    },
  });
  const book = testWorkbook(sheet, testSheet({ name: '附表', rows: 1, columns: 1, cells: { A1: '说明' } }));
  const now = () => new Date(2026, 11, 17, 9, 30);

  it('asks about the first sheet at temperature 0.1 and turns the items into fields', async () => {
    const answer = JSON.stringify([
      { addr: 'B2', mergeRange: 'B2:D2', fieldName: '工程名称', semanticPath: '基本信息/工程名称', type: 'text', description: '全称', required: true },
      { addr: 'B3', fieldName: '日期' },
    ]);
    const model = scriptedModel(answer);
    const fields = await recogniseSheet(book, undefined, { ask: model.ask, now });
    expect(model.asked).toEqual([{ system: recognitionSystem, user: recognitionUser('记录', summariseSheet(sheet)), temperature: 0.1 }]);
    expect(fields[0]).toMatchObject({
      id: 'llm_1',
      sheet: '记录',
      range: 'B2:D2',
      master: 'B2',
      label: '工程名称',
      itemKey: '工程名称',
      semanticPath: '基本信息/工程名称',
      semantic_type: 'text',
      description: '全称',
      detectionKind: 'llm_reviewed',
      source: 'llm_reviewed',
      source_type: 'llm',
      fillMode: 'required',
      required: true,
      placeholder: '{{工程名称}}',
      confidence: 0.9,
      notes: ['llm_recognized:2026-12-17'],
      is_merged: true,
      style: { bold: true, italic: false, fill: 'FFFFEE00', border: true },
    });
    expect(fields[1]).toMatchObject({
      id: 'llm_2',
      range: 'B3',
      semanticPath: '日期',
      semantic_type: 'text',
      description: null,
      fillMode: 'optional',
      required: false,
      is_merged: false,
      style: { bold: false, italic: false, fill: null, border: false },
    });
  });

  it('names a merge equal to the address as not merged', async () => {
    const model = scriptedModel(JSON.stringify([{ addr: 'E4', mergeRange: 'E4', fieldName: '备注' }]));
    expect((await recogniseSheet(book, '记录', { ask: model.ask }))[0]).toMatchObject({ range: 'E4', is_merged: false });
  });

  it('fails with the no-field text when nothing usable comes back, and asks nothing for a missing sheet', async () => {
    await expect(recogniseSheet(book, '附表', { ask: scriptedModel('[]').ask })).rejects.toThrow(noFieldsText);
    const model = scriptedModel();
    expect(await recogniseSheet(book, '不存在', { ask: model.ask })).toEqual([]);
    expect(model.asked).toEqual([]);
  });
});

describe('using the recognition after the scan', () => {
  const form = (name: string) =>
    testSheet({ name, rows: 3, columns: 3, cells: { A1: { value: '工程名称', style: bold }, B1: { style: framed }, A2: '施工单位', B2: { style: framed } } });
  const book = testWorkbook(form('一'), form('二'));
  const scan = scanWorkbook(book, '表.xlsx');
  const found = (name: string) => JSON.stringify([{ addr: 'B1', fieldName: name }]);

  it('scans fields on both sheets to begin with', () => {
    expect(scan.sheets.map((s) => s.fillable_fields.length > 0)).toEqual([true, true]);
  });

  const cases: Array<[string, Array<string | Error>, boolean]> = [
    ['fields on every sheet replace the scan', [found('甲'), found('乙')], true],
    ['none on the second sheet keeps the scan on both', [found('甲'), '没有'], false],
    ['a failed call keeps the scan', [found('甲'), new Error('网络错误')], false],
    ['no model keeps the scan', [new Error('场景「chat」无可用模型')], false],
  ];
  it.each(cases)('%s', async (_, answers, replaced) => {
    const result = await applyModelRecognition(book, scan, { ask: scriptedModel(...answers).ask });
    expect(result.recognisedByModel).toBe(replaced);
    if (replaced) {
      expect(result.sheets.map((s) => s.fillable_fields.map((f) => [f.sheet, f.label]))).toEqual([[['一', '甲']], [['二', '乙']]]);
      expect(result.stats.total_fields).toBe(2);
    } else {
      expect(result.sheets.map((s) => s.fillable_fields)).toEqual(scan.sheets.map((s) => s.fillable_fields));
      expect(result.stats.total_fields).toBe(scan.stats.total_fields);
    }
  });
});
