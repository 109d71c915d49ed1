// The assistant's tools for managing data tables and querying them. Every check runs before any
// core call, in the order the messages below are listed; a core failure is reported under the
// tool's own prefix.
import { errorText, isDesktopRuntime, type DataTableAiQueryResultReply } from '../../../lib/ipc';
import { defineTool, failResult, okResult, raiseWindowEvent } from '../../assistant/tools/common';
import type { AssistantTool, ToolRunContext } from '../../assistant/tools/registry';
import type { ToolResult } from '../../assistant/loop/types';
import { callCore, callTableMeta } from '../core_calls';
import { mirrorColumnKey } from '../rules/labels';
import { FIELD_TYPES, isFieldType } from '../rules/types';
import { mirrorTableName, pathRefusal, resolveTable, workspacePathOf } from './resolve';

export const MISSING_PATH = '缺少 data_table_path 参数(数据表文件路径)';
export const MISSING_ID = '缺少 data_table_resource_id 参数(数据表资源 ID)';

const text = (args: Record<string, unknown>, key: string): string => (typeof args[key] === 'string' ? (args[key] as string).trim() : '');
const present = (v: unknown): boolean => v !== undefined && v !== null;
const has = (o: Record<string, unknown>, key: string): boolean => Object.prototype.hasOwnProperty.call(o, key) && o[key] !== undefined;
// A cell's text from a model-given value: null is an empty cell.
const cellText = (v: unknown): string => (typeof v === 'string' ? v : v === null ? '' : JSON.stringify(v));
const workspaceOf = (args: Record<string, unknown>, ctx: ToolRunContext): string => text(args, 'workspace_id') || ctx.workspaceId;

function desktopOnly(operation: string): ToolResult | undefined {
  return isDesktopRuntime() ? undefined : failResult(`${operation}仅在桌面应用中可用`);
}

function noMeta(id: string): string {
  return `数据表 ${id} 无 sidecar JSON 元数据,可能不是数据表或未初始化`;
}

// ---- fs_data_table_query_sql


async function querySql(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const id = text(args, 'data_table_resource_id');
  if (!id) return failResult(MISSING_ID);
  const sql = text(args, 'sql');
  if (!sql) return failResult('缺少 sql 参数(SQL 查询语句)');
  const outside = desktopOnly('数据表 SQL 查询');
  if (outside) return outside;
  let reply: DataTableAiQueryResultReply;
  try {
    reply = await callCore('query_data_table_for_ai', { workspaceId: workspaceOf(args, ctx), resourceId: id, sql });
  } catch (error) {
    return failResult(`SQL 查询失败: ${errorText(error)}`, { data: { resource_id: id } });
  }
  if (!reply?.ok) return failResult(reply?.error?.message || 'SQL 查询失败', { data: { error: reply?.error, resource_id: reply?.resource_id ?? id } });
  const rows = Array.isArray(reply.rows) ? reply.rows : [];
  const n = reply.row_count ?? rows.length;
  return okResult({
    row_count: n,
    rows,
    schema: reply.schema ?? [],
    resource_id: reply.resource_id ?? id,
    rel_path: reply.rel_path,
    sql,
    summary: `查询返回 ${n} 行数据；后续 SQL 请继续使用 current_data_table 和 schema.sql_column_name`,
    ...(reply.warning ? { warning: reply.warning } : {}),
  });
}

// ---- fs_data_table_create

interface SyncResult {
  resource_id: string;
  file_path: string;
  table_name: string;
  row_count: number;
  synced_at: string;
}

