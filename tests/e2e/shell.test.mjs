// The interface's shell end to end: the embedded interface served by the test host, the real core
// behind the HTTP transport, a fake account/platform/update server, Debian's Chromium.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { FakeServer } from './support/fake-server.mjs';
import { call, closeBrowser, closeContexts, openInterface, screenshotDir, Testhost, writeLegacyRootData } from './support/harness.mjs';

after(closeBrowser);

async function withHost(prepare, fn) {
  const host = await Testhost.start(prepare);
  try {
    await fn(host);
  } finally {
    await closeContexts();
    await host.stop();
  }
}

async function withServer(fn) {
  const server = await new FakeServer().start();
  try {
    await fn(server);
  } finally {
    await server.stop();
  }
}

const shot = (page, name) => page.screenshot({ path: path.join(screenshotDir(), `${name}.png`) });

async function signIn(page, loginName, password) {
  await page.getByTestId('signin-screen').waitFor();
  await page.locator('input[name=loginName]').fill(loginName);
  await page.locator('input[name=password]').fill(password);
  await page.getByRole('button', { name: '登录', exact: true }).click();
}

async function waitFor(predicate, what, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await predicate()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}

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

describe('with a platform address', () => {
  test('sign-in with a password activates the profile, and a reload restores the session', async () => {
    await withServer(async (server) => {
      await withHost(null, async (host) => {
        const { page } = await openInterface(host, { platformBase: server.url + '/' });
        await page.getByTestId('signin-screen').waitFor();
        assert.deepEqual((await host.invoke('get_active_profile')).value, { profileKey: null });
        await shot(page, 'signin');
        await signIn(page, 'alice', 'secret1');
        await page.getByTestId('workbench').waitFor();
        assert.deepEqual((await host.invoke('get_active_profile')).value, { profileKey: 'user-1001' });
        const [login] = server.requestsTo('/api/v1/auth/login');
        assert.equal(login.body.loginName, 'alice');
        assert.match(login.body.deviceId, /^[0-9a-f-]{36}$/);
        // Tokens are kept only in protected form.
        const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }));
        assert.ok(!stored.includes('acc-tok-') && !stored.includes('ref-tok-'), stored);
        await page.getByText('Alice').waitFor();
        await shot(page, 'workbench-signed-in');

        const logins = server.requestsTo('/api/v1/auth/login').length;
        const mes = server.requestsTo('/api/v1/auth/me').length;
        await page.reload();
        await page.getByTestId('workbench').waitFor();
        assert.equal(server.requestsTo('/api/v1/auth/login').length, logins);
        assert.equal(server.requestsTo('/api/v1/auth/me').length, mes + 1);
        assert.equal(server.requestsTo('/api/v1/auth/me').at(-1).headers.authorization.startsWith('Bearer acc-'), true);
        assert.deepEqual((await host.invoke('get_active_profile')).value, { profileKey: 'user-1001' });
      });
    });
  });

  test('signing out with the server unreachable still ends the session and unloads the profile', async () => {
    await withServer(async (server) => {
      await withHost(null, async (host) => {
        const { page } = await openInterface(host, { platformBase: server.url });
        await signIn(page, 'alice', 'secret1');
        await page.getByTestId('workbench').waitFor();
        await page.getByTestId('user-button').click();
        const menu = page.getByTestId('user-menu');
        await menu.getByText('@alice').waitFor();
        await server.stop();
        await menu.getByRole('menuitem', { name: /注销/ }).click();
        const question = page.getByTestId('confirm');
        await question.getByText('注销账户').waitFor();
        await question.getByRole('button', { name: '确定' }).click();
        await page.getByTestId('signin-screen').waitFor();
        assert.deepEqual((await host.invoke('get_active_profile')).value, { profileKey: null });
        const left = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('tallowmere.user.') && k !== 'tallowmere.user.remembered'));
        assert.deepEqual(left, []);
        await server.start();
      });
    });
  });

  test('a failed refresh leads back to the sign-in screen', async () => {
    await withServer(async (server) => {
      await withHost(null, async (host) => {
        server.expiresIn = 1; // every session is expiring at once
        const { page } = await openInterface(host, { platformBase: server.url });
        await signIn(page, 'alice', 'secret1');
        await page.getByTestId('workbench').waitFor();
        server.failRefresh = true;
        const refreshes = server.requestsTo('/api/v1/auth/refresh').length;
        await page.reload();
        await page.getByTestId('signin-screen').waitFor();
        assert.ok(server.requestsTo('/api/v1/auth/refresh').length > refreshes);
        assert.equal(await page.evaluate(() => localStorage.getItem('tallowmere.user.accessToken')), null);
      });
    });
  });

  test('a stored session that is corrupt shows the sign-in screen', async () => {
    await withServer(async (server) => {
      await withHost(null, async (host) => {
        const { page, context } = await openInterface(host, { platformBase: server.url });
        await page.getByTestId('signin-screen').waitFor();
        await page.evaluate(() => {
          localStorage.setItem('tallowmere.user.accessToken', 'garbage');
          localStorage.setItem('tallowmere.user.refreshToken', 'p1:AAAA.BBBB');
          localStorage.setItem('tallowmere.user.info', '{"userId":');
          localStorage.setItem('tallowmere.user.expiresAt', 'soon');
        });
        const again = await context.newPage();
        await again.goto(page.url());
        await again.getByTestId('signin-screen').waitFor();
        assert.equal(server.requestsTo('/api/v1/auth/me').length, 0);
      });
    });
  });

  test('server failures reach the form in the words of the sign-in screen', async () => {
    await withServer(async (server) => {
      await withHost(null, async (host) => {
        const { page } = await openInterface(host, { platformBase: server.url });
        const box = page.getByTestId('signin-form').getByRole('alert');
        await signIn(page, 'alice', 'wrong-password');
        await box.getByText('用户名或密码错误').waitFor();
        server.override = (_req, res) => res.writeHead(200, { 'Content-Type': 'text/html' }).end('<html><body>portal</body></html>');
        await page.getByRole('button', { name: '登录', exact: true }).click();
        await box.getByText('网络连接异常，请检查网络后重试').waitFor();
        server.override = (_req, res) => res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"code":0,');
        await page.getByRole('button', { name: '登录', exact: true }).click();
        await box.getByText('服务器返回了无效的数据格式').waitFor();
        server.override = (_req, res) => res.writeHead(500).end('');
        await page.getByRole('button', { name: '登录', exact: true }).click();
        await box.getByText('服务器繁忙，请稍后重试').waitFor();
        await server.stop();
        await page.getByRole('button', { name: '登录', exact: true }).click();
        await box.getByText('网络连接失败，请检查网络后重试').waitFor();
        await server.start();
      });
    });
  });

  test('a core that refuses the profile switch keeps the user on the sign-in screen with its text', async () => {
    await withServer(async (server) => {
      server.users.set('mallory', { userId: '../evil', loginName: 'mallory', password: 'secret1', userName: 'M' });
      await withHost(null, async (host) => {
        const { page } = await openInterface(host, { platformBase: server.url });
        await signIn(page, 'mallory', 'secret1');
        const failure = page.getByTestId('boot-error');
        await failure.getByText('登录后初始化失败').waitFor();
        await failure.getByText('您的登录信息已保存，请重启客户端或联系客服。').waitFor();
        assert.match(await failure.textContent(), /user-\.\.\/evil/);
        assert.deepEqual((await host.invoke('get_active_profile')).value, { profileKey: null });
      });
    });
  });

  test('the same page error reaches the report queue once within a minute', async () => {
    await withServer(async (server) => {
      server.errorReportCode = 500; // refused: reports stay queued
      await withHost(null, async (host) => {
        const { page } = await openInterface(host, { platformBase: server.url });
        await page.getByTestId('signin-screen').waitFor();
        await page.evaluate(() => {
          for (let i = 0; i < 5; i++) setTimeout(() => { throw new Error('同一个错误'); }, 0);
        });
        await waitFor(() => server.requestsTo('/api/v1/client/error-report').length >= 1, 'the report');
        await new Promise((r) => setTimeout(r, 500));
        const queue = await page.evaluate(() => JSON.parse(localStorage.getItem('tallowmere.errorReporter.queue') ?? '[]'));
        const ours = queue.filter((r) => r.message === '同一个错误');
        assert.equal(ours.length, 1);
        assert.equal(ours[0].category, 'frontend');
        assert.equal(ours[0].errorCode, 'fe:runtime-unknown');
        assert.equal(ours[0].appVersion, '0.33.9');
        assert.equal(ours[0].platform, 'desktop-linux-x64');
        assert.equal(JSON.parse(ours[0].contextJson).env_context.app_version, '0.33.9');
        assert.equal(server.requestsTo('/api/v1/client/error-report').filter((r) => r.body.message === '同一个错误').length, 1);
      });
    });
  });

  test('a core panic event is filed as a report, once', async () => {
    await withServer(async (server) => {
      await withHost(null, async (host) => {
        const { page } = await openInterface(host, { platformBase: server.url });
        await page.getByTestId('signin-screen').waitFor();
        const panics = () => server.requestsTo('/api/v1/client/error-report').filter((r) => r.body.category === 'rust-panic');
        // The page hears events once its stream is open; panic until the first report arrives.
        await waitFor(async () => {
          host.child.kill('SIGUSR1');
          await new Promise((r) => setTimeout(r, 200));
          return panics().length > 0;
        }, 'the panic report');
        host.child.kill('SIGUSR1');
        host.child.kill('SIGUSR1');
        await new Promise((r) => setTimeout(r, 800));
        assert.equal(panics().length, 1);
        const [report] = panics();
        assert.equal(report.body.errorCode, 'rs:assert-general');
        assert.match(report.body.message, /panic requested with SIGUSR1/);
        const ctx = JSON.parse(report.body.contextJson);
        assert.equal(typeof ctx.location, 'string');
        assert.ok(ctx.backtrace.length <= 4096);
      });
    });
  });
});
