// The assistant's file tools end to end: a fake model server scripts the tool calls, the real core
// runs them, and each tool message the model receives and the catalogue afterwards are checked.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { FakeModel, text, toolCall } from './support/fake-model.mjs';
import { closeBrowser, openInterface, Testhost, waitUntil, call, sendChat } from './support/harness.mjs';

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

// PDFs LibreOffice makes from two of Debian's licence texts, and a Debian picture.
function licencePdfs(dir) {
  for (const name of ['GPL-3', 'LGPL-3']) copyFileSync(`/usr/share/common-licenses/${name}`, path.join(dir, `${name}.txt`));
  const profile = `file://${path.join(dir, 'lo-profile')}`;
  execFileSync('soffice', [`-env:UserInstallation=${profile}`, '--headless', '--convert-to', 'pdf', '--outdir', dir, path.join(dir, 'GPL-3.txt'), path.join(dir, 'LGPL-3.txt')], {
    stdio: 'ignore',
    timeout: 120_000,
  });
  return { gpl: readFileSync(path.join(dir, 'GPL-3.pdf')), lgpl: readFileSync(path.join(dir, 'LGPL-3.pdf')) };
}
const PICTURE = readFileSync(['/usr/share/pixmaps/debian-logo.png', '/usr/share/pixmaps/chromium.png'].find((p) => existsSync(p)));

const pageCount = (file) => Number(/^Pages:\s+(\d+)/m.exec(execFileSync('pdfinfo', [file], { encoding: 'utf8' }))[1]);

const childrenOf = async (host, workspaceId, parentId) =>
  (await call(host, 'list_resource_children', { workspaceId, parentId, cursor: null, limit: 500, searchQuery: null })).items;

