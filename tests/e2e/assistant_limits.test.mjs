// The model request's time limits end to end: a fake model that stalls before its head, before
// its first delta, between deltas, or keeps dripping past the total; each request is ended by the
// interface with its stage's text within its limit and a second, the core's relay ends the vendor
// request with it, and the still-waiting notice names the stage the run waits in.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { FakeModel } from './support/fake-model.mjs';
import { closeBrowser, openInterface, sendChat, setUpCustomModel, Testhost, waitUntil } from './support/harness.mjs';

after(closeBrowser);

// The still-waiting notice is refreshed once a second, so each stalled stage lasts a few seconds.
const LIMITS = { connectMs: 4000, firstByteMs: 3000, idleMs: 3000, totalMs: 5000 };

describe('request time limits', () => {
  let host;
  let model;
  let page;

  before(async () => {
    host = await Testhost.start();
    model = await new FakeModel().start();
    ({ page } = await openInterface(host));
    await page.getByTestId('workbench').waitFor();
    await setUpCustomModel(page, model.baseUrl, 'sk-e2e-limits-0123456789');
    await page.evaluate(
      (timeouts) => localStorage.setItem('tallowmere.ai.runtimeConfig.v1', JSON.stringify({ timeouts, ui: { stillWaitingNoticeMs: 1000 } })),
      LIMITS,
    );
  });

  after(async () => {
    await host?.stop();
    await model?.stop();
  });

  const cases = [
    { what: 'before the head', reply: { stall: 'head' }, limit: LIMITS.connectMs, text: '连接模型服务超过 4 秒，已自动中止', stage: '连接模型服务' },
    { what: 'before the first delta', reply: { stall: 'first' }, limit: LIMITS.firstByteMs, text: '等待模型首包超过 3 秒，已自动中止', stage: '等待模型首包' },
    { what: 'between deltas', reply: { hang: true }, limit: LIMITS.idleMs, text: '等待模型继续输出超过 3 秒，已自动中止', stage: '等待模型继续输出', sinceLastOutput: true },
    { what: 'past the total', reply: { stall: 'drip' }, limit: LIMITS.totalMs, text: '模型请求总时长超过 5 秒，已自动中止' },
  ];
  for (const c of cases) {
    test(`a model that stalls ${c.what} is ended with "${c.text}" within its limit and a second`, async () => {
      const before = model.chatRequests().length;
      model.replies.push(c.reply);
      await sendChat(page, `请回答（${c.what}）`);
      await waitUntil(async () => model.chatRequests().length > before, 'the vendor request');
      const request = model.chatRequests().at(-1);
      assert.deepEqual(request.body.stream, true);
      if (c.stage) {
        const notice = page.getByTestId('still-waiting');
        await waitUntil(async () => (await notice.allInnerTexts()).some((t) => t.includes(`（阶段：${c.stage}）`)), `the stage ${c.stage}`);
      }
      // In the answer when it is empty, else in the run's error bar.
      await page.getByTestId('ai-chat-panel').getByText(c.text).first().waitFor();
      await waitUntil(async () => request.closedEarly, 'the vendor request to end', c.limit + 5000);
      // Counted from where the limit's clock starts: the request, or for the idle limit the
      // model's last output.
      const took = request.closedAt - (c.sinceLastOutput ? request.lastWriteAt : request.receivedAt);
      assert.ok(took <= c.limit + 1000, `ended after ${took} ms`);
      // The stage that was shown is the model request's, never the run's inner name.
      assert.equal(await page.getByText(/阶段：thinking/).count(), 0);
      await page.getByTestId('chat-input').waitFor();
      await waitUntil(async () => (await page.getByTestId('chat-stop').count()) === 0, 'the run to end');
    });
  }
});
