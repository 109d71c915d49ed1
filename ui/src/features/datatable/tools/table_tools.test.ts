import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import type { ToolRunContext } from '../../assistant/tools/registry';
import { DATA_TABLE_TOOLS, MISSING_ID, MISSING_PATH } from './table_tools';

const TABLE = '0000aaaa-0000-4000-8000-000000000001';
const ctx: ToolRunContext = { conversationId: 'c', workspaceId: 'w', currentFolderId: 'folder', signal: new AbortController().signal };
const run = (name: string, args: Record<string, unknown>) => DATA_TABLE_TOOLS.find((t) => t.definition.function.name === name)!.run(args, ctx);

let core: FakeCore;
let uninstall = (): void => {};
beforeEach(() => {
  core = new FakeCore();
  ({ uninstall } = installFakeCore(core));
});
afterEach(() => uninstall());

describe('argument checks run in order, before any core call', () => {
  const base = { data_table_path: 't.xlsx', data_table_resource_id: TABLE };
  it.each<[string, Record<string, unknown>, string]>([
    ['fs_data_table_query_sql', { sql: 'SELECT 1' }, MISSING_ID],
    ['fs_data_table_query_sql', { data_table_resource_id: TABLE, sql: '  ' }, '缺少 sql 参数(SQL 查询语句)'],
    ['fs_data_table_create', { headers: ['a'] }, '缺少 name 参数(数据表名称)'],
    ['fs_data_table_create', { name: 'n', headers: [] }, '缺少 headers 参数(表头字段列表)或为空'],
    ['fs_data_table_create', { name: 'n', headers: ['a', 'b'], field_types: ['text'] }, 'field_types 长度(1)与 headers 长度(2)不匹配'],
    ['fs_data_table_create', { name: 'n', headers: ['a'], field_types: ['money'] }, 'field_types 含非法值:money(支持:text/number/date/datetime/time/boolean/email/phone/url/currency/percentage/address/id/enum/json)'],
    ['fs_data_table_create', { name: 'n', headers: ['a'], field_comments: 'x' }, 'field_comments 长度(0)与 headers 长度(1)不匹配'],
    ['fs_data_table_create', { name: 'n', headers: ['a'], header_layout: [] }, 'header_layout 必须是非空数组'],
    ['fs_data_table_create', { name: 'n', headers: ['a'], header_layout: [{ group: 'g', fields: [] }] }, 'header_layout[0].fields 必须是非空数组'],
    ['fs_data_table_create', { name: 'n', headers: ['a'], header_layout: [{ fields: ['a', 'b'] }] }, 'header_layout 字段总数(2)与 headers 长度(1)不匹配 — header_layout 中所有 fields 的元素总数必须等于 headers 长度'],
    ['fs_data_table_create_from_intent', { name: ' ', source_table_title: ' ', headers: ['a'] }, '缺少 name 参数(数据表名称)'],
    ['fs_data_table_create_from_intent', { name: 'n', headers: ['a', ' '] }, 'headers[1] 不能为空'],
    ['fs_data_table_create_from_intent', { name: 'n', headers: ['a'], field_types: [] }, 'field_types 长度(0)与 headers 长度(1)不匹配'],
    ['fs_data_table_create_from_intent', { name: 'n', headers: ['a'], source_header_rows: 3 }, 'source_header_rows 只支持 1 或 2'],
    ['fs_data_table_create_from_intent', { name: 'n', headers: ['a'], source_header_rows: 1, header_layout: [{ group: 'g', fields: ['a'] }] }, '原表是单行表头(source_header_rows=1)，禁止传 header_layout 或自行增加父级分组'],
    ['fs_data_table_create_from_intent', { name: 'n', headers: ['a'], source_header_rows: 2 }, '原表是复合表头(source_header_rows=2)，必须传 header_layout 保留父子关系'],
    ['fs_data_table_create_from_intent', { name: 'n', headers: ['a'], header_layout: [] }, 'header_layout 必须是非空数组'],
    ['fs_data_table_create_from_intent', { name: 'n', headers: ['a'], header_layout: [{ group: 'g' }] }, 'header_layout[0].fields 必须是非空数组'],
    ['fs_data_table_create_from_intent', { name: 'n', headers: ['a'], header_layout: [{ group: 'g', fields: [' '] }] }, 'header_layout[0].fields[0] 不能为空'],
    ['fs_data_table_create_from_intent', { name: 'n', headers: ['a'], header_layout: [{ group: 'g', fields: ['a', 'b'] }] }, 'header_layout 字段总数(2)与 headers 长度(1)不匹配'],
    ['fs_data_table_create_from_intent', { name: 'n', headers: ['厂家', '时间'], header_layout: [{ group: '进场', fields: [' 时间', '厂家'] }] }, 'header_layout 展平字段顺序与 headers 不一致：索引 0 应为“厂家”，实际为“时间”'],
    ['fs_data_table_create_from_intent', { name: 'n', headers: ['a', 'b'], header_layout: [{ group: ' ', fields: ['a'] }, { fields: ['b'] }] }, 'header_layout 没有任何父级分组；原表没有复合父子关系时应使用单行表头'],
    ['fs_data_table_create_from_intent', { name: 'n', headers: ['a', 'a'], header_layout: [{ group: 'g', fields: ['a', 'a'] }] }, 'header_layout 包含重复的完整语义字段路径'],
    ['fs_data_table_create_from_intent', { name: 'n', headers: ['a', ' a'] }, '单行表头包含重复字段名，请按原表修正后重试'],
    ['fs_data_table_refresh_meta', {}, MISSING_PATH],
    ['fs_data_table_append_rows', { data_table_resource_id: TABLE, rows: [] }, MISSING_PATH],
    ['fs_data_table_append_rows', { data_table_path: 't.xlsx', rows: [] }, MISSING_ID],
    ['fs_data_table_append_rows', { ...base, rows: [] }, '缺少 rows 参数(要追加的行数组)或为空'],
    ['fs_data_table_append_rows', { ...base, rows: [{ fields: [] }] }, 'rows[0].fields 必须是非空数组'],
    ['fs_data_table_append_rows', { ...base, rows: [{ fields: [{ field_name: 'a', value: 1 }] }, { fields: [{ value: 1 }] }] }, 'rows[1].fields[0] 缺少 field_name'],
    ['fs_data_table_append_rows', { ...base, rows: [{ fields: [{ field_name: '金额' }] }] }, 'rows[0].fields[0] "金额" 缺少 value'],
    ['fs_data_table_update_cell', { row_number: 1, column_name: 'a', value: 'x' }, MISSING_ID],
    ['fs_data_table_update_cell', { data_table_resource_id: TABLE, row_number: 0, column_name: 'a', value: 'x' }, 'row_number 必须是正整数(收到: 0)'],
    ['fs_data_table_update_cell', { data_table_resource_id: TABLE, row_number: 1, value: 'x' }, '缺少 column_name 参数(字段名)'],
    ['fs_data_table_update_cell', { data_table_resource_id: TABLE, row_number: 1, column_name: 'a' }, '缺少 value 参数(新值)'],
    ['fs_data_table_delete_rows', { ...base, row_numbers: [] }, '缺少 row_numbers 参数(要删除的行号数组)或为空'],
    ['fs_data_table_delete_rows', { ...base, row_numbers: [2, 0] }, 'row_numbers 含非法值: 0(必须是正整数)'],
    ['fs_data_table_delete_rows', { ...base, row_numbers: [1.5] }, 'row_numbers 含非法值: 1.5(必须是正整数)'],
    ['fs_data_table_update_field_comments', { data_table_resource_id: TABLE }, '缺少 comments 参数(字段备注更新数组)或为空'],
    ['fs_data_table_update_field_comments', { data_table_resource_id: TABLE, comments: ['x'] }, 'comments[0] 不是对象'],
    ['fs_data_table_update_field_comments', { data_table_resource_id: TABLE, comments: [{ field_name: ' ' }] }, 'comments[0].field_name 必须是非空字符串'],
    ['fs_data_table_update_field_comments', { data_table_resource_id: TABLE, comments: [{ field_name: 'a', comment: 1 }] }, 'comments[0].comment 必须是字符串(字段 a)'],
    ['fs_data_table_get_rows_by_file', {}, '缺少 file_resource_id 参数(源文件资源 ID)'],
    ['fs_data_table_refresh_meta', { data_table_path: 'C:\\data\\t.xlsx' }, '只接受工作空间路径或资源 ID，不接受绝对路径: C:\\data\\t.xlsx'],
    ['fs_data_table_delete_rows', { data_table_path: 'file:///etc/t.xlsx', data_table_resource_id: TABLE, row_numbers: [1] }, '只接受工作空间路径或资源 ID，不接受绝对路径: file:///etc/t.xlsx'],
  ])('%s %j', async (tool, args, error) => {
    expect(await run(tool, args)).toEqual({ ok: false, error });
    expect(core.calls).toEqual([]);
  });
});

