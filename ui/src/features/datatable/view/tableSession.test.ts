import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import type { DataTableMeta } from '../types';
import { buildSavePlan, mapRowSources, pageSql, TableSession, type GridRow } from './tableSession';

const TABLE = { workspaceId: 'ws-1', resourceId: 'ab-12', relPath: '表/名单.xlsx', fileName: '名单.xlsx' };
const META: DataTableMeta = {
  fields: [{ name: '姓名', type: 'text' }, { name: '金额(元)', type: 'currency' }],
  data_start_row: 3,
};

// A mirror held by the fake core: the save replaces it, as the core's save does.
function mirrorCore(count: number, options: { savedCount?: (sent: number) => number } = {}) {
  let records: Array<Record<string, unknown>> = Array.from({ length: count }, (_, i) => ({ 姓名: `人${i}`, 金额_元_: i }));
  const core = new FakeCore()
    .on('get_data_table_meta', () => META)
    .on('query_data_table', (a) => {
      const m = /LIMIT (\d+) OFFSET (\d+)$/.exec(a.sql as string)!;
      return records.slice(Number(m[2]), Number(m[2]) + Number(m[1]));
    })
    .on('list_data_table_source_files', () => [])
    .on('save_data_table_rows_with_deletions', (a) => {
      const rows = (a.params as { rows: string[][] }).rows;
      records = rows.map((r) => ({ 姓名: r[0], 金额_元_: r[1] }));
      return { row_count: options.savedCount ? options.savedCount(rows.length) : rows.length, synced_at: 'now', cleared_file_ids: [] };
    });
  return { core, saves: () => core.calls.filter((c) => c.command === 'save_data_table_rows_with_deletions').map((c) => c.args.params as { rows: string[][]; deletedExcelRows: number[] }) };
}

function session(events: Array<[string, unknown]> = []) {
  const alerts: string[] = [];
  const s = new TableSession(TABLE, {
    prompts: { confirm: async () => false, alert: (m) => alerts.push(m), forceCloseOfficePrograms: async () => [], wait: async () => {} },
    raise: (e, d) => events.push([e, d]),
    now: () => '12:00',
  });
  return { s, alerts };
}

let uninstall: () => void;
afterEach(() => uninstall?.());