function checkHeaderLists(args: Record<string, unknown>, n: number): string | undefined {
  const types = args.field_types;
  if (present(types)) {
    const list = Array.isArray(types) ? types : [];
    if (list.length !== n) return `field_types 长度(${list.length})与 headers 长度(${n})不匹配`;
    const bad = list.find((t) => typeof t !== 'string' || !isFieldType(t));
    if (bad !== undefined) return `field_types 含非法值:${String(bad)}(支持:${FIELD_TYPES.join('/')})`;
  }
  const comments = args.field_comments;
  if (present(comments)) {
    const list = Array.isArray(comments) ? comments : [];
    if (list.length !== n) return `field_comments 长度(${list.length})与 headers 长度(${n})不匹配`;
  }
  const layout = args.header_layout;
  if (present(layout)) {
    if (!Array.isArray(layout) || layout.length === 0) return 'header_layout 必须是非空数组';
    let total = 0;
    for (let i = 0; i < layout.length; i++) {
      const fields = (layout[i] as { fields?: unknown } | null)?.fields;
      if (!Array.isArray(fields) || fields.length === 0) return `header_layout[${i}].fields 必须是非空数组`;
      total += fields.length;
    }
    if (total !== n) return `header_layout 字段总数(${total})与 headers 长度(${n})不匹配 — header_layout 中所有 fields 的元素总数必须等于 headers 长度`;
  }
  return undefined;
}

// A list the model gave, handed to the core as it is once checkHeaderLists has checked its length:
// the core's decoding refuses a wrong element with its own error, which the tool reports.
const asGiven = <T>(value: unknown): T | null => (value ?? null) as T | null;

const xlsxName = (name: string): string => (name.toLowerCase().endsWith('.xlsx') ? name : `${name}.xlsx`);

async function createTable(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const name = text(args, 'name');
  if (!name) return failResult('缺少 name 参数(数据表名称)');
  const headers = args.headers;
  if (!Array.isArray(headers) || headers.length === 0) return failResult('缺少 headers 参数(表头字段列表)或为空');
  const problem = checkHeaderLists(args, headers.length);
  if (problem) return failResult(problem);
  const outside = desktopOnly('创建数据表');
  if (outside) return outside;
  try {
    const reply = await callCore('create_data_table', {
      params: {
        workspaceId: ctx.workspaceId,
        parentId: text(args, 'parent_folder_id') || ctx.currentFolderId || null,
        name,
        headers,
        fieldTypes: asGiven(args.field_types),
        fieldComments: asGiven(args.field_comments),
        headerLayout: asGiven(args.header_layout),
        description: typeof args.description === 'string' ? args.description : null,
      },
    });
    raiseWindowEvent('velko-data-table-created', { workspaceId: ctx.workspaceId, resourceId: reply.resource_id, fileName: xlsxName(name), conversationId: ctx.conversationId });
    return okResult({
      resource_id: reply.resource_id,
      file_path: await workspacePathOf(ctx.workspaceId, reply.resource_id),
      table_name: reply.table_name,
      row_count: reply.row_count,
      synced_at: reply.synced_at,
      headers,
      field_types: args.field_types ?? headers.map(() => 'text'),
      summary: `已创建数据表「${name}」,${headers.length} 个字段,SQLite 镜像表 ${reply.table_name} 已初始化`,
    });
  } catch (error) {
    return failResult(`创建数据表失败: ${errorText(error)}`);
  }
}

// ---- fs_data_table_create_from_intent

interface LayoutItem {
  group?: string;
  fields: string[];
}

// The layout with its fields trimmed and blank groups dropped, checked against the headers; or the
// first problem found.
function normaliseLayout(layout: unknown, headers: string[]): LayoutItem[] | string {
  if (!Array.isArray(layout) || layout.length === 0) return 'header_layout 必须是非空数组';
  const items: LayoutItem[] = [];
  for (let i = 0; i < layout.length; i++) {
    const raw = layout[i] as { group?: unknown; fields?: unknown } | null;
    if (!Array.isArray(raw?.fields) || raw.fields.length === 0) return `header_layout[${i}].fields 必须是非空数组`;
    const fields: string[] = [];
    for (let j = 0; j < raw.fields.length; j++) {
      const f = typeof raw.fields[j] === 'string' ? (raw.fields[j] as string).trim() : '';
      if (!f) return `header_layout[${i}].fields[${j}] 不能为空`;
      fields.push(f);
    }
    const group = typeof raw.group === 'string' ? raw.group.trim() : '';
    items.push(group ? { group, fields } : { fields });
  }
  const flat = items.flatMap((item) => item.fields);
  if (flat.length !== headers.length) return `header_layout 字段总数(${flat.length})与 headers 长度(${headers.length})不匹配`;
  const at = flat.findIndex((f, i) => f !== headers[i]);
  if (at >= 0) return `header_layout 展平字段顺序与 headers 不一致：索引 ${at} 应为“${headers[at]}”，实际为“${flat[at]}”`;
  if (!items.some((item) => item.group)) return 'header_layout 没有任何父级分组；原表没有复合父子关系时应使用单行表头';
  const paths = layoutPaths(items);
  if (new Set(paths).size !== paths.length) return 'header_layout 包含重复的完整语义字段路径';
  return items;
}

