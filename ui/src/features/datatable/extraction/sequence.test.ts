// Table-driven sequences over a stateful fake core: after every step the table's rows, the
// source ranges of its files and the open confirmation requests must agree.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import type { ToolRunContext } from '../../assistant/tools/registry';
import { commitBatch, commitStrategies } from '../drafts/commit';
import { decideAllPending, loadDraft, type ConfirmationDraft } from '../drafts/draft';
import type { FieldMapping } from '../rules/meta';
import { extractFromFile } from './extract_tool';
import { OperationModeGrants } from './grants';

const TABLE = '0000aaaa-0000-4000-8000-000000000001';
const FILES = { a: '0000bbbb-0000-4000-8000-00000000000a', b: '0000bbbb-0000-4000-8000-00000000000b' };
const ctx: ToolRunContext = { conversationId: 'c', workspaceId: 'w', signal: new AbortController().signal };
const FIELDS = [{ name: '姓名', column: 'A' }, { name: '电话', column: 'B', type: 'phone' }];

interface Row {
  file: string | null;
  cells: Record<string, string>;
}

// The core as the extraction flows see it: rows with their source files, runs by key, requests.
class TableCore {
  readonly core = new FakeCore();
  rows: Row[] = [];
  mappings: FieldMapping[] = [];
  runs = new Map<string, { id: string; attemptId: string; status: string; key: string }>();
  requests = new Map<string, { id: string; status: string; runId: string; file: string; draftJson: string }>();
  constructor() {
    this.core
      .on('check_extraction_status', (a) => ({ already_extracted: this.rows.some((r) => r.file === a.fileResourceId), current_hash: `hash-${a.fileResourceId}` }))
      .on('get_data_table_meta', () => ({ fields: FIELDS, data_start_row: 2, data_end_row: 1 + this.rows.length }))
      .on('list_data_table_field_mappings', () => this.mappings)
      .on('get_recognition_result', () => null)
      .on('create_data_table_extraction_run', (a) => {
        const key = JSON.stringify(a.params);
        const old = [...this.runs.values()].find((r) => r.key === key && (r.status === 'running' || r.status === 'succeeded'));
        if (old) return { run: old, acquired: false };
        const run = { id: `run${this.runs.size + 1}`, attemptId: `att${this.runs.size + 1}`, status: 'running', key };
        this.runs.set(run.id, run);
        return { run, acquired: true };
      })
      .on('create_data_table_confirmation_request', (a) => {
        const p = a.params as { extractionRunId: string; sourceFileResourceId: string; draftJson: string };
        const r = { id: `req${this.requests.size + 1}`, status: 'pending', runId: p.extractionRunId, file: p.sourceFileResourceId, draftJson: p.draftJson };
        this.requests.set(r.id, r);
        return r;
      })
      .on('list_data_table_confirmation_requests', () => [...this.requests.values()].filter((r) => r.status === 'pending').slice(0, 1))
      .on('commit_data_table_extraction_strategies', (a) => {
        const p = a.params as { requestId: string; mappings: Array<Omit<FieldMapping, 'id' | 'mappingType' | 'updatedAt'>> };
        const req = this.requests.get(p.requestId)!;
        req.status = 'submitted';
        this.runs.get(req.runId)!.status = 'invalidated';
        for (const m of p.mappings) this.mappings.push({ ...m, id: this.mappings.length + 1, mappingType: 'approximate', updatedAt: `u${this.mappings.length}` } as FieldMapping);
        return { requestId: req.id };
      })
      .on('commit_data_table_extraction_batch', (a) => {
        const p = a.params as { requestId: string; rows: Array<Array<{ fieldName: string; value: string }>> };
        const req = this.requests.get(p.requestId)!;
        const first = 2 + this.rows.length;
        for (const r of p.rows) this.rows.push({ file: req.file, cells: Object.fromEntries(r.map((c) => [c.fieldName, c.value])) });
        req.status = 'committed';
        this.runs.get(req.runId)!.status = 'succeeded';
        return { firstNewRow: first, rowCount: this.rows.length, syncedAt: 's', journalId: `j-${req.id}`, replacedPreviousResult: false };
      })
      .on('update_data_table_extraction_run', () => null)
      .on('query_data_table', () => this.rows.map((r) => ({ 姓名: r.cells['姓名'] ?? null, 电话: r.cells['电话'] ?? null })))
      .on('list_data_table_source_files', () => this.sourceRanges())
      .on('delete_file_data_rows', (a) => {
        const before = this.rows.length;
        this.rows = this.rows.filter((r) => r.file !== a.fileResourceId);
        return { affected_tables: 1, deleted_rows: before - this.rows.length };
      });
  }
  sourceRanges(): Array<{ fileResourceId: string; startRow: number; endRow: number }> {
    const out: Array<{ fileResourceId: string; startRow: number; endRow: number }> = [];
    this.rows.forEach((r, i) => {
      if (!r.file) return;
      const last = out.at(-1);
      if (last && last.fileResourceId === r.file && last.endRow === i + 1) last.endRow = i + 2;
      else out.push({ fileResourceId: r.file, startRow: i + 2, endRow: i + 2 });
    });
    return out;
  }
}