describe('loading', () => {
  it('reads every page of the mirror in rowid order before rows can be edited', async () => {
    const { core } = mirrorCore(4500);
    uninstall = installFakeCore(core).uninstall;
    const { s } = session();
    const seen: Array<[number, boolean]> = [];
    s.subscribe((st) => seen.push([st.rows.length, st.loading]));
    await s.load();
    const sqls = core.calls.filter((c) => c.command === 'query_data_table').map((c) => c.args.sql);
    // The page after the short one was asked for ahead and is dropped.
    expect(sqls).toEqual([0, 2000, 4000, 6000].map((o) => pageSql('ab-12', o)));
    expect(sqls[1]).toBe('SELECT * FROM data_ab_12 ORDER BY rowid LIMIT 2000 OFFSET 2000');
    expect(seen).toContainEqual([2000, true]);
    expect(s.state.rows).toHaveLength(4500);
    expect(s.state.rows[4499]).toMatchObject({ cells: ['人4499', '4499'], excelRow: 4502 });
    expect(s.editable).toBe(true);
  });

  it('asks for the next page before the one in hand is answered, and keeps rowid order', async () => {
    const { core } = mirrorCore(4500);
    const query = core.handlers.get('query_data_table')!;
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    // The first page comes back last.
    core.on('query_data_table', async (a) => {
      if ((a.sql as string).endsWith('OFFSET 0')) await gate;
      return query(a);
    });
    uninstall = installFakeCore(core).uninstall;
    const { s } = session();
    const loading = s.load();
    const asked = () => core.calls.filter((c) => c.command === 'query_data_table').map((c) => c.args.sql);
    await vi.waitFor(() => expect(asked()).toContain(pageSql('ab-12', 2000)));
    expect(s.state.rows).toHaveLength(0);
    release();
    await loading;
    expect(s.state.rows.map((r) => r.cells[0])).toEqual(Array.from({ length: 4500 }, (_, i) => `人${i}`));
    expect(s.state.rows[2000].excelRow).toBe(2003);
  });

  it('an edit while pages arrive is refused', async () => {
    const { core } = mirrorCore(2500);
    const query = core.handlers.get('query_data_table')!;
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    core.on('query_data_table', async (a) => {
      if (!(a.sql as string).endsWith('OFFSET 0')) await gate;
      return query(a);
    });
    uninstall = installFakeCore(core).uninstall;
    const { s } = session();
    const loading = s.load();
    await vi.waitFor(() => expect(s.state.rows.length).toBe(2000));
    s.setCell(s.state.rows[0].id, 0, 'x');
    s.addRow();
    expect(s.state.dirty).toBe(false);
    release();
    await loading;
    expect(s.state.rows).toHaveLength(2500);
    expect(s.state.rows[0].cells[0]).toBe('人0');
  });

  it.each([
    ['mirror columns that differ from the fields show a mismatch', [{ a: 1, b: 2, c: 3 }], { expected: 2, actual: 3 }],
    ['matching columns show none', [{ 姓名: 'x', 金额_元_: 1 }], null],
  ])('%s', async (_, records, mismatch) => {
    const core = new FakeCore().on('get_data_table_meta', () => META).on('query_data_table', () => records).on('list_data_table_source_files', () => []);
    uninstall = installFakeCore(core).uninstall;
    const { s } = session();
    await s.load();
    expect(s.state.mismatch).toEqual(mismatch);
  });

  it.each([
    ['no meta', () => null, '未找到数据表字段定义(sidecar JSON 缺失)'],
    ['a failing meta', () => { throw 'boom'; }, '加载字段定义失败:boom'],
  ])('%s is reported', async (_, meta, text) => {
    uninstall = installFakeCore(new FakeCore().on('get_data_table_meta', meta)).uninstall;
    const { s } = session();
    await s.load();
    expect(s.state.loadError).toBe(text);
    expect(s.editable).toBe(false);
  });

  it('a page that fails leaves the table read-only', async () => {
    let n = 0;
    const core = mirrorCore(2500).core.on('query_data_table', () => {
      if (n++ === 1) throw 'disk I/O error';
      return Array.from({ length: 2000 }, () => ({ 姓名: 'a', 金额_元_: 1 }));
    });
    uninstall = installFakeCore(core).uninstall;
    const { s } = session();
    await s.load();
    expect(s.state.loadError).toBe('查询数据失败:disk I/O error');
    expect(s.editable).toBe(false);
  });

  it('null, numbers and booleans become texts', async () => {
    const core = new FakeCore()
      .on('get_data_table_meta', () => META)
      .on('query_data_table', () => [{ 姓名: null, 金额_元_: 2.5 }, { 姓名: true, 金额_元_: false }])
      .on('list_data_table_source_files', () => []);
    uninstall = installFakeCore(core).uninstall;
    const { s } = session();
    await s.load();
    expect(s.state.rows.map((r) => r.cells)).toEqual([['', '2.5'], ['是', '否']]);
  });
});

describe('the save plan', () => {
  const row = (id: number, cells: string[], excelRow: number | null): GridRow => ({ id, cells, excelRow });

  it('an emptied row deletes only its own worksheet row; a blank new row deletes nothing', () => {
    const rows = [row(1, ['a', '1'], 3), row(2, [' ', ''], 4), row(3, ['c', '3'], 5), row(4, ['', ''], null)];
    expect(buildSavePlan(rows, [{ id: 9, excelRow: 7 }])).toEqual({ rowIds: [1, 3], rows: [['a', '1'], ['c', '3']], deletedExcelRows: [4, 7] });
  });

  it('source ranges in worksheet rows map to loaded positions, clipped', () => {
    const sources = mapRowSources(
      [
        { startRow: 2, endRow: 4, fileResourceId: 'f1' },
        { startRow: 6, endRow: 99, fileResourceId: 'f2' },
      ],
      3,
      5,
    );
    expect(sources.map((x) => x?.fileResourceId ?? null)).toEqual(['f1', 'f1', null, 'f2', 'f2']);
  });
});