// Each field's full path: its group and itself, or itself alone.
const layoutPaths = (items: LayoutItem[]): string[] => items.flatMap((item) => item.fields.map((f) => (item.group ? `${item.group}/${f}` : f)));

interface Verification {
  passed: boolean;
  expectedHeaderRows: number;
  issues: string[];
}

// What the new table's meta says against what was asked.
async function verifyCreated(resourceId: string, headers: string[], layout: LayoutItem[] | undefined): Promise<Verification> {
  const expectedHeaderRows = layout ? 2 : 1;
  const issues: string[] = [];
  try {
    const meta = await callTableMeta(resourceId);
    if (!meta) {
      issues.push('创建后未读取到数据表 meta');
    } else {
      const names = meta.fields.map((f) => f.name);
      if (JSON.stringify(names) !== JSON.stringify(headers)) issues.push(`字段顺序不一致：期望 ${JSON.stringify(headers)}，实际 ${JSON.stringify(names)}`);
      const rows = meta.header_rows ?? 1;
      if (rows !== expectedHeaderRows) issues.push(`表头行数不一致：期望 ${expectedHeaderRows}，实际 ${rows}`);
      if (layout) {
        const expected = layoutPaths(layout);
        const actual = meta.fields.map((f) => f.semantic_path || f.name);
        if (JSON.stringify(actual) !== JSON.stringify(expected)) issues.push(`复合表头语义路径不一致：期望 ${JSON.stringify(expected)}，实际 ${JSON.stringify(actual)}`);
      }
    }
  } catch (error) {
    issues.push(`创建后校验失败：${errorText(error)}`);
  }
  return { passed: issues.length === 0, expectedHeaderRows, issues };
}

