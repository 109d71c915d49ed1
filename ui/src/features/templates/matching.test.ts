import { describe, expect, it } from 'vitest';
import { guessFieldType } from './fields';
import { djb2, keyTexts, matchTemplates, similarity, structureHash, type DocAnalysis, type DocFingerprint, type MatchableTemplate } from './matching';

describe('djb2', () => {
  it.each([
    ['', '00001505'],
    ['a', '0002b606'],
    ['excel', djb2('excel')],
  ])('%j → %s', (text, hash) => expect(djb2(text)).toBe(hash));

  it('stays within 32 bits on long text and differs with one character', () => {
    const long = '登记表'.repeat(5000);
    expect(djb2(long)).toMatch(/^[0-9a-f]{8}$/);
    expect(djb2(long)).not.toBe(djb2(long + '!'));
  });
});

const analysis = (over: Partial<DocAnalysis> = {}): DocAnalysis => ({
  docType: 'excel',
  sheets: [{ name: 'Sheet1', maxRow: 4, maxCol: 2, mergeCount: 0, cells: [{ addr: 'A1', text: '员工登记表' }, { addr: 'A2', text: '姓名：' }] }],
  tables: [],
  contentControls: [],
  headings: ['员工登记表', '姓名'],
  ...over,
});

describe('structure hash', () => {
  it('changes with the sheet shape and the first 20 characters of a cell, not the 21st', () => {
    const base = structureHash(analysis());
    expect(structureHash(analysis())).toBe(base);
    expect(structureHash(analysis({ sheets: [{ ...analysis().sheets[0], maxRow: 5 }] }))).not.toBe(base);
    const cell = (text: string) => analysis({ sheets: [{ ...analysis().sheets[0], cells: [{ addr: 'A1', text }] }] });
    const twenty = 'x'.repeat(20);
    expect(structureHash(cell(twenty + 'a'))).toBe(structureHash(cell(twenty + 'b')));
    expect(structureHash(cell(twenty))).not.toBe(structureHash(cell('y' + twenty.slice(1))));
  });

  it('key texts: headings of 2 to 60 characters, keys of at most 40, each once, at most 100', () => {
    const keys = keyTexts(analysis({ headings: ['表', '员工登记表', 'x'.repeat(61), '员工登记表'] }), [
      { name: '姓名', rowContext: ['基本信息'] },
      { name: 'k'.repeat(41) },
    ]);
    expect(keys).toEqual(['员工登记表', '基本信息', '姓名']);
    const many = keyTexts(analysis({ headings: Array.from({ length: 150 }, (_, i) => `标题${i}`) }), []);
    expect(many).toHaveLength(100);
  });
});

const doc: DocFingerprint = { docType: 'excel', structureHash: 'aaaa0000', keyTexts: ['姓名', '部门', '日期'], dimensions: { sheetCount: 1, tableCount: 0, maxRow: 10, maxCol: 4 } };
const tpl = (id: string, over: Partial<MatchableTemplate> = {}): MatchableTemplate => ({
  id,
  name: `模板${id}`,
  sourceDocType: 'excel',
  fingerprint: { structureHash: `h-${id}`, keyTexts: ['姓名', '部门', '日期'], dimensions: { sheetCount: 1, tableCount: 0, maxRow: 10, maxCol: 4 } },
  fields: [{ name: '姓名' }, { name: '部门' }],
  ...over,
});

describe('similarity', () => {
  it.each([
    ['equal hash wins even across document types', tpl('1', { sourceDocType: 'word', fingerprint: { structureHash: 'aaaa0000', keyTexts: [] } }), 1],
    ['different document types', tpl('2', { sourceDocType: 'word' }), 0],
    ['same keys, dimensions and fields', tpl('3'), 1],
    // K = 1/5 (姓名 of 姓名,部门,日期,甲,乙), D = 0.5 (no dimensions), F = 1/2 (姓名 found, 乙方 not).
    ['partial keys, no dimensions, half the fields', tpl('4', { fingerprint: { structureHash: 'x', keyTexts: ['姓名', '甲', '乙'] }, fields: [{ name: '姓名' }, { name: '乙方' }] }), 0.4 * 0.2 + 0.2 * 0.5 + 0.4 * 0.5],
    // Both key sets empty → K = 1; a field name contained in a key text counts.
    ['a field name inside a key text', tpl('5', { fingerprint: { structureHash: 'x', keyTexts: [] }, fields: [{ name: '部' }] }), 0.4 * 0 + 0.2 * 0.5 + 0.4 * 1],
    ['dimensions half as large', tpl('6', { fields: [], fingerprint: { structureHash: 'x', keyTexts: ['姓名', '部门', '日期'], dimensions: { maxRow: 20, maxCol: 8 } } }), 0.4 + 0.2 * 0.5 + 0],
  ])('%s', (_name, template, value) => expect(similarity(doc, template)).toBeCloseTo(value, 10));
});

describe('template matching', () => {
  const keysOnly = (id: string, keys: string[]) => tpl(id, { fingerprint: { structureHash: id, keyTexts: keys }, fields: [] });
  it.each([
    ['no templates', [], false, 0, '暂无模板，请先识别并保存一个模板', undefined],
    ['equal hash', [tpl('1', { fingerprint: { structureHash: 'aaaa0000', keyTexts: [] } })], true, 1, '结构完全一致，自动匹配', '1'],
    ['0.9 or more', [tpl('3')], true, 1, '结构高度相似，自动匹配', '3'],
    // K = 1, D = 0.5, F = 0 → 0.5: similar, not matched.
    ['0.5 is similar, not matched', [keysOnly('a', ['姓名', '部门', '日期'])], false, 0.5, '找到 1 个相似模板，但匹配置信度不足，请选择或创建新模板', 'a'],
    ['below 0.5', [keysOnly('b', ['甲'])], false, 0.1, '未找到匹配的模板，请手动识别后保存为新模板', undefined],
  ])('%s', (_name, templates, matched, confidence, reason, best) => {
    const r = matchTemplates(doc, templates as MatchableTemplate[]);
    expect([r.matched, r.reason, r.template?.id]).toEqual([matched, reason, best]);
    expect(r.confidence).toBeCloseTo(confidence, 10);
  });

  it('a percentage reason between 0.75 and 0.9, with up to 5 other candidates of at least 0.5', () => {
    // K = 1, D = 1, F = 0.5 → 0.8.
    const best = tpl('best', { fields: [{ name: '姓名' }, { name: '乙方' }] });
    const similar = Array.from({ length: 7 }, (_, i) => keysOnly(`s${i}`, ['姓名', '部门', '日期']));
    const r = matchTemplates(doc, [keysOnly('low', ['甲']), ...similar, best]);
    expect(r.matched).toBe(true);
    expect(r.reason).toBe('相似度 80%，自动匹配');
    expect(r.template?.id).toBe('best');
    expect(r.candidates.map((c) => c.template.id)).toEqual(['s0', 's1', 's2', 's3', 's4']);
  });
});

describe('field type from a name', () => {
  it.each([
    ['入职日期', 'date'],
    ['签字日期', 'date'],
    ['合同金额', 'number'],
    ['设备编号', 'number'],
    ['手机号', 'text'],
    ['身份证号', 'text'],
    ['负责人签字', 'signature'],
    ['单位盖章', 'signature'],
    ['是否合格', 'choice'],
    ['姓名', 'text'],
  ])('%s → %s', (name, type) => expect(guessFieldType(name)).toBe(type));
});
