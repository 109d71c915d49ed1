// The chart page: one self-contained HTML document with the charting library inline, so it loads
// nothing. With a view it asks its parent frame for the view's rows every 3 s (the interface
// answers through `query_data_table_view` only) and redraws when they change; anywhere else it
// shows the data it was written with.
import chartLibrary from 'chart-umd-text?raw';
import { CHART_DATA_MESSAGE, CHART_QUERY_MESSAGE } from './messages';

export const CHART_TYPES = ['bar', 'line', 'pie', 'doughnut', 'radar', 'polarArea'] as const;
export type ChartType = (typeof CHART_TYPES)[number];

export const PALETTE = [
  '#3b82f6', '#ef4444', '#10b981', '#f59e0b', '#8b5cf6', '#ec4899', '#06b6d4', '#84cc16',
  '#f97316', '#6366f1', '#14b8a6', '#a855f7', '#eab308', '#22c55e', '#64748b',
];

export const POLL_MS = 3000;

export interface ChartDataset {
  label: string;
  data: number[];
  backgroundColor?: string[];
}

export interface ChartPageInput {
  chartType: ChartType;
  title: string;
  labels: string[];
  datasets: ChartDataset[];
  viewName: string | null;
  dataTableResourceId: string;
  tablePath: string;
  generatedAt: string;
}

const ENTITIES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

// JSON that no value can end the script element with: < > & as Unicode escapes.
export function scriptJson(value: unknown): string {
  return JSON.stringify(value).replace(/[<>&\u2028\u2029]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
}

// Text for a script comment: escaped, on one line, unable to close the comment.
function commentText(text: string): string {
  return escapeHtml(text).replace(/[\r\n\u2028\u2029]+/g, ' ').replace(/\*\//g, '* /');
}

export function withPalette(datasets: ChartDataset[]): Required<ChartDataset>[] {
  return datasets.map((d) => ({
    label: d.label,
    data: d.data,
    backgroundColor: d.backgroundColor && d.backgroundColor.length > 0 ? d.backgroundColor : d.data.map((_, i) => PALETTE[i % PALETTE.length]),
  }));
}

function chartOptions(type: ChartType, title: string): Record<string, unknown> {
  const options: Record<string, unknown> = {
    responsive: true,
    maintainAspectRatio: false,
    plugins: { title: { display: true, text: title, font: { size: 16 } }, legend: { position: 'top' } },
  };
  if (type === 'bar' || type === 'line') options.scales = { y: { beginAtZero: true } };
  return options;
}

const STYLE = `
body{margin:0;padding:24px;background:#f9fafb;font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,"PingFang SC","Microsoft YaHei","Noto Sans CJK SC",sans-serif;color:#111827}
.card{max-width:900px;margin:0 auto;background:#fff;border-radius:12px;padding:20px;box-shadow:0 1px 3px rgba(0,0,0,.08)}
h1{font-size:20px;font-weight:600;margin:0 0 8px}
.meta{display:flex;justify-content:space-between;align-items:center;font-size:12px;color:#6b7280;margin-bottom:16px}
.badge{display:inline-block;padding:1px 8px;border-radius:9999px;color:#fff;margin-right:8px}
.live{background:#10b981}.static{background:#9ca3af}
.chart{position:relative;height:400px}`;

// The page's own script after the library: draws the chart and, with a view, polls its parent.
function pageScript(input: ChartPageInput): string {
  const data = { labels: input.labels, datasets: withPalette(input.datasets) };
  const lines = [
    `/* data table: ${commentText(input.dataTableResourceId)} */`,
    `/* table path: ${commentText(input.tablePath)} */`,
    `/* view: ${commentText(input.viewName ?? '-')} */`,
    '(function () {',
    `  var chart = new Chart(document.getElementById('chart'), { type: ${scriptJson(input.chartType)}, data: ${scriptJson(data)}, options: ${scriptJson(chartOptions(input.chartType, input.title))} });`,
  ];
  if (input.viewName !== null) {
    lines.push(
      `  var query = ${scriptJson({ type: CHART_QUERY_MESSAGE, dataTableResourceId: input.dataTableResourceId, viewName: input.viewName })};`,
      '  if (window.parent === window) return;',
      '  var last = null;',
      '  window.addEventListener("message", function (e) {',
      '    if (e.source !== window.parent) return;',
      '    var m = e.data;',
      `    if (!m || m.type !== ${scriptJson(CHART_DATA_MESSAGE)}) return;`,
      '    if (!m.ok) { console.error("[visualization] 轮询视图失败:", m.error); return; }',
      '    var rows = m.rows;',
      '    if (!Array.isArray(rows) || rows.length === 0) return;',
      '    var text = JSON.stringify(rows);',
      '    if (text === last) return;',
      '    last = text;',
      '    chart.data.labels = rows.map(function (r) { var v = r && typeof r === "object" ? Object.values(r) : []; return v[0] === undefined || v[0] === null ? "" : String(v[0]); });',
      '    chart.data.datasets[0].data = rows.map(function (r) { var v = r && typeof r === "object" ? Object.values(r) : []; var n = Number(v[1]); return v[1] === undefined || v[1] === null || isNaN(n) ? 0 : n; });',
      '    chart.update();',
      '    document.getElementById("updated-at").textContent = "最后更新: " + new Date().toLocaleString();',
      '  });',
      '  var poll = function () { window.parent.postMessage(query, "*"); };',
      `  var timer = setInterval(poll, ${POLL_MS});`,
      '  poll();',
      '  window.addEventListener("unload", function () { clearInterval(timer); });',
    );
  }
  lines.push('})();');
  return lines.join('\n');
}

export function buildChartPage(input: ChartPageInput): string {
  const title = escapeHtml(input.title);
  const meta =
    input.viewName !== null
      ? `<span><span class="badge live">动态关联</span>视图: <code>${escapeHtml(input.viewName)}</code> · 3 秒轮询</span>`
      : '<span><span class="badge static">静态数据</span>数据内嵌于 HTML</span>';
  return [
    '<!DOCTYPE html>',
    '<html lang="zh-CN">',
    '<head>',
    '<meta charset="UTF-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    `<title>${title}</title>`,
    `<style>${STYLE}</style>`,
    '</head>',
    '<body>',
    '<div class="card">',
    `<h1>${title}</h1>`,
    `<div class="meta">${meta}<span id="updated-at">生成于: ${escapeHtml(input.generatedAt)}</span></div>`,
    '<div class="chart"><canvas id="chart"></canvas></div>',
    '</div>',
    `<script>${chartLibrary.replace(/<\/script/gi, '<\\/script')}</script>`,
    `<script>\n${pageScript(input)}\n</script>`,
    '</body>',
    '</html>',
  ].join('\n');
}
