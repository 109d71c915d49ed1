// The assistant end to end: a custom OpenAI-compatible vendor set up in the wizard, chat runs
// through the core's gateway to a fake model server, a task checklist continued by a typed
// request, the conversation kept across a reload, a conversation reopened from the history list,
// the round-limit question, a long conversation compacted and its summary kept across a reload or
// rolled back with a failed call, the key kept out of the web view, and clearing a conversation.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { FakeModel, text, toolCall } from './support/fake-model.mjs';
import { closeBrowser, openInterface, Testhost, waitUntil, sendChat } from './support/harness.mjs';

after(closeBrowser);

const KEY = 'sk-e2e-secret-key-123456';

const assistantTexts = (page) => page.getByTestId('msg-assistant').allInnerTexts();

// Writes a setting of the active profile, as the settings dialogs would.
async function setProfileSetting(page, name, value) {
  await page.evaluate(([name, value]) => {
    const vendors = Object.keys(localStorage).find((k) => k.endsWith('.velko.aiVendors.v2'));
    const key = vendors.slice(0, -'velko.aiVendors.v2'.length) + name;
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, JSON.stringify(value));
  }, [name, value]);
}

// The token estimate the interface makes of a text.
function tokens(text) {
  let sum = 0;
  for (const ch of text) {
    const c = ch.codePointAt(0);
    if (/\s/.test(ch)) sum += 0.05;
    else if ((c >= 0x3400 && c <= 0x9fff) || (c >= 0xf900 && c <= 0xfaff) || (c >= 0xff00 && c <= 0xffef)) sum += 1;
    else sum += 0.25;
  }
  return Math.ceil(sum);
}