describe('the assistant file tools', () => {
  let host;
  let model;
  let page;
  let workspaceId;
  let files;

  // The tool message of `callId` in the newest chat request, as parsed JSON.
  // Sends a message whose answer is one tool call, then a closing text; waits for the closing text.
  async function runTool(id, name, args, answer = '好的', waitMs = undefined) {
    model.replies.push(toolCall(id, name, args), text(answer));
    await sendChat(page, `请执行 ${name}`);
    await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes(answer)), `the answer after ${name}`, waitMs);
    return model.toolResult(id);
  }

  const stored = (suffix) =>
    page.evaluate((end) => {
      const key = Object.keys(localStorage).find((k) => k.endsWith(end));
      return key ? JSON.parse(localStorage.getItem(key)) : null;
    }, suffix);
  const scenarios = async () => (await stored('velko.aiScenarios.v1')) ?? {};

  // The stored file's size, from the core's own path of it.
  const storedSize = async (resourceId) => statSync(await call(host, 'get_resource_blob_path', { workspaceId, resourceId })).size;
  const storedPath = (resourceId) => call(host, 'get_resource_blob_path', { workspaceId, resourceId });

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
    model.models = [{ id: 'fake-chat' }, { id: 'fake-image' }];
    model.images = [PICTURE.toString('base64')];
    await card.getByTestId('fetch-models').click();
    await card.getByTestId('bind-chat').waitFor();
    await card.getByTestId('bind-chat').selectOption('fake-chat');
    await waitUntil(async () => page.evaluate(() => Object.keys(localStorage).some((k) => k.endsWith('velko.aiScenarios.v1'))), 'the binding');
    await card.getByTestId('bind-image').selectOption('fake-image');
    await waitUntil(async () => (await scenarios()).image?.modelId === 'fake-image', 'the image binding');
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

  test('"产出文件" counts the files a run made or changed: two copies are two, a renamed file is one', async () => {
    await call(host, 'import_resources', {
      params: { workspaceId, parentId: null, files: [{ fileName: '底稿.txt', mimeType: null, size: 6, relativePath: null, bytes: [...Buffer.from('底稿')] }] },
    });
    const produced = page.getByTestId('produced');
    const listed = async () => {
      await produced.locator('summary').click();
      const paths = await produced.getByTestId('listed-path').allInnerTexts();
      await produced.locator('summary').click();
      return paths;
    };
    model.replies.push(
      toolCall('pc1', 'fs_copy', { path: '底稿.txt', target_path: '副本/底稿一.txt' }),
      toolCall('pc2', 'fs_copy', { path: '底稿.txt', target_path: '副本/底稿二.txt' }),
      text('复制好了两份'),
    );
    await sendChat(page, '把底稿复制两份');
    await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes('复制好了两份')), 'the answer after the copies');
    assert.equal(model.toolResult('pc2').ok, true);
    await produced.locator('summary').getByText('产出文件(2)', { exact: true }).waitFor();
    assert.deepEqual(await listed(), ['副本/底稿一.txt', '副本/底稿二.txt']);

    model.replies.push(toolCall('pr1', 'fs_rename', { path: '副本/底稿一.txt', new_name: '定稿.txt' }), text('改好名了'));
    await sendChat(page, '把第一份改名为定稿');
    await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes('改好名了')), 'the answer after the rename');
    assert.equal(model.toolResult('pr1').ok, true);
    await produced.locator('summary').getByText('产出文件(1)', { exact: true }).waitFor();
    assert.deepEqual(await listed(), ['副本/定稿.txt']);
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
    await sendChat(page, '删除草稿.txt');
    const card = page.getByTestId('approval-card');
    await card.waitFor();
    await card.getByRole('button', { name: '✕ 拒绝' }).click();
    await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes('没有删除')), 'the answer after the refusal');
    assert.deepEqual(model.toolResult('d1'), { ok: false, error: '用户拒绝了此次工具调用。请询问用户具体哪里有问题,或换一种方案。' });
    assert.ok((await childrenOf(host, workspaceId, null)).some((n) => n.id === file));

    model.replies.push(toolCall('d2', 'fs_delete', { paths: ['草稿.txt'] }), text('已删除'));
    await sendChat(page, '确认删除草稿.txt');
    await card.waitFor();
    await card.getByRole('button', { name: '✓ 允许执行' }).click();
    await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes('已删除')), 'the answer after the approval');
    assert.deepEqual(model.toolResult('d2'), { ok: true, data: { deleted: [{ path: '草稿.txt', kind: 'file' }], failed: [], total: 1 } });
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

  test('image_generate goes through the gateway to the image model and saves the picture', async () => {
    const result = await runTool('img1', 'image_generate', { prompt: '一只在雪地里的企鹅' }, '画好了');
    const request = model.requests.find((r) => r.path === '/v1/images/generations');
    assert.deepEqual(request.body, { model: 'fake-image', prompt: '一只在雪地里的企鹅', size: '1024x1024', n: 1 });
    assert.equal(request.headers.authorization, 'Bearer sk-e2e-tools-key');
    const saved = (await childrenOf(host, workspaceId, null)).find((n) => /^image-\d{8}-\d{6}\.png$/.test(n.name));
    assert.ok(saved, 'the picture is at the root under its default name');
    assert.deepEqual(readFileSync(await storedPath(saved.id)), PICTURE);
    const vendorId = (await scenarios()).image.vendorId;
    const vendor = (await stored('velko.aiVendors.v2')).find((v) => v.id === vendorId);
    const b64Length = PICTURE.toString('base64').length;
    assert.deepEqual(result, {
      ok: true,
      data: {
        images: [{ b64_json: `<已截断 ${b64Length} 字符;图片已保存到 ${saved.name}>` }],
        modelUsed: `${vendor.label}/fake-image`,
        savedFiles: [{ savedPath: saved.name, nodeId: saved.id }],
      },
    });
  });

  describe('PDFs made by LibreOffice', () => {
    let scratch;
    let pdfs;
    before(async () => {
      scratch = mkdtempSync(path.join(os.tmpdir(), 'tm-e2e-pdf-'));
      pdfs = licencePdfs(scratch);
      await call(host, 'import_resources', {
        params: {
          workspaceId,
          parentId: null,
          files: [
            { fileName: 'GPL-3.pdf', mimeType: 'application/pdf', size: pdfs.gpl.length, relativePath: null, bytes: [...pdfs.gpl] },
            { fileName: 'LGPL-3.pdf', mimeType: 'application/pdf', size: pdfs.lgpl.length, relativePath: null, bytes: [...pdfs.lgpl] },
          ],
        },
      });
    });
    after(() => rmSync(scratch, { recursive: true, force: true }));

    test('fs_split_pdf cuts GPL-3 into its ranges beside it', async () => {
      const total = pageCount(path.join(scratch, 'GPL-3.pdf'));
      const result = await runTool('sp1', 'fs_split_pdf', { path: 'GPL-3.pdf', ranges: ['1-2', '3'] }, '拆好了');
      const root = await childrenOf(host, workspaceId, null);
      const parts = ['GPL-3_第1-2页.pdf', 'GPL-3_第3页.pdf'].map((name) => root.find((n) => n.name === name));
      assert.ok(parts.every(Boolean), 'both parts are at the root');
      const files = [];
      for (const n of parts) files.push({ name: n.name, path: n.name, size: await storedSize(n.id), node_id: n.id });
      assert.deepEqual(result, { ok: true, data: { source_path: 'GPL-3.pdf', total_pages: total, split_count: 2, output_files: files } });
      assert.deepEqual([pageCount(await storedPath(parts[0].id)), pageCount(await storedPath(parts[1].id))], [2, 1]);

      const refused = await runTool('sp2', 'fs_split_pdf', { path: 'GPL-3.pdf', ranges: ['3-1'] }, '范围不对');
      assert.deepEqual(refused, { ok: false, error: 'ranges[0] "3-1" 起始页大于结束页' });
    });

    test('fs_pdf_to_images draws a page of LGPL-3 in the page, with PDF.js in its worker', async () => {
      const result = await runTool('pi1', 'fs_pdf_to_images', { path: 'LGPL-3.pdf', page_range: '2', dpi: 72, output_dir: '页面' }, '画好了页面');
      const folder = (await childrenOf(host, workspaceId, null)).find((n) => n.name === '页面');
      const image = (await childrenOf(host, workspaceId, folder.id)).find((n) => n.name === 'LGPL-3_第2页.png');
      assert.ok(image, 'the page image is in the new folder');
      assert.deepEqual(result, {
        ok: true,
        data: {
          source_path: 'LGPL-3.pdf',
          total_pages: pageCount(path.join(scratch, 'LGPL-3.pdf')),
          rendered_count: 1,
          format: 'png',
          dpi: 72,
          output_files: [{ name: 'LGPL-3_第2页.png', path: '页面/LGPL-3_第2页.png', size: await storedSize(image.id), node_id: image.id }],
        },
      });
      // An A4 page at 72 dpi: 596 × 842 pixels, read from the PNG header.
      const png = readFileSync(await storedPath(image.id));
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [596, 842]);
    });

    test('fs_merge_pdf joins both licences in order into a new folder, and aborts whole on a bad input', async () => {
      const result = await runTool('mg1', 'fs_merge_pdf', { paths: ['GPL-3.pdf', 'LGPL-3.pdf'], output_path: '合并/许可证' }, '合并好了');
      const folder = (await childrenOf(host, workspaceId, null)).find((n) => n.name === '合并');
      const merged = (await childrenOf(host, workspaceId, folder.id)).find((n) => n.name === '许可证.pdf');
      assert.ok(merged, 'the merged file is in the new folder');
      assert.deepEqual(result, {
        ok: true,
        data: { source_paths: ['GPL-3.pdf', 'LGPL-3.pdf'], output_path: '合并/许可证.pdf', output_name: '许可证.pdf', file_count: 2, size: await storedSize(merged.id), node_id: merged.id },
      });
      assert.equal(pageCount(await storedPath(merged.id)), pageCount(path.join(scratch, 'GPL-3.pdf')) + pageCount(path.join(scratch, 'LGPL-3.pdf')));

      const before = (await childrenOf(host, workspaceId, folder.id)).length;
      const aborted = await runTool('mg2', 'fs_merge_pdf', { paths: ['GPL-3.pdf', '没有这个.pdf'], output_path: '合并/不该有' }, '合并失败');
      assert.deepEqual(aborted, { ok: false, error: '以下文件转换失败,合并中止:\n- 没有这个.pdf: 不存在' });
      assert.equal((await childrenOf(host, workspaceId, folder.id)).length, before);
    });
  });

  test('export_resources waits for the export dialog and answers its report', async () => {
    const target = mkdtempSync(path.join(os.tmpdir(), 'tm-e2e-export-'));
    try {
      await page.route('**/invoke/plugin%3Adialog%7Copen', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value: target }) }));
      let report;
      await page.route('**/invoke/export_resources', async (route) => {
        const response = await route.fetch();
        report = (await response.json()).value;
        await route.fulfill({ response });
      });
      const weekly = (await childrenOf(host, workspaceId, (await childrenOf(host, workspaceId, null)).find((n) => n.name === '报告').id)).find((n) => n.name === '周报.md');
      model.replies.push(toolCall('ex1', 'export_resources', { scope_kind: 'file', paths: ['报告/周报.md'] }), text('导出好了'));
      await sendChat(page, '把周报导出到电脑');
      const dialog = page.getByTestId('export-dialog');
      await dialog.getByRole('button', { name: '浏览...' }).click();
      await waitUntil(async () => (await dialog.getByTestId('export-target').inputValue()) === target, 'the picked folder');
      await dialog.getByRole('button', { name: '开始导出' }).click();
      await dialog.getByText('导出完成').waitFor();
      await dialog.getByRole('button', { name: '关闭' }).click();
      await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes('导出好了')), 'the answer after the export');
      assert.ok(report, 'the core answered the export');
      assert.deepEqual(model.toolResult('ex1'), { ok: true, data: { scope: { kind: 'file', label: '文件「周报.md」', resourceIds: [weekly.id] }, report } });
      assert.deepEqual(readdirSync(target), ['周报.md']);

      // Closing the dialog before it starts is the user's refusal.
      model.replies.push(toolCall('ex2', 'export_resources', { scope_kind: 'workspace', paths: [] }), text('没有导出'));
      await sendChat(page, '导出整个空间');
      await dialog.getByRole('button', { name: '取消' }).click();
      await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes('没有导出')), 'the answer after the cancel');
      assert.deepEqual(model.toolResult('ex2'), { ok: false, error: '用户取消了导出操作' });
    } finally {
      await page.unroute('**/invoke/plugin%3Adialog%7Copen');
      await page.unroute('**/invoke/export_resources');
      rmSync(target, { recursive: true, force: true });
    }
  });

  test('a plugin made in the plugin chat is called from the assistant; one stuck in a loop ends at 30 s', { timeout: 120_000 }, async () => {
    const modules = page.getByRole('navigation', { name: '模块导航栏' });
    await modules.getByRole('button', { name: /技能管理/ }).click();
    const chat = page.getByTestId('plugin-chat');
    await chat.waitFor();
    const adder = {
      name: '加法器',
      description: '两数相加',
      icon: '➕',
      tools: [
        { name: 'add', description: '相加', parameters: '{"type":"object","properties":{"a":{"type":"number"},"b":{"type":"number"}}}', executorCode: 'return { ok: true, data: { sum: args.a + args.b } };' },
        { name: 'spin', description: '空转', parameters: '{"type":"object","properties":{}}', executorCode: 'while (true) {}' },
      ],
    };
    model.replies.push(toolCall('pg1', 'plugin_generate', adder), text('插件做好了'));
    await sendChat(page, '做一个加法插件');
    const card = chat.getByTestId('approval-card');
    await card.waitFor();
    await card.getByRole('button', { name: '✓ 允许执行' }).click();
    await waitUntil(async () => (await chat.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes('插件做好了')), 'the plugin chat answer');
    const request = model.chatRequests().at(-1).body;
    assert.ok(request.messages[0].content.startsWith('你是 Tallowmere 插件开发助手,专门帮助用户创建自定义工具插件。'));
    assert.deepEqual(request.tools.map((t) => t.function.name), ['plugin_generate']);
    const made = model.toolResult('pg1');
    const id = made.data.pluginId;
    assert.match(id, /^[0-9a-z]{6}-[0-9a-z]{4}$/);
    assert.deepEqual(made, {
      ok: true,
      data: { pluginId: id, name: '加法器', toolCount: 2, message: `插件 "加法器" 已创建并启用。你现在可以使用 plugin_${id}_add、plugin_${id}_spin 工具了。` },
    });
    await page.getByTestId(`skill-${id}`).getByText('2 个工具').waitFor();

    await modules.getByRole('button', { name: /文件管理/ }).click();
    await page.getByTestId('ai-chat-panel').waitFor();
    const offered = async () => model.chatRequests().at(-1).body.tools.map((t) => t.function.name);
    const sum = await runTool('pa1', `plugin_${id}_add`, { a: 2, b: 40 }, '算好了');
    assert.deepEqual(sum, { ok: true, data: { sum: 42 } });
    assert.ok((await offered()).includes(`plugin_${id}_add`));
    const spin = await runTool('ps1', `plugin_${id}_spin`, {}, '超时了', 60_000);
    assert.deepEqual(spin, { ok: false, error: '插件执行超时(>30s)' });
  });
});
