// The assistant's browser tools end to end on the test host's fake web host: they are offered only
// while a browser tab is the active centre tab, the run is told which page it controls, argument
// checks answer with their texts before the core is asked, and a navigation reaches the core for
// the active tab.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { FakeModel, runScripted } from './support/fake-model.mjs';
import { closeBrowser, openInterface, setUpCustomModel, Testhost, waitUntil } from './support/harness.mjs';

after(closeBrowser);

describe('the assistant browser tools', () => {
  let host;
  let model;
  let page;
  const commands = [];

  const run = (message, calls, answer) => runScripted(page, model, message, calls, answer);
  const offered = (request) => (request.body.tools ?? []).map((t) => t.function.name);

  before(async () => {
    host = await Testhost.start();
    model = await new FakeModel().start();
    ({ page } = await openInterface(host));
    page.on('request', (r) => {
      const m = /\/invoke\/(browser_[a-z_]+)$/.exec(r.url());
      if (m) commands.push({ command: m[1], args: r.postDataJSON() });
    });
    await page.getByTestId('workbench').waitFor();
    await setUpCustomModel(page, model.baseUrl, 'sk-e2e-browser-key');
  });

  after(async () => {
    await host?.stop();
    await model?.stop();
  });

  test('without a browser tab no browser tool is offered', async () => {
    await run('你好', [], '你好呀');
    assert.deepEqual(offered(model.chatRequests().at(-1)).filter((n) => n.startsWith('browser_')), []);
  });

  test('on the active tab the run knows the page, checks arguments and navigates that tab', async () => {
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('velko-open-url-in-browser', { detail: { url: 'https://example.com/', title: '示例页面' } })));
    await page.getByTestId('browser-view').waitFor();
    await waitUntil(async () => commands.some((c) => c.command === 'browser_show'), 'the tab shown');
    const tabId = commands.find((c) => c.command === 'browser_create').args.tabId;

    const first = model.chatRequests().length;
    await run(
      '帮我操作这个网页',
      [
        ['b1', 'browser_fill', { value: '张三' }],
        ['b2', 'browser_eval', { script: '   ' }],
        ['b3', 'browser_navigate', { url: 'https://example.org/next' }],
      ],
      '操作完了',
    );
    const request = model.chatRequests()[first];
    for (const name of ['browser_fill', 'browser_eval', 'browser_navigate', 'browser_snapshot']) assert.ok(offered(request).includes(name), name);
    const system = request.body.messages.find((m) => m.role === 'system').content;
    assert.ok(system.includes('【浏览器控制模式】\n你正在帮助用户操控浏览器中的网页。\n当前页面标题: 示例页面\n当前页面 URL: https://example.com/\n'), system.slice(0, 300));

    assert.deepEqual(model.toolResult('b1'), { ok: false, error: '请提供元素 ref 引用（如 @e2）' });
    assert.deepEqual(model.toolResult('b2'), { ok: false, error: '请提供要执行的 JavaScript 代码(script)' });
    const nav = model.toolResult('b3');
    assert.equal(nav.ok, true, nav.error);
    assert.equal(nav.tab_id, tabId);
    assert.match(nav.message, new RegExp(`^已在页签 ${tabId} 内导航到 https://example.org/next。`));
    // Neither refused call reached the core; the navigation did, for the active tab.
    assert.deepEqual(commands.filter((c) => ['browser_fill', 'browser_eval'].includes(c.command)), []);
    assert.deepEqual(commands.findLast((c) => c.command === 'browser_navigate').args, { tabId, url: 'https://example.org/next' });
  });
});
