// The data table view's speed figures, read from Chromium's own clock on a 10,000-row, 20-column
// table: the time from opening its tab to the last row in the grid, beside the time the core took
// to answer the mirror's pages; and the main thread's work in each frame while the grid scrolls.
// Needs a dev build (the test host) and tests/e2e's packages:
//   node bench/datatable_timeline.mjs
import { closeBrowser, openInterface, Testhost } from '../tests/e2e/support/harness.mjs';

const ROWS = Number(process.env.ROWS ?? 10_000);
const COLUMNS = 20;
const SCROLL_STEPS = Number(process.env.SCROLL_STEPS ?? 300);

const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];
const fmt = (x) => x.toFixed(1);

async function call(host, command, args) {
  const reply = await host.invoke(command, args);
  if (!reply.ok) throw new Error(`${command}: ${reply.error}`);
  return reply.value;
}

async function seed(host, workspaceId) {
  const headers = Array.from({ length: COLUMNS }, (_, i) => `字段${i + 1}`);
  const types = headers.map((_, i) => ['text', 'number', 'date', 'currency'][i % 4]);
  const created = await call(host, 'create_data_table', {
    params: { workspaceId, parentId: null, name: '大表', headers, fieldTypes: types, fieldComments: null, headerLayout: null, description: null },
  });
  const value = (r, c) => (types[c] === 'text' ? `值${r}-${c}` : types[c] === 'date' ? `2024-01-${String(1 + (r % 28)).padStart(2, '0')}` : String(r * 7 + c));
  for (let start = 0; start < ROWS; start += 2000) {
    const rows = [];
    for (let r = start; r < Math.min(ROWS, start + 2000); r++) rows.push(headers.map((fieldName, c) => ({ fieldName, value: value(r, c) })));
    await call(host, 'append_data_table_rows', {
      params: { workspaceId, resourceId: created.resource_id, relPath: '大表.xlsx', rows, sourceFileResourceId: null, sourceFileName: '' },
    });
  }
}

// The main thread's busy time in each frame while the grid scrolls a wheel step per frame.
async function scrollFrames(page, steps) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  const finished = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  const box = await page.getByTestId('dt-grid').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await cdp.send('Tracing.start', { categories: 'toplevel,devtools.timeline,disabled-by-default-devtools.timeline,disabled-by-default-devtools.timeline.frame', transferMode: 'ReportEvents' });
  for (let i = 0; i < steps; i++) {
    await page.mouse.wheel(i % 10 === 9 ? 240 : 0, 120);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  }
  const end = await page.getByTestId('dt-grid').evaluate((el) => el.scrollTop);
  await cdp.send('Tracing.end');
  await finished;
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const onMain = events.filter((e) => e.pid === main.pid && e.tid === main.tid);
  const frames = onMain.filter((e) => e.name === 'BeginMainThreadFrame').map((e) => e.ts).sort((x, y) => x - y);
  const tasks = onMain.filter((e) => e.name === 'RunTask' && e.ph === 'X');
  const busy = [];
  const cpu = [];
  for (let i = 0; i + 1 < frames.length; i++) {
    let sum = 0;
    let own = 0;
    for (const t of tasks) {
      const inside = Math.max(0, Math.min(t.ts + t.dur, frames[i + 1]) - Math.max(t.ts, frames[i]));
      sum += inside;
      if (inside > 0 && t.dur > 0) own += (inside / t.dur) * (t.tdur ?? t.dur);
    }
    busy.push(sum / 1000);
    cpu.push(own / 1000);
  }
  return { busy, cpu, end };
}

const host = await Testhost.start();
try {
  const { page } = await openInterface(host);
  await page.getByTestId('workbench').waitFor();
  const [ws] = await call(host, 'list_workspaces');
  await seed(host, ws.id);
  await page.reload();
  await page.getByTestId('folder-view').waitFor();
  const queries = [];
  page.on('requestfinished', (req) => {
    if (req.url().endsWith('/invoke/query_data_table')) queries.push(req.timing());
  });
  const row = page.getByTestId('folder-view').getByTestId('list-row').filter({ hasText: '大表.xlsx' });
  await row.waitFor();
  // In the page: from the press on the table's row to the first frame after the footer counts
  // every row.
  await page.evaluate((expected) => {
    window.__loaded = new Promise((resolve) => {
      document.addEventListener(
        'pointerdown',
        (e) => {
          const start = e.timeStamp;
          const watch = new MutationObserver(() => {
            if (!document.querySelector('[data-testid=dt-footer]')?.textContent.includes(expected)) return;
            watch.disconnect();
            requestAnimationFrame(() => resolve(performance.now() - start));
          });
          watch.observe(document.body, { subtree: true, childList: true, characterData: true });
        },
        { capture: true, once: true },
      );
    });
  }, `共 ${ROWS} 行 · ${COLUMNS} 列`);
  await row.click();
  const loaded = await page.evaluate(() => window.__loaded);
  const coreMs = queries.reduce((sum, t) => sum + (t.responseEnd - t.requestStart), 0);
  console.log(`open to every row in the grid: ${fmt(loaded)} ms; the core's ${queries.length} pages took ${fmt(coreMs)} ms; the rest ${fmt(loaded - coreMs)} ms  [target 500 beyond the pages]`);
  const scroll = await scrollFrames(page, SCROLL_STEPS);
  const over = scroll.busy.filter((x) => x > 16).length;
  const overCpu = scroll.busy.filter((x, i) => x > 16 && scroll.cpu[i] > 16).length;
  console.log(
    `grid scroll, main-thread work per frame (ms, ${scroll.busy.length} frames to ${scroll.end}px): median ${fmt(percentile(scroll.busy, 0.5))}, p95 ${fmt(percentile(scroll.busy, 0.95))}, max ${fmt(Math.max(...scroll.busy))}, over 16: ${over}, of them over 16 in CPU time too: ${overCpu}  [target 16]`,
  );
} finally {
  await closeBrowser();
  await host.stop();
}