describe('fs_data_table_query_sql', () => {
  it('passes the query on and reports a refused write with the code and columns', async () => {
    core.on('query_data_table_for_ai', (a) =>
      /^\s*select/i.test(a.sql as string)
        ? { ok: true, row_count: 1, rows: [{ n: 1 }], schema: [], resource_id: TABLE, rel_path: 't.xlsx' }
        : { ok: false, error: { code: 'write_forbidden', message: '只允许只读查询', available_columns: ['姓名'] }, resource_id: TABLE },
    );
    const ok = await run('fs_data_table_query_sql', { data_table_resource_id: TABLE, sql: 'SELECT count(*) AS n FROM current_data_table' });
    expect(ok).toMatchObject({ ok: true, data: { row_count: 1, rows: [{ n: 1 }], summary: '查询返回 1 行数据；后续 SQL 请继续使用 current_data_table 和 schema.sql_column_name' } });
    expect(core.calls[0]!.args).toEqual({ workspaceId: 'w', resourceId: TABLE, sql: 'SELECT count(*) AS n FROM current_data_table' });
    const refused = await run('fs_data_table_query_sql', { data_table_resource_id: TABLE, sql: 'DELETE FROM current_data_table' });
    expect(refused).toEqual({ ok: false, error: '只允许只读查询', data: { error: { code: 'write_forbidden', message: '只允许只读查询', available_columns: ['姓名'] }, resource_id: TABLE } });
    core.on('query_data_table_for_ai', () => {
      throw 'no such table';
    });
    expect(await run('fs_data_table_query_sql', { data_table_resource_id: TABLE, sql: 'SELECT 1' })).toEqual({ ok: false, error: 'SQL 查询失败: no such table', data: { resource_id: TABLE } });
  });

  it('passes on that the rows come from the mirror of a workbook that cannot be read', async () => {
    const warning = '数据表文件无法读取，结果来自上次同步的镜像；请修复该文件或从备份恢复后再修改数据表: 打开 XLSX 失败';
    core.on('query_data_table_for_ai', () => ({ ok: true, row_count: 1, rows: [{ n: 2 }], schema: [], resource_id: TABLE, warning }));
    expect(await run('fs_data_table_query_sql', { data_table_resource_id: TABLE, sql: 'SELECT 1' })).toMatchObject({ ok: true, data: { rows: [{ n: 2 }], warning } });
    core.on('query_data_table_for_ai', () => ({ ok: true, row_count: 0, rows: [], schema: [], resource_id: TABLE }));
    const plain = await run('fs_data_table_query_sql', { data_table_resource_id: TABLE, sql: 'SELECT 1' });
    expect(plain.ok && 'warning' in (plain.data as object)).toBe(false);
  });
});

