import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import type { ToolRunContext } from '../../assistant/tools/registry';
import type { FieldMapping } from '../rules/meta';
import { readExtractInput } from './extract_input';
import { EXTRACTION_TOOLS, extractFromFile } from './extract_tool';
import { OperationModeGrants } from './grants';

const TABLE = '0000aaaa-0000-4000-8000-000000000001';
const FILE = '0000bbbb-0000-4000-8000-000000000002';
const ctx: ToolRunContext = { conversationId: 'c', workspaceId: 'w', signal: new AbortController().signal };
const field = (field_name: string, value: unknown, source_field: string, mapping_basis = 'exact') => ({ field_name, value, source_field, mapping_basis });
const base = { data_table_path: 't.xlsx', data_table_resource_id: TABLE };

describe('input checks', () => {
  it.each<[Record<string, unknown>, string]>([
    [{ data_table_resource_id: TABLE }, '缺少 data_table_path 参数(数据表文件路径)'],
    [{ data_table_path: 't' }, '缺少 data_table_resource_id 参数(数据表资源 ID)'],
    [{ ...base, records: [] }, '缺少 records 或 extracted_data 参数，或结构化结果为空'],
    [{ ...base, records: [{ fields: [{ value: 1 }] }] }, 'extracted_data 项缺少 field_name 字段:{"value":1,"row_index":0}'],
    [{ ...base, records: [{ fields: [{ field_name: '姓名', source_field: '姓名', mapping_basis: 'exact' }] }] }, 'extracted_data 项 "姓名" 缺少 value 字段'],
    // An empty cell of the source is a value.
    [{ ...base, records: [{ fields: [field('姓名', null, '姓名')] }] }, ''],
    [{ ...base, records: [{ fields: [field('姓名', '', '姓名')] }] }, ''],
    [{ ...base, records: [{ fields: [{ field_name: '姓名', value: 'x', mapping_basis: 'guess' }] }] }, 'extracted_data 项 "姓名" 缺少或包含无效 mapping_basis'],
    [{ ...base, records: [{ fields: [{ field_name: '姓名', value: 'x', mapping_basis: 'exact' }] }] }, 'extracted_data 项 "姓名" 缺少 source_field 字段'],
    [{ ...base, records: [{ fields: [field('姓名', 'x', ' ', 'confirmed')] }] }, 'extracted_data 项 "姓名" 的 confirmed 关系必须提供非空 source_field'],
    [{ ...base, extracted_data: [{ ...field('姓名', 'x', ''), mapping_basis: 'proposed', row_index: 2 }] }, ''],
  ])('%j', (args, error) => {
    const got = readExtractInput(args);
    if (error) expect(got).toBe(error);
    else expect(typeof got).toBe('object');
  });

  it('gives row indexes from records, keeps evidence and adds soft warnings', () => {
    const got = readExtractInput({
      ...base,
      records: [
        { record_index: 3.4, fields: [field('姓名', 'a', '姓名')], evidence: { page: 1.6, table: ' ', source_rows: [1, -1, 2.5], source_range: { start: 4, end: 2 }, excerpt: ' x ' } },
        { fields: [field('姓名', 'b', '姓名')] },
      ],
      unfilled_suggestions: [{ field_key: '电话', suggested_value: '1', source_field: '手机', confidence: 9 }, { field_key: '电话', suggested_value: ' ', source_field: '手机' }],
      record_count_estimate: 3,
      record_count_confidence: 0.5,
      totals_checks: [{ label: '金额合计', expected: 10, actual: 9 }, { expected: 1, actual: 1, passed: true }, { passed: false }],
      unique_key_checks: [{ fields: ['姓名', '日期'], valid: false, duplicate_values: ['a', 'b', 'c', 'd', 'e', 'f'] }, { valid: false }],
    });
    if (typeof got === 'string') throw new Error(got);
    expect(got.items.map((i) => i.row_index)).toEqual([3, 1]);
    expect(got.evidence.get(3)).toEqual({ page: 2, sourceRows: [1], excerpt: 'x' });
    expect(got.suggestions).toEqual([expect.objectContaining({ fieldKey: '电话', fieldName: '电话', reason: '结构化时发现近似语义候选', confidence: 1, rowIndex: 0 })]);
    expect(got.warnings.map((w) => w.message)).toEqual([
      '识别阶段估计 3 条记录，结构化得到 2 条，请核对是否漏行或多行。',
      '记录条数估计可信度低于 0.6，请人工核对。',
      '金额合计不一致：期望 10，实际 9。',
      '合计校验不一致：期望 未知，实际 未知。',
      '姓名 + 日期存在重复，重复值：a、b、c、d、e。',
      '唯一键存在重复。',
    ]);
  });
});

