// A folder of 300 photographs in the grid view once their thumbnails exist: the main thread's work
// in each frame while the grid scrolls through them (Chromium's own trace), and the renderer
// process's resident memory at its largest meanwhile. The photographs are one 3000 x 2000 JPEG
// drawn by `vips` (libvips-tools, scripts/install-deps.sh --bench) with a different number after
// its end in each copy, so each has its own hash and so its own thumbnail. Measured in headless
// Chromium, not in the window's WebKitGTK. Needs a dev build (the test host) and tests/e2e's
// packages:
//   node bench/photo_grid_timeline.mjs
import { execFileSync } from 'node:child_process';
import { appendFileSync, copyFileSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { closeBrowser, openInterface, Testhost } from '../tests/e2e/support/harness.mjs';
import { percentile, traceFrames } from './frame_trace.mjs';

const PHOTOS = Number(process.env.PHOTOS ?? 300);
// STORED=1: the cards are handed the stored photograph as their thumbnail, as they loaded it
// before the core made thumbnails, for the same figures side by side.
const STORED = process.env.STORED === '1';
const SCROLL_STEPS = Number(process.env.SCROLL_STEPS ?? 200);
const fmt = (x) => x.toFixed(1);

async function call(host, command, args) {
  const reply = await host.invoke(command, args);
  if (!reply.ok) throw new Error(`${command}: ${reply.error}`);
  return reply.value;
}

function makePhotos(dir) {
  const v = (...args) => execFileSync('vips', args, { cwd: dir, stdio: 'ignore' });
  v('gaussnoise', 'n.v', '3000', '2000', '--sigma', '12', '--mean', '128');
  v('xyz', 'xy.v', '3000', '2000');
  v('linear', 'xy.v', 'g.v', '0.06 0.1', '20 0');
  v('bandjoin', 'n.v g.v', 'rgb.v');
  v('cast', 'rgb.v', 'rgbu.v', 'uchar');
  v('copy', 'rgbu.v', 'base.jpg[Q=90]', '--interpretation', 'srgb');
  for (const f of ['n.v', 'xy.v', 'g.v', 'rgb.v', 'rgbu.v']) rmSync(path.join(dir, f));
  const files = [];
  for (let i = 0; i < PHOTOS; i++) {
    const file = path.join(dir, `照片${String(i).padStart(3, '0')}.jpg`);
    copyFileSync(path.join(dir, 'base.jpg'), file);
    appendFileSync(file, String(i));
    files.push(file);
  }
  return files;
}

// The resident memory (KiB) of every Chromium renderer below this process.
function rendererRss() {
  const table = execFileSync('ps', ['-eo', 'pid=,ppid=,rss=,args='], { encoding: 'utf8' })
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const [pid, ppid, rss, ...args] = line.trim().split(/\s+/);
      return { pid: Number(pid), ppid: Number(ppid), rss: Number(rss), args: args.join(' ') };
    });
  const byPid = new Map(table.map((p) => [p.pid, p]));
  const mine = (p) => {
    for (let q = p; q; q = byPid.get(q.ppid)) if (q.pid === process.pid) return true;
    return false;
  };
  return table.filter((p) => p.args.includes('--type=renderer') && mine(p)).reduce((sum, p) => sum + p.rss, 0);
}

const scratch = mkdtempSync(path.join(os.tmpdir(), 'photo-grid-'));
const host = await Testhost.start();
try {
  const files = makePhotos(scratch);
  const size = statSync(files[0]).size;
  const { page } = await openInterface(host);
  await page.getByTestId('workbench').waitFor();
  const [ws] = await call(host, 'list_workspaces');
  const { nodes } = await call(host, 'import_files_from_paths', { workspaceId: ws.id, parentId: null, paths: files, relativePaths: null });
  rmSync(scratch, { recursive: true, force: true });
  // The thumbnails are made first, two at a time as the grid's cards ask for them.
  const started = performance.now();
  for (let i = 0; i < nodes.length; i += 2) {
    await Promise.all(nodes.slice(i, i + 2).map((n) => call(host, 'get_resource_preview', { workspaceId: ws.id, resourceId: n.id, highFidelity: false })));
  }
  console.log(`thumbnails of ${nodes.length} photographs (3000 x 2000, ${fmt(size / 1e6)} MB each) made two at a time in ${fmt((performance.now() - started) / 1000)} s`);

  if (STORED) {
    await page.route('**/invoke/get_resource_preview', async (route) => {
      const reply = await (await route.fetch()).json();
      if (reply.ok && reply.value?.previewKind === 'image') reply.value.thumbnailPath = reply.value.previewPath;
      await route.fulfill({ contentType: 'application/json', body: JSON.stringify(reply) });
    });
  }
  await page.reload();
  await page.getByTestId('folder-view').waitFor();
  const before = rendererRss();
  await page.getByTestId('folder-view').getByRole('button', { name: '网格视图' }).click();
  await page.getByTestId('card-thumbnail').first().waitFor({ timeout: 30000 });
  const body = page.getByTestId('folder-body');
  const box = await body.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  let peak = rendererRss();
  const scroll = await traceFrames(page, async () => {
    for (let i = 0; i < SCROLL_STEPS; i++) {
      // Down to the end and back up: the second pass meets cards whose thumbnails were drawn.
      await page.mouse.wheel(0, i < SCROLL_STEPS / 2 ? 120 : -120);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      if (i % 10 === 0) peak = Math.max(peak, rendererRss());
    }
    return body.evaluate((el) => el.scrollHeight);
  });
  peak = Math.max(peak, rendererRss());
  const shown = await page.getByTestId('card-thumbnail').count();
  const { gc } = scroll;
  console.log(`${STORED ? 'stored photographs' : 'thumbnails'}: grid scroll, main-thread work per frame (ms, ${scroll.busy.length} frames over ${scroll.driven}px, ${shown} thumbnails in the page at the end): median ${fmt(percentile(scroll.busy, 0.5))}, p95 ${fmt(percentile(scroll.busy, 0.95))}, max ${fmt(Math.max(...scroll.busy))}, over 16: ${scroll.busy.filter((x) => x > 16).length}, of them over 16 in CPU time too: ${scroll.slowOnCpu}  [target: none over 16]`);
  const steps = Object.entries(scroll.slowSteps).sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${fmt(v)}`).join(', ');
  if (steps) console.log(`grid scroll, the ${scroll.slowOnCpu} frames over 16 ms in CPU time spent (ms in all): ${steps}`);
  console.log(`grid scroll, garbage collection: ${gc.minor} minor and ${gc.major} major pauses, longest ${fmt(gc.maxMs)} ms`);
  console.log(`renderer resident memory at its largest: ${fmt(peak / 1024)} MB, ${fmt(before / 1024)} MB in the list view before the grid  [target 400]`);
} finally {
  rmSync(scratch, { recursive: true, force: true });
  await closeBrowser();
  await host.stop();
}
