// A browser tab end to end over the test host's fake web host: the calls that place the tab's
// child web view are read off the page's requests, since no real web view exists here.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, test } from 'node:test';
import { closeBrowser, closeContexts, openInterface, screenshotDir, Testhost, waitUntil } from './support/harness.mjs';

after(closeBrowser);

const PARKED = { x: -30000, y: -30000, width: 800, height: 600 };

test('a browser tab is parked while a dialog is open, comes back after, and file:///etc/passwd gets the core’s refusal', async () => {
  const host = await Testhost.start();
  try {
    const { page, errors } = await openInterface(host);
    await page.getByTestId('workbench').waitFor();
    const calls = [];
    page.on('request', (r) => {
      const m = /\/invoke\/(browser_[a-z_]+)$/.exec(r.url());
      if (m) calls.push({ command: m[1], args: r.postDataJSON() });
    });
    const bounds = () => calls.filter((c) => c.command === 'browser_set_bounds').map(({ args: { tabId: _t, ...rect } }) => rect);

    await page.evaluate(() => window.dispatchEvent(new CustomEvent('velko-open-url-in-browser', { detail: { url: 'https://example.com/', title: '示例' } })));
    const view = page.getByTestId('browser-view');
    await view.waitFor();
    await waitUntil(async () => calls.some((c) => c.command === 'browser_show'), 'the view created and shown');
    const created = calls.find((c) => c.command === 'browser_create').args;
    assert.match(created.tabId, /^browser-[0-9a-f-]{36}$/);
    assert.equal(created.url, 'https://example.com/');
    const box = await view.getByTestId('browser-page').boundingBox();
    const area = { x: box.x, y: box.y, width: box.width, height: box.height };
    for (const k of ['x', 'y', 'width', 'height']) assert.ok(Math.abs(created[k] - area[k]) < 1, `${k}: ${created[k]} vs ${area[k]}`);

    // A dialog over the centre: the view goes off screen and the page area says so.
    await page.getByRole('button', { name: '应用设置' }).click();
    await page.getByTestId('app-settings').waitFor();
    await waitUntil(async () => bounds().some((b) => b.x === PARKED.x), 'the parking call');
    assert.deepEqual(bounds().find((b) => b.x === PARKED.x), PARKED);
    await view.getByText('浏览器页面已临时置于后台').waitFor();
    await page.screenshot({ path: path.join(screenshotDir(), 'browser-parked.png') });
    // The monitor parks it again while the dialog stays.
    const parkedSoFar = bounds().filter((b) => b.x === PARKED.x).length;
    await waitUntil(async () => bounds().filter((b) => b.x === PARKED.x).length > parkedSoFar, 'a repeated parking call', 3000);

    await page.keyboard.press('Escape');
    await page.getByTestId('app-settings').waitFor({ state: 'detached' });
    await waitUntil(async () => bounds().at(-1)?.x !== PARKED.x, 'the view put back');
    const back = bounds().at(-1);
    for (const k of ['x', 'y', 'width', 'height']) assert.ok(Math.abs(back[k] - area[k]) < 1, `${k}: ${back[k]} vs ${area[k]}`);
    assert.equal(await view.getByText('浏览器页面已临时置于后台').count(), 0);

    // A file address typed into the bar goes to the core as typed, which refuses it.
    const refused = page.waitForResponse((r) => r.url().endsWith('/invoke/browser_navigate'));
    await view.getByTestId('browser-address').fill('file:///etc/passwd');
    await view.getByTestId('browser-address').press('Enter');
    const reply = await (await refused).json();
    assert.equal(calls.findLast((c) => c.command === 'browser_navigate').args.url, 'file:///etc/passwd');
    assert.deepEqual(reply, { ok: false, error: 'URL 解析失败: unsupported scheme: file' });

    assert.deepEqual(errors, []);
  } finally {
    await closeContexts();
    await host.stop();
  }
});