// A table with 姓名 and a grouped 收款人/户名, behind a fake core that keeps runs by key.
class Scenario {
  readonly core = new FakeCore();
  readonly grants = new OperationModeGrants(() => 1000);
  mappings: FieldMapping[] = [];
  already = false;
  runs = new Map<string, { id: string; attemptId: string; status: string }>();
  requests: Array<{ id: string; status: string; draftJson: string }> = [];
  constructor() {
    this.core
      .on('check_extraction_status', () => ({ already_extracted: this.already, file_hash_changed: false, current_hash: 'h1' }))
      .on('get_data_table_meta', () => ({ fields: [{ name: '姓名', column: 'A' }, { name: '户名', column: 'B', group_id: 'g', semantic_path: '收款人/户名' }], data_end_row: 5 }))
      .on('list_data_table_field_mappings', () => this.mappings)
      .on('get_recognition_result', () => null)
      .on('create_data_table_extraction_run', (a) => {
        const key = JSON.stringify(a.params);
        const old = this.runs.get(key);
        if (old) return { run: old, acquired: false };
        const run = { id: `r${this.runs.size + 1}`, attemptId: 'a1', status: 'running' };
        this.runs.set(key, run);
        return { run, acquired: true };
      })
      .on('create_data_table_confirmation_request', (a) => {
        const p = a.params as { draftJson: string };
        const r = { id: `q${this.requests.length + 1}`, status: 'pending', draftJson: p.draftJson };
        this.requests.push(r);
        return r;
      })
      .on('list_data_table_confirmation_requests', () => this.requests.filter((r) => r.status === 'pending').slice(0, 1))
      .on('commit_data_table_extraction_batch', (a) => ({ firstNewRow: 6, rowCount: (a.params as { rows: unknown[] }).rows.length, syncedAt: 's', journalId: 'j1', replacedPreviousResult: false }))
      .on('append_data_table_rows', () => ({ first_new_row: 6, row_count: 6, synced_at: 's' }))
      .on('upsert_recognition_result', () => null)
      .on('update_data_table_extraction_run', () => null);
  }
  call(args: Record<string, unknown>) {
    return extractFromFile({ ...base, source_file_resource_id: FILE, source_file_path: 'in/a.pdf', ...args }, ctx, { deps: { grants: this.grants } });
  }
  writes(): string[] {
    return this.core.commands().filter((c) => /append|commit|confirmation_request$/.test(c) && c !== 'list_data_table_confirmation_requests');
  }
}

