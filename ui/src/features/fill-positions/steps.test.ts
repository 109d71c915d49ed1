import { describe, expect, it } from 'vitest';
import { buildElements, buildRegions, recognizeModel, tableTypeOf } from './steps';
import { para, table, word, workbook } from './testModels';

const brief = (ps: ReturnType<typeof recognizeModel>) =>
  ps.map((p) => ({ key: p.key, confidence: Number(p.confidence.toFixed(3)), level: p.confidenceLevel, type: p.fieldType }));

describe('recognising fill positions in a workbook', () => {
  it('a strong label with an empty cell to its right is a certain, required text position', () => {
    const [p, ...rest] = recognizeModel(workbook({ A1: '工程名称', B1: '' }));
    expect(rest).toEqual([]);
    expect(p).toMatchObject({ key: '工程名称', semanticPath: '工程名称', addr: 'B1', row: 1, col: 2, confidenceLevel: 'high', source: 'keyword', fieldType: 'text', required: true, rowContext: '工程名称', isFillable: true, regionId: 'excel-s0-g0', tableType: 'form', tableIndex: 0 });
    expect(p.confidence).toBeCloseTo(1, 9);
    expect(p.expectedFormat).toBeUndefined();
  });

  it.each([
    // cells, expected positions (key, rounded confidence, level, field type)
    ['three hyphens are a placeholder that passes alone', { A1: '---' }, [{ key: '位置_0', confidence: 0.65, level: 'medium', type: 'text' }]],
    ['two hyphens are a default value that does not', { A1: '--' }, []],
    ['a plain empty cell without a label is dropped', { A1: '' }, []],
    ['a weak label with a colon', { A1: '部门：', B1: '' }, [{ key: '部门：', confidence: 0.93, level: 'high', type: 'text' }]],
    ['备注： holds the excluded 注： and is no label', { A1: '备注：', B1: '' }, []],
    ['a date label types the position', { A1: '签订日期', B1: '____年__月__日' }, [{ key: '签订日期', confidence: 1, level: 'high', type: 'date' }]],
    ['a label with no keyword and no colon only costs', { A1: '随便', B1: '' }, []],
    ['an excluded word is no label', { A1: '合计', B1: '' }, []],
    ['page furniture is neither label nor blank', { A1: '名称', B1: '第 3 页', C1: '1', D1: '' }, [{ key: '名称', confidence: 1, level: 'high', type: 'text' }]],
  ])('%s', (_case, cells, expected) => {
    expect(brief(recognizeModel(workbook(cells)))).toEqual(expected);
  });

  it('the date format follows the blank and the number format the label', () => {
    const ps = recognizeModel(workbook({ A1: '签订日期', B1: '____年__月__日', A2: '开工日期', B2: '', A3: '合同金额', B3: '', A4: '抽样数量', B4: '' }));
    expect(Object.fromEntries(ps.map((p) => [p.key, p.expectedFormat]))).toEqual({
      签订日期: 'YYYY年MM月DD日',
      开工日期: 'YYYY-MM-DD',
      合同金额: 'number:2',
      抽样数量: 'number:0',
    });
  });

  it('a left and an up label make a spatial position; a corner label adds to a form path', () => {
    const cells = { A1: '检查记录', B1: '施工单位', A2: '监理单位', B2: '' };
    const [p] = recognizeModel(workbook(cells));
    // empty 0.35 + left 0.3 + strong left 0.35 + strong up 0.35 + up 0.2 + both 0.2 + corner 0.18
    expect(p).toMatchObject({ key: '监理单位', semanticPath: '检查记录/监理单位', source: 'spatial', rowContext: '监理单位', columnContext: '施工单位' });
    expect(p.confidence).toBe(1);
  });

  it('a required colour counts once, lifts an unlabelled cell over the threshold and makes it required', () => {
    // Sheet cells carry no style in the text form: colours come through Word tables.
    const yellow = { text: '', background_color: 'ffff00' };
    const alone = recognizeModel(word({ paragraphs: [para('表')], tables: [table([['', yellow]])] }));
    expect(alone.map((p) => [p.confidence, p.confidenceLevel, p.required])).toEqual([[0.6, 'medium', true]]);
    // bold plain label 0.3 + 0.08 − 0.05, empty 0.35, colour on label and blank 0.25 once
    const labelled = recognizeModel(word({ paragraphs: [para('表')], tables: [table([[{ text: '其他', bold: true, background_color: 'FFCC00' }, yellow]])] }));
    expect(labelled.map((p) => [p.key, p.confidence, p.required])).toEqual([['其他', 0.93, true]]);
  });

  it('rows more than two apart split a sheet into regions', () => {
    const m = workbook({ A1: '名称', B1: '', A3: '地址', B3: '', A6: '电话', B6: '' });
    const regions = buildRegions(m, buildElements(m));
    expect(regions.map((r) => [r.id, r.startRow, r.endRow, r.sheetName])).toEqual([
      ['excel-s0-g0', 1, 3, 'Sheet1'],
      ['excel-s0-g1', 6, 6, 'Sheet1'],
    ]);
  });

  it.each([
    [4, 'form', 1],
    [5, 'subtable', 0],
  ])('a table of %i rows is a %s, which keeps %i blank scoring 0.6', (rows, type, kept) => {
    // Long texts in column 0 keep the table from being a matrix; the yellow empty cell scores 0.35 + 0.25.
    const body = Array.from({ length: rows - 1 }, () => ['ABCDEFGHIJKLMNOPQRSTUVW', 'v']);
    const m = word({ paragraphs: [para('表')], tables: [table([...body, ['ABCDEFGHIJKLMNOPQRSTUVW', { text: '', background_color: 'FFFF00' }]])] });
    const els = buildElements(m);
    expect(tableTypeOf(buildRegions(m, els)[1], els)).toBe(type);
    expect(recognizeModel(m)).toHaveLength(kept);
  });

  it('two blanks with the same label text keep only the higher score', () => {
    const ps = recognizeModel(workbook({ A1: '名称', B1: '', A3: '名称', B3: '____' }));
    expect(ps.map((p) => [p.key, p.addr])).toEqual([['名称', 'B3']]);
  });
});