type Step =
  | { op: 'drop'; file: keyof typeof FILES; label: string; basis: 'exact' | 'proposed' | 'confirmed' }
  | { op: 'acceptAll' }
  | { op: 'commitStrategy' }
  | { op: 'confirm' }
  | { op: 'deleteRows'; file: keyof typeof FILES }
  | { op: 'reload' };

// `phone`: what the table holds in the end. Values written by rule are normalised by type; a value
// the user accepted in review is written as accepted.
const SEQUENCES: Array<{ name: string; steps: Step[]; rows: number; phone: string }> = [
  {
    name: 'drop a file, draft, edit, strategy commit, extract again, then delete the file’s rows',
    steps: [
      { op: 'drop', file: 'a', label: '手机', basis: 'proposed' },
      { op: 'acceptAll' },
      { op: 'commitStrategy' },
      { op: 'drop', file: 'a', label: '手机', basis: 'confirmed' },
      { op: 'reload' },
      { op: 'drop', file: 'b', label: '手机', basis: 'confirmed' },
      { op: 'deleteRows', file: 'a' },
      { op: 'reload' },
    ],
    rows: 1,
    phone: '13812345678',
  },
  {
    name: 'an exact extraction commits at once; a second drop of the same file asks first',
    steps: [
      { op: 'drop', file: 'a', label: '电话', basis: 'exact' },
      { op: 'drop', file: 'a', label: '电话', basis: 'exact' },
      { op: 'reload' },
    ],
    rows: 1,
    phone: '13812345678',
  },
  {
    name: 'a pending draft confirmed at the result stage writes its rows',
    steps: [
      { op: 'drop', file: 'b', label: '联系电话', basis: 'proposed' },
      { op: 'acceptAll' },
      { op: 'confirm' },
      { op: 'reload' },
    ],
    rows: 1,
    phone: '138 1234 5678',
  },
];

describe('extraction sequences keep table, sources and requests consistent', () => {
  let t: TableCore;
  let uninstall = (): void => {};
  let draft: { id: string; draft: ConfirmationDraft } | undefined;
  beforeEach(() => {
    t = new TableCore();
    ({ uninstall } = installFakeCore(t.core));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    draft = undefined;
  });
  afterEach(() => {
    uninstall();
    vi.restoreAllMocks();
  });

  async function apply(step: Step): Promise<void> {
    switch (step.op) {
      case 'drop': {
        const result = await extractFromFile(
          {
            data_table_path: 't.xlsx',
            data_table_resource_id: TABLE,
            source_file_resource_id: FILES[step.file],
            source_file_path: `in/${step.file}.pdf`,
            records: [{ fields: [{ field_name: '姓名', value: `人${step.file}`, source_field: '姓名', mapping_basis: 'exact' }, { field_name: '电话', value: '138 1234 5678', source_field: step.label, mapping_basis: step.basis }] }],
          },
          ctx,
          { deps: { grants: new OperationModeGrants() } },
        );
        expect(result.ok).toBe(true);
        if (result.pause) {
          const req = t.requests.get(result.pause.requestId)!;
          draft = { id: req.id, draft: loadDraft(req.draftJson, FIELDS, t.mappings) };
        }
        return;
      }
      case 'acceptAll':
        draft!.draft = decideAllPending(draft!.draft, 'accepted', 'now');
        return;
      case 'commitStrategy':
        await commitStrategies(draft!.id, draft!.draft);
        return;
      case 'confirm':
        await commitBatch(draft!.id, { ...draft!.draft, reviewStage: 'result_verification' });
        return;
      case 'deleteRows':
        t.core.handlers.get('delete_file_data_rows')!({ fileResourceId: FILES[step.file] });
        return;
      case 'reload':
        return;
    }
  }

  async function checkInvariants(): Promise<void> {
    const grid = t.rows.map((r) => ({ 姓名: r.cells['姓名'] ?? null, 电话: r.cells['电话'] ?? null }));
    expect(t.core.handlers.get('query_data_table')!({})).toEqual(grid);
    const covered = t.sourceRanges().reduce((n, r) => n + (r.endRow - r.startRow + 1), 0);
    expect(covered).toBe(t.rows.filter((r) => r.file).length);
    for (const req of t.requests.values()) {
      if (req.status === 'pending') expect(t.runs.get(req.runId)!.status).not.toBe('succeeded');
    }
  }

  it.each(SEQUENCES)('$name', async ({ steps, rows, phone }) => {
    for (const step of steps) {
      await apply(step);
      await checkInvariants();
    }
    expect(t.rows).toHaveLength(rows);
    for (const r of t.rows) expect(r.cells['电话']).toBe(phone);
  });
});