const SUMMARY = [
  '## 目标\n- 整理长文档', '## 约束 & 偏好\n(无)', '## 进度\n### 已完成\n- 读了两段\n### 当前进行中\n- 第三段\n### 受阻\n(无)',
  '## 关键决定\n(无)', '## 涉及文件 / 资源\n(无)', '## 下一步\n- 继续', '## 关键上下文\n(无)', '## 协作者备忘\n(无)',
].join('\n\n');
const isSummaryRequest = (r) => String(r.body.messages[0]?.content ?? '').startsWith('你是对话压缩器。');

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
    await sendChat(page, '你好');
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
    await sendChat(page, '帮我建一个任务清单来整理文件');
    await page.getByTestId('suggestions').waitFor();
    assert.deepEqual(await page.getByTestId('suggestion').allInnerTexts(), ['导出为 PDF', '继续整理下一个文件夹', '生成一份汇总表']);
    const second = model.chatRequests().at(-1).body.messages;
    const tool = second.find((m) => m.role === 'tool' && m.tool_call_id === 'call_1');
    assert.match(tool.content, /已创建任务清单「整理」/);
    assert.ok(model.chatRequests().at(-2).body.tools.some((t) => t.function.name === 'agent_task_create'));
  });

  test('a typed request to go on continues the open checklist with its real ids', async () => {
    await waitUntil(async () => (await page.getByTestId('checklist').innerText()).includes('整理 · 0/1'), 'the open checklist');
    model.replies.push(toolCall('call_c1', 'agent_task_complete', { item_id: 'item_1' }), text('第一步已完成。'));
    await sendChat(page, '继续上次的任务');
    await waitUntil(async () => (await assistantTexts(page)).some((t) => t.includes('第一步已完成。')), 'the answer');
    const [first, second] = model.chatRequests().slice(-2).map((r) => r.body.messages);
    const asked = String(first.at(-1).content).split('\n');
    assert.equal(asked[0], '继续当前任务清单「整理」，仅处理尚未完成的事项。');
    assert.match(asked.find((l) => l.startsWith('task_id: ')), /^task_id: task_\w+$/);
    assert.ok(asked.includes('- 第一步（item_id: item_1）'));
    const done = JSON.parse(second.find((m) => m.role === 'tool' && m.tool_call_id === 'call_c1').content);
    assert.equal(done.ok, true);
    assert.equal(done.data.remaining, 0);
    await page.getByTestId('checklist').waitFor({ state: 'detached' });
  });

  test('a 429 is retried and the answer arrives', async () => {
    const before = model.chatRequests().length;
    model.replies.push({ status: 429, body: { error: { message: 'Rate limit reached' } } }, text('重试后的回答'));
    await sendChat(page, '再说一次');
    await waitUntil(async () => (await assistantTexts(page)).some((t) => t.includes('重试后的回答')), 'the retried answer');
    assert.equal(model.chatRequests().length - before, 2);
  });

  test('stopping mid-stream ends the vendor request', async () => {
    model.replies.push({ hang: true });
    await sendChat(page, '写一篇长文');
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

  test('a conversation is reopened from the history list', async () => {
    await page.getByTitle('新对话').click();
    model.replies.push(text('第二个对话的回答'));
    await sendChat(page, '第二个对话');
    await waitUntil(async () => (await assistantTexts(page)).some((t) => t.includes('第二个对话的回答')), 'the second answer');
    await page.getByTitle('历史对话', { exact: true }).click();
    const rows = page.getByTestId('history-row');
    await waitUntil(async () => (await rows.count()) === 2, 'both conversations listed');
    assert.match(await rows.first().innerText(), /第二个对话/, 'the newest first');
    await rows.filter({ hasText: '你好' }).click();
    await waitUntil(async () => (await assistantTexts(page)).some((t) => t.includes('你好！我是助手。')), 'the first conversation shown');
    assert.ok(!(await assistantTexts(page)).some((t) => t.includes('第二个对话的回答')));
  });

  test('the round limit asks whether to go on: yes runs more rounds, no stops with the hint', async () => {
    await setProfileSetting(page, 'velko.aiAgentLoopConfig', { maxIterations: 1, maxConcurrency: 3 });
    model.replies.push(toolCall('call_r1', 'agent_task_get', {}), text('继续之后的回答'));
    await sendChat(page, '查看一下任务清单的进度');
    const confirm = page.getByTestId('confirm');
    await confirm.waitFor();
    assert.match(await confirm.innerText(), /已达到最大轮次限制\(1轮\)，是否继续对话？/);
    assert.match(await confirm.innerText(), /轮次限制/);
    await confirm.getByRole('button', { name: '确定' }).click();
    await confirm.waitFor({ state: 'hidden' });
    await waitUntil(async () => (await assistantTexts(page)).some((t) => t.includes('继续之后的回答')), 'the answer after going on');
    const resumed = model.chatRequests().at(-1).body.messages;
    assert.ok(resumed.some((m) => m.role === 'tool' && m.tool_call_id === 'call_r1'), 'the continued run carries the tool result');

    model.replies.push(toolCall('call_r2', 'agent_task_get', {}));
    const before = model.chatRequests().length;
    await sendChat(page, '再查看一下任务清单的进度');
    await confirm.waitFor();
    await confirm.getByRole('button', { name: '取消' }).click();
    await page.getByTestId('chat-error').filter({ hasText: '本轮已在轮次上限处停止' }).waitFor();
    assert.equal(model.chatRequests().length - before, 1, 'no round after "no"');
    await setProfileSetting(page, 'velko.aiAgentLoopConfig', null);
  });

  test('a long conversation is compacted with one summary request', async () => {
    // A window that the third of three long messages pushes over its trigger.
    const last = model.chatRequests().at(-1).body;
    const fixed = tokens(String(last.messages[0].content)) + tokens(JSON.stringify((last.tools ?? []).map((t) => t.function))) + 512;
    const size = 6000;
    const window = 2 * (fixed + 2.5 * size + 500);
    await page.evaluate(([window]) => {
      const key = Object.keys(localStorage).find((k) => k.endsWith('.velko.aiVendors.v2'));
      const vendors = JSON.parse(localStorage.getItem(key));
      for (const m of vendors[0].models) Object.assign(m, { contextWindow: window, maxOutputTokens: 1024 });
      localStorage.setItem(key, JSON.stringify(vendors));
    }, [window]);
    const shown = (await assistantTexts(page)).length;
    await page.reload(); // the settings are read at start
    await page.getByTestId('workbench').waitFor();
    await waitUntil(async () => (await assistantTexts(page)).length === shown, 'the restored messages');
    const long = (n) => `第${n}段：` + '长'.repeat(size);
    for (const n of [1, 2]) {
      model.replies.push(text(`收到第${n}段`));
      await sendChat(page, long(n));
      await waitUntil(async () => (await assistantTexts(page)).some((t) => t.includes(`收到第${n}段`)), `the answer to part ${n}`);
    }
    assert.equal(model.chatRequests().filter(isSummaryRequest).length, 0, 'no summary below the trigger');
    model.replies.push(text(SUMMARY), text('压缩后的回答'));
    await sendChat(page, long(3));
    await waitUntil(async () => (await assistantTexts(page)).some((t) => t.includes('压缩后的回答')), 'the answer after compaction');
    const summaries = model.chatRequests().filter(isSummaryRequest);
    assert.equal(summaries.length, 1);
    assert.equal(summaries[0].body.stream, false);
    assert.equal(summaries[0].body.tools, undefined);
    const asked = String(summaries[0].body.messages[1].content);
    assert.match(asked, /# 待压缩的历史对话/);
    assert.match(asked, /第1段：长/);
    const sent = model.chatRequests().at(-1).body.messages;
    const all = sent.map((m) => String(m.content)).join('\n');
    assert.match(all, /--- BEGIN CONTEXT SUMMARY ---\n## 目标\n- 整理长文档/);
    assert.ok(!all.includes('第1段：'), 'the summarised part is not sent');
    assert.ok(all.includes(long(3)), 'the newest message is sent whole');

    // The next turn sends the compacted history again instead of summarising it once more.
    model.replies.push(text('下一轮的回答'));
    await sendChat(page, '接着说');
    await waitUntil(async () => (await assistantTexts(page)).some((t) => t.includes('下一轮的回答')), 'the next answer');
    assert.equal(model.chatRequests().filter(isSummaryRequest).length, 1);
    assert.ok(model.chatRequests().at(-1).body.messages.some((m) => String(m.content).includes('BEGIN CONTEXT SUMMARY')));
  });

  test('a summary that reached its target is kept across a reload; a failed call leaves none behind', async () => {
    await page.getByTestId('context-gauge').waitFor();
    assert.match(await page.getByTestId('context-gauge').innerText(), /^上下文 [\d.]+k? \/ [\d.]+k?$/);
    // A window that the third long message pushes over its trigger and whose target the
    // compacted history (a short head, the summary, the newest long message) fits.
    const last = model.chatRequests().at(-1).body;
    const fixed = tokens(String(last.messages[0].content)) + tokens(JSON.stringify((last.tools ?? []).map((t) => t.function))) + 512;
    const size = Math.max(6000, Math.ceil(0.5 * fixed + 1000));
    const window = 2 * (fixed + 2.5 * size);
    const long = (n) => `第${n}段：` + '长'.repeat(size);
    const checkpoints = () =>
      page.evaluate(() => Object.entries(localStorage).filter(([k]) => k.endsWith('.velko.runtimeContextCheckpoints.v1')).map(([, v]) => JSON.parse(v)));
    await page.evaluate(([window]) => {
      const key = Object.keys(localStorage).find((k) => k.endsWith('.velko.aiVendors.v2'));
      const vendors = JSON.parse(localStorage.getItem(key));
      for (const m of vendors[0].models) Object.assign(m, { contextWindow: window, maxOutputTokens: 1024 });
      localStorage.setItem(key, JSON.stringify(vendors));
    }, [window]);
    await page.reload();
    await page.getByTestId('workbench').waitFor();
    await page.getByTitle('新对话').click();
    await waitUntil(async () => (await assistantTexts(page)).length === 0, 'the new conversation');
    // Short opening rounds, so the protected head of the conversation stays small.
    for (const n of ['甲', '乙', 1, 2]) {
      model.replies.push(text(`收到第${n}段`));
      await sendChat(page, typeof n === 'number' ? long(n) : `第${n}段：开场`);
      await waitUntil(async () => (await assistantTexts(page)).some((t) => t.includes(`收到第${n}段`)), `the answer to part ${n}`);
    }
    const start = model.chatRequests().filter(isSummaryRequest).length;
    model.replies.push(text(SUMMARY), text('压缩后的回答'));
    await sendChat(page, long(3));
    await waitUntil(async () => (await assistantTexts(page)).some((t) => t.includes('压缩后的回答')), 'the answer after compaction');
    assert.equal(model.chatRequests().filter(isSummaryRequest).length, start + 1);
    const saved = (await checkpoints()).flatMap((all) => Object.values(all));
    assert.ok(saved.some((cp) => cp.summaryBody.includes('整理长文档')), 'the summary is checkpointed');

    // After a restart the stored summary stands for the early history: no new summary request.
    const shown = (await assistantTexts(page)).length;
    await page.reload();
    await page.getByTestId('workbench').waitFor();
    await waitUntil(async () => (await assistantTexts(page)).length === shown, 'the restored messages');
    model.replies.push(text('重启后的回答'));
    await sendChat(page, '重启后继续');
    await waitUntil(async () => (await assistantTexts(page)).some((t) => t.includes('重启后的回答')), 'the answer after the reload');
    assert.equal(model.chatRequests().filter(isSummaryRequest).length, start + 1, 'no summary asked again after the reload');
    const restored = model.chatRequests().at(-1).body.messages.map((m) => String(m.content)).join('\n');
    assert.match(restored, /--- BEGIN CONTEXT SUMMARY ---\n## 目标\n- 整理长文档/);
    assert.ok(!restored.includes('第1段：'), 'the summarised part is not sent');

    // The history grows past its trigger again and is compacted for a call that then fails: that
    // summary is rolled back, so the maintenance after the failed turn summarises once more with
    // the checkpointed summary as its reference, and the rolled-back one is never sent.
    model.replies.push(text('收到第4段'));
    await sendChat(page, long(4));
    await waitUntil(async () => (await assistantTexts(page)).some((t) => t.includes('收到第4段')), 'the answer to part 4');
    model.replies.push(text(SUMMARY.replace('整理长文档', '第二份摘要')), { status: 400, body: { error: { message: 'invalid request: unsupported field' } } }, text(SUMMARY));
    await sendChat(page, long(5));
    await page.getByTestId('chat-error').filter({ hasText: 'invalid request' }).waitFor();
    const summaries = model.chatRequests().filter(isSummaryRequest).slice(start + 1);
    assert.equal(summaries.length, 2, 'one summary for the failed call, one for the maintenance after it');
    const reference = String(summaries[1].body.messages[1].content);
    assert.match(reference, /# 上次摘要/);
    assert.ok(reference.includes('整理长文档') && !reference.includes('第二份摘要'), 'the maintenance builds on the checkpointed summary');
    model.replies.push(text('失败之后的回答'));
    await sendChat(page, '再试一次');
    await waitUntil(async () => (await assistantTexts(page)).some((t) => t.includes('失败之后的回答')), 'the answer after the failure');
    assert.equal(model.chatRequests().filter(isSummaryRequest).length, start + 3, 'the maintenance summary is used');
    assert.ok(!model.chatRequests().at(-1).body.messages.some((m) => String(m.content).includes('第二份摘要')), 'the rolled-back summary is never sent');
  });

  test('the key is nowhere in the web view: storage, IndexedDB, cookies or request bodies', async () => {
    const kept = await page.evaluate(async () => {
      const texts = [document.cookie];
      for (const storage of [localStorage, sessionStorage])
        for (let i = 0; i < storage.length; i++) texts.push(storage.key(i), storage.getItem(storage.key(i)));
      for (const { name } of await indexedDB.databases()) {
        const db = await new Promise((resolve, reject) => {
          const open = indexedDB.open(name);
          open.onsuccess = () => resolve(open.result);
          open.onerror = () => reject(open.error);
        });
        for (const store of db.objectStoreNames) {
          const records = await new Promise((resolve, reject) => {
            const get = db.transaction(store).objectStore(store).getAll();
            get.onsuccess = () => resolve(get.result);
            get.onerror = () => reject(get.error);
          });
          texts.push(name, store, JSON.stringify(records));
        }
        db.close();
      }
      return texts.join('\n');
    });
    assert.ok(kept.includes('第3段：'), 'the dump holds the stored conversation');
    assert.ok(!kept.includes(KEY), 'no copy of the key in the web view');
    for (const r of model.requests) assert.ok(!JSON.stringify(r.body ?? '').includes(KEY), `no key in the body of ${r.path}`);
  });

  test('clearing asks first, then shows a new empty conversation in place of the cleared one', async () => {
    await page.getByTitle('历史对话', { exact: true }).click();
    const rows = page.getByTestId('history-row');
    await waitUntil(async () => (await rows.count()) > 0, 'the history');
    const listed = await rows.count();
    await page.getByTitle('AI 对话', { exact: true }).click();
    assert.ok((await assistantTexts(page)).length > 0);
    await page.getByTestId('chat-clear').click();
    const confirm = page.getByTestId('confirm');
    await confirm.waitFor();
    assert.match(await confirm.innerText(), /清空当前空间的对话\?此操作不可恢复。/);
    assert.match(await confirm.innerText(), /清空对话/);
    await confirm.getByRole('button', { name: '确定' }).click();
    await page.getByText('开始跟 AI 对话吧').waitFor();
    assert.equal((await assistantTexts(page)).length, 0);
    await page.getByTitle('历史对话', { exact: true }).click();
    await waitUntil(async () => (await rows.count()) === listed - 1, 'the cleared conversation gone from the history');
  });

  test('a browser tab’s "发给 AI 解读" asks the assistant about the page', async () => {
    model.replies.push(text('这是一个示例页面。'));
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('velko-open-url-in-browser', { detail: { url: 'https://example.com/', title: '示例' } })));
    await page.getByTestId('browser-view').getByRole('button', { name: '发给 AI 解读' }).click();
    await waitUntil(async () => (await assistantTexts(page)).some((t) => t.includes('这是一个示例页面。')), 'the answer');
    const asked = model.chatRequests().at(-1).body.messages.at(-1).content;
    assert.match(asked, /^请帮我分析这个网页：\n\n标题：.+\n网址：https:\/\/example\.com\/\n\n请总结网页内容要点。$/);
  });
});
