import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import { labelKey, mirrorColumnKey, pairKey } from './labels';
import {
  filterSuggestions,
  levenshtein,
  loadConfirmedMappings,
  matchOcrAnchors,
  ocrPairsOf,
  resolveSuggestion,
  resolveSuggestionsIntoRows,
  splitWritable,
  templateReuseContext,
  type ExtractedItem,
  type RowCell,
  type Suggestion,
} from './mappings';
import type { FieldMapping, MetaField } from './meta';

const mapping = (id: number, key: string, label: string, status = 'confirmed', mappingType = 'direct'): FieldMapping => ({
  id,
  dataTableFieldKey: key,
  dataTableFieldName: key,
  sourceLabel: label,
  mappingType,
  status,
});

describe('label keys', () => {
  it.each([
    ['金额（元）', '金额'],
    ['金额 (元)', '金额'],
    ['金额【单位：元】', '金额'],
    ['Ｎａｍｅ', 'name'],
    ['Full-Name', 'fullname'],
    ['full  name', 'fullname'],
    ['数量(单位:个)(备注)', '数量单位个'],
    ['说明(这个括号里的内容超过了十六个字符所以不会被去掉)', '说明这个括号里的内容超过了十六个字符所以不会被去掉'],
  ])('%j → %j', (input, key) => expect(labelKey(input)).toBe(key));

  it('joins the two keys of a pair with NUL', () => {
    expect(pairKey('客户/名称', '客户 名称（全称）')).toBe('客户名称\u0000客户名称');
  });

  it.each([
    [{ name: '金额(元)' }, '金额_元_'],
    [{ name: '户名', group_id: 'g1', semantic_path: '收款人/户名' }, '收款人_户名'],
    [{ name: '户名', semantic_path: '收款人/户名' }, '户名'],
    [{ name: '2024' }, 'c_2024'],
    [{ name: '' }, 'col'],
    [{ name: 'a b😀' }, 'a_b_'],
  ])('mirror column key of %j is %j', (field, key) => expect(mirrorColumnKey(field)).toBe(key));
});

describe('template reuse and suggestion resolution', () => {
  const mappings = [mapping(1, '姓名', '名字'), mapping(2, '电话', '联系电话'), mapping(3, '地址', '住址', 'rejected'), mapping(4, '单位', '公司', 'confirmed', 'compose')];

  it('is active from two distinct confirmed anchors', () => {
    expect(templateReuseContext([{ fieldKey: '姓名', sourceLabel: '名字' }, { fieldKey: '姓名', sourceLabel: ' 名字 ' }], mappings)).toEqual({ anchorMappingIds: [1], active: false });
    expect(templateReuseContext([{ fieldKey: '姓名', sourceLabel: '名字' }, { fieldKey: '电话', sourceLabel: '联系电话' }, { fieldKey: '', sourceLabel: 'x' }], mappings).active).toBe(true);
  });

  const active = { anchorMappingIds: [1, 2], active: true };
  it.each([
    ['no label', { fieldKey: '姓名', sourceLabel: '  ' }, active, undefined],
    ['rejected pair', { fieldKey: '地址', sourceLabel: '住址' }, active, undefined],
    ['confirmed pair', { fieldKey: '姓名', sourceLabel: '名字' }, undefined, { id: 1, mode: 'confirmed' }],
    ['template, inactive', { fieldKey: '电话', sourceLabel: '手机' }, undefined, undefined],
    ['template, one direct mapping', { fieldKey: '电话', sourceLabel: '手机' }, active, { id: 2, mode: 'template' }],
    ['template, compose mapping', { fieldKey: '单位', sourceLabel: '工作单位' }, active, undefined],
  ])('%s', (_, suggestion, reuse, expected) => {
    const got = resolveSuggestion(suggestion, mappings, reuse);
    expect(got ? { id: got.mapping.id, mode: got.mode } : undefined).toEqual(expected);
  });
});

