import { afterEach, describe, expect, it } from 'vitest';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import type { ToolRunContext } from '../../assistant/tools/registry';
import { CHART_TOOLS, checkChartArgs } from './tools';

const ID = '0a1b2c3d-0000-4000-8000-00000000000a';
const CTX: ToolRunContext = { conversationId: 'c-1', workspaceId: 'ws-1', currentFolderId: 'folder-1', signal: new AbortController().signal };
const tool = (name: string) => CHART_TOOLS.find((t) => t.definition.function.name === name)!;

let uninstall: (() => void) | undefined;
afterEach(() => uninstall?.());
function core(): FakeCore {
  const c = new FakeCore();
  uninstall = installFakeCore(c).uninstall;
  return c;
}

const CHART = { data_table_resource_id: ID, chart_type: 'bar', title: '人数', labels: ['a', 'b'], datasets: [{ label: 'n', data: [1, 2] }] };

describe('chart arguments are checked in order', () => {
  it.each([
    [{ ...CHART, data_table_resource_id: '', chart_type: 'x' }, '缺少 data_table_resource_id 参数(数据表资源 ID)'],
    [{ ...CHART, chart_type: 'scatter', title: '' }, 'chart_type 非法:scatter(只支持 bar/line/pie/doughnut/radar/polarArea)'],
    [{ ...CHART, title: '  ', labels: [] }, '缺少 title 参数(图表标题)'],
    [{ ...CHART, labels: [], datasets: [] }, '缺少 labels 参数(X 轴标签数组)或为空'],
    [{ ...CHART, datasets: 'n' }, '缺少 datasets 参数(数据集数组)或为空'],
    [{ ...CHART, datasets: [{ data: [1, 2] }] }, 'dataset 缺少 label 字段:{"data":[1,2]}'],
    [{ ...CHART, datasets: [{ label: 'n', data: [1] }] }, 'dataset "n" 的 data 长度(1)与 labels 长度(2)不匹配'],
    [{ ...CHART, datasets: [{ label: 'n' }] }, 'dataset "n" 的 data 长度(0)与 labels 长度(2)不匹配'],
  ])('%j', (args, error) => {
    expect(checkChartArgs(args)).toEqual({ ok: false, error });
  });
});

describe('fs_data_table_create_visualization', () => {
  it('a dataset one value short fails before anything is written', async () => {
    const c = core();
    const r = await tool('fs_data_table_create_visualization').run({ ...CHART, view_name: 'v', view_sql: 'SELECT 1', datasets: [{ label: 'n', data: [1] }] }, CTX);
    expect(r.ok).toBe(false);
    expect(c.calls).toEqual([]);
  });

  it('creates the view, then writes the page beside the table under the command\'s own keys', async () => {
    const c = core()
      .on('create_data_table_view', () => 'v_stored')
      .on('create_visualization_html', (a) => ({ resource_id: 'page-1', file_path: 'x/人数_chart.html', data_table_resource_id: ID, size_bytes: 9, echo: a }));
    const r = await tool('fs_data_table_create_visualization').run({ ...CHART, view_name: 'v', view_sql: 'SELECT 1' }, CTX);
    expect(c.calls[0]).toEqual({
      command: 'create_data_table_view',
      args: { workspaceId: 'ws-1', resourceId: ID, viewName: 'v', querySql: 'SELECT 1', description: 'v0.22.4 可视化视图 - 人数' },
    });
    const params = c.calls[1].args.params as Record<string, string>;
    expect(params).toMatchObject({ workspace_id: 'ws-1', parent_id: 'folder-1', name: '人数_chart', data_table_resource_id: ID });
    expect(params.content).toContain('<code>v_stored</code>');
    expect(r).toMatchObject({ ok: true, data: { resource_id: 'page-1', view_name: 'v_stored', summary: '已生成 HTML 图表「人数」(bar 类型,1 个数据集,2 个标签),动态关联视图 v_stored(3 秒轮询自动刷新)' } });
  });

  it('a failed view still writes the page with the requested view name', async () => {
    const c = core()
      .on('create_data_table_view', () => { throw 'VIEW_SQL_ACCESS_DENIED: 只能读取 current_data_table'; })
      .on('create_visualization_html', () => ({ resource_id: 'p', file_path: 'f', data_table_resource_id: ID, size_bytes: 1 }));
    const r = await tool('fs_data_table_create_visualization').run({ ...CHART, view_name: 'v', view_sql: 'DELETE FROM x' }, CTX);
    expect(r).toMatchObject({ ok: true, data: { view_name: 'v' } });
    expect((c.calls[1].args.params as { content: string }).content).toContain('<code>v</code>');
  });

  it('a title holding characters no file name may hold still gives a page', async () => {
    const c = core().on('create_visualization_html', () => ({ resource_id: 'p', file_path: 'f', data_table_resource_id: ID, size_bytes: 1 }));
    await tool('fs_data_table_create_visualization').run({ ...CHART, title: '收入/支出: "Q1"<比较>' }, CTX);
    expect((c.calls[0].args.params as { name: string }).name).toBe('收入_支出_ _Q1__比较__chart');
  });

  it('without a view the page is static', async () => {
    core().on('create_visualization_html', () => ({ resource_id: 'p', file_path: 'f', data_table_resource_id: ID, size_bytes: 1 }));
    const r = await tool('fs_data_table_create_visualization').run({ ...CHART, html_name: '图' }, { ...CTX, currentFolderId: null });
    expect(r).toMatchObject({ ok: true, data: { view_name: null, summary: expect.stringMatching(/,无动态关联\(静态数据\)$/) } });
  });
});

describe('views', () => {
  it.each([
    ['fs_data_table_save_view', { view_name: 'v', query_sql: 'SELECT 1' }, '缺少必填参数(data_table_resource_id / view_name / query_sql)'],
    ['fs_data_table_drop_view', { data_table_resource_id: ID, view_name: 'v' }, '缺少必填参数(workspace_id / data_table_resource_id / view_name)'],
  ])('%s refuses missing arguments', async (name, args, error) => {
    core();
    expect(await tool(name).run(args, CTX)).toEqual({ ok: false, error });
  });

  it('saving answers the stored name', async () => {
    core().on('create_data_table_view', () => 'v_1');
    const r = await tool('fs_data_table_save_view').run({ data_table_resource_id: ID, view_name: 'v', query_sql: 'SELECT 1' }, CTX);
    expect(r).toMatchObject({ ok: true, data: { view_name: 'v_1', summary: '视图 v_1 已保存,下次可用 SELECT * FROM v_1 复用' } });
  });

  it.each([
    ['fs_data_table_save_view', 'create_data_table_view', '保存视图失败: x'],
    ['fs_data_table_drop_view', 'drop_data_table_view', '删除视图失败: x'],
  ])('%s passes the failure on', async (name, command, error) => {
    core().on(command, () => { throw 'x'; });
    expect(await tool(name).run({ workspace_id: 'ws', data_table_resource_id: ID, view_name: 'v', query_sql: 'SELECT 1' }, CTX)).toEqual({ ok: false, error });
  });
});
