import { describe, expect, it } from 'vitest';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import { answerChartQuery } from './chartBridge';
import { buildChartPage, escapeHtml, scriptJson, type ChartPageInput } from './chartPage';

const BASE: ChartPageInput = {
  chartType: 'bar',
  title: '部门人数',
  labels: ['研发', '销售'],
  datasets: [{ label: '人数', data: [3, 5] }],
  viewName: 'v_dept',
  dataTableResourceId: 'dt-1',
  tablePath: '表/名单.xlsx',
  generatedAt: '2026/12/17 10:00:00',
};

const scripts = (html: string) => [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);

// Runs the page's own script against stand-ins for the window, the document and the chart.
function runPage(input: ChartPageInput) {
  const own = scripts(buildChartPage(input))[1];
  const charts: Array<{ config: any; updates: number; data: any }> = [];
  const posted: unknown[] = [];
  const listeners: Array<(e: unknown) => void> = [];
  const timers: Array<() => void> = [];
  const parent = { postMessage: (m: unknown) => posted.push(m) };
  const updatedAt = { textContent: '' };
  const win = { parent, addEventListener: (name: string, fn: (e: unknown) => void) => name === 'message' && listeners.push(fn) };
  const doc = { getElementById: (id: string) => (id === 'updated-at' ? updatedAt : {}) };
  class Chart {
    data: any;
    constructor(_canvas: unknown, config: any) {
      this.data = config.data;
      charts.push({ config, updates: 0, data: this.data });
    }
    update() {
      charts[0].updates++;
    }
  }
  new Function('window', 'document', 'Chart', 'setInterval', own)(win, doc, Chart, (fn: () => void) => timers.push(fn));
  const answer = (rows: unknown, ok = true) => listeners.forEach((l) => l({ source: parent, data: { type: 'tallowmere-chart-data', ok, rows } }));
  return { chart: charts[0], posted, answer, listeners, updatedAt, timers };
}

describe('escaping', () => {
  it('escapes the five characters for HTML', () => {
    expect(escapeHtml(`<a href="x">&'</a>`)).toBe('&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;');
  });

  it('writes < > & in embedded JSON as Unicode escapes that parse back', () => {
    const value = { label: '</script><!--&' };
    expect(scriptJson(value)).not.toMatch(/[<>&]/);
    expect(JSON.parse(scriptJson(value))).toEqual(value);
  });

  it('a label, title or view name with a closing script tag does not break the page', () => {
    const evil = '</script><script>alert(1)</script>';
    const html = buildChartPage({ ...BASE, title: evil, labels: [evil, 'b'], viewName: evil, tablePath: `a*/${evil}\nb` });
    expect(scripts(html)).toHaveLength(2);
    expect(html).not.toContain('<script>alert(1)');
    expect(html).toContain('<title>&lt;/script&gt;');
    const page = runPage({ ...BASE, labels: [evil, 'b'], tablePath: 'a*/b\nc' });
    expect(page.chart.config.data.labels[0]).toBe(evil);
  });
});

