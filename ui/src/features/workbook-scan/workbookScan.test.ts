import { describe, expect, it } from 'vitest';
import { applyPatchToFields } from './patch';
import { scanSheet } from './sheetScan';
import { framed, testSheet, testWorkbook } from './testSheet';
import { scanWorkbook } from './workbookScan';
import { normaliseRoleText } from './workflow';

const grid = (cells: Record<string, unknown>, range: { rows: number[]; columns: string[] }) => {
  for (const r of range.rows) for (const c of range.columns) cells[`${c}${r}`] = { style: framed };
  return cells;
};

describe('workbook scan results', () => {
  it('replaces pair fields inside a headed grid by cross fields and lays them out as a table block', () => {
    const cells = grid({ A3: '钢筋', A4: '模板', A5: '混凝土', B2: '数量', C2: '日期', D2: '备注' }, { rows: [3, 4, 5], columns: ['B', 'C', 'D'] });
    const book = testWorkbook(testSheet({ name: '台账', rows: 12, columns: 8, cells: cells as never }));
    const result = scanWorkbook(book, 'C:\\模板\\台账.xlsx');
    const sheet = result.sheets[0];
    expect(result.fileBaseName).toBe('台账.xlsx');
    expect(sheet.subtable_blocks).toHaveLength(1);
    expect(sheet.subtable_blocks[0]).toMatchObject({ id: 'sub_001', detectionKind: 'repeated_pattern', rowGroupCount: 3, columnGroupCount: 3, density: 1, confidence: 0.98 });
    expect(sheet.stats).toMatchObject({ strategy_name: 'single_subtable', enable_subtable_batch_semantics: true, subtable_block_field_count: 9, total: 9 });
    const c4 = sheet.fillable_fields.find((f) => f.range === 'C4')!;
    expect(c4).toMatchObject({ id: 'subfield_010', label: '日期', semanticPath: '模板/日期', semantic_type: 'date', source_type: 'subtable_cross', label_range: 'A4', confidence: 0.98 });
    expect(sheet.fillable_fields.map((f) => f.semantic_type).slice(0, 3)).toEqual(['number', 'date', 'longtext']);
    expect(sheet.table_blocks).toHaveLength(1);
    expect(sheet.table_blocks[0]).toMatchObject({
      id: 'tbl_001',
      range: 'B3:D5',
      rowLabels: ['钢筋', '模板', '混凝土'],
      columnLabels: ['数量', '日期', '备注'],
      fieldCount: 9,
      confidence: 0.96,
    });
    expect(sheet.stats.by_source).toEqual({ subtable_cross: 9 });
  });

  it('finds no subtable in a grid with no label near it', () => {
    const cells = grid({}, { rows: [3, 4, 5], columns: ['B', 'C', 'D'] });
    const sheet = scanWorkbook(testWorkbook(testSheet({ rows: 12, columns: 8, cells: cells as never })), 'a.xlsx').sheets[0];
    expect(sheet.subtable_blocks).toEqual([]);
    expect(sheet.stats.strategy_name).toBe('regular');
    expect(sheet.orphan_inputs).toHaveLength(9);
  });

  it('sends dates of a sheet with two grids to the workflow fields and numbers to the metadata', () => {
    const cells = grid(
      { A3: '甲', A4: '乙', B2: '数量', C2: '重量', A9: '丙', A10: '丁', B8: '数量', C8: '重量', A14: '日期', B14: { style: framed }, A16: '编号', B16: { style: framed } },
      { rows: [3, 4, 9, 10], columns: ['B', 'C'] },
    );
    const sheet = scanWorkbook(testWorkbook(testSheet({ rows: 20, columns: 8, cells: cells as never })), 'b.xlsx').sheets[0];
    expect(sheet.subtable_blocks).toHaveLength(2);
    expect(sheet.stats.strategy_name).toBe('multi_subtable');
    expect(sheet.workflow_fields.map((f) => f.label)).toEqual(['日期']);
    expect(sheet.metadata_fields.map((f) => f.label)).toEqual(['编号']);
    expect(sheet.fillable_fields.some((f) => f.label === '日期' || f.label === '编号')).toBe(false);
  });

  it('adds the footer stamp field of an inspection record once', () => {
    const sheet = scanWorkbook(
      testWorkbook(
        testSheet({
          rows: 14,
          columns: 8,
          merges: ['A10:A12', 'B10:D10'],
          cells: { A1: '钢筋安装检验批质量验收记录', A10: '施工单位检查结果', B10: '施工单位（项目章）' },
        }),
      ),
      'c.xlsx',
    ).sheets[0];
    expect(sheet.profile.structureType).toBe('inspection_batch');
    expect(sheet.workflow_fields).toHaveLength(1);
    expect(sheet.workflow_fields[0]).toMatchObject({
      id: 'footer_stamp_B10:D10',
      semanticPath: '施工单位检查结果/项目章',
      itemKey: '项目章',
      semantic_type: 'signature',
      confidence: 0.95,
      source_type: 'footer_stamp_label',
    });
    expect(sheet.workflow_fields[0].rowContext.map((e) => [e.text, e.depth])).toEqual([['施工单位检查结果', 0], ['施工单位（项目章）', 1]]);
  });

  it('forms no table block from fields in one column or in one row only', () => {
    const column = { A2: '甲', B2: { style: framed }, A4: '乙', B4: { style: framed }, A6: '丙', B6: { style: framed } };
    const row = { A2: '甲', B2: { style: framed }, D2: '乙', E2: { style: framed } };
    for (const cells of [column, row]) {
      const sheet = scanWorkbook(testWorkbook(testSheet({ rows: 12, columns: 8, cells: cells as never })), 'd.xlsx').sheets[0];
      expect(sheet.fillable_fields.length).toBeGreaterThan(1);
      expect(sheet.table_blocks).toEqual([]);
    }
  });

  it('applies the self-tuning patch: renames, down-weights and retypes', () => {
    const scan = scanSheet(testSheet({ rows: 10, columns: 6, cells: { B2: '工程名称', C2: { style: framed }, B4: '厂名', C4: { style: framed } } }));
    const patched = applyPatchToFields(scan.fields, {
      version: 2,
      totalCorrections: 3,
      lastUpdated: '2026-12-01T00:00:00Z',
      semanticReplacements: { 工程名称: '项目名称' },
      detectionKindWeights: { styled_blank: 0.5, evolution_adjusted: 1.2 },
      fieldTypeOverrides: { 厂名: 'longtext' },
    });
    expect(patched[0]).toMatchObject({ label: '项目名称', semanticPath: '项目名称', itemKey: '项目名称', detectionKind: 'evolution_adjusted', confidence: 0.85 });
    expect(patched[0].notes.slice(-1)).toEqual(['evolution:semantic_replace:工程名称->项目名称']);
    expect(patched[1].confidence).toBeCloseTo(scan.fields[1].confidence * 0.5);
    expect(patched[1]).toMatchObject({ semantic_type: 'longtext' });
    expect(patched[1].notes.slice(-2)).toEqual(['evolution:weight:styled_blank:0.50', 'evolution:type_override:text->longtext']);
    expect(scan.fields[0].label).toBe('工程名称');
  });

  it('normalises noted roles and trailing colons but keeps roles and record words', () => {
    const cases: [string, string][] = [
      ['施工单位：（签章）', '施工单位'],
      ['监理单位(签字)', '监理单位'],
      ['施工单位检查结果', '施工单位检查结果'],
      ['检查记录', '检查记录'],
      ['年 月 日', '年月日'],
      ['项目经理：', '项目经理'],
    ];
    expect(cases.map(([t]) => normaliseRoleText(t))).toEqual(cases.map(([, v]) => v));
  });
});