describe('writable split', () => {
  const fields: MetaField[] = [
    { name: '姓名', column: 'A', type: 'text' },
    { name: '户名', column: 'B', semantic_path: '收款人/户名', group_id: 'g' },
    { name: '电话', column: 'C', type: 'phone' },
  ];
  const item = (field_name: string, source_field: string, mapping_basis: string, extra: Partial<ExtractedItem> = {}): ExtractedItem => ({
    field_name, value: 'v', source_field, mapping_basis, ...extra,
  });

  it('writes exact labels and confirmed pairs, and turns the rest into suggestions', () => {
    const mappings = [mapping(7, '收款人/户名', '开户名')];
    const split = splitWritable(
      [
        item('姓名', '姓名：', 'exact'),
        item('收款人/户名', '开户名', 'proposed'),
        item('电话', '手机', 'exact', { row_index: 2, confidence: 3, value: 138 }),
        item('姓名', '', 'proposed', { mapping_reason: '  推测  ' }),
        item('不存在', 'x', 'proposed'),
      ],
      fields,
      mappings,
    );
    expect(split.writable.map((i) => i.field_name)).toEqual(['姓名', '收款人/户名', '不存在']);
    expect(split.usedMappingIds).toEqual([7]);
    expect(split.suggestions).toEqual([
      { rowIndex: 2, fieldKey: '电话', fieldName: '电话', column: 'C', fieldType: 'phone', suggestedValue: '138', reason: '源标签「手机」与目标表头关系尚未确认', confidence: 1, sourceField: '手机' },
      { rowIndex: 0, fieldKey: '姓名', fieldName: '姓名', column: 'A', fieldType: 'text', suggestedValue: 'v', reason: '推测', confidence: 0 },
    ]);
  });

  it('writes a proposed item through template reuse when two anchors match', () => {
    const mappings = [mapping(1, '姓名', '名字'), mapping(2, '收款人/户名', '开户名'), mapping(3, '电话', '联系方式')];
    const reuse = templateReuseContext([{ fieldKey: '姓名', sourceLabel: '名字' }, { fieldKey: '收款人/户名', sourceLabel: '开户名' }], mappings);
    const split = splitWritable([item('电话', '手机号码', 'proposed')], fields, mappings, reuse);
    expect(split.writable).toHaveLength(1);
    expect(split.usedMappingIds).toEqual([3]);
    expect(split.templateReusedCount).toBe(1);
    const single = templateReuseContext([{ fieldKey: '姓名', sourceLabel: '名字' }], mappings);
    expect(splitWritable([item('电话', '手机号码', 'proposed')], fields, mappings, single).suggestions).toHaveLength(1);
  });
});

describe('OCR anchors', () => {
  it('scores each field against unused pairs, first best wins', () => {
    const fields: MetaField[] = [
      { name: '姓名' },
      { name: '联系电话', comment: '别名：手机、电话号码' },
      { name: '户名', semantic_path: '收款人/户名' },
      { name: 'Address' },
      { name: '备注' },
    ];
    const pairs = [
      { label: '姓名', value: '张三' },
      { label: '姓名', value: '李四' },
      { label: '手机', value: '138' },
      { label: '收款人户名', value: 'x' },
      { label: 'Adress', value: 'y' },
    ];
    const { matched, unmatched } = matchOcrAnchors(fields, pairs);
    expect(matched.map((m) => [m.field.name, m.value, m.confidence])).toEqual([
      ['姓名', '张三', 1],
      ['联系电话', '138', 0.95],
      ['户名', 'x', 0.85],
      ['Address', 'y', 0.7],
    ]);
    expect(unmatched.map((f) => f.name)).toEqual(['备注']);
  });

  it('needs distance below 0.3 of the longer length for the fuzzy score', () => {
    expect(levenshtein('kitten', 'sitting')).toBe(3);
    expect(levenshtein('电话', '电话号')).toBe(1);
    // One edit in eight characters is close enough; one edit in three is not (1 is not below 0.9).
    expect(matchOcrAnchors([{ name: '统一社会信用代码' }], [{ label: '统一社会信用代吗', value: 1 }]).matched[0]?.confidence).toBe(0.7);
    expect(matchOcrAnchors([{ name: '单位名' }], [{ label: '单位各', value: 1 }]).matched).toEqual([]);
    // Containment needs two characters on both sides.
    expect(matchOcrAnchors([{ name: '开户银行名称' }], [{ label: '开户银行', value: 1 }]).matched[0]?.confidence).toBe(0.65);
    expect(matchOcrAnchors([{ name: '户名称' }], [{ label: '名', value: 1 }]).matched).toEqual([]);
  });

  it('reads pairs from the stored recognition result and logs unreadable ones', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(ocrPairsOf({ structured_data: JSON.stringify({ ocr_parsed_pairs: [{ label: 'a', value: 1 }, { value: 2 }] }) })).toEqual([{ label: 'a', value: 1 }]);
    expect(ocrPairsOf({ structured_data: '{oops' })).toEqual([]);
    expect(warn).toHaveBeenCalledWith('[loadOcrTemplateAnchorFields] OCR anchor lookup failed:', expect.anything());
    warn.mockRestore();
  });
});

