// The assistant's two speed figures in Chromium, read from the page's own clock: the time from
// the Enter that sends a message to the frame that shows the first streamed token (the fake
// model answers at once, so its own delay is only the loopback request), and the time a reload
// takes, from the workbench's first showing, to show the last message of a 500-message
// conversation, beside the same reload with the short conversation it started from. Needs a dev build (the test host) and tests/e2e's packages:
//   node bench/assistant_timeline.mjs
import { FakeModel, text } from '../tests/e2e/support/fake-model.mjs';
import { closeBrowser, openInterface, Testhost, waitUntil } from '../tests/e2e/support/harness.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 9);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)})`;

async function setUp(page, model) {
  await page.getByTestId('chat-empty-unconfigured').getByRole('button', { name: '⚡ 立即配置(向导式)' }).click();
  const card = page.getByTestId('runtime-custom');
  await card.getByTestId('base-url').fill(model.baseUrl);
  await card.getByTestId('api-key').fill('sk-bench');
  await card.getByTestId('fetch-models').click();
  await card.getByTestId('bind-chat').selectOption('fake-chat');
  await waitUntil(async () => page.evaluate(() => Object.keys(localStorage).some((k) => k.endsWith('velko.aiScenarios.v1'))), 'the binding');
  await page.getByTestId('wizard-done').click();
}

// Enter pressed to the frame after the token appears in the chat list, in page milliseconds.
async function firstToken(page, model, token) {
  model.replies.push({ deltas: [{ content: token }, { content: '，后面还有更多的内容。' }] });
  await page.getByTestId('chat-input').fill(`请回答 ${token}`);
  const timing = page.evaluate(
    (token) =>
      new Promise((resolve) => {
        let sent = 0;
        window.addEventListener('keydown', (e) => {
          if (e.key === 'Enter') sent = performance.now();
        }, { capture: true, once: true });
        const list = document.querySelector('[data-testid="chat-list"]');
        const seen = new MutationObserver(() => {
          const shown = [...list.querySelectorAll('[data-testid="msg-streaming"], [data-testid="msg-assistant"]')].some((e) => e.textContent.includes(token));
          if (!shown || !sent) return;
          seen.disconnect();
          requestAnimationFrame(() => resolve({ total: performance.now() - sent, sent, sentAt: performance.timeOrigin + sent }));
        });
        seen.observe(list, { childList: true, subtree: true, characterData: true });
      }),
    token,
  );
  await page.waitForTimeout(50); // the observer is in place
  await page.getByTestId('chat-input').press('Enter');
  const { total, sent, sentAt } = await timing;
  await page.getByTestId('chat-send').waitFor(); // the run is over
  // The chat request's own timing, listed once its answer has ended.
  const request = await page.evaluate(
    (sent) => performance.getEntriesByType('resource').find((e) => e.name.includes('/api/ai/chat-stream') && e.startTime >= sent),
    sent,
  );
  return {
    total,
    toFetch: request.startTime - sent,
    toVendor: model.chatRequests().at(-1).receivedAt - sentAt,
    toFirstByte: request.responseStart - sent,
  };
}

// After a reload, the frame that shows `marker` in the chat list: from the workbench's first
// showing (`shown`), and from the navigation's start (`loaded`), which also holds what the
// interface draws before the workbench and what the chat panel loads after it.
async function reloadUntilShown(page, marker) {
  await page.reload();
  return page.evaluate(
    (marker) =>
      new Promise((resolve) => {
        let framed;
        const check = () => {
          framed ??= document.querySelector('[data-testid="workbench"]') ? performance.now() : undefined;
          const list = document.querySelector('[data-testid="chat-list"]');
          if (framed !== undefined && list && list.textContent.includes(marker)) requestAnimationFrame(() => resolve({ shown: performance.now() - framed, loaded: performance.now() }));
          else setTimeout(check, 1);
        };
        check();
      }),
    marker,
  );
}

// The stored conversation grown to 500 messages; answers the text of the last one.
async function growTo500(page) {
  return page.evaluate(async () => {
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open('tallowmere-conversations');
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    const all = await new Promise((resolve) => {
      const get = db.transaction('conversations').objectStore('conversations').getAll();
      get.onsuccess = () => resolve(get.result);
    });
    const record = all.find((r) => r.conversation.messages.length > 0);
    const [user, assistant] = [record.conversation.messages.find((m) => m.role === 'user'), record.conversation.messages.find((m) => m.role === 'assistant')];
    const messages = [];
    for (let i = 0; i < 500; i++) {
      const like = i % 2 ? assistant : user;
      messages.push({ ...like, id: `bench-${i}`, content: `第 ${i} 条消息：` + '这是一段用于衡量打开长对话的文字。'.repeat(4) });
    }
    record.conversation.messages = messages;
    await new Promise((resolve, reject) => {
      const tx = db.transaction('conversations', 'readwrite');
      tx.objectStore('conversations').put(record);
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
    db.close();
    return `第 499 条消息`;
  });
}

const host = await Testhost.start();
const model = await new FakeModel().start();
try {
  const { page } = await openInterface(host);
  await page.getByTestId('workbench').waitFor();
  await setUp(page, model);
  await firstToken(page, model, '预热'); // the first run loads what later runs reuse
  const tokens = [];
  for (let i = 0; i < ROUNDS; i++) tokens.push(await firstToken(page, model, `令牌${i}`));
  console.log(`send to first streamed token drawn: ${fmt(tokens.map((t) => t.total))}`);
  console.log(`  of which Enter to the request sent by the page: ${fmt(tokens.map((t) => t.toFetch))}`);
  console.log(`  of which Enter to the request at the model server: ${fmt(tokens.map((t) => t.toVendor))}`);
  console.log(`  of which Enter to the answer's first bytes at the page: ${fmt(tokens.map((t) => t.toFirstByte))}`);

  const shortMarker = `令牌${ROUNDS - 1}`;
  const short = [];
  for (let i = 0; i < ROUNDS; i++) short.push(await reloadUntilShown(page, shortMarker));
  const marker = await growTo500(page);
  const long = [];
  for (let i = 0; i < ROUNDS; i++) long.push(await reloadUntilShown(page, marker));
  for (const [what, key] of [['workbench shown', 'shown'], ['navigation start', 'loaded']]) {
    const [s, l] = [short.map((r) => r[key]), long.map((r) => r[key])];
    console.log(`${what} to the last message shown, ${2 * ROUNDS + 2}-message conversation: ${fmt(s)}`);
    console.log(`${what} to the last message shown, 500-message conversation: ${fmt(l)}`);
    console.log(`  500 messages cost: ${(median(l) - median(s)).toFixed(1)} ms`);
  }
} finally {
  await closeBrowser();
  await host.stop();
  await model.stop();
}