describe('fs_data_table_append_rows', () => {
  it('makes one call per source in order of first appearance', async () => {
    let count = 0;
    core.on('append_data_table_rows', (a) => {
      count += ((a.params as { rows: unknown[] }).rows).length;
      return { row_count: count, synced_at: 's' };
    });
    const row = (v: string, src?: string) => ({ fields: [{ field_name: 'a', value: v }], ...(src ? { source_file_resource_id: src, source_file_name: `${src}.pdf` } : {}) });
    const result = await run('fs_data_table_append_rows', { data_table_path: 't.xlsx', data_table_resource_id: TABLE, rows: [row('1', 'A'), row('2'), row('3', 'A')] });
    expect(core.calls.map((c) => (c.args.params as { sourceFileResourceId: unknown; rows: unknown[] }))).toEqual([
      expect.objectContaining({ sourceFileResourceId: 'A', sourceFileName: 'A.pdf', rows: [[{ fieldName: 'a', value: '1' }], [{ fieldName: 'a', value: '3' }]] }),
      expect.objectContaining({ sourceFileResourceId: null, sourceFileName: null, rows: [[{ fieldName: 'a', value: '2' }]] }),
    ]);
    expect(result).toMatchObject({ ok: true, data: { appended_row_count: 3, total_row_count: 3 } });
  });

  it('writes "" and null as empty cells, as the cell update does', async () => {
    core.on('append_data_table_rows', () => ({ row_count: 1 })).on('update_data_table_cell', () => null);
    const appended = await run('fs_data_table_append_rows', {
      data_table_path: 't.xlsx', data_table_resource_id: TABLE,
      rows: [{ fields: [{ field_name: '代号', value: 'trixie' }, { field_name: '发布日期', value: null }, { field_name: '备注', value: '' }] }],
    });
    expect(appended).toMatchObject({ ok: true });
    expect((core.calls[0]!.args.params as { rows: unknown }).rows).toEqual([[{ fieldName: '代号', value: 'trixie' }, { fieldName: '发布日期', value: '' }, { fieldName: '备注', value: '' }]]);
    expect(await run('fs_data_table_update_cell', { data_table_resource_id: TABLE, row_number: 1, column_name: '发布日期', value: null })).toMatchObject({ ok: true });
    expect(core.calls[1]!.args.params).toEqual({ dataTableResourceId: TABLE, rowNumber: 1, columnName: '发布日期', value: '' });
  });

  it('reports partial progress so that a retry does not append twice', async () => {
    let calls = 0;
    core.on('append_data_table_rows', () => {
      calls += 1;
      if (calls === 2) throw 'workbook locked';
      return { row_count: 1 };
    });
    const result = await run('fs_data_table_append_rows', {
      data_table_path: 't.xlsx', data_table_resource_id: TABLE,
      rows: [{ fields: [{ field_name: 'a', value: 1 }], source_file_resource_id: 'A' }, { fields: [{ field_name: 'a', value: 2 }] }],
    });
    expect(result).toEqual({ ok: false, error: '追加数据表行失败: workbook locked', data: { appended_row_count: 1, remaining_rows_not_attempted: 1, safe_to_retry: false } });
  });
});