describe('suggestions after structuring', () => {
  const fields: MetaField[] = [{ name: '日期', type: 'date' }, { name: '姓名' }];
  const s = (fieldKey: string, sourceField: string, rowIndex = 0, suggestedValue = '2024年1月2日'): Suggestion => ({
    rowIndex, fieldKey, fieldName: fieldKey, column: '', fieldType: 'text', suggestedValue, reason: 'r', confidence: 0.5, sourceField,
  });

  it('fills resolved suggestions into rows that lack the field, normalised by type', () => {
    const rows = new Map<number, RowCell[]>([[0, [{ field_name: '姓名', value: '张三', confidence: 1, source: 'ai' }]]]);
    const mappings = [mapping(1, '日期', '签发日期'), mapping(2, '姓名', '名字')];
    const result = resolveSuggestionsIntoRows([s('日期', '签发日期'), s('姓名', '名字'), s('日期', '签发日期', 5)], rows, fields, mappings);
    expect(rows.get(0)).toContainEqual({ field_name: '日期', value: '2024-01-02', confidence: 0.5, source: 'ai' });
    expect(result.usedMappingIds).toEqual([1]);
    expect(result.unresolved.map((u) => [u.fieldKey, u.rowIndex])).toEqual([['姓名', 0], ['日期', 5]]);
  });

  it('filters blank labels, rejected and confirmed pairs in order', () => {
    const mappings = [mapping(1, '日期', '签发日期'), mapping(2, '姓名', '名字', 'rejected')];
    const out = filterSuggestions([s('日期', ' '), s('姓名', '名字'), s('日期', '签发日期'), s('日期', '落款')], mappings);
    expect(out.kept.map((k) => k.sourceField)).toEqual(['落款']);
    expect(out.reusedMappingIds).toEqual([1]);
  });
});

describe('confirmed mapping load', () => {
  let uninstall = (): void => {};
  afterEach(() => uninstall());

  it('keeps confirmed mappings, and degrades on failure', async () => {
    const core = new FakeCore().on('list_data_table_field_mappings', () => [mapping(1, 'a', 'b'), mapping(2, 'a', 'c', 'pending')]);
    ({ uninstall } = installFakeCore(core));
    expect(await loadConfirmedMappings('t1')).toEqual({ mappings: [mapping(1, 'a', 'b')], degraded: false });
    expect(core.calls[0]!.args).toEqual({ params: { dataTableResourceId: 't1', status: 'confirmed' } });
    core.on('list_data_table_field_mappings', () => {
      throw 'db locked';
    });
    expect(await loadConfirmedMappings('t1')).toEqual({ mappings: [], degraded: true, errorMessage: 'db locked' });
  });
});
