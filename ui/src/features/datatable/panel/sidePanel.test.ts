import { afterEach, describe, expect, it } from 'vitest';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import { loadFileTables, PSEUDO_TABLE_NAME, syncTargets, writeEverywhere } from './fileRows';
import { acceptSuggestion, byRow, persistWithout, rejectSuggestion, suggestionsOf } from './suggestions';

let uninstall: (() => void) | undefined;
afterEach(() => uninstall?.());
const install = (core: FakeCore) => {
  uninstall = installFakeCore(core).uninstall;
  return core;
};

describe("a source file's rows in data tables", () => {
  it('reads each table holding its rows', async () => {
    install(
      new FakeCore()
        .on('list_file_data_tables', () => [{ data_table_resource_id: 'dt-1' }, { data_table_resource_id: 'dt-2' }])
        .on('get_file_extracted_rows', (a) => ({
          data_table_resource_id: a.dataTableResourceId,
          data_table_name: a.dataTableResourceId === 'dt-1' ? '名单' : null,
          workspace_id: 'ws-1',
          fields: [{ name: '姓名' }],
          rows: [{ row_number: 3, values: { 姓名: '张三' } }],
        })),
    );
    const tables = await loadFileTables('f1');
    expect(tables.map((t) => [t.dataTableName, t.workspaceId, t.rows])).toEqual([
      ['名单', 'ws-1', [{ rowNumber: 3, values: { 姓名: '张三' } }]],
      ['dt-2', 'ws-1', [{ rowNumber: 3, values: { 姓名: '张三' } }]],
    ]);
  });

  it.each([
    ['extracted fields', { type: 'data_table_extraction', extracted_fields: [{ field_name: '姓名', value: '李四' }, { field_name: '金额', value: 30 }] }, { 姓名: '李四', 金额: '30' }],
    ['rows', { type: 'data_table_extraction', rows: [{ fields: [{ fieldName: '姓名', value: '王五' }] }] }, { 姓名: '王五' }],
    ['another kind of result', { type: 'ocr', extracted_fields: [{ field_name: '姓名', value: 'x' }] }, null],
  ])('without tables, shows a stored extraction (%s) as one read-only table', async (_, stored, values) => {
    install(new FakeCore().on('list_file_data_tables', () => []).on('get_recognition_result', () => ({ structured_data: JSON.stringify(stored) })));
    const tables = await loadFileTables('f1');
    expect(tables).toEqual(values ? [{ dataTableResourceId: '', dataTableName: PSEUDO_TABLE_NAME, fields: Object.keys(values), rows: [{ rowNumber: 1, values }], pseudo: true }] : []);
  });

  it('writes a corrected value into every row of the other tables with that field, counting failures', async () => {
    const core = install(new FakeCore().on('update_data_table_cell', (a) => ((a.params as { rowNumber: number }).rowNumber === 9 ? Promise.reject('被占用') : null)));
    const tables = [
      { dataTableResourceId: 'dt-1', dataTableName: 'a', fields: ['姓名'], rows: [{ rowNumber: 2, values: {} }] },
      { dataTableResourceId: 'dt-2', dataTableName: 'b', fields: ['姓名', '金额'], rows: [{ rowNumber: 5, values: {} }, { rowNumber: 9, values: {} }] },
      { dataTableResourceId: 'dt-3', dataTableName: 'c', fields: ['金额'], rows: [{ rowNumber: 4, values: {} }] },
    ];
    const targets = syncTargets(tables, 'dt-1', '姓名');
    expect(targets.map((t) => t.dataTableResourceId)).toEqual(['dt-2']);
    expect(await writeEverywhere(targets, '姓名', '赵六')).toEqual({ ok: 1, failed: 1 });
    expect(core.calls[0]!.args).toEqual({ params: { dataTableResourceId: 'dt-2', rowNumber: 5, rowNumberIsExcel: true, columnName: '姓名', value: '赵六' } });
  });
});

const STORED = {
  type: 'data_table_extraction',
  new_row: 4,
  rows: [{ row_index: 0, excel_row: 4 }, { row_index: 1, excel_row: 5 }],
  unfilled_suggestions: [
    { fieldKey: '姓名', fieldName: '姓名', fieldType: 'text', suggestedValue: '李四', reason: '名字即姓名', confidence: 1.4, sourceField: '名字', rowIndex: 1 },
    { fieldKey: '金额', fieldName: '金额', fieldType: 'currency', suggestedValue: '30', reason: '', confidence: 0.5, sourceField: '', rowIndex: 0 },
  ],
};