async function createFromIntent(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const name = text(args, 'source_table_title') || text(args, 'name');
  if (!name) return failResult('缺少 name 参数(数据表名称)');
  const given = args.headers;
  if (!Array.isArray(given) || given.length === 0) return failResult('缺少 headers 参数(表头字段列表)或为空');
  const headers: string[] = [];
  for (let i = 0; i < given.length; i++) {
    const h = typeof given[i] === 'string' ? (given[i] as string).trim() : '';
    if (!h) return failResult(`headers[${i}] 不能为空`);
    headers.push(h);
  }
  const problem = checkHeaderLists({ ...args, header_layout: undefined }, headers.length);
  if (problem) return failResult(problem);
  const sourceRows = args.source_header_rows;
  if (present(sourceRows) && sourceRows !== 1 && sourceRows !== 2) return failResult('source_header_rows 只支持 1 或 2');
  const hasLayout = present(args.header_layout);
  if (sourceRows === 1 && hasLayout) return failResult('原表是单行表头(source_header_rows=1)，禁止传 header_layout 或自行增加父级分组');
  if (sourceRows === 2 && !hasLayout) return failResult('原表是复合表头(source_header_rows=2)，必须传 header_layout 保留父子关系');
  let layout: LayoutItem[] | undefined;
  if (hasLayout) {
    const normalised = normaliseLayout(args.header_layout, headers);
    if (typeof normalised === 'string') return failResult(normalised);
    layout = normalised;
  } else if (new Set(headers).size !== headers.length) {
    return failResult('单行表头包含重复字段名，请按原表修正后重试');
  }
  const outside = desktopOnly('从意图创建数据表');
  if (outside) return outside;
  const description = typeof args.description === 'string' ? args.description : null;
  const referencePath = text(args, 'reference_file_path') || null;
  const intent = text(args, 'intent') || null;
  const fieldTypes = (args.field_types as string[] | undefined) ?? headers.map(() => 'text');
  try {
    const reply = await callCore('create_data_table', {
      params: {
        workspaceId: ctx.workspaceId,
        parentId: text(args, 'parent_folder_id') || ctx.currentFolderId || null,
        name,
        headers,
        fieldTypes: asGiven(args.field_types),
        fieldComments: asGiven(args.field_comments),
        headerLayout: asGiven(layout),
        description,
      },
    });
    const verification = await verifyCreated(reply.resource_id, headers, layout);
    const createdAt = new Date().toISOString();
    const summaryLines = [`数据表:${name}`];
    if (intent) summaryLines.push(`用户意图:${intent}`);
    if (description) summaryLines.push(`说明:${description}`);
    if (referencePath) summaryLines.push(`参考文件:${referencePath}`);
    summaryLines.push(`创建时间:${createdAt}`);
    const structured = {
      type: 'data_table_headers',
      name,
      source_table_title: text(args, 'source_table_title') || null,
      source_header_rows: (sourceRows as number | undefined) ?? verification.expectedHeaderRows,
      headers,
      header_layout: layout ?? null,
      field_types: fieldTypes,
      field_comments: (args.field_comments as string[] | undefined) ?? headers.map(() => ''),
      reference_file_path: referencePath,
      intent,
      created_at: createdAt,
      verification,
    };
    await callCore('upsert_recognition_result', {
      params: { resourceId: reply.resource_id, summary: summaryLines.join('\n'), structuredData: JSON.stringify(structured) },
    }).catch((error) => console.warn('[fsDataTableCreateFromIntent] 持久化识别结果失败:', error));
    raiseWindowEvent('velko-data-table-created', { workspaceId: ctx.workspaceId, resourceId: reply.resource_id, fileName: xlsxName(name), conversationId: ctx.conversationId });
    const reminder = verification.passed ? '' : `；创建后校验发现 ${verification.issues.length} 项结构提醒`;
    return okResult({
      resource_id: reply.resource_id,
      file_path: reply.file_path,
      table_name: reply.table_name,
      row_count: reply.row_count,
      synced_at: reply.synced_at,
      headers,
      header_layout: layout ?? null,
      header_rows: verification.expectedHeaderRows,
      field_types: fieldTypes,
      reference_file_path: referencePath,
      intent,
      verification,
      summary: `已从意图创建数据表「${name}」,${headers.length} 个字段,SQLite 镜像表 ${reply.table_name} 已初始化${reminder}`,
    });
  } catch (error) {
    return failResult(`从意图创建数据表失败: ${errorText(error)}`);
  }
}

// ---- fs_data_table_refresh_meta

async function refreshMeta(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const path = text(args, 'data_table_path');
  if (!path) return failResult(MISSING_PATH);
  const refused = pathRefusal(args, ['data_table_path']);
  if (refused) return failResult(refused);
  const outside = desktopOnly('刷新数据表元数据');
  if (outside) return outside;
  const workspaceId = workspaceOf(args, ctx);
  try {
    const table = await resolveTable(workspaceId, text(args, 'data_table_resource_id') || path, path);
    const reply = await callCore('refresh_data_table_meta', { workspaceId, resourceId: table.resourceId, relPath: table.relPath });
    raiseWindowEvent('velko-data-table-meta-refreshed', { workspaceId, resourceId: table.resourceId, fileName: path.split('/').pop(), conversationId: ctx.conversationId });
    return okResult({ ...(await pick(workspaceId, reply)), summary: `数据表多行表头元数据已刷新,SQLite 镜像已重新同步(${reply.row_count} 行)` });
  } catch (error) {
    return failResult(`刷新数据表元数据失败: ${errorText(error)}`);
  }
}

async function pick(workspaceId: string, r: SyncResult): Promise<SyncResult> {
  return { resource_id: r.resource_id, file_path: await workspacePathOf(workspaceId, r.resource_id), table_name: r.table_name, row_count: r.row_count, synced_at: r.synced_at };
}

// ---- fs_data_table_append_rows

interface AppendRow {
  fields: Array<{ fieldName: string; value: string }>;
  sourceId: string | null;
  sourceName: string | null;
}

