// Starts the test host (the core with the fake platform host, serving the embedded interface) and
// Debian's Chromium, headless, with a fresh profile folder.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const here = path.dirname(new URL(import.meta.url).pathname);
const repo = path.resolve(here, '../../..');
export const TESTHOST_BIN =
  process.env.TM_TESTHOST_BIN ?? path.join(repo, 'build', process.env.TM_PRESET ?? 'dev', 'tools/testhost/tallowmere-testhost');
const CHROMIUM = process.env.TM_CHROMIUM ?? '/usr/bin/chromium';
export const IDENTIFIER = 'com.tallowmere.desktop';

export class Testhost {
  // `prepare(dataRoot)` may lay files into the data root before the core starts; `args` go to the
  // host's command line and `env` into its environment. `home` is the data folder of an earlier
  // host that has ended, for a core started again on its data (by default a fresh folder).
  static async start(prepare, { args = [], env = {}, home = mkdtempSync(path.join(tmpdir(), 'tm-e2e-data-')) } = {}) {
    const dataRoot = path.join(home, IDENTIFIER);
    mkdirSync(dataRoot, { recursive: true });
    prepare?.(dataRoot);
    const child = spawn(TESTHOST_BIN, args, { env: { ...process.env, ...env, XDG_DATA_HOME: home }, stdio: ['ignore', 'pipe', 'inherit'] });
    const line = await new Promise((resolve, reject) => {
      let out = '';
      const timer = setTimeout(() => reject(new Error('the test host did not start')), 60000);
      child.stdout.on('data', (d) => {
        out += d;
        const nl = out.indexOf('\n');
        if (nl >= 0) {
          clearTimeout(timer);
          resolve(out.slice(0, nl));
        }
      });
      child.on('exit', (code) => reject(new Error(`the test host ended with ${code}`)));
    });
    const m = /^listening (http:\/\/127\.0\.0\.1:\d+) token ([0-9a-f]+)$/.exec(line);
    if (!m) throw new Error(`unexpected first line: ${line}`);
    return Object.assign(new Testhost(), { child, home, dataRoot, url: m[1], token: m[2] });
  }

  async invoke(command, args = {}) {
    const body = JSON.stringify(args);
    const send = () =>
      fetch(`${this.url}/invoke/${command}`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${this.token}`, 'Content-Type': 'application/json' },
        body,
      });
    let res;
    try {
      res = await send();
    } catch (error) {
      // A kept-alive connection the host closed for idleness just as the request went out (on a
      // busy machine the client's own idle timer fires late): the host never read the request,
      // so it goes again on a new connection. The request's write then fails with EPIPE, or the
      // client sees the close first.
      const closed = error?.cause?.code === 'UND_ERR_SOCKET' && error.cause.message === 'other side closed';
      if (!closed && error?.cause?.code !== 'EPIPE') throw error;
      res = await send();
    }
    return res.json();
  }

  // Sets the faults of a data table commit's steps from now on (the host's /faults/commit-steps):
  // {step: "fail" | "exit"}, {} for none.
  async commitFaults(faults) {
    const res = await fetch(`${this.url}/faults/commit-steps`, { method: 'POST', headers: { Authorization: `Bearer ${this.token}` }, body: JSON.stringify(faults) });
    const reply = await res.json();
    assert.ok(reply.ok, reply.error);
  }

  // Whether the host has ended (a signal counts).
  get ended() {
    return this.child.exitCode !== null || this.child.signalCode !== null;
  }

  // Waits for a host that is ending by itself, and leaves its data folder for the next one.
  async waitEnded() {
    if (!this.ended) await new Promise((r) => this.child.once('exit', r));
  }

  async stop() {
    if (!this.ended) {
      const ended = new Promise((r) => this.child.once('exit', r));
      this.child.kill('SIGTERM');
      await ended;
    }
    rmSync(this.home, { recursive: true, force: true });
  }
}

let browser;
const contexts = new Set();
export async function launchBrowser() {
  browser ??= await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return browser;
}

// Ends every page opened since the last call (each test's pages die with its test host).
export async function closeContexts() {
  for (const c of contexts) await c.close().catch(() => {});
  contexts.clear();
}

export async function closeBrowser() {
  await closeContexts();
  await browser?.close();
  browser = undefined;
}

// A page of the interface over the HTTP transport. `platformBase` sets the server address (L8's
// setting); without it the interface runs in local mode.
export async function openInterface(host, { platformBase } = {}) {
  const b = await launchBrowser();
  const context = await b.newContext({ viewport: { width: 1400, height: 860 }, locale: 'zh-CN' });
  contexts.add(context);
  await context.addInitScript(
    ({ token, base }) => {
      window.__TALLOW_HTTP_TRANSPORT__ = { token };
      if (base && !sessionStorage.getItem('tm-e2e-base-set')) {
        localStorage.setItem('tallowmere.platformBaseUrl', base);
        sessionStorage.setItem('tm-e2e-base-set', '1');
      }
    },
    { token: host.token, base: platformBase ?? '' },
  );
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(`${host.url}/index.html`);
  return { context, page, errors };
}

export function screenshotDir() {
  const dir = process.env.TM_E2E_SCREENSHOTS ?? path.join(repo, 'build', 'e2e-screenshots');
  mkdirSync(dir, { recursive: true });
  return dir;
}

export function writeLegacyRootData(dataRoot) {
  mkdirSync(path.join(dataRoot, 'workspaces', 'legacy-ws'), { recursive: true });
  writeFileSync(path.join(dataRoot, 'workspaces', 'legacy-ws', 'note.txt'), '旧版本的文件');
}

// Polls `predicate` every 100 ms until it holds; fails the test naming `what` after `ms`.
export async function waitUntil(predicate, what, ms = 15000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await predicate()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Sets the assistant up through the wizard's custom runtime card: the fake model server at
// `baseUrl` with `apiKey`, its "fake-chat" model bound to chat.
export async function setUpCustomModel(page, baseUrl, apiKey) {
  await page.getByTestId('chat-empty-unconfigured').getByRole('button', { name: '⚡ 立即配置(向导式)' }).click();
  const card = page.getByTestId('runtime-custom');
  await card.getByTestId('base-url').fill(baseUrl);
  await card.getByTestId('api-key').fill(apiKey);
  await card.getByTestId('fetch-models').click();
  await card.getByTestId('bind-chat').waitFor();
  await card.getByTestId('bind-chat').selectOption('fake-chat');
  await waitUntil(async () => page.evaluate(() => Object.keys(localStorage).some((k) => k.endsWith('velko.aiScenarios.v1'))), 'the binding');
  await page.getByTestId('wizard-done').click();
}

// A command's value; fails the test with the core's text when it answers an error.
export async function call(host, command, args) {
  const reply = await host.invoke(command, args);
  assert.ok(reply.ok, `${command}: ${reply.error}`);
  return reply.value;
}

// Types a message into the chat and sends it.
export async function sendChat(page, message) {
  const input = page.getByTestId('chat-input');
  await input.fill(message);
  await input.press('Enter');
}

// The office tool built beside the test host, named for the core under test unless the caller
// named another; answers a runner of it for making fixtures.
export function officeTool() {
  process.env.PLOVERKIT_BIN ??= path.resolve(path.dirname(TESTHOST_BIN), '../../ploverkit');
  return (...args) => execFileSync(process.env.PLOVERKIT_BIN, args, { encoding: 'utf8' });
}
