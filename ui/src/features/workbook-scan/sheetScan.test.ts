import { describe, expect, it } from 'vitest';
import { isPlaceholderMark, isSpecificationValue } from './context';
import { semanticTypeOf } from './fields';
import { scanSheet } from './sheetScan';
import { bold, framed, testSheet, testWorkbook } from './testSheet';
import { isHintText, normaliseLabel, unitByLabel } from './words';

const fieldAt = (scan: ReturnType<typeof scanSheet>, range: string) => scan.fields.find((f) => f.range === range);

describe('workbook scan of one sheet', () => {
  it('takes a wide titled merge as decoration and a narrow one lower down as a label', () => {
    const scan = scanSheet(
      testSheet({
        rows: 10,
        columns: 10,
        merges: ['A1:J1', 'A5:D5'],
        cells: { A1: '混凝土浇筑记录', A5: '混凝土浇筑记录' },
      }),
    );
    expect(scan.blocks.map((b) => [b.range, b.kind])).toEqual([
      ['A1:J1', 'decoration'],
      ['A5:D5', 'label'],
    ]);
    expect(scan.profile.topBandRowCount).toBe(1);
  });

  it('pairs a framed cell with the label on its left and scores it', () => {
    const scan = scanSheet(testSheet({ rows: 10, columns: 6, cells: { B3: '工程名称：', C3: { style: framed }, E6: { style: bold } } }));
    expect(scan.profile).toMatchObject({ structureType: 'form', businessType: 'generic' });
    expect(scan.blocks.find((b) => b.master === 'E6')?.kind).toBe('blank');
    expect(scan.fields).toHaveLength(1);
    expect(scan.fields[0]).toMatchObject({
      id: 'field_001',
      range: 'C3',
      label: '工程名称',
      label_range: 'B3',
      detectionKind: 'styled_blank',
      source: 'styled_blank',
      source_type: 'label_text',
      semantic_type: 'text',
      confidence: 0.78,
      semanticPath: '工程名称',
      itemKey: '工程名称',
      alias: ['项目名称', '工程名'],
      fillMode: 'optional',
      groupId: 'form_block_0',
      notes: ['detection:styled_blank', 'source:label_text', 'confidence:0.78', 'semantic_path:工程名称', 'item_key:工程名称'],
    });
    expect(scan.fields[0].rowContext).toEqual([{ text: '工程名称', addr: 'B3', range: 'B3', relation: 'left', isMerged: false, depth: 0 }]);
    expect(scan.fields[0].columnContext).toEqual([]);
  });

  it('keeps the left label of an input that also has one above, noting both directions', () => {
    const scan = scanSheet(testSheet({ rows: 12, columns: 8, cells: { C2: '天气', B3: '温度', C3: { style: framed } } }));
    const field = fieldAt(scan, 'C3')!;
    expect(field.label).toBe('温度');
    expect(field.direction).toBe('horizontal');
    expect(scan.fields).toHaveLength(1);
    expect(field.semantic_type).toBe('number');
  });

  it('turns a one-column input along the edge into a decoration blank with no field', () => {
    const scan = scanSheet(
      testSheet({ rows: 8, columns: 6, merges: ['F2:F5'], cells: { E2: '说明', F2: { style: framed }, B3: '数量', C3: { style: framed } } }),
    );
    expect(scan.blocks.find((b) => b.range === 'F2:F5')?.kind).toBe('decoration_blank');
    expect(scan.filteredBlankCount).toBe(1);
    expect(scan.fields.map((f) => f.range)).toEqual(['C3']);
  });

  it('reads types from number formats first, then label words, and units as plain substrings', () => {
    const cases: [string | null, string, string, string | null][] = [
      ['yyyy-mm-dd', '数量', 'date', 'yyyy-mm-dd'],
      ['h:mm', '备注', 'datetime', 'h:mm'],
      ['0.00%', '', 'percentage', '0.00%'],
      ['#,##0', '', 'number', '#,##0'],
      ['#,##0"元"', '', 'number', '#,##0"元"'],
      ['"¥"#', '', 'currency', '"¥"#'],
      [null, '含水率：', 'percentage', null],
      [null, '合同金额', 'currency', null],
      [null, '是否合格', 'enum', null],
      [null, 'Cost', 'text', null],
    ];
    for (const [fmt, label, type, hint] of cases) {
      const guess = semanticTypeOf(fmt, label);
      expect([fmt, label, guess.type, guess.hint]).toEqual([fmt, label, type, hint]);
    }
    expect(unitByLabel('含水率')).toBeNull();
    expect(unitByLabel('Cost')).toBe('吨');
    expect(unitByLabel('用量(m³)')).toBe('立方米');
  });

  it('sets the percentage unit, required and none fill modes, candidates and descriptions', () => {
    const form = testSheet({
      rows: 12,
      columns: 8,
      cells: {
        B2: '含水率',
        C2: { style: framed },
        B4: '* 施工单位',
        C4: { style: framed },
        B6: '备注说明',
        C6: { style: framed },
        B8: '天气',
        C8: { style: framed },
      },
      validations: { C8: { type: 'list', formulae: ['"晴, 阴,雨,"'] } },
    });
    const notes = testSheet({ name: '填表说明', rows: 2, columns: 2, cells: { A1: '天气', B1: '填写当日天气' } });
    const scan = scanSheet(form, testWorkbook(form, notes));
    expect(fieldAt(scan, 'C2')).toMatchObject({ semantic_type: 'percentage', unit: '%' });
    expect(fieldAt(scan, 'C4')).toMatchObject({ label: '施工单位', fillMode: 'required', required: true });
    expect(fieldAt(scan, 'C6')).toMatchObject({ fillMode: 'none', semantic_type: 'longtext' });
    expect(fieldAt(scan, 'C8')).toMatchObject({
      candidates: ['晴', '阴', '雨'],
      detectionKind: 'data_validation',
      description: '填写当日天气',
    });
  });

  it('names an input under a split header by its half and climbs stacked labels on the left', () => {
    const scan = scanSheet(
      testSheet({
        rows: 20,
        columns: 10,
        merges: ['A1:A4', 'C1:E1'],
        cells: {
          C1: '检查/验收结果',
          A1: '主控项目',
          B3: '钢筋',
          C3: { style: framed },
          D3: '/',
          E3: { style: framed },
        },
      }),
    );
    const left = fieldAt(scan, 'C3')!;
    expect(left.rowContext.map((e) => e.text)).toEqual(['主控项目', '钢筋']);
    expect(left.columnContext.map((e) => e.text)).toEqual(['检查结果']);
    expect(left.semanticPath).toBe('主控项目/钢筋/检查结果');
    expect(left.itemKey).toBe('检查结果');
    expect(fieldAt(scan, 'E3')!.columnContext.map((e) => e.text)).toEqual(['验收结果']);
  });
});

describe('scan text rules', () => {
  it('normalises labels and recognises hints, placeholder marks and specification values', () => {
    expect(normaliseLabel(' * 工程\n名 称 ：')).toBe('工程名称');
    const hints: [string, boolean][] = [
      ['<请填写日期>', true], ['请输入', true], ['____', true], ['[备注]', true], ['（请签字）', true], ['日期', false], ['-', false],
    ];
    expect(hints.map(([t]) => isHintText(t))).toEqual(hints.map(([, v]) => v));
    const marks: [string, boolean][] = [['{{name}}', true], ['__年', true], ['……', true], ['□是 □否', true], ['是否', false]];
    expect(marks.map(([t]) => isPlaceholderMark(t))).toEqual(marks.map(([, v]) => v));
    const values: [string, boolean][] = [
      ['第5.2.1条', true], ['不小于 C30', true], ['≥95%', true], ['±10mm', true], ['钢筋间距', false], ['mm', false],
    ];
    expect(values.map(([t]) => isSpecificationValue(t))).toEqual(values.map(([, v]) => v));
  });
});
