// Updates end to end: after sign-in the fake platform server offers a new version, the dialog shows
// the offer, and "立即更新" has the real core download the package, check its digest and its
// Ed25519 signature, and hand over to it. The key is made by the test and given to the test host;
// the package unpacks into a folder of the test's own and the "program" it starts again writes a
// marker there.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, test } from 'node:test';
import { FakePlatform } from './support/fake-platform.mjs';
import { closeBrowser, closeContexts, openInterface, Testhost, waitUntil } from './support/harness.mjs';

after(closeBrowser);

// The core reaches loopback servers only under its test switch.
process.env.TALLOWMERE_ALLOW_LOOPBACK_FETCH = '1';

const VERSION = '0.34.0';
const PACKAGE = `tallowmere-${VERSION}-linux-x64.tar.gz`;

// A package of the "program": a script that records it was started, in its own folder.
function makePackage(dir) {
  const stage = path.join(dir, 'stage');
  mkdirSync(stage);
  writeFileSync(path.join(stage, 'tallowmere'), '#!/bin/sh\necho "$0" > "$(dirname "$0")/relaunched"\n');
  chmodSync(path.join(stage, 'tallowmere'), 0o755);
  const file = path.join(dir, PACKAGE);
  execFileSync('tar', ['-czf', file, '-C', stage, '.']);
  return readFileSync(file);
}

const keyPair = () => generateKeyPairSync('ed25519');
const publicB64 = (key) => Buffer.from(key.publicKey.export({ format: 'jwk' }).x, 'base64url').toString('base64');

class UpdateServer extends FakePlatform {
  constructor(bytes, signature) {
    super();
    this.bytes = bytes;
    this.signature = signature;
  }
  route(method, path, body, headers) {
    if (method === 'POST' && path === '/api/v1/version/check') {
      return [
        200,
        {
          code: 0,
          msg: 'ok',
          data: {
            hasUpdate: true,
            latestVersion: VERSION,
            downloadUrl: `${this.url}/dl/${PACKAGE}?ch=stable`,
            fileSize: this.bytes.length,
            fileSha256: createHash('sha256').update(this.bytes).digest('hex'),
            fileSignature: this.signature,
            installerKind: 'tar.gz',
            releaseNotes: '## 新功能\n- 导入更快了',
            decision: 'recommend',
            decisionSource: 'stable',
            isForce: false,
          },
        },
      ];
    }
    if (method === 'GET' && path === `/dl/${PACKAGE}`) return [200, this.bytes];
    return super.route(method, path, body, headers);
  }
}

let host;
let server;
let dir;
afterEach(async () => {
  await closeContexts();
  await host?.stop();
  await server?.stop();
  rmSync(dir, { recursive: true, force: true });
});

// A core trusting `trusted`, a server offering the package signed by `signer`, and the interface
// signed in; answers the update dialog once it shows the offer.
async function offered(trusted, signer) {
  dir = mkdtempSync(path.join(os.tmpdir(), 'tm-e2e-update-'));
  const bytes = makePackage(dir);
  mkdirSync(path.join(dir, 'app'));
  mkdirSync(path.join(dir, 'run'), { mode: 0o700 });
  host = await Testhost.start(undefined, {
    args: ['--update-key', publicB64(trusted), '--install-target', path.join(dir, 'app', 'tallowmere')],
    env: { XDG_RUNTIME_DIR: path.join(dir, 'run') },
  });
  server = await new UpdateServer(bytes, sign(null, bytes, signer.privateKey).toString('base64')).start();
  const { page } = await openInterface(host, { platformBase: server.url });
  await page.getByTestId('signin-screen').waitFor();
  await page.locator('input[name=loginName]').fill('alice');
  await page.locator('input[name=password]').fill('secret1');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  const dialog = page.getByTestId('update-dialog');
  await dialog.getByText(`发现新版本 Tallowmere ${VERSION}`).waitFor({ timeout: 20000 });
  return { page, dialog, bytes };
}

const reports = () => server.requestsTo('/api/v1/version/install-report').map((r) => r.body);

test('a signed package is downloaded, verified and installed, and the installation is reported', async () => {
  const key = keyPair();
  const { dialog, bytes } = await offered(key, key);
  const check = server.requestsTo('/api/v1/version/check').at(-1).body;
  assert.equal(check.currentVersion, '0.33.9');
  assert.equal(check.channel, 'stable');
  assert.ok(bytes.length < 1024, 'a package under a kilobyte');
  await dialog.getByText(`当前版本 0.33.9 · 安装包 ${bytes.length} B`).waitFor();
  await dialog.getByText('推荐更新').waitFor();
  await dialog.getByRole('heading', { name: '新功能' }).waitFor();

  await dialog.getByRole('button', { name: '立即更新' }).click();
  await dialog.getByText('安装进度窗口已弹出').waitFor({ timeout: 20000 });
  await waitUntil(async () => reports().length > 0, 'the install report');
  assert.deepEqual(
    (({ fromVer, toVer, result, appVersion }) => ({ fromVer, toVer, result, appVersion }))(reports()[0]),
    { fromVer: '0.33.9', toVer: VERSION, result: 'success', appVersion: '0.33.9' },
  );
  // The core ends itself, the hand-over unpacks the package and starts the new program.
  await waitUntil(async () => host.child.exitCode !== null, 'the core to exit');
  assert.equal(host.child.exitCode, 0);
  const marker = path.join(dir, 'app', 'relaunched');
  await waitUntil(async () => existsSync(marker), 'the installed program to start');
  assert.equal(readFileSync(marker, 'utf8').trim(), path.join(dir, 'app', 'tallowmere'));
});

test('a package signed with another key is refused, the failure shown and reported, and the core goes on', async () => {
  const { page, dialog } = await offered(keyPair(), keyPair());
  await dialog.getByRole('button', { name: '立即更新' }).click();
  await dialog.getByText('更新失败').waitFor({ timeout: 20000 });
  await dialog.getByText('安装包签名无法验证，已取消安装').waitFor();
  await waitUntil(async () => reports().length > 0, 'the install report');
  assert.equal(reports()[0].result, 'failed');
  assert.equal(reports()[0].errorMsg, '安装包签名无法验证，已取消安装');
  assert.equal(host.child.exitCode, null);
  assert.ok(!existsSync(path.join(dir, 'app', 'tallowmere')), 'nothing was unpacked');
  await dialog.getByRole('button', { name: '之后再试' }).click();
  await page.getByTestId('workbench').waitFor();
});
