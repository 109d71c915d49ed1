import { describe, expect, it } from 'vitest';
import { extractByTemplate, matchPosition, positionValue, schemaFields, type SchemaField } from './extract';
import type { DocumentModel, FillPosition } from './types';

const pos = (key: string, confidence: number, extra: Partial<FillPosition> = {}): FillPosition => ({
  key,
  semanticPath: key,
  confidence,
  confidenceLevel: confidence >= 0.8 ? 'high' : confidence >= 0.55 ? 'medium' : 'low',
  fieldType: 'text',
  required: false,
  isFillable: true,
  regionId: 'r',
  source: 'keyword',
  ...extra,
});

describe('schemaFields', () => {
  it('reads the fields in order, typing unknown types as text', () => {
    const fields = schemaFields(JSON.stringify({ 金额: { type: 'number', required: true, unit: '元' }, 日期: { type: 'date', format: 'YYYY-MM-DD' }, 结论: { type: 'choice', enumValues: ['合格', 1, '不合格'] }, 备注: { type: 'longtext' }, 其他: 'x' }));
    expect(fields).toEqual([
      { name: '金额', type: 'number', required: true, unit: '元' },
      { name: '日期', type: 'date', format: 'YYYY-MM-DD' },
      { name: '结论', type: 'choice', enumValues: ['合格', '不合格'] },
      { name: '备注', type: 'text' },
      { name: '其他', type: 'text' },
    ]);
  });

  it.each(['[]', '"x"', 'null', '{broken'])('gives no fields for the schema %s', (schema) => {
    expect(schemaFields(schema)).toEqual([]);
  });
});

describe('matchPosition', () => {
  const field = (name: string, type: SchemaField['type'] = 'text'): SchemaField => ({ name, type });
  const cases: Array<[string, SchemaField, FillPosition[], string | undefined]> = [
    ['the exact key over a more confident overlap', field('工程名称'), [pos('工程名称称号', 0.9), pos('工程名称', 0.6)], '工程名称'],
    ['a key holding the name, the most confident', field('名称'), [pos('工程名称', 0.6), pos('单位名称', 0.9)], '单位名称'],
    ['a key held in the name', field('施工单位名称'), [pos('施工单位', 0.7)], '施工单位'],
    ['the first on equal confidence', field('名称'), [pos('工程名称', 0.7), pos('单位名称', 0.7)], '工程名称'],
    ['the semantic path when no key overlaps', field('基本信息'), [pos('地址', 0.6, { semanticPath: '基本信息/地址' }), pos('电话', 0.8, { semanticPath: '基本信息/电话' })], '电话'],
    ['the type and the first two characters, any case', field('Amount total', 'number'), [pos('AMOUNT(元)', 0.6, { fieldType: 'number' }), pos('am', 0.5, { fieldType: 'text' })], 'AMOUNT(元)'],
    ['a position of another type is not taken by its name start', field('签字人', 'signature'), [pos('签字栏', 0.9, { fieldType: 'text', semanticPath: 'x' })], undefined],
    ['nothing that matches', field('开户行'), [pos('账号', 0.9)], undefined],
  ];
  it.each(cases)('%s', (_, f, positions, key) => {
    expect(matchPosition(f, positions)?.key).toBe(key);
  });
});

describe('positionValue', () => {
  const excel: DocumentModel = {
    docType: 'excel',
    filePath: 'a.xlsx',
    sheets: [
      { name: 'S1', cells: [{ row: 2, col: 3, addr: 'C2', value: '第一页', isMergeOrigin: false }], maxRow: 2, maxCol: 3, mergedRanges: [] },
      { name: 'S2', cells: [{ row: 2, col: 3, addr: 'C2', value: '第二页', isMergeOrigin: false }], maxRow: 2, maxCol: 3, mergedRanges: [] },
    ],
  };
  const word: DocumentModel = {
    docType: 'word',
    filePath: 'a.docx',
    paragraphs: [
      { index: 0, runs: [], text: '标题' },
      { index: 4, runs: [], text: '甲方：星河公司' },
    ],
    tables: [{ index: 0, rowCount: 1, colCount: 2, cells: [{ row: 0, col: 1, text: '张三' }] }],
    sdts: [],
  };
  const cases: Array<[string, DocumentModel, Partial<FillPosition>, string | undefined]> = [
    ['a cell of the sheet at the table index', excel, { tableIndex: 1, row: 2, col: 3 }, '第二页'],
    ['a sheet cell that is not there', excel, { tableIndex: 0, row: 9, col: 9 }, undefined],
    ['a sheet position without a table index', excel, { row: 2, col: 3 }, undefined],
    ['a Word table cell', word, { tableIndex: 0, row: 0, col: 1 }, '张三'],
    ['a Word paragraph by its index in the address', word, { addr: '4' }, '甲方：星河公司'],
    ['an address that is no whole number', word, { addr: '4.5' }, undefined],
    ['a paragraph index not in the document', word, { addr: '7' }, undefined],
    ['a position without coordinates', word, {}, undefined],
  ];
  it.each(cases)('%s', (_, doc, at, value) => {
    expect(positionValue(doc, pos('k', 1, at))).toBe(value);
  });
});

describe('extractByTemplate', () => {
  it('reads each field from its position, counting empty values as missing and averaging the confidences', async () => {
    const doc: DocumentModel = {
      docType: 'excel',
      filePath: 'f.xlsx',
      sheets: [
        {
          name: 'S',
          cells: [
            { row: 1, col: 2, addr: 'B1', value: '星河大厦', isMergeOrigin: false },
            { row: 2, col: 2, addr: 'B2', value: '', isMergeOrigin: false },
          ],
          maxRow: 2,
          maxCol: 2,
          mergedRanges: [],
        },
      ],
    };
    const positions = [pos('工程名称', 1, { tableIndex: 0, row: 1, col: 2 }), pos('施工单位', 0.6, { tableIndex: 0, row: 2, col: 2 })];
    const seen: string[] = [];
    const r = await extractByTemplate('/blob/f.xlsx', schemaFields('{"工程名称":{},"施工单位":{},"监理单位":{}}'), {
      recognize: async (p) => (seen.push(`recognize ${p}`), positions),
      readModel: async (p) => (seen.push(`read ${p}`), doc),
    });
    expect(seen.sort()).toEqual(['read /blob/f.xlsx', 'recognize /blob/f.xlsx']);
    expect(r).toEqual({
      filePath: '/blob/f.xlsx',
      fields: [
        { fieldName: '工程名称', value: '星河大厦', confidence: 1, confidenceLevel: 'high', source: 'algorithmic' },
        { fieldName: '施工单位', value: '', confidence: 0.6, confidenceLevel: 'medium', source: 'algorithmic' },
        { fieldName: '监理单位', value: null, confidence: 0, confidenceLevel: 'low', source: 'missing' },
      ],
      overallConfidence: 1.6 / 3,
      algorithmicHits: 1,
      llmHits: 0,
      missingCount: 2,
    });
  });

  it('gives a zero confidence to a template without fields and passes the recognition failure on', async () => {
    const ok = await extractByTemplate('f', [], { recognize: async () => [], readModel: async () => ({ docType: 'word', filePath: 'f', paragraphs: [], tables: [], sdts: [] }) });
    expect(ok.overallConfidence).toBe(0);
    await expect(extractByTemplate('f', [], { recognize: async () => Promise.reject(new Error('不支持的文档类型: .txt（仅支持 .xlsx / .docx）')), readModel: async () => Promise.reject(new Error('x')) })).rejects.toThrow(/不支持的文档类型/);
  });
});