function appendRowsArg(args: Record<string, unknown>): AppendRow[] | string {
  const rows = args.rows;
  if (!Array.isArray(rows) || rows.length === 0) return '缺少 rows 参数(要追加的行数组)或为空';
  const out: AppendRow[] = [];
  for (let i = 0; i < rows.length; i++) {
    const row = (rows[i] ?? {}) as Record<string, unknown>;
    const fields = row.fields;
    if (!Array.isArray(fields) || fields.length === 0) return `rows[${i}].fields 必须是非空数组`;
    const cells: AppendRow['fields'] = [];
    for (let j = 0; j < fields.length; j++) {
      const f = (fields[j] ?? {}) as Record<string, unknown>;
      if (typeof f.field_name !== 'string') return `rows[${i}].fields[${j}] 缺少 field_name`;
      // "" and null leave the cell empty; only a missing key is refused.
      if (!has(f, 'value')) return `rows[${i}].fields[${j}] "${f.field_name}" 缺少 value`;
      cells.push({ fieldName: f.field_name, value: cellText(f.value) });
    }
    const sid = typeof row.source_file_resource_id === 'string' && row.source_file_resource_id.trim() ? row.source_file_resource_id.trim() : null;
    const sname = typeof row.source_file_name === 'string' && row.source_file_name.trim() ? row.source_file_name.trim() : null;
    out.push({ fields: cells, sourceId: sid, sourceName: sname });
  }
  return out;
}

async function appendRows(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const path = text(args, 'data_table_path');
  if (!path) return failResult(MISSING_PATH);
  const id = text(args, 'data_table_resource_id');
  if (!id) return failResult(MISSING_ID);
  const rows = appendRowsArg(args);
  if (typeof rows === 'string') return failResult(rows);
  const refused = pathRefusal(args, ['data_table_path']);
  if (refused) return failResult(refused);
  const outside = desktopOnly('追加数据表行');
  if (outside) return outside;
  const workspaceId = workspaceOf(args, ctx);
  // One call per source, in order of first appearance, so each source's rows stay together.
  const groups = new Map<string, AppendRow[]>();
  for (const r of rows) {
    const key = JSON.stringify([r.sourceId, r.sourceName]);
    groups.set(key, [...(groups.get(key) ?? []), r]);
  }
  let appended = 0;
  let total = 0;
  let syncedAt: string | undefined;
  try {
    const table = await resolveTable(workspaceId, id, path);
    for (const group of groups.values()) {
      const reply = await callCore('append_data_table_rows', {
        params: {
          workspaceId,
          resourceId: table.resourceId,
          relPath: table.relPath,
          rows: group.map((r) => r.fields),
          sourceFileResourceId: group[0]!.sourceId,
          sourceFileName: group[0]!.sourceName,
        },
      });
      appended += group.length;
      total = reply?.row_count ?? 0;
      syncedAt = reply?.synced_at;
    }
    raiseWindowEvent('velko-data-table-extracted', { workspaceId, resourceId: table.resourceId, fileName: path.split('/').pop(), conversationId: ctx.conversationId, appendedRows: appended });
    return okResult({ resource_id: table.resourceId, appended_row_count: appended, total_row_count: total, synced_at: syncedAt, summary: `已追加 ${appended} 行到数据表,当前共 ${total} 行` });
  } catch (error) {
    // Partial progress is reported so that a retry does not append the same rows twice.
    return failResult(`追加数据表行失败: ${errorText(error)}`, {
      data: { appended_row_count: appended, remaining_rows_not_attempted: Math.max(0, rows.length - appended), safe_to_retry: appended === 0 },
    });
  }
}

// ---- fs_data_table_update_cell

async function updateCell(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const id = text(args, 'data_table_resource_id');
  if (!id) return failResult(MISSING_ID);
  const row = args.row_number;
  if (typeof row !== 'number' || !Number.isInteger(row) || row < 1) return failResult(`row_number 必须是正整数(收到: ${String(row)})`);
  const column = text(args, 'column_name');
  if (!column) return failResult('缺少 column_name 参数(字段名)');
  if (!has(args, 'value')) return failResult('缺少 value 参数(新值)');
  const outside = desktopOnly('更新数据表单元格');
  if (outside) return outside;
  const value = cellText(args.value);
  try {
    await callCore('update_data_table_cell', { params: { dataTableResourceId: id, rowNumber: row, columnName: column, value } });
    raiseWindowEvent('velko-data-table-cell-updated', { resourceId: id, rowNumber: row, columnName: column, conversationId: ctx.conversationId });
    return okResult({ data_table_resource_id: id, row_number: row, column_name: column, new_value: value, summary: `已更新数据表 ${id} 第 ${row} 行 "${column}" = "${value}"` });
  } catch (error) {
    return failResult(`更新数据表单元格失败: ${errorText(error)}`);
  }
}