describe('saving', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a 201-row table edited and saved keeps its 201 rows', async () => {
    const m = mirrorCore(201);
    uninstall = installFakeCore(m.core).uninstall;
    const { s } = session();
    await s.load();
    s.setCell(s.state.rows[200].id, 0, '改');
    await vi.advanceTimersByTimeAsync(2000);
    const [saved] = m.saves();
    expect(saved.rows).toHaveLength(201);
    expect(saved.rows[200]).toEqual(['改', '200']);
    expect(saved.deletedExcelRows).toEqual([]);
    expect(s.state).toMatchObject({ dirty: false, savedAt: '12:00' });
  });

  it('a deleted row and an emptied row name their own worksheet rows, then rows are renumbered', async () => {
    const m = mirrorCore(5);
    uninstall = installFakeCore(m.core).uninstall;
    const { s } = session();
    await s.load();
    const ids = s.state.rows.map((r) => r.id);
    s.deleteRows([ids[1]]);
    s.setCell(ids[3], 0, '');
    s.setCell(ids[3], 1, '');
    expect(await s.save()).toBe(true);
    expect(m.saves()[0].deletedExcelRows).toEqual([4, 6]);
    expect(s.state.rows.map((r) => [r.cells[0], r.excelRow])).toEqual([['人0', 3], ['人2', 4], ['人4', 5]]);
  });

  it('a wrong row count fails the save and keeps the edits', async () => {
    const m = mirrorCore(3, { savedCount: (n) => n - 1 });
    uninstall = installFakeCore(m.core).uninstall;
    const { s, alerts } = session();
    await s.load();
    s.setCell(s.state.rows[0].id, 0, 'x');
    expect(await s.save()).toBe(false);
    expect(alerts).toEqual(['保存结果行数异常:期望 3 行，实际 2 行']);
    expect(s.state).toMatchObject({ dirty: true, saving: false });
    expect(s.state.rows[0].cells[0]).toBe('x');
  });

  it('a failed save keeps the edits and says why', async () => {
    const m = mirrorCore(2);
    m.core.on('save_data_table_rows_with_deletions', () => { throw '写入失败'; });
    uninstall = installFakeCore(m.core).uninstall;
    const { s, alerts } = session();
    await s.load();
    s.addRow();
    s.setCell(s.state.rows[2].id, 0, '新');
    await vi.advanceTimersByTimeAsync(2000);
    expect(alerts).toEqual(['保存失败:写入失败']);
    expect(s.state.rows).toHaveLength(3);
    expect(s.state.dirty).toBe(true);
  });

  it('an edit during a save leaves the view dirty and saves again with the new worksheet rows', async () => {
    const m = mirrorCore(4);
    let release!: () => void;
    const firstSave = new Promise<void>((r) => (release = r));
    const save = m.core.handlers.get('save_data_table_rows_with_deletions')!;
    let calls = 0;
    m.core.on('save_data_table_rows_with_deletions', async (a) => {
      if (calls++ === 0) await firstSave;
      return save(a);
    });
    uninstall = installFakeCore(m.core).uninstall;
    const { s } = session();
    await s.load();
    const ids = s.state.rows.map((r) => r.id);
    s.deleteRows([ids[0]]);
    const saving = s.save();
    s.deleteRows([ids[3]]); // worksheet row 6 before the save, 5 after it
    s.setCell(ids[1], 0, '改');
    release();
    await saving;
    expect(s.state.dirty).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    const saves = m.saves();
    expect(saves).toHaveLength(2);
    expect(saves[0].deletedExcelRows).toEqual([3]);
    expect(saves[1]).toEqual({ ...saves[1], rows: [['改', '1'], ['人2', '2']], deletedExcelRows: [5] });
    expect(s.state.dirty).toBe(false);
  });

  it('announces the source files a save cleared', async () => {
    const m = mirrorCore(1);
    m.core.on('save_data_table_rows_with_deletions', () => ({ row_count: 0, cleared_file_ids: ['f-1'] }));
    uninstall = installFakeCore(m.core).uninstall;
    const events: Array<[string, unknown]> = [];
    const { s } = session(events);
    await s.load();
    s.deleteRows([s.state.rows[0].id], true);
    await vi.advanceTimersByTimeAsync(0);
    expect(events).toEqual([['velko-data-table-recognition-reconciled', { dataTableResourceId: 'ab-12', clearedFileIds: ['f-1'] }]]);
  });

  it('fixing a cell keeps only a normal form that passes', async () => {
    const core = new FakeCore()
      .on('get_data_table_meta', () => META)
      .on('query_data_table', () => [{ 姓名: 'a', 金额_元_: '1,200 元' }, { 姓名: 'b', 金额_元_: '面议' }])
      .on('list_data_table_source_files', () => []);
    uninstall = installFakeCore(core).uninstall;
    const { s } = session();
    await s.load();
    expect(s.state.invalid.map((c) => c.row)).toEqual([0, 1]);
    const [first, second] = s.state.rows.map((r) => r.id);
    expect(s.fixCell(second, 1)).toBe(false);
    expect(s.fixCell(first, 1)).toBe(true);
    expect(s.state.rows[0].cells[1]).toBe('1200');
    expect(s.state.invalid.map((c) => c.row)).toEqual([1]);
  });
});
