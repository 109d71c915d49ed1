// The data table view's work on a 10,000-row, 20-column table: loading every page (records to
// rows, every cell checked), pasting 1,000 rows (parse, append,
// re-check every cell), building the save, one keystroke in a cell, and sorting and filtering the
// whole table. Run: cd ui && npx vitest bench --run bench/datatable_view.bench.ts
import { bench, describe } from 'vitest';
import { FakeCore, installFakeCore } from '../src/lib/ipc/testing';
import type { DataTableMeta } from '../src/features/datatable/types';
import { displayOrder, parsePastedRows } from '../src/features/datatable/view/gridRules';
import { buildSavePlan, TableSession } from '../src/features/datatable/view/tableSession';

const TYPES = ['text', 'number', 'date', 'currency', 'phone'];
const META: DataTableMeta = {
  fields: Array.from({ length: 20 }, (_, i) => ({ name: `字段${i + 1}`, type: TYPES[i % TYPES.length] })),
  data_start_row: 3,
};
const cell = (r: number, c: number) => {
  const type = TYPES[c % TYPES.length];
  if (type === 'number' || type === 'currency') return String((r * 7919 + c) % 100000);
  if (type === 'date') return `2024-0${1 + (r % 9)}-1${r % 10}`;
  if (type === 'phone') return `138${String(r).padStart(8, '0')}`;
  return `值 ${r}-${c}`;
};
const records = Array.from({ length: 10_000 }, (_, r) => Object.fromEntries(META.fields.map((f, c) => [f.name.replace(/[^\w\u4e00-\u9fff]/g, '_'), cell(r, c)])));
const core = new FakeCore()
  .on('get_data_table_meta', () => META)
  .on('query_data_table', (a) => {
    const m = /LIMIT (\d+) OFFSET (\d+)$/.exec(a.sql as string)!;
    return records.slice(Number(m[2]), Number(m[2]) + Number(m[1]));
  })
  .on('list_data_table_source_files', () => []);
installFakeCore(core);

const session = new TableSession(
  { workspaceId: 'ws', resourceId: 'dt', relPath: 't.xlsx', fileName: 't.xlsx' },
  { prompts: { confirm: async () => false, alert: () => {}, forceCloseOfficePrograms: async () => [], wait: async () => {} }, raise: () => {}, now: () => '' },
);
await session.load();
session.dispose(); // no autosave timers during the runs
const loaded = session.state.rows;
const pasted = Array.from({ length: 1000 }, (_, r) => META.fields.map((_, c) => cell(r + 10_000, c)).join('\t')).join('\n');
const names = META.fields.map((f) => f.name);
const cells = loaded.map((r) => r.cells);

describe('10,000 rows × 20 columns', () => {
  bench('load every page of the mirror', async () => {
    const fresh = new TableSession(
      { workspaceId: 'ws', resourceId: 'dt', relPath: 't.xlsx', fileName: 't.xlsx' },
      { prompts: { confirm: async () => false, alert: () => {}, forceCloseOfficePrograms: async () => [], wait: async () => {} }, raise: () => {}, now: () => '' },
    );
    await fresh.load();
    fresh.dispose();
  });
  bench('paste 1,000 rows (parse, append, check every cell)', () => {
    session.appendRows(parsePastedRows(pasted, names)!);
    (session as unknown as { replace(s: unknown): void }).replace({ ...session.state, rows: loaded });
  });
  bench('build the save of 10,000 rows', () => {
    buildSavePlan(loaded, []);
  });
  bench('one keystroke in a cell', () => {
    session.setCell(loaded[5000].id, 3, String(Math.random()));
  });
  bench('sort a currency column', () => {
    displayOrder(cells, new Map(), { col: 3, direction: 'asc', fieldType: 'currency' });
  });
  bench('filter a column', () => {
    displayOrder(cells, new Map([[2, new Set(['2024-01-10'])]]), null);
  });
});
