// Previews in Debian's Chromium against the test host (the real core):
// 1. a file tab drawn after the core's answer: the time from the reply of get_resource_preview
//    (read_resource_text for text) to the frame in which the file is on screen, per kind;
//    and the first opening of a PDF after the page has loaded and been idle for a moment;
// 2. a grid of 5,000 cards scrolled top to bottom, 60 px a frame: the frame intervals (a frame
//    that takes more than 16 ms of main-thread work shows as an interval of 33 ms or more), and
//    from Chromium's trace the main thread's work in each frame, in wall and in CPU time.
// Run: cd ui && node bench/previews_chromium.mjs   (needs the dev build's test host)
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { closeBrowser, closeContexts, openInterface, Testhost } from '../../tests/e2e/support/harness.mjs';
import { percentile, traceFrames } from '../../bench/frame_trace.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
const DOCS = path.resolve(here, '../../tests/fixtures/docparse/docs');
const RUNS = Number(process.env.TM_BENCH_RUNS ?? 5);
const IDLE_MS = 3000;

async function call(host, command, args) {
  const reply = await host.invoke(command, args);
  if (!reply.ok) throw new Error(`${command}: ${reply.error}`);
  return reply.value;
}

const file = (fileName, bytes) => ({ fileName, mimeType: null, size: bytes.length, relativePath: null, bytes: [...bytes] });

// Marks when the core's answer to a preview or text read has arrived, in page time.
function instrument() {
  const original = window.fetch;
  window.fetch = async (...args) => {
    const res = await original(...args);
    const url = String(args[0]);
    if (/\/invoke\/(get_resource_preview|read_resource_text)$/.test(url)) window.__answeredAt = performance.now();
    return res;
  };
}