describe('recognising fill positions in a Word document', () => {
  it('an underlined run of underscores after 甲方： gives two unplaced positions', () => {
    const m = word({ paragraphs: [para('甲方：________', { runs: [{ text: '甲方：' }, { text: '________', underline: true, is_underline_blank: true }] })] });
    const ps = recognizeModel(m);
    expect(ps.map((p) => [p.key, p.semanticPath, p.confidence, p.addr, p.row, p.col, p.expectedFormat])).toEqual([
      ['位置_0', '位置_0', 0.65, undefined, undefined, undefined, undefined],
      ['位置_1', '位置_1', 0.65, undefined, undefined, undefined, 'text:8'],
    ]);
  });

  it.each([
    ['checkbox', 'choice'],
    ['picture', 'signature'],
    ['date', 'date'],
    ['dropdown', 'text'],
  ])('a %s content control without a label is kept as %s', (type, fieldType) => {
    const [p] = recognizeModel(word({ sdts: [{ tag: 'ctl', alias: '', type, value: '', paragraph_index: 0 }] }));
    expect(p).toMatchObject({ key: '位置_0', confidence: 1, confidenceLevel: 'high', source: 'sdt', fieldType });
  });

  it('a required content control with a length says so', () => {
    const [p] = recognizeModel(word({ sdts: [{ alias: '联系人', type: 'plain_text', required: true, max_length: 12, table_index: 0, row: 1, col: 1 }] }));
    expect(p).toMatchObject({ fieldType: 'text', expectedFormat: 'text:12', required: true, row: 1, col: 1, tableIndex: 0 });
  });

  it('a table-first document puts its first cell alone in a paragraph group', () => {
    const m = word({ tables: [table([['名称', ''], ['地址', '']])] });
    const els = buildElements(m);
    const regions = buildRegions(m, els);
    expect(regions.map((r) => [r.id, r.type, r.elementIndices, tableTypeOf(r, els)])).toEqual([
      ['word-r0', 'paragraph_group', [0], 'form'],
      ['word-r1', 'table', [1, 2, 3], 'form'],
    ]);
    // 名称 sits in the other region, so the cell beside it has no left label.
    expect(recognizeModel(m).map((p) => p.key)).toEqual(['地址']);
  });

  it('a heading closes the open region and opens its own', () => {
    const m = word({ paragraphs: [para('说明'), para('一、基本信息', { is_heading: true, style_name: 'Heading 1' }), para('正文')] });
    const regions = buildRegions(m, buildElements(m));
    expect(regions.map((r) => [r.id, r.type])).toEqual([
      ['word-r0', 'paragraph_group'],
      ['word-r1', 'heading_section'],
      ['word-r2', 'paragraph_group'],
    ]);
  });

  it('Word tables count columns from 0 and can be matrices, whose paths join row and column label', () => {
    const grid = table([
      ['部位', '设计', '施工'],
      ['规格', '', ''],
      ['型号', '', 'x'],
      ['品牌', '', ''],
    ]);
    const m = word({ paragraphs: [para('记录表')], tables: [grid] });
    const els = buildElements(m);
    const tableRegion = buildRegions(m, els).find((r) => r.type === 'table')!;
    expect(tableTypeOf(tableRegion, els)).toBe('matrix');
    const byKey = Object.fromEntries(recognizeModel(m).map((p) => [p.key, p]));
    expect(byKey['规格']).toMatchObject({ semanticPath: '规格|设计', tableType: 'matrix', source: 'spatial' });
  });

  it('the same grid in a sheet is no matrix: its columns start at 1', () => {
    const m = workbook({ A1: '检查项目', B1: '设计', C1: '施工', A2: '规格', B2: '', C2: '', A3: '型号', B3: '', C3: '', A4: '品牌', B4: '', C4: '' });
    const els = buildElements(m);
    expect(tableTypeOf(buildRegions(m, els)[0], els)).toBe('form');
  });
});
