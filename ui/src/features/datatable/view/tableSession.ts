// One open data table: its meta, every row of its mirror, the edits since the last save and the
// saves themselves. Rows are only editable once every page of the mirror is in, so a save (which
// replaces the table's rows) never drops rows the view did not load.
import { errorText } from '../../../lib/ipc';
import { Store } from '../../../lib/store';
import * as api from '../api';
import type { DataTableMeta, MetaField, RowSource, SaveRowsReply, SourceFileRange, TableLocation } from '../types';
import { findInvalidCells, fixedCellValue, fieldTypeOf, mirrorColumnKey, type InvalidCell } from './cellRules';
import { writeWithLockRetries, type LockPrompts, SaveFailure } from './lockedSave';

export const PAGE_ROWS = 2000;
// Pages asked for ahead of the one being turned into rows: the core reads and sends the next one
// while this one is decoded, instead of waiting for the page's thread.
const PAGES_AHEAD = 2;
export const AUTOSAVE_DELAY_MS = 2000;

// A loaded or added row: `excelRow` is its worksheet row as of the last load or save (none for a
// row added since).
export interface GridRow {
  id: number;
  cells: string[];
  excelRow: number | null;
}

// A row deleted since the last save, with the worksheet row it held.
export interface DeletedRow {
  id: number;
  excelRow: number;
}

export interface StructureMismatch {
  expected: number;
  actual: number;
}

export interface SessionState {
  meta: DataTableMeta | null;
  rows: GridRow[];
  deleted: DeletedRow[];
  rowSources: Array<RowSource | null>;
  invalid: InvalidCell[];
  mismatch: StructureMismatch | null;
  loading: boolean;
  loadedCount: number;
  loadError: string | null;
  dirty: boolean;
  saving: boolean;
  savedAt: string | null;
  saveError: string | null;
  revision: number;
}

export const mirrorTableName = (resourceId: string) => `data_${resourceId.replace(/[^A-Za-z0-9_]/g, '_')}`;

export const pageSql = (resourceId: string, offset: number) =>
  `SELECT * FROM ${mirrorTableName(resourceId)} ORDER BY rowid LIMIT ${PAGE_ROWS} OFFSET ${offset}`;

function cellText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'boolean') return value ? '是' : '否';
  return typeof value === 'string' ? value : String(value);
}

export function recordToCells(keys: string[], record: api.MirrorRecord): string[] {
  return keys.map((k) => cellText(record[k]));
}

const isBlankRow = (cells: string[]) => cells.every((c) => c.trim() === '');

export interface SavePlan {
  rowIds: number[];
  rows: string[][];
  deletedExcelRows: number[];
}

// The rows a save sends (every row with a non-blank cell) and the worksheet rows it deletes: the
// rows deleted since the last save and the own worksheet row of every row that became blank.
export function buildSavePlan(rows: GridRow[], deletedRows: DeletedRow[]): SavePlan {
  const plan: SavePlan = { rowIds: [], rows: [], deletedExcelRows: [] };
  const deleted = new Set(deletedRows.map((d) => d.excelRow));
  for (const row of rows) {
    if (isBlankRow(row.cells)) {
      if (row.excelRow !== null) deleted.add(row.excelRow);
      continue;
    }
    plan.rowIds.push(row.id);
    plan.rows.push(row.cells);
  }
  plan.deletedExcelRows = [...deleted].sort((a, b) => a - b);
  return plan;
}

export function checkSavedCount(reply: SaveRowsReply, sent: number): void {
  if (reply?.row_count !== sent) {
    throw new SaveFailure(`保存结果行数异常:期望 ${sent} 行，实际 ${reply?.row_count ?? 0} 行`);
  }
}