// Resolves with the time of the first frame after `ready()` holds.
function drawnAfter(kind) {
  const ready = {
    pdf: () => document.querySelector('[data-testid="pdf-page"][data-drawn="1"]'),
    image: () => {
      const img = document.querySelector('[data-testid="image-preview"]');
      return img && img.complete && img.naturalWidth > 0;
    },
    text: () => (document.querySelector('[data-testid="document-view"] .ProseMirror')?.textContent ?? '').length > 0,
  }[kind];
  return new Promise((resolve) => {
    const tick = () => (ready() ? requestAnimationFrame(() => resolve(performance.now() - window.__answeredAt)) : requestAnimationFrame(tick));
    tick();
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

async function tabTimes(host, ws) {
  const files = [
    ['pdf', '第八章.pdf', readFileSync(path.join(DOCS, 'debian-reference-ch08.pdf'))],
    ['image', 'debian-logo.png', readFileSync(path.join(DOCS, 'debian-logo.png'))],
    ['text', 'chapter.txt', readFileSync(path.join(DOCS, 'debian-reference-ch08.docx.txt'))],
  ];
  await call(host, 'import_resources', { params: { workspaceId: ws.id, parentId: null, files: files.map(([, n, b]) => file(n, b)) } });
  const { page, context } = await openInterface(host);
  await context.addInitScript(instrument);
  await page.reload();
  for (const [kind, name] of files) {
    const times = [];
    // The first opening loads the viewer's code (and PDF.js with its worker); it is not counted.
    for (let i = 0; i <= RUNS; i++) {
      await page.getByTestId('folder-view').getByTestId('list-row').filter({ hasText: name }).click();
      const ms = await page.evaluate(drawnAfter, kind);
      if (i > 0) times.push(ms);
      await page.locator('.tm-tab').filter({ hasText: '默认空间' }).first().click();
    }
    console.log(`file tab, ${kind}: drawn ${median(times).toFixed(1)} ms after the core's answer (median of ${RUNS}; min ${Math.min(...times).toFixed(1)}, max ${Math.max(...times).toFixed(1)})`);
  }
  // A first opening: the page loaded afresh, then left idle for a moment as a user would.
  const cold = [];
  for (let i = 0; i < RUNS; i++) {
    await page.reload();
    await page.locator('.tm-tab').filter({ hasText: '默认空间' }).first().click();
    await page.getByTestId('folder-view').getByTestId('list-row').filter({ hasText: files[0][1] }).waitFor();
    await page.waitForTimeout(IDLE_MS);
    await page.getByTestId('folder-view').getByTestId('list-row').filter({ hasText: files[0][1] }).click();
    cold.push(await page.evaluate(drawnAfter, 'pdf'));
  }
  console.log(`file tab, pdf, first opening after ${IDLE_MS} ms idle: drawn ${median(cold).toFixed(1)} ms after the core's answer (median of ${RUNS}; min ${Math.min(...cold).toFixed(1)}, max ${Math.max(...cold).toFixed(1)})`);
  await closeContexts();
}

async function gridScroll(host, ws) {
  const png = readFileSync(path.join(DOCS, 'debian-logo.png'));
  const kinds = [
    (i) => file(`笔记 ${i}.txt`, Buffer.from(Array.from({ length: 12 }, (_, l) => `第 ${i} 个文件 第 ${l + 1} 行`).join('\n'))),
    (i) => file(`图 ${i}.png`, png),
    (i) => file(`包 ${i}.zip`, Buffer.from('PK')),
    (i) => file(`片 ${i}.mp4`, Buffer.from('....')),
  ];
  for (let start = 0; start < 5000; start += 500) {
    const files = Array.from({ length: 500 }, (_, k) => kinds[(start + k) % kinds.length](start + k));
    await call(host, 'import_resources', { params: { workspaceId: ws.id, parentId: null, files } });
  }
  const { page } = await openInterface(host);
  const view = page.getByTestId('folder-view');
  await view.waitFor();
  await view.getByRole('button', { name: '网格视图' }).click();
  await page.waitForFunction(() => Number(/\d+/.exec(document.querySelector('[data-testid="item-count"]')?.textContent ?? '')?.[0] ?? 0) >= 5000, null, { timeout: 120000 });
  await view.getByTestId('grid-card').first().waitFor();
  await page.waitForTimeout(1000);
  const trace = await traceFrames(page, () =>
    page.evaluate(
      () =>
        new Promise((resolve) => {
          const body = document.querySelector('[data-testid="folder-body"]');
          const intervals = [];
          let last = performance.now();
          const step = () => {
            const now = performance.now();
            intervals.push(now - last);
            last = now;
            if (body.scrollTop + body.clientHeight >= body.scrollHeight - 1) return resolve({ intervals, height: body.scrollHeight });
            body.scrollTop += 60;
            requestAnimationFrame(step);
          };
          requestAnimationFrame(() => {
            last = performance.now();
            requestAnimationFrame(step);
          });
        }),
    ),
  );
  const result = trace.driven;
  const xs = result.intervals.slice(1);
  const sorted = [...xs].sort((a, b) => a - b);
  const over = xs.filter((x) => x > 25).length;
  console.log(
    `grid of 5,000 cards scrolled (${xs.length} frames, ${result.height} px): frame interval median ${median(xs).toFixed(1)} ms, p95 ${sorted[Math.floor(xs.length * 0.95)].toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms; ${over} frames over 25 ms`,
  );
  const f = (x) => x.toFixed(1);
  console.log(
    `grid scroll, main-thread work per frame (ms, ${trace.busy.length} frames): wall median ${f(percentile(trace.busy, 0.5))}, p95 ${f(percentile(trace.busy, 0.95))}, max ${f(Math.max(...trace.busy))}; CPU median ${f(percentile(trace.cpu, 0.5))}, p95 ${f(percentile(trace.cpu, 0.95))}, max ${f(Math.max(...trace.cpu))}; frames over 16 in wall time ${trace.busy.filter((x) => x > 16).length}, in CPU time too ${trace.slowOnCpu}`,
  );
  console.log(
    `grid scroll, garbage collection: ${trace.gc.minor} minor and ${trace.gc.major} major pauses, ${f(trace.gc.ms)} ms in all, longest ${f(trace.gc.maxMs)} ms; ${f(trace.gc.kibPerFrame)} KiB allocated per frame`,
  );
  await closeContexts();
}

// TM_BENCH_PARTS=tab or grid runs one part only.
const parts = (process.env.TM_BENCH_PARTS ?? 'tab,grid').split(',');
for (const run of [tabTimes, gridScroll].filter((f, i) => parts.includes(['tab', 'grid'][i]))) {
  const host = await Testhost.start();
  try {
    const { page } = await openInterface(host);
    await page.getByTestId('workbench').waitFor();
    await closeContexts();
    const [ws] = await call(host, 'list_workspaces');
    await run(host, ws);
  } finally {
    await closeContexts();
    await host.stop();
  }
}
await closeBrowser();
