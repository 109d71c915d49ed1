// Two speed figures of the assistant's file tools, read end to end in Chromium against the real
// core: fs_list recursive over a tree of 5,000 entries, and fs_list of a file 6 levels deep through
// folders of 5,000 children each (the path resolution alone). A fake model server scripts the tool
// call; the figure is the time from its tool-call answer to the next request, which carries the
// result: the tool's own work plus the loop's hand-over. The page's main-thread task time over the
// same span (Chromium's TaskDuration) shows how much of the wall time was the page's CPU. Needs a
// dev build (the test host) and tests/e2e's packages:
//   node bench/assistant_tools_timeline.mjs
import { FakeModel, text, toolCall } from '../tests/e2e/support/fake-model.mjs';
import { closeBrowser, openInterface, Testhost, waitUntil } from '../tests/e2e/support/harness.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (x) => x.toFixed(1);

async function call(host, command, args) {
  const reply = await host.invoke(command, args);
  if (!reply.ok) throw new Error(`${command}: ${reply.error}`);
  return reply.value;
}

const folder = (host, workspaceId, parentId, name) => call(host, 'create_resource', { params: { workspaceId, parentId, name, type: 'folder', icon: null, mimeType: null } });
const files = (host, workspaceId, parentId, prefix, n) =>
  call(host, 'import_resources', {
    params: { workspaceId, parentId, files: Array.from({ length: n }, (_, i) => ({ fileName: `${prefix}${String(i).padStart(4, '0')}.txt`, mimeType: null, size: 0, relativePath: null, bytes: [] })) },
  });

async function seed(host, workspaceId) {
  // 50 folders of 99 files: 5,000 entries in all below "大目录".
  const top = await folder(host, workspaceId, null, '大目录');
  for (let i = 0; i < 50; i++) {
    const sub = await folder(host, workspaceId, top.id, `子目录${String(i).padStart(2, '0')}`);
    await files(host, workspaceId, sub.id, '文件', 99);
  }
  // Six levels, each a folder of 4,999 files and the next level.
  let parent = null;
  const names = [];
  for (let level = 1; level <= 6; level++) {
    const next = await folder(host, workspaceId, parent, `层${level}`);
    names.push(`层${level}`);
    await files(host, workspaceId, next.id, `填充${level}_`, 4999);
    parent = next.id;
  }
  await files(host, workspaceId, parent, '目标', 1);
  return `${names.join('/')}/目标0000.txt`;
}

const host = await Testhost.start();
const model = await new FakeModel().start();
const arrivals = new Map();
const handle = model.handle.bind(model);
model.handle = (req, res) => {
  if (req.url === '/v1/chat/completions') arrivals.set(model.requests.length, performance.now());
  handle(req, res);
};
try {
  const { page } = await openInterface(host);
  await page.getByTestId('workbench').waitFor();
  await page.getByTestId('chat-empty-unconfigured').getByRole('button', { name: '⚡ 立即配置(向导式)' }).click();
  const card = page.getByTestId('runtime-custom');
  await card.getByTestId('base-url').fill(model.baseUrl);
  await card.getByTestId('api-key').fill('sk-bench');
  await card.getByTestId('fetch-models').click();
  await card.getByTestId('bind-chat').waitFor();
  await card.getByTestId('bind-chat').selectOption('fake-chat');
  await waitUntil(async () => page.evaluate(() => Object.keys(localStorage).some((k) => k.endsWith('velko.aiScenarios.v1'))), 'the binding');
  await page.getByTestId('wizard-done').click();
  const [ws] = await call(host, 'list_workspaces');
  const deep = await seed(host, ws.id);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const taskSeconds = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;

  // One scripted call; answers the wall time of the tool's span and the page's task time in it.
  let round = 0;
  async function timed(name, args) {
    round += 1;
    const done = `完成 ${round}`;
    model.replies.push(toolCall(`c${round}`, name, args), text(done));
    const before = model.requests.length;
    const cpuBefore = await taskSeconds();
    const input = page.getByTestId('chat-input');
    await input.fill(`请执行第 ${round} 次`);
    await input.press('Enter');
    await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes(done)), done, 60000);
    const cpu = ((await taskSeconds()) - cpuBefore) * 1000;
    const chats = [...arrivals.keys()].filter((k) => k >= before).sort((a, b) => a - b);
    const last = model.chatRequests().at(-1).body.messages.find((m) => m.role === 'tool' && m.tool_call_id === `c${round}`);
    if (!last || !JSON.parse(last.content).ok) throw new Error(`${name} failed: ${last?.content}`);
    return { wall: arrivals.get(chats[1]) - arrivals.get(chats[0]), cpu };
  }

  const rows = [];
  // The loop's own hand-over, beside them: a tool that calls no command.
  for (const [label, name, args, target] of [
    ['agent_task_get (the run alone, reference)', 'agent_task_get', {}, null],
    ['fs_list recursive, 5,000 entries', 'fs_list', { path: '大目录', recursive: true }, 300],
    ['fs_list of a file 6 levels deep (5,000 children each)', 'fs_list', { path: deep }, 30],
  ]) {
    const walls = [];
    const cpus = [];
    for (let i = 0; i < ROUNDS; i++) {
      const t = await timed(name, args);
      walls.push(t.wall);
      cpus.push(t.cpu);
    }
    rows.push({ label, wall: median(walls), cpu: median(cpus), target });
  }
  const base = rows[0];
  for (const r of rows) {
    const own = r === base ? '' : `; beyond the run alone ${fmt(r.wall - base.wall)} ms wall, ${fmt(r.cpu - base.cpu)} ms page tasks, target ${r.target} ms`;
    console.log(`${r.label}: median ${fmt(r.wall)} ms wall, page tasks ${fmt(r.cpu)} ms${own}`);
  }
} finally {
  await closeBrowser();
  await host.stop();
  await model.stop();
}