// ---- fs_data_table_delete_rows

async function deleteRows(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const path = text(args, 'data_table_path');
  if (!path) return failResult(MISSING_PATH);
  const id = text(args, 'data_table_resource_id');
  if (!id) return failResult(MISSING_ID);
  const given = args.row_numbers;
  if (!Array.isArray(given) || given.length === 0) return failResult('缺少 row_numbers 参数(要删除的行号数组)或为空');
  const numbers: number[] = [];
  for (const v of given) {
    const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : typeof v === 'number' ? v : NaN;
    if (!Number.isInteger(n) || n < 1) return failResult(`row_numbers 含非法值: ${String(v)}(必须是正整数)`);
    if (!numbers.includes(n)) numbers.push(n);
  }
  const refused = pathRefusal(args, ['data_table_path']);
  if (refused) return failResult(refused);
  const outside = desktopOnly('删除数据表行');
  if (outside) return outside;
  const workspaceId = workspaceOf(args, ctx);
  try {
    const table = await resolveTable(workspaceId, id, path);
    const meta = await callTableMeta(table.resourceId);
    if (!meta) return failResult(`删除数据表行失败: ${noMeta(table.resourceId)}`);
    // The core writes a query's rows by hand (one object per row, keyed by column): undescribed.
    const all = (await callCore('query_data_table', {
      workspaceId,
      resourceId: table.resourceId,
      relPath: table.relPath,
      sql: `SELECT * FROM ${mirrorTableName(table.resourceId)}`,
    })) as Array<Record<string, unknown>>;
    const doomed = new Set(numbers);
    const keys = meta.fields.map(mirrorColumnKey);
    const kept = all
      .filter((_, i) => !doomed.has(i + 1))
      .map((row) => keys.map((k) => (row[k] === null || row[k] === undefined ? '' : String(row[k]))));
    const start = meta.data_start_row ?? 2;
    const reply = await callCore('save_data_table_rows_with_deletions', {
      params: { workspaceId, resourceId: table.resourceId, relPath: table.relPath, rows: kept, deletedExcelRows: numbers.map((n) => start + n - 1) },
    });
    if (reply.cleared_file_ids?.length) {
      raiseWindowEvent('velko-data-table-recognition-reconciled', { dataTableResourceId: table.resourceId, clearedFileIds: reply.cleared_file_ids });
    }
    return okResult({
      resource_id: table.resourceId,
      deleted_row_count: numbers.length,
      deleted_row_numbers: numbers,
      remaining_row_count: reply.row_count,
      synced_at: reply.synced_at,
      summary: `已删除数据表第 ${numbers.join(', ')} 行(共 ${numbers.length} 行),剩余 ${reply.row_count} 行`,
    });
  } catch (error) {
    return failResult(`删除数据表行失败: ${errorText(error)}`);
  }
}

// ---- fs_data_table_update_field_comments

