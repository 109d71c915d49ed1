// The explorer's two speed figures, read from Chromium's own clock: with 10,000 resources in one
// workspace, the time from the click on a folder of 5,000 children in the tree to the frame that
// shows them in the centre; and the main-thread work of each frame while the tree scrolls through
// those 5,000 rows. Needs a dev build (the test host) and tests/e2e's packages:
//   node bench/explorer_timeline.mjs
import { closeBrowser, openInterface, Testhost } from '../tests/e2e/support/harness.mjs';
import { percentile, traceFrames } from './frame_trace.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 7);
const SCROLL_STEPS = Number(process.env.SCROLL_STEPS ?? 300); // 120 px each: 36,000 px of the 170,000 px the rows take

const fmt = (x) => x.toFixed(1);

async function call(host, command, args) {
  const reply = await host.invoke(command, args);
  if (!reply.ok) throw new Error(`${command}: ${reply.error}`);
  return reply.value;
}

async function seed(host, workspaceId) {
  const folders = [];
  for (const name of ['大文件夹', '另一半']) {
    const folder = await call(host, 'create_resource', { params: { workspaceId, parentId: null, name, type: 'folder', icon: null, mimeType: null } });
    const files = [];
    for (let i = 0; i < 5000; i++) files.push({ fileName: `文件${String(i).padStart(4, '0')}.txt`, mimeType: null, size: 0, relativePath: null, bytes: [] });
    await call(host, 'import_resources', { params: { workspaceId, parentId: folder.id, files } });
    folders.push(folder);
  }
  return folders;
}

// In the page: waits for the next press, then for the first frame after the centre shows the
// folder's count and its first rows; answers the time between them.
function armClickTimer() {
  window.__shown = new Promise((resolve) => {
    const centre = () => document.querySelector('[data-testid=folder-view]');
    const shown = () =>
      centre()?.querySelector('[data-testid=item-count]')?.textContent.includes('(5000 项)') &&
      centre()?.querySelector('[data-testid=list-row]')?.textContent.includes('文件0000.txt');
    document.addEventListener(
      'pointerdown',
      (e) => {
        const start = e.timeStamp;
        const watch = new MutationObserver(() => {
          if (!shown()) return;
          watch.disconnect();
          requestAnimationFrame(() => resolve(performance.now() - start));
        });
        watch.observe(document.body, { subtree: true, childList: true, characterData: true });
      },
      { capture: true, once: true },
    );
  });
}

// Scrolls the tree with the mouse wheel, a step per frame, under Chromium's trace, and answers the
// main thread's busy time in each frame (the scroll handler, React's render of the new window of
// rows, style, layout and paint).
async function scrollFrames(page, steps) {
  const box = await page.getByTestId('tree-scroll').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const trace = await traceFrames(page, async () => {
    for (let i = 0; i < steps; i++) {
      await page.mouse.wheel(0, 120);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    }
    return page.getByTestId('tree-scroll').evaluate((el) => el.scrollTop);
  });
  return { ...trace, end: trace.driven };
}

const host = await Testhost.start();
try {
  const { page } = await openInterface(host);
  await page.getByTestId('workbench').waitFor();
  const [ws] = await call(host, 'list_workspaces');
  await seed(host, ws.id);
  await page.reload();
  await page.getByTestId('folder-view').waitFor();
  await page.getByTestId('tree-node').filter({ hasText: '大文件夹' }).waitFor();

  const shown = [];
  for (let i = 0; i < ROUNDS; i++) {
    await page.getByTestId('tree-container').filter({ hasText: ws.name }).click();
    await page.getByTestId('item-count').getByText('(3 项)').waitFor();
    await page.evaluate(armClickTimer);
    await page.getByTestId('tree-node').filter({ hasText: '大文件夹' }).click();
    shown.push(await page.evaluate(() => window.__shown));
  }
  // The big folder is now expanded in the tree: 5,000 rows to scroll through.
  const scroll = await scrollFrames(page, SCROLL_STEPS);
  const rows = await page.getByTestId('tree-node').count();
  console.log(`click to folder of 5,000 shown (ms, ${ROUNDS} rounds): median ${fmt(percentile(shown, 0.5))}, max ${fmt(Math.max(...shown))}  [target 300]; rounds ${shown.map(fmt).join(' ')}`);
  const { gc } = scroll;
  console.log(`tree scroll, garbage collection: ${gc.minor} minor and ${gc.major} major pauses, ${fmt(gc.ms)} ms in all, longest ${fmt(gc.maxMs)} ms; ${fmt(gc.kibPerFrame)} KiB allocated per frame; frames over 16 with a pause: ${gc.slowWithGc}`);
  console.log(`tree scroll, main-thread work per frame (ms, ${scroll.busy.length} frames to ${scroll.end}px, ${rows} rows drawn): median ${fmt(percentile(scroll.busy, 0.5))}, p95 ${fmt(percentile(scroll.busy, 0.95))}, max ${fmt(Math.max(...scroll.busy))}, over 16: ${scroll.busy.filter((x) => x > 16).length}, of them over 16 in CPU time too: ${scroll.slowOnCpu}  [target 16]`);
} finally {
  await closeBrowser();
  await host.stop();
}