describe('fs_data_table_delete_rows', () => {
  it('keeps every other row in field order by mirror column and deletes duplicates once', async () => {
    core
      .on('get_data_table_meta', () => ({ fields: [{ name: '金额(元)' }, { name: '户名', group_id: 'g', semantic_path: '收款人/户名' }], data_start_row: 3 }))
      .on('query_data_table', () => [{ 金额_元_: 1, 收款人_户名: 'a' }, { 金额_元_: 2, 收款人_户名: null }, { 金额_元_: 3 }])
      .on('save_data_table_rows_with_deletions', () => ({ row_count: 2, synced_at: 's', cleared_file_ids: ['f'] }));
    const result = await run('fs_data_table_delete_rows', { data_table_path: 't.xlsx', data_table_resource_id: TABLE, row_numbers: [2, '2'] });
    expect(core.calls[1]!.args.sql).toBe(`SELECT * FROM data_${TABLE.replace(/-/g, '_')}`);
    expect(core.calls[2]!.args.params).toEqual({ workspaceId: 'w', resourceId: TABLE, relPath: 't.xlsx', rows: [['1', 'a'], ['3', '']], deletedExcelRows: [4] });
    expect(result).toMatchObject({ ok: true, data: { deleted_row_count: 1, deleted_row_numbers: [2], remaining_row_count: 2, summary: '已删除数据表第 2 行(共 1 行),剩余 2 行' } });
  });

  it('stops without a meta and writes nothing', async () => {
    core.on('get_data_table_meta', () => null);
    expect(await run('fs_data_table_delete_rows', { data_table_path: 't.xlsx', data_table_resource_id: TABLE, row_numbers: [1] })).toEqual({
      ok: false, error: `删除数据表行失败: 数据表 ${TABLE} 无 sidecar JSON 元数据,可能不是数据表或未初始化`,
    });
    expect(core.commands()).toEqual(['get_data_table_meta']);
  });
});

