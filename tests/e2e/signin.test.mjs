// Signing in to the platform end to end: the embedded interface served by the test host, the real
// core behind the HTTP transport, a fake account/platform/update server, Debian's Chromium.
import assert from 'node:assert/strict';
import { after, describe } from 'node:test';
import { test } from './support/shard.mjs';
import { closeBrowser, openInterface } from './support/harness.mjs';
import { closeFirstRunWizard, shot, signIn, signOut, waitFor, withHost, withServer } from './support/session.mjs';

after(closeBrowser);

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
        await closeFirstRunWizard(page);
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

  test('the first sign-in of a profile with no model set opens the set-up wizard by itself, and only that once', async () => {
    await withServer(async (server) => {
      server.users.set('bob', { userId: 1002, loginName: 'bob', password: 'secret2', userName: 'Bob' });
      await withHost(null, async (host) => {
        const { page } = await openInterface(host, { platformBase: server.url });
        await signIn(page, 'alice', 'secret1');
        await page.getByTestId('workbench').waitFor();
        await page.getByTestId('ai-wizard').waitFor();
        assert.equal(await page.evaluate(() => localStorage.getItem('tallowmere.profile.user-1001.velko.aiOnboardingShown')), '1');
        await page.getByTestId('wizard-done').click();
        await page.getByTestId('ai-wizard').waitFor({ state: 'detached' });
        await signOut(page);
        // Bob has a model bound already: his first sign-in offers nothing.
        await page.evaluate(() =>
          localStorage.setItem('tallowmere.profile.user-1002.velko.aiActiveModels.v1', JSON.stringify({ chat: { vendorId: 'vendor-b', modelId: 'm' } })),
        );
        for (const [name, password, profile] of [['alice', 'secret1', 'user-1001'], ['bob', 'secret2', 'user-1002']]) {
          await signIn(page, name, password);
          await page.getByTestId('workbench').waitFor();
          await waitFor(async () => (await host.invoke('get_active_profile')).value.profileKey === profile, 'the profile');
          // The offer is made as the workbench mounts; two frames later it would be showing.
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          assert.equal(await page.getByTestId('ai-wizard').count(), 0, name);
          await signOut(page);
        }
        assert.equal(await page.evaluate(() => localStorage.getItem('tallowmere.profile.user-1002.velko.aiOnboardingShown')), '1');
      });
    });
  });

  test('signing out with the server unreachable still ends the session and unloads the profile', async () => {
    await withServer(async (server) => {
      await withHost(null, async (host) => {
        const { page } = await openInterface(host, { platformBase: server.url });
        await signIn(page, 'alice', 'secret1');
        await page.getByTestId('workbench').waitFor();
        await closeFirstRunWizard(page);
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