describe('unfilled suggestions', () => {
  it('are read with their workbook rows and grouped by row', () => {
    const list = suggestionsOf(STORED);
    expect(byRow(list).map(([row, items]) => [row, items.map((s) => s.fieldKey)])).toEqual([[4, ['金额']], [5, ['姓名']]]);
    const fromTool = suggestionsOf({ unfilled_suggestions: [{ field_name: '姓名', field_display_name: '姓名', suggested_value: 'x', source_field: '名字', row_index: 0, excel_row: 7 }] });
    expect(fromTool[0]).toMatchObject({ fieldKey: '姓名', suggestedValue: 'x', sourceField: '名字', excelRow: 7 });
  });

  it('accepted, write the value into its row, then remember the labelled relation as confirmed', async () => {
    const core = install(new FakeCore().on('update_data_table_cell', () => null).on('upsert_data_table_field_mapping', () => ({})).on('refresh_data_table_field_strategy_comments', () => null));
    const [labelled] = suggestionsOf(STORED);
    expect(await acceptSuggestion('dt-1', labelled!)).toEqual({ settled: true, kind: 'success', text: '✅ 已接受建议:姓名 = 李四' });
    expect(core.calls.map((c) => c.args)).toEqual([
      { params: { dataTableResourceId: 'dt-1', rowNumber: 5, rowNumberIsExcel: true, columnName: '姓名', value: '李四' } },
      {
        params: {
          dataTableResourceId: 'dt-1',
          dataTableFieldKey: '姓名',
          dataTableFieldName: '姓名',
          sourceLabel: '名字',
          confidence: 1,
          mappingType: 'approximate',
          status: 'confirmed',
          ruleJson: '{"kind":"alias"}',
          evidenceJson: '{"reason":"名字即姓名","acceptedValue":"李四"}',
        },
      },
      { params: { resourceId: 'dt-1', fieldKeys: ['姓名'] } },
    ]);
  });

  it.each([
    ['a failed write settles nothing', () => Promise.reject('表被占用'), () => ({}), { settled: false, kind: 'error', text: '❌ 写入数据表失败: 表被占用' }],
    ['a failed mapping keeps the written value', () => null, () => Promise.reject('x'), { settled: true, kind: 'warning', text: '⚠️ 值已写入，但映射规则保存失败；下次仍需确认' }],
  ])('accepted: %s', async (_, write, upsert, expected) => {
    install(new FakeCore().on('update_data_table_cell', write).on('upsert_data_table_field_mapping', upsert).on('refresh_data_table_field_strategy_comments', () => null));
    expect(await acceptSuggestion('dt-1', suggestionsOf(STORED)[0]!)).toEqual(expected);
  });

  it('rejected, remember a labelled relation as excluded, and leave an unlabelled one to go', async () => {
    const core = install(new FakeCore().on('upsert_data_table_field_mapping', () => ({})).on('refresh_data_table_field_strategy_comments', () => null));
    const [labelled, bare] = suggestionsOf(STORED);
    expect(await rejectSuggestion('dt-1', labelled!)).toBeUndefined();
    expect(await rejectSuggestion('dt-1', bare!)).toBeUndefined();
    expect(core.commands()).toEqual(['upsert_data_table_field_mapping', 'refresh_data_table_field_strategy_comments']);
    expect(core.calls[0]!.args.params).toMatchObject({ status: 'rejected', rejectionReason: 'user_rejected', evidenceJson: '{"reason":"名字即姓名"}' });
  });

  it('once settled, leave the stored result', async () => {
    const core = install(new FakeCore().on('upsert_recognition_result', () => null));
    const next = await persistWithout('dt-1', STORED, suggestionsOf(STORED)[0]!);
    expect(suggestionsOf(next).map((s) => s.fieldKey)).toEqual(['金额']);
    expect(JSON.parse((core.calls[0]!.args.params as { structuredData: string }).structuredData).unfilled_suggestions).toHaveLength(1);
  });
});