// Source ranges in worksheet rows, mapped onto loaded row positions.
export function mapRowSources(ranges: SourceFileRange[], dataStartRow: number, rowCount: number): Array<RowSource | null> {
  const out: Array<RowSource | null> = new Array(rowCount).fill(null);
  for (const r of ranges) {
    const from = Math.max(0, r.startRow - dataStartRow);
    const to = Math.min(rowCount - 1, r.endRow - dataStartRow);
    for (let i = from; i <= to; i++) {
      out[i] = { fileResourceId: r.fileResourceId, fileName: r.fileName, workspaceId: r.workspaceId ?? undefined, sourceStatus: r.sourceStatus };
    }
  }
  return out;
}

// A page of the mirror, or why it could not be read (kept as a value, so a page asked for ahead
// of a load that is dropped never becomes an unhandled rejection).
type PageReply = { page: api.MirrorRecord[] } | { error: unknown };

export interface SessionDeps {
  prompts: LockPrompts;
  raise(event: string, detail: unknown): void;
  now(): string;
}

const INITIAL: SessionState = {
  meta: null,
  rows: [],
  deleted: [],
  rowSources: [],
  invalid: [],
  mismatch: null,
  loading: false,
  loadedCount: 0,
  loadError: null,
  dirty: false,
  saving: false,
  savedAt: null,
  saveError: null,
  revision: 0,
};

export class TableSession extends Store<SessionState> {
  private nextRowId = 1;
  private loadSerial = 0;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;

  constructor(
    readonly table: TableLocation,
    private readonly deps: SessionDeps,
  ) {
    super(INITIAL);
  }

  get fields(): MetaField[] {
    return this.state.meta?.fields ?? [];
  }
  get editable(): boolean {
    return !this.state.loading && this.state.meta !== null && this.state.loadError === null;
  }

  dispose(): void {
    this.disposed = true;
    this.loadSerial++;
    if (this.saveTimer) clearTimeout(this.saveTimer);
  }

  private makeRows(cells: string[][], dataStartRow: number | null, offset = 0): GridRow[] {
    return cells.map((c, i) => ({ id: this.nextRowId++, cells: c, excelRow: dataStartRow === null ? null : dataStartRow + offset + i }));
  }

  // Reads the meta and every page of the mirror. The first pages are asked for together with the
  // meta, and one more each time a full page is in, so the core keeps reading ahead while a page
  // becomes rows; pages asked for past a short page are dropped. A load is dropped when a newer
  // load started or the user edited meanwhile; a failure keeps unsaved rows.
  async load(): Promise<void> {
    const serial = ++this.loadSerial;
    const startRevision = this.state.revision;
    const current = () => serial === this.loadSerial && !this.disposed && this.state.revision === startRevision && !this.state.saving;
    if (this.state.dirty || this.state.saving) return;
    this.patch({ loading: true, loadError: null, loadedCount: 0 });
    const fail = (message: string) => {
      if (serial === this.loadSerial) this.patch({ loading: false, loadError: message });
    };
    const fetchPage = (offset: number): Promise<PageReply> =>
      api.queryDataTable(this.table, pageSql(this.table.resourceId, offset)).then(
        (page) => ({ page }),
        (error: unknown) => ({ error }),
      );
    const ahead: Array<Promise<PageReply>> = [];
    let asked = 0;
    const askNext = () => {
      ahead.push(fetchPage(asked));
      asked += PAGE_ROWS;
    };
    if (this.table.relPath) for (let i = 0; i < PAGES_AHEAD; i++) askNext();
    let meta: DataTableMeta | null;
    try {
      meta = await api.getDataTableMeta(this.table.resourceId);
    } catch (error) {
      return fail(`加载字段定义失败:${errorText(error)}`);
    }
    if (!current()) return;
    if (!meta) return fail('未找到数据表字段定义(sidecar JSON 缺失)');
    if (ahead.length === 0) return fail('缺少 relPath,无法查询数据');
    const keys = meta.fields.map(mirrorColumnKey);
    const start = meta.data_start_row;
    let mismatch: StructureMismatch | null = null;
    let rows: GridRow[] = [];
    // Each page's cells are checked as it arrives, while the next page is on its way.
    const invalid: InvalidCell[] = [];
    this.patch({ meta, rows: [], rowSources: [], mismatch: null });
    for (let offset = 0; ; offset += PAGE_ROWS) {
      const reply: PageReply = await ahead.shift()!;
      if (!current()) return;
      if ('error' in reply) return fail(`查询数据失败:${errorText(reply.error)}`);
      const page = reply.page;
      const more = page.length >= PAGE_ROWS;
      if (more) askNext();
      if (offset === 0 && page.length > 0) {
        const actual = Object.keys(page[0]).length;
        if (actual !== meta.fields.length) mismatch = { expected: meta.fields.length, actual };
      }
      const cells = page.map((r) => recordToCells(keys, r));
      for (const c of findInvalidCells(meta.fields, cells)) invalid.push({ ...c, row: c.row + offset });
      rows = rows.concat(this.makeRows(cells, start, offset));
      if (!more) break;
      this.patch({ rows, loadedCount: rows.length, mismatch });
    }
    // The last page goes in with the end of the load: one change instead of two.
    this.patch({
      rows,
      loadedCount: rows.length,
      mismatch,
      loading: false,
      deleted: [],
      invalid,
      dirty: false,
      saveError: null,
    });
    void this.loadRowSources();
  }

