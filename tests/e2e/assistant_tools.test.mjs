// The assistant's file tools end to end: a fake model server scripts the tool calls, the real core
// runs them, and each tool message the model receives and the catalogue afterwards are checked.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { FakeModel, text, toolCall } from './support/fake-model.mjs';
import { closeBrowser, openInterface, Testhost, waitUntil } from './support/harness.mjs';

after(closeBrowser);

// The core reaches loopback servers only under its test switch.
process.env.TALLOWMERE_ALLOW_LOOPBACK_FETCH = '1';

// Debian's own HTML documentation, served on loopback, and a PDF under a Chinese filename*.
const DOC_PAGE = ['/usr/share/doc/bc/bc.html', '/usr/share/doc/base-passwd/users-and-groups.html'].find((p) => existsSync(p));
const PDF_BYTES = readFileSync(new URL('../fixtures/docparse/docs/debian-reference-ch08.pdf', import.meta.url));

async function startFiles() {
  const server = http.createServer((req, res) => {
    if (req.url === '/get?id=7') {
      res.writeHead(200, { 'Content-Type': 'application/pdf', 'Content-Disposition': "attachment; filename*=UTF-8''%E5%90%88%E5%90%8C.pdf" });
      res.end(PDF_BYTES);
    } else if (req.url === '/doc.html' && DOC_PAGE) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(readFileSync(DOC_PAGE));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, base: `http://127.0.0.1:${server.address().port}` };
}

async function send(page, message) {
  const input = page.getByTestId('chat-input');
  await input.fill(message);
  await input.press('Enter');
}

async function call(host, command, args) {
  const reply = await host.invoke(command, args);
  assert.ok(reply.ok, `${command}: ${reply.error}`);
  return reply.value;
}

const childrenOf = async (host, workspaceId, parentId) =>
  (await call(host, 'list_resource_children', { workspaceId, parentId, cursor: null, limit: 500, searchQuery: null })).items;

describe('the assistant file tools', () => {
  let host;
  let model;
  let page;
  let workspaceId;
  let files;

  // The tool message of `callId` in the newest chat request, as parsed JSON.
  const toolMessage = (callId) => {
    const messages = model.chatRequests().at(-1).body.messages;
    const m = messages.find((x) => x.role === 'tool' && x.tool_call_id === callId);
    assert.ok(m, `no tool message for ${callId}`);
    return JSON.parse(m.content);
  };

  // Sends a message whose answer is one tool call, then a closing text; waits for the closing text.
  async function runTool(id, name, args, answer = '好的') {
    model.replies.push(toolCall(id, name, args), text(answer));
    await send(page, `请执行 ${name}`);
    await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes(answer)), `the answer after ${name}`);
    return toolMessage(id);
  }

  before(async () => {
    host = await Testhost.start();
    model = await new FakeModel().start();
    files = await startFiles();
    ({ page } = await openInterface(host));
    await page.getByTestId('workbench').waitFor();
    await page.getByTestId('chat-empty-unconfigured').getByRole('button', { name: '⚡ 立即配置(向导式)' }).click();
    const card = page.getByTestId('runtime-custom');
    await card.getByTestId('base-url').fill(model.baseUrl);
    await card.getByTestId('api-key').fill('sk-e2e-tools-key');
    await card.getByTestId('fetch-models').click();
    await card.getByTestId('bind-chat').waitFor();
    await card.getByTestId('bind-chat').selectOption('fake-chat');
    await waitUntil(async () => page.evaluate(() => Object.keys(localStorage).some((k) => k.endsWith('velko.aiScenarios.v1'))), 'the binding');
    await page.getByTestId('wizard-done').click();
    workspaceId = (await call(host, 'list_workspaces', {}))[0].id;
  });

  after(async () => {
    await host?.stop();
    await model?.stop();
    await new Promise((r) => files?.server.close(r));
  });

  test('fs_write "报告/周报" makes the folder and 周报.md', async () => {
    const result = await runTool('w1', 'fs_write', { path: '报告/周报', content: '# 本周\n完成了导入。\n修好了导出。' }, '已写好周报');
    const folder = (await childrenOf(host, workspaceId, null)).find((n) => n.name === '报告');
    assert.equal(folder?.type, 'folder');
    const file = (await childrenOf(host, workspaceId, folder.id)).find((n) => n.name === '周报.md');
    assert.ok(file, 'the file is in the folder');
    assert.deepEqual(result, { ok: true, data: { kind: 'file', path: '报告/周报.md', id: file.id, created: true, contentWritten: true, autoExtAdded: '.md' } });
    assert.equal(await call(host, 'read_resource_text', { workspaceId, resourceId: file.id }), '# 本周\n完成了导入。\n修好了导出。');
  });

  test('an ambiguous fs_patch and fs_rename from .xls to .xlsx are refused and change nothing', async () => {
    const patch = await runTool('p1', 'fs_patch', { path: '报告/周报.md', old: '。', new: '!' }, '补丁被拒绝');
    assert.deepEqual(patch, {
      ok: false,
      error: 'old 在 "报告/周报.md" 中匹配 2 处,不唯一。请带更多上下文使其唯一,或加 `replace_all: true` 全部替换。',
      data: { matchCount: 2 },
    });
    const report = (await childrenOf(host, workspaceId, null)).find((n) => n.name === '报告');
    const weekly = (await childrenOf(host, workspaceId, report.id)).find((n) => n.name === '周报.md');
    assert.equal(await call(host, 'read_resource_text', { workspaceId, resourceId: weekly.id }), '# 本周\n完成了导入。\n修好了导出。');
    await call(host, 'create_resource', { params: { workspaceId, parentId: null, name: '旧表.xls', type: 'file', icon: null, mimeType: null } });
    const rename = await runTool('r1', 'fs_rename', { path: '旧表.xls', new_name: '旧表.xlsx' }, '改名被拒绝');
    assert.equal(rename.ok, false);
    assert.equal(rename.code, 'UNSAFE_RENAME_FORMAT_CONVERSION');
    const names = (await childrenOf(host, workspaceId, null)).map((n) => n.name);
    assert.ok(names.includes('旧表.xls') && !names.includes('旧表.xlsx'));
  });

  test('fs_delete asks: denied, the file stays; approved, it is recycled', async () => {
    const file = (await call(host, 'create_resource', { params: { workspaceId, parentId: null, name: '草稿.txt', type: 'file', icon: null, mimeType: null } })).id;
    model.replies.push(toolCall('d1', 'fs_delete', { paths: ['草稿.txt'] }), text('没有删除'));
    await send(page, '删除草稿.txt');
    const card = page.getByTestId('approval-card');
    await card.waitFor();
    await card.getByRole('button', { name: '✕ 拒绝' }).click();
    await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes('没有删除')), 'the answer after the refusal');
    assert.deepEqual(toolMessage('d1'), { ok: false, error: '用户拒绝了此次工具调用。请询问用户具体哪里有问题,或换一种方案。' });
    assert.ok((await childrenOf(host, workspaceId, null)).some((n) => n.id === file));

    model.replies.push(toolCall('d2', 'fs_delete', { paths: ['草稿.txt'] }), text('已删除'));
    await send(page, '确认删除草稿.txt');
    await card.waitFor();
    await card.getByRole('button', { name: '✓ 允许执行' }).click();
    await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes('已删除')), 'the answer after the approval');
    assert.deepEqual(toolMessage('d2'), { ok: true, data: { deleted: [{ path: '草稿.txt', kind: 'file' }], failed: [], total: 1 } });
    assert.ok(!(await childrenOf(host, workspaceId, null)).some((n) => n.id === file));
    assert.ok((await call(host, 'list_deleted_resources', { workspaceId })).some((n) => n.id === file));
  });

  test('fs_download stores a loopback file under its Chinese filename*', async () => {
    const result = await runTool('dl1', 'fs_download', { url: `${files.base}/get?id=7` }, '下载好了');
    const stored = (await childrenOf(host, workspaceId, null)).find((n) => n.name === '合同.pdf');
    assert.ok(stored, 'the file is at the root');
    assert.deepEqual(result, { ok: true, data: { path: '合同.pdf', name: '合同.pdf', size: PDF_BYTES.length, mime: 'application/pdf', nodeId: stored.id } });
  });

  test('web_fetch reads a loopback page of Debian documentation', { skip: !DOC_PAGE && 'no Debian HTML documentation here' }, async () => {
    const result = await runTool('wf1', 'web_fetch', { url: `${files.base}/doc.html`, max_chars: 2000 }, '读完了');
    assert.equal(result.ok, true, result.error);
    assert.equal(result.data.url, `${files.base}/doc.html`);
    // A long page comes cut to max_chars, with the core's note of the whole length.
    assert.ok(result.data.charCount > 2000);
    assert.ok(result.data.text.endsWith(`\n\n[内容已截断，原文共 ${result.data.charCount} 字符]`));
    assert.equal([...result.data.text.slice(0, result.data.text.lastIndexOf('\n\n['))].length, 2000);
    const missing = await runTool('wf2', 'web_fetch', { url: `${files.base}/none.html` }, '没找到');
    assert.equal(missing.ok, false);
    assert.equal(missing.data.error_kind, 'http_status');
    assert.equal(missing.data.http_status, 404);
  });
});