describe('extract from file', () => {
  let sc: Scenario;
  let uninstall = (): void => {};
  beforeEach(() => {
    sc = new Scenario();
    ({ uninstall } = installFakeCore(sc.core));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    uninstall();
    vi.restoreAllMocks();
  });

  const exact = { records: [{ fields: [field('姓名', '张三', '姓名'), field('收款人/户名', '李四', '户名')] }] };

  it('commits a result without open decisions through a confirmation request at once', async () => {
    const result = await sc.call(exact);
    expect(result).toMatchObject({ ok: true, data: { new_row: 6, row_count: 1, commit_journal_id: 'j1', summary: '已通过可恢复批量提交写入 1 行，SQLite 镜像已同步。' } });
    expect(sc.writes()).toEqual(['create_data_table_confirmation_request', 'commit_data_table_extraction_batch']);
    const draft = JSON.parse(sc.requests[0]!.draftJson);
    expect(draft.reviewStage).toBe('result_verification');
    expect(draft.rows).toEqual([[{ fieldName: '姓名', value: '张三' }, { fieldName: '收款人/户名', value: '李四' }]]);
  });

  it('pauses on a new relation and writes no rows', async () => {
    const result = await sc.call({ records: [{ fields: [field('姓名', '张三', '名字', 'proposed')] }] });
    expect(result.pause).toEqual({ kind: 'data_table_confirmation', requestId: 'q1' });
    expect(result.data).toMatchObject({ awaiting_confirmation: true, row_count: 1, pending_count: 1, auto_applied_count: 0 });
    expect(sc.writes()).toEqual(['create_data_table_confirmation_request']);
  });

  it('skips an already extracted file without a grant, and a second identical call while the first runs', async () => {
    sc.already = true;
    expect(await sc.call(exact)).toMatchObject({ ok: true, data: { skipped: true, requires_duplicate_decision: true } });
    expect(sc.writes()).toEqual([]);
    sc.already = false;
    sc.core.on('commit_data_table_extraction_batch', () => {
      throw 'disk full';
    });
    expect(await sc.call(exact)).toMatchObject({ ok: false, error: '从文件抽取数据写入数据表失败: disk full' });
    // The request exists, so the run stays the core's to settle; the same call now finds it.
    expect(sc.core.commands()).not.toContain('update_data_table_extraction_run');
    sc.requests[0]!.status = 'submitted';
    expect(await sc.call(exact)).toMatchObject({ ok: true, data: { skipped: true, reason: '相同文件、表头和策略正在抽取' } });
  });

  it('counts an overwrite only with a live grant of the same mode', async () => {
    sc.already = true;
    sc.grants.grant(TABLE, FILE, 'reextract');
    expect(await sc.call({ ...exact, operation_mode: 'rerecognize' })).toMatchObject({ data: { skipped: true, requires_duplicate_decision: true } });
    expect(await sc.call({ ...exact, operation_mode: 'reextract' })).toMatchObject({ ok: true, data: { commit_journal_id: 'j1' } });
    expect(sc.grants.peek(TABLE, FILE)).toBeUndefined();
  });

  it('refuses unknown names and short names of grouped fields before writing', async () => {
    expect((await sc.call({ records: [{ fields: [field('电话', '1', '电话')] }] })).error).toBe(
      '从文件抽取数据写入数据表失败: extracted_data 含未知字段名:电话。数据表可用 field_name:姓名, 收款人/户名。请确保 field_name 与表头字段名一致;复杂/多行表头必须使用完整 semantic_path',
    );
    expect((await sc.call({ records: [{ fields: [field('户名', '1', '户名')] }] })).error).toBe(
      '从文件抽取数据写入数据表失败: 复杂/多行表头字段不能只传短字段名:户名。请使用完整 semantic_path:户名 → 收款人/户名',
    );
    expect(sc.writes()).toEqual([]);
  });

  it('writes nothing when mappings or the run cannot be had', async () => {
    sc.core.on('list_data_table_field_mappings', () => {
      throw 'busy';
    });
    expect((await sc.call(exact)).error).toBe('从文件抽取数据写入数据表失败: 字段映射加载失败，已停止本次写入以避免把已有规则当成新关系。请重试：busy');
    sc.core.on('list_data_table_field_mappings', () => []);
    sc.core.on('create_data_table_extraction_run', () => {
      throw 'db locked';
    });
    expect(await sc.call(exact)).toEqual({ ok: false, error: '抽取 run 创建失败，未写入任何行，请重试：db locked' });
    sc.grants.grant(TABLE, FILE, 'reextract');
    sc.already = true;
    expect(await sc.call({ ...exact, operation_mode: 'reextract' })).toEqual({ ok: false, error: '未能建立可恢复的重新处理 run，已保留上一版结果，请重试' });
    expect(sc.writes()).toEqual([]);
  });

  it('marks the run failed when the request cannot be created', async () => {
    sc.core.on('create_data_table_confirmation_request', () => {
      throw 'too large';
    });
    expect((await sc.call(exact)).error).toBe('从文件抽取数据写入数据表失败: too large');
    expect(sc.core.calls.find((c) => c.command === 'update_data_table_extraction_run')!.args.params).toEqual({ id: 'r1', attemptId: 'a1', status: 'failed', errorMessage: 'too large' });
  });

  it('appends directly without a source file and stores the result as the table’s', async () => {
    const result = await extractFromFile({ ...base, ...exact }, ctx, { deps: { grants: sc.grants } });
    expect(result).toMatchObject({ ok: true, data: { new_row: 6, summary: '已抽取 2 个字段写入 Sheet1 第 6 行,SQLite 镜像已同步(6 行)' } });
    expect(sc.core.commands()).not.toContain('create_data_table_extraction_run');
    expect(sc.core.calls.find((c) => c.command === 'upsert_recognition_result')!.args.params).toMatchObject({ resourceId: TABLE });
  });

  it('refuses a path of the computer before any call', async () => {
    const result = await sc.call({ ...exact, source_file_path: 'D:\\in\\a.pdf' });
    expect(result).toEqual({ ok: false, error: '只接受工作空间路径或资源 ID，不接受绝对路径: D:\\in\\a.pdf' });
    expect(sc.core.calls).toEqual([]);
  });

  it('needs two distinct batch files including the representative', async () => {
    const batch = EXTRACTION_TOOLS[1]!;
    const files = (ids: string[]) => ids.map((resource_id) => ({ resource_id, name: resource_id, path: resource_id }));
    expect((await batch.run({ ...base, source_file_resource_id: FILE, batch_files: files([FILE, FILE]) }, ctx)).error).toBe('Shared batch strategy preparation requires at least two distinct source files.');
    expect((await batch.run({ ...base, source_file_resource_id: FILE, batch_files: files(['x', 'y']) }, ctx)).error).toBe('The representative source file must be included in batch_files.');
  });
});