async function updateComments(args: Record<string, unknown>): Promise<ToolResult> {
  const id = text(args, 'data_table_resource_id');
  if (!id) return failResult(MISSING_ID);
  const list = args.comments;
  if (!Array.isArray(list) || list.length === 0) return failResult('缺少 comments 参数(字段备注更新数组)或为空');
  const comments: Record<string, string> = {};
  for (let i = 0; i < list.length; i++) {
    const entry = list[i];
    if (typeof entry !== 'object' || entry === null || Array.isArray(entry)) return failResult(`comments[${i}] 不是对象`);
    const e = entry as Record<string, unknown>;
    if (typeof e.field_name !== 'string' || e.field_name.trim() === '') return failResult(`comments[${i}].field_name 必须是非空字符串`);
    if (typeof e.comment !== 'string') return failResult(`comments[${i}].comment 必须是字符串(字段 ${e.field_name})`);
    comments[e.field_name.trim()] = e.comment;
  }
  const outside = desktopOnly('更新字段备注');
  if (outside) return outside;
  try {
    await callCore('update_field_comments', { params: { resourceId: id, comments } });
    const names = Object.keys(comments);
    return okResult({ resource_id: id, updated_count: names.length, updated_fields: names, summary: `已更新 ${names.length} 个字段的备注(写入 sidecar JSON,下次抽取时 LLM 会读取作为提示词)` });
  } catch (error) {
    return failResult(`更新字段备注失败: ${errorText(error)}`);
  }
}

// ---- fs_data_table_get_rows_by_file

async function rowsByFile(args: Record<string, unknown>): Promise<ToolResult> {
  const file = text(args, 'file_resource_id');
  if (!file) return failResult('缺少 file_resource_id 参数(源文件资源 ID)');
  const outside = desktopOnly('按文件 ID 反查行号');
  if (outside) return outside;
  const table = text(args, 'data_table_resource_id');
  try {
    const reply = await callCore('get_data_table_rows_by_file', { fileResourceId: file, ...(table ? { dataTableResourceId: table } : {}) });
    const list = reply?.associations ?? [];
    if (list.length === 0) return okResult({ file_resource_id: file, associations: [], summary: `文件 ${file} 未关联任何数据表行(可能尚未被抽取到数据表)` });
    const associations = list.map((a) => ({
      data_table_resource_id: a.dataTableResourceId,
      data_table_name: a.dataTableName,
      data_row_start: a.dataRowStart,
      data_row_end: a.dataRowEnd,
      row_count: a.rowCount,
      file_name: a.fileName,
      created_at: a.createdAt,
    }));
    const parts = associations.map((a) => `数据表「${a.data_table_name}」: 数据行 ${a.data_row_start}-${a.data_row_end}(${a.row_count} 行)`);
    return okResult({ file_resource_id: file, associations, summary: `文件关联 ${associations.length} 个数据表行范围 — ${parts.join('; ')}` });
  } catch (error) {
    return failResult(`按文件 ID 反查行号失败: ${errorText(error)}`);
  }
}

const str = (description: string) => ({ type: 'string' as const, description });
const TABLE_ID = str('数据表资源 ID(UUID)');
const TABLE_PATH = str('数据表在工作空间内的路径');
const WORKSPACE = str('工作空间 ID(默认当前会话的工作空间)');
const TYPES = { type: 'array' as const, items: { type: 'string' as const, enum: [...FIELD_TYPES] }, description: '每列的字段类型,与 headers 等长' };
const LAYOUT = {
  type: 'array' as const,
  description: '复合表头:每项 {group?, fields},有 group 的项在父级表头下横跨其字段',
  items: { type: 'object' as const, properties: { group: { type: 'string' as const }, fields: { type: 'array' as const, items: { type: 'string' as const } } } },
};