describe('other table tools', () => {
  it('resolves a table named by file name before refreshing it', async () => {
    core.on('resolve_resource_id', (a) => (a.fileName === '台账' ? { resource_id: TABLE, rel_path: 'docs/台账.xlsx' } : null));
    core.on('refresh_data_table_meta', () => ({ resource_id: TABLE, file_path: 'p', table_name: 'data_x', row_count: 4, synced_at: 's' }));
    core.on('get_resource_node', (a) => (a.resourceId === TABLE ? { id: TABLE, name: '台账.xlsx', relPath: 'docs/台账.xlsx' } : null));
    const result = await run('fs_data_table_refresh_meta', { data_table_path: 'docs/台账.xlsx', data_table_resource_id: '台账' });
    expect(core.calls.find((c) => c.command === 'refresh_data_table_meta')!.args).toEqual({ workspaceId: 'w', resourceId: TABLE, relPath: 'docs/台账.xlsx' });
    // The table is named by its workspace path, never by where the core keeps it.
    expect(result).toMatchObject({ ok: true, data: { file_path: 'docs/台账.xlsx', summary: '数据表多行表头元数据已刷新,SQLite 镜像已重新同步(4 行)' } });
  });

  it('keeps the last comment given for a field', async () => {
    core.on('update_field_comments', () => null);
    const result = await run('fs_data_table_update_field_comments', { data_table_resource_id: TABLE, comments: [{ field_name: 'a', comment: '1' }, { field_name: 'a', comment: '2' }] });
    expect(core.calls[0]!.args).toEqual({ params: { resourceId: TABLE, comments: { a: '2' } } });
    expect(result).toMatchObject({ ok: true, data: { updated_count: 1 } });
  });

  it('creates a table in the current folder with text types by default', async () => {
    core.on('create_data_table', () => ({ resource_id: TABLE, file_path: '/home/u/.local/share/com.tallowmere.desktop/profiles/user-1/workspaces/w/.velko/blobs/t/员工.xlsx', table_name: 'data_t', row_count: 0, synced_at: 's' }));
    core.on('get_resource_node', () => ({ id: TABLE, name: '员工.xlsx', relPath: '人事/员工.xlsx' }));
    const result = await run('fs_data_table_create', { name: ' 员工 ', headers: ['姓名', '入职'] });
    expect((core.calls[0]!.args.params as { parentId: string; name: string }).parentId).toBe('folder');
    expect(result).toMatchObject({ ok: true, data: { file_path: '人事/员工.xlsx', field_types: ['text', 'text'], summary: '已创建数据表「员工」,2 个字段,SQLite 镜像表 data_t 已初始化' } });
    core.on('create_data_table', () => {
      throw '名称已存在';
    });
    expect(await run('fs_data_table_create', { name: 'x', headers: ['a'] })).toEqual({ ok: false, error: '创建数据表失败: 名称已存在' });
  });

  it('reads a file’s row ranges', async () => {
    core.on('get_data_table_rows_by_file', () => ({ associations: [{ dataTableResourceId: TABLE, dataTableName: '台账', dataRowStart: 3, dataRowEnd: 4, rowCount: 2 }] }));
    expect(await run('fs_data_table_get_rows_by_file', { file_resource_id: 'f' })).toMatchObject({
      ok: true, data: { summary: '文件关联 1 个数据表行范围 — 数据表「台账」: 数据行 3-4(2 行)' },
    });
    core.on('get_data_table_rows_by_file', () => ({ associations: [] }));
    expect(await run('fs_data_table_get_rows_by_file', { file_resource_id: 'f' })).toMatchObject({ ok: true, data: { associations: [] } });
  });
});

