// The data table view's speed figures, read from Chromium's own clock on a 10,000-row, 20-column
// table: the time from opening its tab to the last row in the grid, beside the time the core was
// answering the mirror's pages; and the main thread's work in each frame while the grid scrolls.
// Needs a dev build (the test host) and tests/e2e's packages:
//   node bench/datatable_timeline.mjs
import { existsSync } from 'node:fs';
import { closeBrowser, officeTool, openInterface, Testhost } from '../tests/e2e/support/harness.mjs';
import { percentile, traceFrames } from './frame_trace.mjs';

const ROWS = Number(process.env.ROWS ?? 10_000);
const COLUMNS = 20;
const SCROLL_STEPS = Number(process.env.SCROLL_STEPS ?? 300);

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
  const box = await page.getByTestId('dt-grid').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const { busy, cpu, driven: end } = await traceFrames(page, async () => {
    for (let i = 0; i < steps; i++) {
      await page.mouse.wheel(i % 10 === 9 ? 240 : 0, 120);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    }
    return page.getByTestId('dt-grid').evaluate((el) => el.scrollTop);
  });
  return { busy, cpu, end };
}

// The table is seeded through the office tool, as the program writes workbooks, never through the
// in-process fallback a core without the tool takes.
officeTool();
if (!existsSync(process.env.PLOVERKIT_BIN)) throw new Error(`no office tool at ${process.env.PLOVERKIT_BIN}`);
console.log(`office tool: ${process.env.PLOVERKIT_BIN}`);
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
  // The pages' requests overlap (the view asks ahead), so the core's time is the time at least
  // one page was being answered, not the sum of each request's span.
  const spans = queries.map((t) => [t.startTime + Math.max(0, t.requestStart), t.startTime + t.responseEnd]).sort((a, b) => a[0] - b[0]);
  let coreMs = 0;
  let reach = -Infinity;
  for (const [from, to] of spans) {
    coreMs += Math.max(0, to - Math.max(from, reach));
    reach = Math.max(reach, to);
  }
  const summed = spans.reduce((sum, [from, to]) => sum + (to - from), 0);
  console.log(
    `open to every row in the grid: ${fmt(loaded)} ms; the core answered its ${queries.length} pages during ${fmt(coreMs)} ms (${fmt(summed)} ms summed over the requests); the rest ${fmt(loaded - coreMs)} ms  [target 500 beyond the pages]`,
  );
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
