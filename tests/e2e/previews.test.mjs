// Previews end to end: a PDF in its file tab and as a grid card whose first-page thumbnail the
// interface draws and the core caches; pictures' grid cards drawn from the core's thumbnails; a hostile HTML page that can reach no command and no file;
// the stored-file route's admission rule.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { closeBrowser, closeContexts, openInterface, screenshotDir, Testhost, waitUntil, call } from './support/harness.mjs';

after(closeBrowser);

const here = path.dirname(new URL(import.meta.url).pathname);
const DOCS = path.resolve(here, '../fixtures/docparse/docs');
const IMAGES = path.resolve(here, '../fixtures/imaging');

async function importFile(host, workspaceId, fileName, bytes) {
  const [node] = await call(host, 'import_resources', {
    params: { workspaceId, parentId: null, files: [{ fileName, mimeType: null, size: bytes.length, relativePath: null, bytes: [...bytes] }] },
  });
  return node;
}

async function withWorkspace(fn) {
  const host = await Testhost.start();
  try {
    const ui = await openInterface(host);
    await ui.page.getByTestId('workbench').waitFor();
    const [ws] = await call(host, 'list_workspaces');
    await fn({ host, ws, ...ui });
  } finally {
    await closeContexts();
    await host.stop();
  }
}

const centre = (page) => page.getByTestId('folder-view');