describe('fs_data_table_create_from_intent', () => {
  it('creates the table under the source title with the trimmed layout, verifies it and stores the recognition', async () => {
    core.on('create_data_table', () => ({ resource_id: TABLE, file_path: '表C.xlsx', table_name: 'data_t', row_count: 0, synced_at: 's' }));
    // The meta reads one field under another path than asked: a reminder, not a failure.
    core.on('get_data_table_meta', () => ({ header_rows: 2, fields: [{ name: '序号' }, { name: '厂家', semantic_path: '进场情况/厂家' }, { name: '时间', semantic_path: '时间' }] }));
    core.on('upsert_recognition_result', () => null);
    const result = await run('fs_data_table_create_from_intent', {
      name: '工程名称 某工程',
      source_table_title: ' 表C 材料汇总表 ',
      headers: ['序号', ' 厂家', '时间'],
      source_header_rows: 2,
      header_layout: [{ group: ' ', fields: ['序号'] }, { group: '进场情况', fields: ['厂家 ', '时间'] }],
      reference_file_path: 'in/原表.xlsx',
      intent: '复原原表',
    });
    const layout = [{ fields: ['序号'] }, { group: '进场情况', fields: ['厂家', '时间'] }];
    expect(core.calls[0]).toMatchObject({ command: 'create_data_table', args: { params: { workspaceId: 'w', parentId: 'folder', name: '表C 材料汇总表', headers: ['序号', '厂家', '时间'], headerLayout: layout } } });
    const issue = '复合表头语义路径不一致：期望 ["序号","进场情况/厂家","进场情况/时间"]，实际 ["序号","进场情况/厂家","时间"]';
    expect(result).toMatchObject({
      ok: true,
      data: {
        header_layout: layout,
        header_rows: 2,
        verification: { passed: false, expectedHeaderRows: 2, issues: [issue] },
        summary: '已从意图创建数据表「表C 材料汇总表」,3 个字段,SQLite 镜像表 data_t 已初始化；创建后校验发现 1 项结构提醒',
      },
    });
    const stored = core.calls.find((c) => c.command === 'upsert_recognition_result')!.args.params as { resourceId: string; summary: string; structuredData: string };
    expect(stored.resourceId).toBe(TABLE);
    expect(stored.summary).toMatch(/^数据表:表C 材料汇总表\n用户意图:复原原表\n参考文件:in\/原表\.xlsx\n创建时间:\d{4}-/);
    expect(JSON.parse(stored.structuredData)).toMatchObject({ type: 'data_table_headers', source_header_rows: 2, header_layout: layout, field_types: ['text', 'text', 'text'], field_comments: ['', '', ''] });
  });

  it('reports a failed creation under its own prefix', async () => {
    core.on('create_data_table', () => {
      throw '磁盘已满';
    });
    expect(await run('fs_data_table_create_from_intent', { name: 'n', headers: ['a'] })).toEqual({ ok: false, error: '从意图创建数据表失败: 磁盘已满' });
  });
});
