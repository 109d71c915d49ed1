// Run by hand: points the set-up wizard at a running OpenAI-compatible server (a local runtime or
// any endpoint), binds one of its models for chat, sends one message through the assistant and
// prints the answer as the chat panel shows it. Needs a dev build (the test host) and the packages
// of tests/e2e (scripts/install-deps.sh installs them).
//
//   TM_MODEL_URL=http://127.0.0.1:11434/v1 [TM_MODEL_ID=qwen3:8b] [TM_MODEL_KEY=sk-…] \
//     node scripts/try-model.mjs [message]
//
// The key is read from the environment only, typed into the wizard's key field and never printed.
import { closeBrowser, openInterface, Testhost, waitUntil } from '../tests/e2e/support/harness.mjs';

const url = process.env.TM_MODEL_URL;
if (!url) {
  console.error('TM_MODEL_URL is not set: give the server\'s OpenAI-compatible base address, e.g. http://127.0.0.1:11434/v1');
  process.exit(2);
}
const message = process.argv[2] ?? '你好，请用一句话介绍你自己。';
const limitMs = Number(process.env.TM_MODEL_WAIT_MS ?? 180_000);

const host = await Testhost.start();
let code = 0;
try {
  const { page, errors } = await openInterface(host);
  await page.getByTestId('workbench').waitFor();
  await page.getByTestId('chat-empty-unconfigured').getByRole('button', { name: '⚡ 立即配置(向导式)' }).click();
  const card = page.getByTestId('runtime-custom');
  await card.getByTestId('base-url').fill(url);
  if (process.env.TM_MODEL_KEY) await card.getByTestId('api-key').fill(process.env.TM_MODEL_KEY);
  await card.getByTestId('fetch-models').click();
  const select = card.getByTestId('bind-chat');
  try {
    await select.waitFor({ timeout: 30_000 });
  } catch {
    throw new Error(`no model list from ${url}: ${(await card.innerText()).replace(/\s+/g, ' ')}`);
  }
  const offered = (await select.locator('option').evaluateAll((options) => options.map((o) => o.value))).filter(Boolean);
  const wanted = process.env.TM_MODEL_ID ?? offered[0];
  if (!wanted || !offered.includes(wanted)) throw new Error(`the server does not list ${wanted ?? 'any model'}: ${offered.join(', ')}`);
  await select.selectOption(wanted);
  await waitUntil(async () => page.evaluate(() => Object.keys(localStorage).some((k) => k.endsWith('velko.aiScenarios.v1'))), 'the binding');
  await page.getByTestId('wizard-done').click();
  console.log(`model: ${wanted} at ${url}`);
  console.log(`> ${message}`);
  const input = page.getByTestId('chat-input');
  await input.fill(message);
  const sent = Date.now();
  const before = (await page.getByTestId('msg-assistant').allInnerTexts()).length;
  await input.press('Enter');
  const shown = async (id) => (await page.getByTestId(id).count()) > 0;
  await waitUntil(async () => (await shown('msg-streaming')) || (await shown('chat-error')) || (await page.getByTestId('msg-assistant').count()) > before, 'the first text', limitMs);
  const firstShown = Date.now();
  await waitUntil(async () => shown('chat-send'), 'the end of the answer', limitMs);
  const answers = await page.getByTestId('msg-assistant').allInnerTexts();
  const failure = await page.getByTestId('chat-error').allInnerTexts();
  console.log(answers.at(-1) ?? '(no answer)');
  if (failure.length) {
    console.error(`error: ${failure.join(' ')}`);
    code = 1;
  }
  console.log(`first text after ${firstShown - sent} ms, whole answer after ${Date.now() - sent} ms`);
  for (const e of errors) console.error(`page error: ${e}`);
} catch (e) {
  console.error(e instanceof Error ? e.message : String(e));
  code = 1;
} finally {
  await closeBrowser();
  await host.stop();
}
process.exit(code);
