// The assistant end to end: a custom OpenAI-compatible vendor set up in the wizard, chat runs
// through the core's gateway to a fake model server, and the conversation kept across a reload.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { FakeModel, text, toolCall } from './support/fake-model.mjs';
import { closeBrowser, openInterface, Testhost, waitUntil } from './support/harness.mjs';

after(closeBrowser);

const KEY = 'sk-e2e-secret-key-123456';

async function send(page, message) {
  const input = page.getByTestId('chat-input');
  await input.fill(message);
  await input.press('Enter');
}

const assistantTexts = (page) => page.getByTestId('msg-assistant').allInnerTexts();

describe('the assistant', () => {
  let host;
  let model;
  let page;

  before(async () => {
    host = await Testhost.start();
    model = await new FakeModel().start();
    ({ page } = await openInterface(host));
    await page.getByTestId('workbench').waitFor();
  });

  after(async () => {
    await host?.stop();
    await model?.stop();
  });

  test('a custom vendor is set up in the wizard and its key stays in the core', async () => {
    await page.getByTestId('chat-empty-unconfigured').getByRole('button', { name: '⚡ 立即配置(向导式)' }).click();
    const card = page.getByTestId('runtime-custom');
    await card.getByTestId('base-url').fill(model.baseUrl);
    await card.getByTestId('api-key').fill(KEY);
    await card.getByTestId('fetch-models').click();
    await card.getByTestId('bind-chat').waitFor();
    const listing = model.requests.find((r) => r.path === '/v1/models');
    assert.equal(listing.headers.authorization, `Bearer ${KEY}`);
    await card.getByTestId('bind-chat').selectOption('fake-chat');
    await waitUntil(async () => (await page.evaluate(() => Object.keys(localStorage).some((k) => k.endsWith('velko.aiScenarios.v1')))), 'the binding');
    await page.getByTestId('wizard-done').click();
    const vendors = await page.evaluate(() => {
      const key = Object.keys(localStorage).find((k) => k.endsWith('velko.aiVendors.v2'));
      return JSON.parse(localStorage.getItem(key));
    });
    const status = await host.invoke('ai_vendor_key_status', { vendorIds: [vendors[0].id] });
    assert.ok(status.ok, status.error);
    assert.equal(status.value[0].hasKey, true);
    assert.notEqual(status.value[0].masked, KEY);
    const stored = await page.evaluate(async () => {
      const all = Object.keys(localStorage).map((k) => localStorage.getItem(k)).join('\n');
      const dbs = await indexedDB.databases();
      return { all, dbs: dbs.map((d) => d.name) };
    });
    assert.ok(!stored.all.includes(KEY), 'the key is not in local storage');
  });

  test('"你好" sends no tools and shows the answer', async () => {
    model.replies.push(text('你好！我是助手。'));
    await send(page, '你好');
    await waitUntil(async () => (await assistantTexts(page)).some((t) => t.includes('你好！我是助手。')), 'the answer');
    const request = model.chatRequests().at(-1);
    assert.equal(request.body.tools, undefined);
    assert.equal(request.headers.authorization, `Bearer ${KEY}`);
    assert.equal(request.body.messages[0].role, 'system');
    assert.equal(request.body.messages.at(-1).content, '你好');
  });

  test('a checklist round ends in suggestion buttons', async () => {
    model.replies.push(
      toolCall('call_1', 'agent_task_create', { title: '整理', items: [{ title: '第一步' }] }),
      text('已创建清单。\n\n导出为 PDF？\n继续整理下一个文件夹？\n生成一份汇总表？'),
    );
    await send(page, '帮我建一个任务清单来整理文件');
    await page.getByTestId('suggestions').waitFor();
    assert.deepEqual(await page.getByTestId('suggestion').allInnerTexts(), ['导出为 PDF', '继续整理下一个文件夹', '生成一份汇总表']);
    const second = model.chatRequests().at(-1).body.messages;
    const tool = second.find((m) => m.role === 'tool' && m.tool_call_id === 'call_1');
    assert.match(tool.content, /已创建任务清单「整理」/);
    assert.ok(model.chatRequests().at(-2).body.tools.some((t) => t.function.name === 'agent_task_create'));
  });

  test('a 429 is retried and the answer arrives', async () => {
    const before = model.chatRequests().length;
    model.replies.push({ status: 429, body: { error: { message: 'Rate limit reached' } } }, text('重试后的回答'));
    await send(page, '再说一次');
    await waitUntil(async () => (await assistantTexts(page)).some((t) => t.includes('重试后的回答')), 'the retried answer');
    assert.equal(model.chatRequests().length - before, 2);
  });

  test('stopping mid-stream ends the vendor request', async () => {
    model.replies.push({ hang: true });
    await send(page, '写一篇长文');
    await page.getByTestId('msg-streaming').waitFor();
    await page.getByTestId('chat-stop').click();
    const request = model.chatRequests().at(-1);
    await waitUntil(async () => request.closedEarly, 'the vendor request to end');
    await waitUntil(async () => (await assistantTexts(page)).some((t) => t.includes('已中止本轮对话')), 'the abort note');
  });

  test('a reload restores the conversation', async () => {
    const beforeReload = await assistantTexts(page);
    await page.reload();
    await page.getByTestId('workbench').waitFor();
    await waitUntil(async () => (await assistantTexts(page)).length === beforeReload.length, 'the restored messages');
    assert.ok((await assistantTexts(page)).some((t) => t.includes('你好！我是助手。')));
    const all = await page.evaluate(() => Object.keys(localStorage).map((k) => localStorage.getItem(k)).join('\n'));
    assert.ok(!all.includes(KEY));
  });
});
