// The assistant's saved views of a data table and its chart pages. The core guards the views' SQL
// (reads of `current_data_table` only); these handlers check arguments in order, call the core and
// shape what the model sees.
import { errorText, invokeCommand, isDesktopRuntime } from '../../../lib/ipc';
import { defineTool, failResult, okResult, raiseWindowEvent, textArg } from '../../assistant/tools/common';
import type { AssistantTool, ToolRunContext } from '../../assistant/tools/registry';
import type { ToolResult } from '../../assistant/loop/types';
import { buildChartPage, CHART_TYPES, type ChartDataset, type ChartType } from './chartPage';

const MISSING_ID = '缺少 data_table_resource_id 参数(数据表资源 ID)';
const SQL_RULES =
  'SQL 必须从 current_data_table 读取(不要写物理镜像表名);中文列名请写成返回的 schema.sql_column_name 并用双引号包住。本工具只读;写入数据请用 fs_data_table_extract_from_file。';

// A page's file name made from the title or the model's name: the characters no file name may hold
// become "_", as every name made from user text.
export const safeFileName = (name: string) => name.replace(/["*/:<>?\\|\u0000-\u001f\u007f]/g, '_');

const desktopOnly = (name: string) => failResult(`${name} 仅桌面客户端可用 — 需要本地数据表镜像,Web 端未实装。`);
const workspaceOf = (args: Record<string, unknown>, ctx: ToolRunContext) => textArg(args, 'workspace_id') || ctx.workspaceId;

async function createView(workspaceId: string, resourceId: string, viewName: string, querySql: string, description: string): Promise<string> {
  const stored = await invokeCommand('create_data_table_view', { workspaceId, resourceId, viewName, querySql, description });
  return typeof stored === 'string' && stored ? stored : viewName;
}

async function saveView(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  if (!isDesktopRuntime()) return desktopOnly('fs_data_table_save_view');
  const resourceId = textArg(args, 'data_table_resource_id');
  const viewName = textArg(args, 'view_name');
  const querySql = textArg(args, 'query_sql');
  if (!resourceId || !viewName || !querySql) return failResult('缺少必填参数(data_table_resource_id / view_name / query_sql)');
  const description = textArg(args, 'description');
  try {
    const stored = await createView(workspaceOf(args, ctx), resourceId, viewName, querySql, description);
    return okResult({ view_name: stored, query_sql: querySql, description, summary: `视图 ${stored} 已保存,下次可用 SELECT * FROM ${stored} 复用` });
  } catch (error) {
    return failResult(`保存视图失败: ${errorText(error)}`);
  }
}

async function dropView(args: Record<string, unknown>): Promise<ToolResult> {
  if (!isDesktopRuntime()) return desktopOnly('fs_data_table_drop_view');
  const workspaceId = textArg(args, 'workspace_id');
  const resourceId = textArg(args, 'data_table_resource_id');
  const viewName = textArg(args, 'view_name');
  if (!workspaceId || !resourceId || !viewName) return failResult('缺少必填参数(workspace_id / data_table_resource_id / view_name)');
  try {
    await invokeCommand('drop_data_table_view', { workspaceId, resourceId, viewName });
    return okResult({ view_name: viewName, summary: `视图 ${viewName} 已删除` });
  } catch (error) {
    return failResult(`删除视图失败: ${errorText(error)}`);
  }
}

// The chart arguments in the order they are checked; the first fault is the answer.
export function checkChartArgs(args: Record<string, unknown>):
  | { ok: true; chartType: ChartType; title: string; labels: string[]; datasets: ChartDataset[] }
  | { ok: false; error: string } {
  if (!textArg(args, 'data_table_resource_id')) return { ok: false, error: MISSING_ID };
  const type = args.chart_type;
  if (!CHART_TYPES.includes(type as ChartType)) {
    return { ok: false, error: `chart_type 非法:${String(type)}(只支持 bar/line/pie/doughnut/radar/polarArea)` };
  }
  const title = textArg(args, 'title');
  if (!title) return { ok: false, error: '缺少 title 参数(图表标题)' };
  const labels = args.labels;
  if (!Array.isArray(labels) || labels.length === 0) return { ok: false, error: '缺少 labels 参数(X 轴标签数组)或为空' };
  const datasets = args.datasets;
  if (!Array.isArray(datasets) || datasets.length === 0) return { ok: false, error: '缺少 datasets 参数(数据集数组)或为空' };
  const out: ChartDataset[] = [];
  for (const d of datasets as Array<Record<string, unknown> | null>) {
    if (typeof d?.label !== 'string') return { ok: false, error: `dataset 缺少 label 字段:${JSON.stringify(d)}` };
    const data = Array.isArray(d.data) ? d.data : null;
    if (!data || data.length !== labels.length) {
      return { ok: false, error: `dataset "${d.label}" 的 data 长度(${data?.length ?? 0})与 labels 长度(${labels.length})不匹配` };
    }
    const colours = Array.isArray(d.backgroundColor) ? d.backgroundColor.filter((c): c is string => typeof c === 'string') : undefined;
    out.push({ label: d.label, data: data.map((v) => Number(v) || 0), backgroundColor: colours });
  }
  return { ok: true, chartType: type as ChartType, title, labels: labels.map((l) => String(l ?? '')), datasets: out };
}

async function createVisualization(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  if (!isDesktopRuntime()) return desktopOnly('fs_data_table_create_visualization');
  const checked = checkChartArgs(args);
  if (!checked.ok) return failResult(checked.error);
  const { chartType, title, labels, datasets } = checked;
  const resourceId = textArg(args, 'data_table_resource_id');
  const workspaceId = ctx.workspaceId;
  const name = safeFileName(textArg(args, 'html_name') || `${title}_chart`);
  const parentId = textArg(args, 'parent_folder_id') || ctx.currentFolderId || null;
  const requestedView = textArg(args, 'view_name');
  const viewSql = textArg(args, 'view_sql');
  let viewName: string | null = requestedView || null;
  try {
    if (requestedView && viewSql) {
      try {
        viewName = await createView(workspaceId, resourceId, requestedView, viewSql, `v0.22.4 可视化视图 - ${title}`);
      } catch (error) {
        console.warn('[fsDataTableCreateVisualization] 创建视图失败:', error);
      }
    }
    const content = buildChartPage({
      chartType,
      title,
      labels,
      datasets,
      viewName,
      dataTableResourceId: resourceId,
      tablePath: textArg(args, 'data_table_path'),
      generatedAt: new Date().toLocaleString(),
    });
    const reply = await invokeCommand('create_visualization_html', {
      params: { workspace_id: workspaceId, parent_id: parentId, name, content, data_table_resource_id: resourceId },
    });
    raiseWindowEvent('velko-visualization-created', {
      workspaceId,
      resourceId: reply.resource_id,
      fileName: name.endsWith('.html') ? name : `${name}.html`,
      dataTableResourceId: resourceId,
      conversationId: ctx.conversationId,
    });
    const link = viewName ? `,动态关联视图 ${viewName}(3 秒轮询自动刷新)` : ',无动态关联(静态数据)';
    return okResult({
      resource_id: reply.resource_id,
      file_path: reply.file_path,
      data_table_resource_id: reply.data_table_resource_id,
      size_bytes: reply.size_bytes,
      chart_type: chartType,
      title,
      view_name: viewName,
      summary: `已生成 HTML 图表「${title}」(${chartType} 类型,${datasets.length} 个数据集,${labels.length} 个标签)${link}`,
    });
  } catch (error) {
    return failResult(`生成 HTML 可视化失败: ${errorText(error)}`);
  }
}

const str = (description: string) => ({ type: 'string', description });

export const CHART_TOOLS: readonly AssistantTool[] = [
  {
    definition: defineTool(
      'fs_data_table_save_view',
      `把常用查询保存为数据表的命名视图,之后可用 SELECT * FROM 视图名 复用。${SQL_RULES}`,
      {
        data_table_resource_id: str('数据表资源 ID'),
        view_name: str('视图名'),
        query_sql: str('视图的 SELECT 语句,FROM current_data_table'),
        description: str('视图说明(可选)'),
        workspace_id: str('工作空间 ID(可选)'),
      },
      ['data_table_resource_id', 'view_name', 'query_sql'],
    ),
    run: saveView,
  },
  {
    definition: defineTool(
      'fs_data_table_drop_view',
      '删除数据表的一个命名视图。',
      { workspace_id: str('工作空间 ID'), data_table_resource_id: str('数据表资源 ID'), view_name: str('视图名') },
      ['workspace_id', 'data_table_resource_id', 'view_name'],
    ),
    run: (args) => dropView(args),
  },
  {
    definition: defineTool(
      'fs_data_table_create_visualization',
      '根据数据生成 HTML 图表页面,保存在数据表旁;给出 view_name(和 view_sql)时页面每 3 秒从该视图刷新。',
      {
        data_table_resource_id: str('数据表资源 ID'),
        chart_type: { type: 'string', enum: [...CHART_TYPES], description: '图表类型' },
        title: str('图表标题'),
        labels: { type: 'array', items: { type: 'string' }, description: 'X 轴标签' },
        datasets: {
          type: 'array',
          description: '数据集:{label, data(与 labels 等长的数字), backgroundColor?}',
          items: { type: 'object', properties: { label: { type: 'string' }, data: { type: 'array', items: { type: 'number' } }, backgroundColor: { type: 'array', items: { type: 'string' } } } },
        },
        view_name: str('动态关联的视图名(可选)'),
        view_sql: str('与 view_name 一起给出时先创建该视图(可选)'),
        html_name: str('HTML 文件名(可选,默认 标题_chart)'),
        parent_folder_id: str('存放的文件夹 ID(可选)'),
      },
      ['data_table_resource_id', 'chart_type', 'title', 'labels', 'datasets'],
    ),
    run: createVisualization,
  },
];