  async loadRowSources(): Promise<void> {
    const meta = this.state.meta;
    if (!meta) return;
    try {
      const ranges = await api.listDataTableSourceFiles(this.table.resourceId);
      this.patch({ rowSources: mapRowSources(ranges, meta.data_start_row, this.state.rows.length) });
    } catch (error) {
      console.warn('[useDataTableCrud] list_data_table_source_files failed:', error);
    }
  }

  private edited(rows: GridRow[], extra: Partial<SessionState> = {}): void {
    this.patch({
      invalid: extra.invalid ?? findInvalidCells(this.fields, rows.map((r) => r.cells)),
      ...extra,
      rows,
      revision: this.state.revision + 1,
      dirty: true,
    });
    this.scheduleSave();
  }

  // One cell: only that row's checks are redone, so typing in a large table stays cheap.
  setCell(rowId: number, col: number, value: string): void {
    if (!this.editable) return;
    const at = this.state.rows.findIndex((r) => r.id === rowId);
    if (at < 0 || this.state.rows[at].cells[col] === value) return;
    const rows = [...this.state.rows];
    rows[at] = { ...rows[at], cells: rows[at].cells.map((c, i) => (i === col ? value : c)) };
    const mine = findInvalidCells(this.fields, [rows[at].cells]).map((c) => ({ ...c, row: at }));
    const invalid = this.state.invalid.filter((c) => c.row !== at).concat(mine).sort((a, b) => a.row - b.row || a.col - b.col);
    this.edited(rows, { invalid });
  }

  addRow(): void {
    if (!this.editable || this.fields.length === 0) return;
    this.edited([...this.state.rows, ...this.makeRows([this.fields.map(() => '')], null)]);
  }

  appendRows(cells: string[][]): void {
    if (!this.editable || cells.length === 0) return;
    const base = this.state.rows.length;
    const added = findInvalidCells(this.fields, cells).map((c) => ({ ...c, row: c.row + base }));
    this.edited(this.state.rows.concat(this.makeRows(cells, null)), { invalid: this.state.invalid.concat(added) });
  }

  // Removes rows and remembers their worksheet rows for the next save.
  deleteRows(rowIds: Iterable<number>, saveNow = false): void {
    if (!this.editable) return;
    const gone = new Set(rowIds);
    const deleted = [...this.state.deleted];
    for (const r of this.state.rows) if (gone.has(r.id) && r.excelRow !== null) deleted.push({ id: r.id, excelRow: r.excelRow });
    this.edited(
      this.state.rows.filter((r) => !gone.has(r.id)),
      { deleted },
    );
    if (saveNow) void this.save();
  }