describe('the chart page', () => {
  it('loads nothing from outside', () => {
    const html = buildChartPage(BASE);
    expect(html).not.toMatch(/<script[^>]*\ssrc=|<link[^>]*href=|https?:\/\/cdn/i);
  });

  it.each([
    ['bar', { y: { beginAtZero: true } }],
    ['line', { y: { beginAtZero: true } }],
    ['pie', undefined],
    ['radar', undefined],
  ] as const)('a %s chart has scales %j', (chartType, scales) => {
    const { chart } = runPage({ ...BASE, chartType });
    expect(chart.config.type).toBe(chartType);
    expect(chart.config.options.scales).toEqual(scales);
    expect(chart.config.options).toMatchObject({ responsive: true, maintainAspectRatio: false, plugins: { title: { display: true, text: '部门人数' } } });
  });

  it('datasets without colours get one palette colour per value, repeating', () => {
    const labels = Array.from({ length: 17 }, (_, i) => `l${i}`);
    const { chart } = runPage({ ...BASE, labels, datasets: [{ label: 'n', data: labels.map(() => 1) }] });
    const colours = chart.config.data.datasets[0].backgroundColor;
    expect(colours[0]).toBe('#3b82f6');
    expect(colours[15]).toBe('#3b82f6');
    expect(colours[16]).toBe('#ef4444');
  });

  it('without a view the page is static: grey badge, embedded data, no polling', () => {
    const html = buildChartPage({ ...BASE, viewName: null });
    expect(html).toContain('静态数据');
    expect(html).toContain('数据内嵌于 HTML');
    expect(html).not.toContain('tallowmere-chart-query');
    const page = runPage({ ...BASE, viewName: null });
    expect(page.posted).toEqual([]);
    expect(page.listeners).toHaveLength(0);
  });

  it('with a view it asks its parent every 3 s and applies changed rows once', () => {
    const html = buildChartPage(BASE);
    expect(html).toContain('动态关联');
    expect(html).toContain('视图: <code>v_dept</code> · 3 秒轮询');
    const page = runPage(BASE);
    expect(page.posted).toEqual([{ type: 'tallowmere-chart-query', dataTableResourceId: 'dt-1', viewName: 'v_dept' }]);
    page.timers[0]();
    expect(page.posted).toHaveLength(2);
    const rows = [{ 部门: '研发', n: 4 }, { 部门: null, n: 'x' }, { 部门: '财务' }];
    page.answer(rows);
    page.answer(JSON.parse(JSON.stringify(rows)));
    expect(page.chart.updates).toBe(1);
    expect(page.chart.data.labels).toEqual(['研发', '', '财务']);
    expect(page.chart.data.datasets[0].data).toEqual([4, 0, 0]);
    expect(page.updatedAt.textContent).toMatch(/^最后更新: /);
  });

  it.each([
    ['an empty list', []],
    ['no list', { rows: 1 }],
  ])('ignores %s', (_, rows) => {
    const page = runPage(BASE);
    page.answer(rows);
    expect(page.chart.updates).toBe(0);
  });
});

describe('answering a chart page', () => {
  const frame = { sent: [] as unknown[], postMessage(m: unknown) { this.sent.push(m); } };
  const query = { type: 'tallowmere-chart-query', dataTableResourceId: 'dt-1', viewName: 'v_dept' };

  it('queries the view for the tab\'s workspace and posts the rows back', async () => {
    const core = new FakeCore().on('query_data_table_view', () => [{ a: 1 }]);
    const { uninstall } = installFakeCore(core);
    frame.sent = [];
    expect(await answerChartQuery({ source: frame, data: query }, frame, 'ws-9')).toBe(true);
    uninstall();
    expect(core.calls).toEqual([{ command: 'query_data_table_view', args: { workspaceId: 'ws-9', resourceId: 'dt-1', viewName: 'v_dept' } }]);
    expect(frame.sent).toEqual([{ type: 'tallowmere-chart-data', ok: true, rows: [{ a: 1 }] }]);
  });

  it('passes a failure back as its text', async () => {
    const { uninstall } = installFakeCore(new FakeCore().on('query_data_table_view', () => { throw 'VIEW_SQL_ACCESS_DENIED: x'; }));
    frame.sent = [];
    await answerChartQuery({ source: frame, data: query }, frame, 'ws');
    uninstall();
    expect(frame.sent).toEqual([{ type: 'tallowmere-chart-data', ok: false, error: 'VIEW_SQL_ACCESS_DENIED: x' }]);
  });

  it.each([
    ['another window', { source: {}, data: query }],
    ['another message type', { source: frame, data: { ...query, type: 'tallowmere-invoke', command: 'delete_resource' } }],
    ['a view name that is no text', { source: frame, data: { ...query, viewName: 1 } }],
    ['no data', { source: frame, data: null }],
  ])('ignores %s and calls nothing', async (_, event) => {
    const core = new FakeCore();
    const { uninstall } = installFakeCore(core);
    expect(await answerChartQuery(event, frame, 'ws')).toBe(false);
    uninstall();
    expect(core.calls).toEqual([]);
  });
});
