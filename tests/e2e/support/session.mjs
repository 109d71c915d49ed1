// What the shell's end-to-end files share: a test host or a fake account server for the length of
// a test, signing in and out through the sign-in screen.
import assert from 'node:assert/strict';
import path from 'node:path';
import { FakeServer } from './fake-server.mjs';
import { closeContexts, screenshotDir, Testhost } from './harness.mjs';

export async function withHost(prepare, fn) {
  const host = await Testhost.start(prepare);
  try {
    await fn(host);
  } finally {
    await closeContexts();
    await host.stop();
  }
}

export async function withServer(fn) {
  const server = await new FakeServer().start();
  try {
    await fn(server);
  } finally {
    await server.stop();
  }
}

export const shot = (page, name) => page.screenshot({ path: path.join(screenshotDir(), `${name}.png`) });

export async function signIn(page, loginName, password) {
  await page.getByTestId('signin-screen').waitFor();
  await page.locator('input[name=loginName]').fill(loginName);
  await page.locator('input[name=password]').fill(password);
  await page.getByRole('button', { name: '登录', exact: true }).click();
}

// A profile's first sign-in with no model configured opens the model set-up wizard by itself.
export async function closeFirstRunWizard(page) {
  await page.getByTestId('ai-wizard').waitFor();
  await page.getByTestId('wizard-done').click();
  await page.getByTestId('ai-wizard').waitFor({ state: 'detached' });
}

export async function signOut(page) {
  await page.getByTestId('user-button').click();
  await page.getByTestId('user-menu').getByRole('menuitem', { name: /注销/ }).click();
  await page.getByTestId('confirm').getByRole('button', { name: '确定' }).click();
  await page.getByTestId('signin-screen').waitFor();
}

export async function waitFor(predicate, what, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await predicate()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}
