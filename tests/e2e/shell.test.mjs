// The interface's shell end to end in local mode: the embedded interface served by the test host,
// the real core behind the HTTP transport, Debian's Chromium.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, describe } from 'node:test';
import { test } from './support/shard.mjs';
import { call, closeBrowser, openInterface, writeLegacyRootData } from './support/harness.mjs';
import { shot, waitFor, withHost, withServer } from './support/session.mjs';

after(closeBrowser);

describe('local mode', () => {
  test('a cold start reaches the workbench with the default workspace from the real core', async () => {
    await withHost(null, async (host) => {
      const { page, errors } = await openInterface(host);
      await page.getByTestId('workbench').waitFor();
      const catalogue = await host.invoke('list_workspaces');
      if (catalogue.ok) {
        // The seeded workspace appears in the tree and as the centre's folder tab.
        await page.getByTestId('workspace-pane').getByText('默认空间').waitFor();
        await page.locator('[role=tab][data-tab-id^="folder:"]').getByText('默认空间').waitFor();
      } else {
        assert.match(catalogue.error, /Command list_workspaces not found/);
        await page.getByText('请选择一个工作空间').waitFor();
      }
      assert.deepEqual((await host.invoke('get_active_profile')).value, { profileKey: 'user-local' });
      await page.getByText('本地用户').waitFor();
      assert.equal(await page.getByTestId('signin-screen').count(), 0);
      assert.deepEqual(errors, []);
      await shot(page, 'workbench-local');
    });
  });

  test('the legacy-binding question appears while the core reports staged files, and binds them', async () => {
    await withHost(writeLegacyRootData, async (host) => {
      const { page } = await openInterface(host);
      const dialog = page.getByTestId('confirm');
      await dialog.getByText('绑定本机已有文件').waitFor();
      await dialog.getByText('是否将这些文件绑定到当前账户「本地用户」？').waitFor();
      await shot(page, 'legacy-question');
      await dialog.getByRole('button', { name: '确定' }).click();
      await page.getByTestId('workbench').waitFor();
      await waitFor(
        () => existsSync(path.join(host.dataRoot, 'profiles', 'user-local', 'workspaces', 'legacy-ws', 'note.txt')),
        'the staged files in the profile',
      );
      assert.equal((await host.invoke('has_pending_legacy')).value.hasPending, false);
    });
  });

  test('tabs persist across a reload, and at most 20 stay open', async () => {
    await withHost(null, async (host) => {
      const { page } = await openInterface(host);
      await page.getByTestId('workbench').waitFor();
      await page.evaluate(() => {
        for (let i = 1; i <= 25; i++) {
          window.dispatchEvent(new CustomEvent('velko-open-url-in-browser', { detail: { url: `https://example.com/${i}`, title: `页面 ${i}` } }));
        }
      });
      const tabs = page.locator('.tm-tabstrip [role=tab]');
      await waitFor(async () => (await tabs.allTextContents()).some((t) => t.includes('页面 25')), 'the last tab');
      const before = await tabs.evaluateAll((els) => els.map((e) => e.dataset.tabId + '|' + e.textContent));
      assert.equal(before.length, 20);
      const active = await page.locator('.tm-tab-active').getAttribute('data-tab-id');
      await shot(page, 'workbench-tabs');

      await page.reload();
      await page.getByTestId('workbench').waitFor();
      await waitFor(async () => (await tabs.count()) === 20, 'the restored tabs');
      const afterReload = await tabs.evaluateAll((els) => els.map((e) => e.dataset.tabId + '|' + e.textContent));
      assert.deepEqual(afterReload, before);
      assert.equal(await page.locator('.tm-tab-active').getAttribute('data-tab-id'), active);
    });
  });

  test('the tab strip scrolls to the active tab: each new one, and one switched to from the tree', async () => {
    await withHost(null, async (host) => {
      const { page } = await openInterface(host);
      await page.getByTestId('workbench').waitFor();
      const strip = page.locator('.tm-tabstrip');
      const activeInSight = () =>
        page.evaluate(() => {
          const s = document.querySelector('.tm-tabstrip').getBoundingClientRect();
          const t = document.querySelector('.tm-tab-active')?.getBoundingClientRect();
          return Boolean(t) && t.left >= s.left - 1 && t.right <= s.right + 1;
        });
      for (let i = 1; i <= 15; i++) {
        await page.evaluate((n) => window.dispatchEvent(new CustomEvent('velko-open-url-in-browser', { detail: { url: `https://example.com/${n}`, title: `页面 ${n}` } })), i);
        await page.locator('.tm-tab-active').getByText(`页面 ${i}`, { exact: true }).waitFor();
        await waitFor(activeInSight, `tab ${i} in sight`);
      }
      assert.ok(await strip.evaluate((s) => s.scrollWidth > s.clientWidth && s.scrollLeft > 0), 'the strip overflows and has scrolled');
      await shot(page, 'tabs-strip-scrolled');

      await page.getByTestId('workspace-pane').getByText('默认空间').click();
      await page.locator('.tm-tab-active[data-tab-id^="folder:"]').waitFor();
      await waitFor(activeInSight, 'the folder tab in sight');
    });
  });

  test('the skills page shows the ffmpeg found on the system path, with no install to offer', async () => {
    await withHost(null, async (host) => {
      const { page } = await openInterface(host);
      await page.getByTestId('workbench').waitFor();
      // ffmpeg is one of the packages the project installs; the core finds it on PATH.
      assert.equal(await call(host, 'ffmpeg_check_availability', {}), true);
      assert.deepEqual(await call(host, 'ffmpeg_get_install_state', {}), { state: 'not_installed' });
      await page.getByRole('navigation', { name: '模块导航栏' }).getByRole('button', { name: /技能管理/ }).click();
      const card = page.getByTestId('ffmpeg-card');
      await card.getByText('已找到 ffmpeg').waitFor();
      assert.equal(await card.getByText('未安装').count(), 0);
      assert.equal(await card.getByRole('button').count(), 0);
      await shot(page, 'skills-ffmpeg-found');
    });
  });

  test('values in local storage that are not JSON fall back to their defaults', async () => {
    await withHost(null, async (host) => {
      const { page, context } = await openInterface(host);
      await page.getByTestId('workbench').waitFor();
      await page.evaluate(() => {
        for (const name of ['velko.tabs.v1', 'velko.paneWidths.v2', 'tallowmere.update.checkStatus']) {
          localStorage.setItem(name.startsWith('velko') ? `tallowmere.profile.user-local.${name}` : name, '{not json');
        }
      });
      const again = await context.newPage();
      await again.goto(page.url());
      await again.getByTestId('workbench').waitFor();
      const left = await again.getByTestId('workspace-pane').evaluate((e) => e.getBoundingClientRect().width);
      assert.equal(left, 260);
    });
  });
});

test('setting a platform address in the app settings starts the interface again at the sign-in screen', async () => {
  await withServer(async (server) => {
    await withHost(null, async (host) => {
      const { page } = await openInterface(host);
      await page.getByTestId('workbench').waitFor();
      await page.getByRole('button', { name: '应用设置' }).click();
      const dialog = page.getByTestId('app-settings');
      await dialog.getByText('关于与更新').waitFor();
      await shot(page, 'app-settings');
      await dialog.getByTestId('platform-base').fill(server.url);
      await dialog.getByRole('button', { name: '保存' }).click();
      await page.getByTestId('signin-screen').waitFor();
      assert.deepEqual((await host.invoke('get_active_profile')).value, { profileKey: null });
      // Local mode made no request to any server; the sign-in mode talks to this one.
      await waitFor(() => server.requestsTo('/api/v1/ai/device/register').length > 0, 'the device registration', 10000);
    });
  });
});

