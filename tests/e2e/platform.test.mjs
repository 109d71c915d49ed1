// The official model platform end to end, with the platform address set: signed in, the wizard
// opens on the official tab with its capability switches, a switch is saved to the server, and a
// chat is answered through the platform's stream with the device session.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { delta, FakePlatform } from './support/fake-platform.mjs';
import { closeBrowser, openInterface, Testhost, waitUntil } from './support/harness.mjs';

after(closeBrowser);

describe('the official platform', () => {
  let host;
  let server;
  let page;
  before(async () => {
    host = await Testhost.start();
    server = await new FakePlatform().start();
    ({ page } = await openInterface(host, { platformBase: server.url }));
    await page.getByTestId('signin-screen').waitFor();
    await page.locator('input[name=loginName]').fill('alice');
    await page.locator('input[name=password]').fill('secret1');
    await page.getByRole('button', { name: '登录', exact: true }).click();
    await page.getByTestId('workbench').waitFor();
  });
  after(async () => {
    await host?.stop();
    await server?.stop();
  });

  test('the wizard opens by itself after the first sign-in, on the official tab, and a capability switch is saved', async () => {
    await waitUntil(async () => server.requestsTo('/api/v1/ai/catalog').length > 0, 'the platform catalogue', 20000);
    await page.getByTestId('ai-wizard').waitFor();
    const official = page.getByRole('tab', { name: '官方模型' });
    assert.equal(await official.getAttribute('aria-selected'), 'true');
    await page.getByText('官方模型已就绪').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('tallowmere.ai.source')), '"official"');
    const image = page.getByTestId('capability-生成:图片');
    await image.waitFor();
    assert.equal(await image.getAttribute('aria-checked'), 'false');
    await image.click();
    await waitUntil(async () => server.userCapabilities.get('生成:图片') === true, 'the saved switch');
    assert.equal(await image.getAttribute('aria-checked'), 'true');
    const save = server.requestsTo('/api/ai/user/capabilities').find((r) => r.method === 'POST');
    assert.deepEqual(save.body, { '基础:对话': true, '识别:图片': true, '生成:图片': true });
    await page.getByTestId('wizard-done').click();
  });

  test('"你好" is answered through the platform stream with the device session', async () => {
    server.streams.push([{ tm_event: 'request_meta', estimatedTokens: 20, inputLimitTokens: 60000 }, delta('你好！'), delta('我是官方模型。'), '[DONE]']);
    const input = page.getByTestId('chat-input');
    await input.fill('你好');
    await input.press('Enter');
    await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes('你好！我是官方模型。')), 'the answer', 20000);
    const request = server.requestsTo('/api/v1/ai/chat-stream').at(-1);
    assert.match(request.headers.authorization, /^Bearer h\./);
    assert.equal(request.body.model, 'tm-chat');
    assert.equal(request.body.messages.at(-1).content, '你好');
  });
});