export const DATA_TABLE_TOOLS: AssistantTool[] = [
  {
    definition: defineTool(
      'fs_data_table_query_sql',
      '只读 SQL 查询数据表的 SQLite 镜像。SQL 只能从 current_data_table 读取(不要写物理表名);中文列名要用返回的 schema.sql_column_name 并加双引号。本工具只读,写入数据请用 fs_data_table_extract_from_file。',
      { data_table_resource_id: str('数据表资源 ID(UUID,不接受名称或路径)'), sql: str('只读 SELECT 语句,FROM current_data_table'), workspace_id: WORKSPACE },
      ['data_table_resource_id', 'sql'],
    ),
    run: querySql,
  },
  {
    definition: defineTool(
      'fs_data_table_create',
      '创建数据表工作簿(工作表 数据、说明、图表)及其 SQLite 镜像;镜像表名为 "data_" 加资源 ID(- 换成 _)。',
      {
        name: str('数据表名称'),
        headers: { type: 'array', items: { type: 'string' }, description: '表头字段名列表' },
        field_types: TYPES,
        field_comments: { type: 'array', items: { type: 'string' }, description: '每列的字段备注,与 headers 等长' },
        header_layout: LAYOUT,
        description: str('说明'),
        parent_folder_id: str('目标文件夹 ID(默认当前文件夹)'),
      },
      ['name', 'headers'],
    ),
    run: createTable,
  },
  {
    definition: defineTool(
      'fs_data_table_create_from_intent',
      '按参考文件(或用户意图)复原原表表头建数据表:name 用原表正式表名,headers 为叶子字段从左到右;原表单行表头 source_header_rows=1 且不传 header_layout,复合表头 source_header_rows=2 且 header_layout 展平后等于 headers。',
      {
        name: str('数据表名称(原表正式表名)'),
        source_table_title: str('识别到的原表正式标题,与 name 一致'),
        headers: { type: 'array', items: { type: 'string' }, description: '叶子字段名,从左到右' },
        source_header_rows: { type: 'integer', enum: [1, 2], description: '原表表头行数:1 单行,2 复合' },
        header_layout: LAYOUT,
        field_types: TYPES,
        field_comments: { type: 'array', items: { type: 'string' }, description: '每列的字段备注,与 headers 等长' },
        description: str('说明'),
        reference_file_path: str('参考文件路径'),
        intent: str('用户意图'),
        parent_folder_id: str('目标文件夹 ID(默认当前文件夹)'),
      },
      ['name', 'headers'],
    ),
    run: createFromIntent,
  },
  {
    definition: defineTool('fs_data_table_refresh_meta', '在 fs_xlsx_set 合并表头单元格后重新读取多行表头,保留用户编辑过的字段设置。', { data_table_path: TABLE_PATH, data_table_resource_id: TABLE_ID, workspace_id: WORKSPACE }, ['data_table_path']),
    run: refreshMeta,
  },
  {
    definition: defineTool(
      'fs_data_table_append_rows',
      '追加已知值的行;同一来源文件的行一次写入。',
      {
        data_table_path: TABLE_PATH,
        data_table_resource_id: TABLE_ID,
        rows: {
          type: 'array',
          items: {
            type: 'object',
            properties: {
              fields: { type: 'array', items: { type: 'object', properties: { field_name: { type: 'string' }, value: { type: 'string' } } } },
              source_file_resource_id: { type: 'string' },
              source_file_name: { type: 'string' },
            },
            required: ['fields'],
          },
        },
        workspace_id: WORKSPACE,
      },
      ['data_table_path', 'data_table_resource_id', 'rows'],
    ),
    run: appendRows,
  },
  {
    definition: defineTool(
      'fs_data_table_update_cell',
      '修改数据表中的一个单元格(工作簿与镜像同时更新)。',
      { data_table_resource_id: TABLE_ID, row_number: { type: 'integer', description: '从 1 开始的数据行号' }, column_name: str('字段名'), value: str('新值') },
      ['data_table_resource_id', 'row_number', 'column_name', 'value'],
    ),
    run: updateCell,
  },
  {
    definition: defineTool(
      'fs_data_table_delete_rows',
      '删除数据行;后面的行号随之前移。',
      { data_table_path: TABLE_PATH, data_table_resource_id: TABLE_ID, row_numbers: { type: 'array', items: { type: 'integer' }, description: '从 1 开始的数据行号' }, workspace_id: WORKSPACE },
      ['data_table_path', 'data_table_resource_id', 'row_numbers'],
    ),
    run: deleteRows,
  },
  {
    definition: defineTool(
      'fs_data_table_update_field_comments',
      '只改写字段的人工备注。',
      { data_table_resource_id: TABLE_ID, comments: { type: 'array', items: { type: 'object', properties: { field_name: { type: 'string' }, comment: { type: 'string' } } } } },
      ['data_table_resource_id', 'comments'],
    ),
    run: (args) => updateComments(args),
  },
  {
    definition: defineTool('fs_data_table_get_rows_by_file', '按源文件查出它在各数据表中的数据行范围(data_row_start, data_row_end)。', { file_resource_id: str('源文件资源 ID'), data_table_resource_id: TABLE_ID }, ['file_resource_id']),
    run: (args) => rowsByFile(args),
  },
];