  // Answers false when the cell's normal form still fails its check.
  fixCell(rowId: number, col: number): boolean {
    const row = this.state.rows.find((r) => r.id === rowId);
    if (!row) return false;
    const fixed = fixedCellValue(fieldTypeOf(this.fields[col]), row.cells[col] ?? '');
    if (fixed === null) return false;
    if (fixed !== row.cells[col]) this.setCell(rowId, col, fixed);
    return true;
  }

  // Applies every fix that changes a value and passes; answers how many cells changed.
  fixAll(): number {
    const types = this.fields.map(fieldTypeOf);
    let changed = 0;
    const rows = this.state.rows.map((r) => {
      let cells = r.cells;
      for (const cell of this.state.invalid) {
        if (this.state.rows[cell.row] !== r) continue;
        const fixed = fixedCellValue(types[cell.col], cells[cell.col]);
        if (fixed === null || fixed === cells[cell.col]) continue;
        if (cells === r.cells) cells = [...cells];
        cells[cell.col] = fixed;
        changed++;
      }
      return cells === r.cells ? r : { ...r, cells };
    });
    if (changed > 0) this.edited(rows);
    return changed;
  }

  private scheduleSave(): void {
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    if (this.state.saving || this.disposed) return;
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      void this.save();
    }, AUTOSAVE_DELAY_MS);
  }

  // One save at a time. Answers true when the rows reached the workbook.
  async save(): Promise<boolean> {
    if (this.state.saving || !this.editable || !this.state.dirty) return false;
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    const revision = this.state.revision;
    const plan = buildSavePlan(this.state.rows, this.state.deleted);
    const planned = new Set(this.state.deleted.map((d) => d.id));
    this.patch({ saving: true, saveError: null });
    let reply: SaveRowsReply;
    try {
      reply = await writeWithLockRetries(
        this.table.fileName,
        () => api.saveDataTableRowsWithDeletions(this.table, plan.rows, plan.deletedExcelRows),
        this.deps.prompts,
      );
      checkSavedCount(reply, plan.rows.length);
    } catch (error) {
      const text = error instanceof SaveFailure ? error.message : `保存失败:${errorText(error)}`;
      this.patch({ saving: false, saveError: text });
      this.deps.prompts.alert(text);
      return false;
    }
    this.afterSave(plan, planned, revision);
    if (reply.cleared_file_ids && reply.cleared_file_ids.length > 0) {
      this.deps.raise('velko-data-table-recognition-reconciled', {
        dataTableResourceId: this.table.resourceId,
        clearedFileIds: reply.cleared_file_ids,
      });
    }
    void this.loadRowSources();
    return true;
  }

  // The workbook now holds the sent rows from the data start row on. Rows edited or deleted during
  // the save keep their identity and get their new worksheet rows, so the next save deletes the
  // right ones.
  private afterSave(plan: SavePlan, planned: Set<number>, revision: number): void {
    const start = this.state.meta?.data_start_row ?? 1;
    const position = new Map(plan.rowIds.map((id, i) => [id, start + i]));
    const renumber = (r: GridRow): GridRow => ({ ...r, excelRow: position.get(r.id) ?? null });
    if (this.state.revision === revision) {
      const rows = this.state.rows.filter((r) => position.has(r.id)).map(renumber);
      this.patch({
        rows,
        deleted: [],
        invalid: findInvalidCells(this.fields, rows.map((r) => r.cells)),
        dirty: false,
        saving: false,
        savedAt: this.deps.now(),
      });
      return;
    }
    const deleted: DeletedRow[] = [];
    for (const d of this.state.deleted) {
      const now = planned.has(d.id) ? undefined : position.get(d.id);
      if (now !== undefined) deleted.push({ id: d.id, excelRow: now });
    }
    this.patch({ rows: this.state.rows.map(renumber), deleted, saving: false, savedAt: this.deps.now() });
    this.scheduleSave();
  }
}