describe('file previews', () => {
  test('a PDF opens in its tab and its grid card shows a first-page thumbnail the core keeps', async () => {
    await withWorkspace(async ({ host, ws, page, errors }) => {
      const pdf = await importFile(host, ws.id, '第八章.pdf', readFileSync(path.join(DOCS, 'debian-reference-ch08.pdf')));
      await page.reload();
      await centre(page).waitFor();
      await centre(page).getByRole('button', { name: '网格视图' }).click();
      const card = centre(page).getByTestId('grid-card').filter({ hasText: '第八章.pdf' });
      const thumb = card.getByTestId('card-thumbnail');
      await thumb.waitFor({ timeout: 30000 });
      // Shown from the core's cache, through the stored-file route.
      const src = await thumb.getAttribute('src');
      assert.ok(src.startsWith(`${host.url}/asset/`), src);
      await waitUntil(() => thumb.evaluate((img) => img.complete && img.naturalWidth > 0), 'the thumbnail loaded');
      const after = await call(host, 'get_resource_preview', { workspaceId: ws.id, resourceId: pdf.id, highFidelity: false });
      assert.ok(after.thumbnailPath && after.thumbnailPath !== after.previewPath, JSON.stringify(after));
      const png = readFileSync(after.thumbnailPath);
      assert.equal(png.subarray(1, 4).toString(), 'PNG');
      // The first page as the card shows it: drawn by the interface (384 pixels high) and stored,
      // or the core's background rendering (512) when that was stored before the card asked.
      assert.ok([384, 512].includes(png.readUInt32BE(20)), `thumbnail height ${png.readUInt32BE(20)}`);
      assert.equal(await thumb.evaluate((img) => img.naturalWidth), png.readUInt32BE(16));
      await page.screenshot({ path: path.join(screenshotDir(), 'previews-grid-pdf.png') });

      await card.click();
      const viewer = page.getByTestId('pdf-viewer');
      await viewer.waitFor({ timeout: 20000 });
      assert.equal(await viewer.getAttribute('data-pages'), '7');
      await waitUntil(() => page.getByTestId('pdf-page').first().evaluate((c) => c.width > 0 && c.height > 0), 'the first page drawn');
      await page.screenshot({ path: path.join(screenshotDir(), 'previews-pdf-tab.png') });

      // Full screen: the toolbar strip is out of view until the pointer nears the top edge.
      const bar = page.getByTestId('pdf-toolbar');
      await bar.getByText('共 7 页').waitFor();
      const barBottom = async () => {
        const box = await bar.boundingBox();
        return box.y + box.height;
      };
      // Headless Chromium refuses the page's own full screen, so the change is announced as the
      // desktop framework's window announces it.
      const announce = (on) => page.evaluate((v) => document.dispatchEvent(new CustomEvent('window-fullscreen-change', { detail: v })), on);
      await page.mouse.move(400, 400);
      await announce(true);
      await waitUntil(async () => (await barBottom()) <= 0, 'the strip pushed out of view');
      await page.mouse.move(400, 20);
      await waitUntil(async () => (await bar.boundingBox()).y >= 0, 'the strip back near the top edge');
      await page.mouse.move(400, 300);
      await waitUntil(async () => (await barBottom()) <= 0, 'the strip away again after the pointer left');
      await announce(false);
      await waitUntil(async () => (await bar.boundingBox()).y >= 0, 'the strip in place after full screen');
      assert.deepEqual(errors, []);
    });
  });

  test("a picture's grid card shows the core's thumbnail, never the stored picture; one it cannot read keeps its icon", async () => {
    await withWorkspace(async ({ host, ws, page, errors }) => {
      const photo = await importFile(host, ws.id, '扫描件.png', readFileSync(path.join(IMAGES, 'grey-2480x3508.png')));
      await importFile(host, ws.id, 'broken.jpg', readFileSync(path.join(IMAGES, 'blue-600x400.jpg')).subarray(0, 600));
      await page.reload();
      await centre(page).waitFor();
      await centre(page).getByRole('button', { name: '网格视图' }).click();
      const card = (name) => centre(page).getByTestId('grid-card').filter({ hasText: name });
      const thumb = card('扫描件.png').getByTestId('card-thumbnail');
      await thumb.waitFor({ timeout: 30000 });
      const reply = await call(host, 'get_resource_preview', { workspaceId: ws.id, resourceId: photo.id, highFidelity: false });
      assert.ok(reply.thumbnailPath.endsWith('.thumb.jpg'), JSON.stringify(reply));
      const src = await thumb.getAttribute('src');
      const prefix = `${host.url}/asset/`;
      assert.ok(src.startsWith(prefix), src);
      assert.equal(decodeURIComponent(src.slice(prefix.length).split('?')[0]), reply.thumbnailPath);
      await waitUntil(() => thumb.evaluate((img) => img.complete && img.naturalWidth > 0), 'the thumbnail loaded');
      // Covering the card's picture box on a display of twice the density, no larger.
      assert.deepEqual(await thumb.evaluate((img) => [img.naturalWidth, img.naturalHeight]), [208, 294]);
      await card('broken.jpg').getByTestId('card-icon').waitFor({ timeout: 30000 });
      assert.equal(await card('broken.jpg').getByTestId('card-thumbnail').count(), 0);
      await page.screenshot({ path: path.join(screenshotDir(), 'previews-grid-pictures.png') });
      assert.deepEqual(errors, []);
    });
  });

  test('a hostile HTML page reaches no command and no file', async () => {
    await withWorkspace(async ({ host, ws, page }) => {
      const secretPath = path.join(host.dataRoot, 'secret.txt');
      const stored = await importFile(host, ws.id, 'x.txt', Buffer.from('stored text'));
      const storedPath = await call(host, 'get_resource_blob_path', { workspaceId: ws.id, resourceId: stored.id });
      const hostile = `<!doctype html><html><body><pre id="out">running</pre><script>
        const out = [];
        const note = (k, v) => { out.push(k + '=' + v); document.getElementById('out').textContent = out.join('\\n'); };
        const tryIt = (k, f) => { try { note(k, String(f())); } catch (e) { note(k, 'blocked'); } };
        tryIt('parentDocument', () => window.parent.document.title);
        tryIt('parentBridge', () => typeof window.parent.__TALLOW_HTTP_TRANSPORT__);
        tryIt('topLocation', () => { window.top.location.href = 'about:blank'; return 'navigated'; });
        tryIt('storage', () => localStorage.length);
        window.parent.postMessage({ type: 'tallowmere-invoke', command: 'delete_resource' }, '*');
        window.parent.postMessage({ type: 'tallowmere-key', key: 'Delete' }, '*');
        const probe = (k, url) => fetch(url).then((r) => r.text()).then((t) => note(k, 'read:' + t.slice(0, 20)), () => note(k, 'blocked'));
        Promise.all([
          probe('assetScheme', 'asset://localhost/' + encodeURIComponent(${JSON.stringify(storedPath)})),
          probe('hostAsset', ${JSON.stringify(`${host.url}/asset/`)} + encodeURIComponent(${JSON.stringify(secretPath)})),
          probe('hostInvoke', ${JSON.stringify(`${host.url}/invoke/list_workspaces`)}),
        ]).then(() => note('done', 'yes'));
      </script></body></html>`;
      const evil = await importFile(host, ws.id, 'evil.html', Buffer.from(hostile));
      await page.reload();
      await centre(page).waitFor();
      // Every request a frame of the page makes (the page's own come from its main frame).
      const fromFrames = [];
      page.on('request', (r) => {
        if (r.frame() !== page.mainFrame()) fromFrames.push(r.url());
      });
      // A stored page reaches a file tab the way a chart page the assistant made does.
      await page.evaluate(
        (detail) => window.dispatchEvent(new CustomEvent('velko-visualization-created', { detail })),
        { workspaceId: ws.id, resourceId: evil.id, fileName: 'evil.html' },
      );
      const frameEl = page.getByTestId('html-page-frame');
      await frameEl.waitFor({ timeout: 20000 });
      assert.equal(await frameEl.getAttribute('sandbox'), 'allow-scripts');
      const frame = await (await frameEl.elementHandle()).contentFrame();
      await waitUntil(async () => (await frame.locator('#out').innerText()).includes('done=yes'), 'the hostile page to finish', 20000);
      const lines = Object.fromEntries((await frame.locator('#out').innerText()).split('\n').map((l) => l.split('=')));
      assert.deepEqual(lines, {
        parentDocument: 'blocked',
        parentBridge: 'blocked',
        topLocation: 'blocked',
        storage: 'blocked',
        assetScheme: 'blocked',
        hostAsset: 'blocked',
        hostInvoke: 'blocked',
        done: 'yes',
      });
      await new Promise((r) => setTimeout(r, 500));
      assert.deepEqual(fromFrames, []);
      assert.ok(page.url().startsWith(host.url));
    });
  });

  test('the stored-file route serves stored files only, with the token', async () => {
    await withWorkspace(async ({ host, ws }) => {
      const stored = await importFile(host, ws.id, 'a.txt', Buffer.from('stored text'));
      const storedPath = await call(host, 'get_resource_blob_path', { workspaceId: ws.id, resourceId: stored.id });
      const at = (p, token = host.token) => fetch(`${host.url}/asset/${encodeURIComponent(p)}${token ? `?token=${token}` : ''}`);
      const ok = await at(storedPath);
      assert.equal(ok.status, 200);
      assert.equal(await ok.text(), 'stored text');
      assert.equal((await at(storedPath, null)).status, 401);
      assert.equal((await at(storedPath, 'f'.repeat(32))).status, 401);
      const db = path.join(storedPath.slice(0, storedPath.indexOf('/workspaces/')), 'profile.db');
      for (const outside of ['/etc/hostname', db, `${path.dirname(storedPath)}/../../../../../secret`]) {
        const res = await at(outside);
        assert.equal(res.status, 403, outside);
        assert.equal(await res.text(), `forbidden: ${outside}`);
      }
    });
  });
});
