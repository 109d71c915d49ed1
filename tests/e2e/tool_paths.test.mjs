// Every tool the assistant is offered, run by a fake model against the real core over stored
// files of each kind: no result sent back to the model names a path of the computer (the data
// root lies in the test's own data home), and a path of the data root given back is refused.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { FakeModel, text } from './support/fake-model.mjs';
import { call, closeBrowser, officeTool, openInterface, screenshotDir, sendChat, setUpCustomModel, Testhost, waitUntil } from './support/harness.mjs';

after(closeBrowser);

// The core reaches loopback servers only under its test switch.
process.env.TALLOWMERE_ALLOW_LOOPBACK_FETCH = '1';

const fixture = (p) => readFileSync(new URL(`../fixtures/${p}`, import.meta.url));
const FILES = {
  '资料/信.docx': fixture('docparse/docs/npm-docx.docx'),
  '资料/表.xlsx': fixture('ploverkit/licenses.xlsx'),
  '资料/演示.pptx': fixture('docparse/docs/npm-pptxgenjs.pptx'),
  '资料/手册.pdf': fixture('docparse/docs/debian-reference-ch08.pdf'),
  '资料/标志.png': fixture('docparse/docs/debian-logo.png'),
  '资料/笔记.md': Buffer.from('# 笔记\n\n姓名：张三\n金额：256.00\n'),
};

// Tools that change or remove what others read run last.
const LAST = /delete|remove|rename|move|organize|purge|drop|forget|restore/;
const BATCH = 8;

// One reply holding several tool calls.
const toolCalls = (calls) => ({
  deltas: [{ tool_calls: calls.map((c, index) => ({ index, id: c.id, type: 'function', function: { name: c.name, arguments: JSON.stringify(c.args) } })) }],
});

describe('tool results and paths of the computer', () => {
  let host;
  let model;
  let page;
  let files;
  let workspaceId;
  let table;
  const ids = {};

  // The file a tool of this name works on.
  function fileFor(name) {
    if (/docx|word|office_recognize|office_extract|fill/.test(name)) return '资料/信.docx';
    if (/xlsx|data_table|chart|excel/.test(name)) return '资料/表.xlsx';
    if (/pptx|slide/.test(name)) return '资料/演示.pptx';
    if (/pdf/.test(name)) return '资料/手册.pdf';
    if (/image|vision|ocr|qr|media|video|audio|asr/.test(name)) return '资料/标志.png';
    if (/office/.test(name)) return '资料/信.docx';
    return '资料/笔记.md';
  }

  // A value for one argument, from its name and schema.
  function sample(tool, key, schema) {
    const k = key.toLowerCase();
    if (schema?.enum?.length) return schema.enum[0];
    switch (schema?.type) {
      case 'integer':
      case 'number':
        return 1;
      case 'boolean':
        return false;
      case 'array':
        return [sample(tool, key.replace(/s$/, ''), schema.items ?? { type: 'string' })];
      case 'object':
        return {};
      default:
        break;
    }
    if (k.includes('data_table_resource_id')) return table.resource_id;
    if (k.includes('data_table_path')) return table.file_path;
    if (k === 'url' || k.endsWith('_url')) return `${files.base}/page.html`;
    if (k.includes('resource_id') || k === 'id' || k.endsWith('_id')) return ids[fileFor(tool)];
    if (k.includes('output') || k.includes('save_path') || k.includes('target_path') || k.includes('dest')) return `输出/${tool}`;
    if (k.includes('path') || k.includes('file')) return fileFor(tool);
    if (k.includes('sql')) return 'SELECT COUNT(*) AS n FROM current_data_table';
    if (k.includes('headers')) return '名称';
    return '名称';
  }

  function argsFor(definition) {
    const schema = definition.function.parameters ?? {};
    const args = {};
    for (const [key, prop] of Object.entries(schema.properties ?? {})) {
      if ((schema.required ?? []).includes(key) || /path|file|resource_id/.test(key)) args[key] = sample(definition.function.name, key, prop);
    }
    return args;
  }

  before(async () => {
    officeTool();
    host = await Testhost.start();
    model = await new FakeModel().start();
    files = await new Promise((resolve) => {
      const server = http.createServer((req, res) => {
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        res.end('<!doctype html><html><head><title>页面</title></head><body><h1>页面</h1><p>正文</p></body></html>');
      });
      server.listen(0, '127.0.0.1', () => resolve({ server, base: `http://127.0.0.1:${server.address().port}` }));
    });
    ({ page } = await openInterface(host));
    await page.getByTestId('workbench').waitFor();
    await setUpCustomModel(page, model.baseUrl, 'sk-e2e-paths-key');
    workspaceId = (await call(host, 'list_workspaces', {}))[0].id;
    const nodes = await call(host, 'import_resources', {
      params: {
        workspaceId,
        parentId: null,
        files: Object.entries(FILES).map(([relativePath, bytes]) => ({ fileName: relativePath.split('/').pop(), mimeType: null, size: bytes.length, relativePath, bytes: [...bytes] })),
      },
    });
    const folder = nodes.find((n) => n.type === 'folder') ?? nodes[0];
    for (const child of (await call(host, 'list_resource_children', { workspaceId, parentId: folder.id, cursor: null, limit: 50, searchQuery: null })).items) {
      ids[`资料/${child.name}`] = child.id;
    }
    assert.equal(Object.keys(ids).length, Object.keys(FILES).length, JSON.stringify(nodes));
  });

  after(async () => {
    await host?.stop();
    await model?.stop();
    await new Promise((r) => files?.server.close(r));
  });

  // Runs the calls as one reply and waits until their results went back to the model; every
  // other chat request (a sub-agent's, a tool's own question) is answered with a short text.
  async function runBatch(k, calls) {
    // The canvas tools are offered to a message that names the canvas.
    const marker = `在画布中执行第 ${k} 批工具`;
    const done = `第 ${k} 批完成`;
    model.respond = (body) => {
      const messages = body?.messages ?? [];
      const asked = messages.findLastIndex((m) => m.role === 'user');
      const content = messages[asked]?.content;
      if (asked < 0 || !(typeof content === 'string' ? content : JSON.stringify(content)).includes(marker)) return text('好的');
      // The calls once; after their results (the interface may add notes of its own), the end.
      return messages.slice(asked + 1).some((m) => m.role === 'tool') ? text(done) : toolCalls(calls);
    };
    // The page tools are offered while the browser tab is the active one.
    if (calls.some((c) => c.name.startsWith('browser_'))) {
      const tab = page.locator('[role="tab"][title="页面"]').first();
      await tab.click();
      await waitUntil(async () => (await tab.getAttribute('aria-selected')) === 'true', 'the browser tab active');
    }
    await sendChat(page, marker);
    const approve = page.getByRole('button', { name: /^✓ (允许执行|创建文档)$/ });
    try {
      await waitUntil(async () => {
        if (await approve.count()) await approve.first().click().catch(() => {});
        return (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes(done));
      }, `the results of batch ${k}`, 90_000);
    } catch (error) {
      const answered = new Set(model.chatRequests().flatMap((r) => r.body.messages.filter((m) => m.role === 'tool').map((m) => m.tool_call_id)));
      await page.screenshot({ path: path.join(screenshotDir(), `tool-paths-batch-${k}.png`) }).catch(() => {});
      throw new Error(`${error.message}; unanswered: ${calls.filter((c) => !answered.has(c.id)).map((c) => `${c.name} ${JSON.stringify(c.args)}`).join('; ')}`);
    }
  }

  test('no tool result sent to the model names a path of the data root', async () => {
    // A browser tab is open, so the page tools are offered too.
    await page.evaluate((url) => window.dispatchEvent(new CustomEvent('velko-open-url-in-browser', { detail: { url, title: '页面' } })), `${files.base}/page.html`);
    await page.getByTestId('browser-view').waitFor();
    // The tools the model is offered, as the first request lists them.
    model.replies.push(text('在的'));
    await sendChat(page, '请在画布中查看工作空间里的资料');
    await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes('在的')), 'the first answer');
    const offered = model.chatRequests()[0].body.tools ?? [];
    const names = offered.map((d) => d.function.name);
    for (const name of ['fs_list', 'fs_data_table_create', 'fs_docx_get', 'browser_snapshot', 'web_fetch', 'image_generate', 'canvas_create']) assert.ok(names.includes(name), `${name} offered among ${names.join(' ')}`);

    // The table the data table tools work on, as the model is told of it.
    table = await runTableCreate();

    const ordered = [...offered].sort((a, b) => Number(LAST.test(a.function.name)) - Number(LAST.test(b.function.name)));
    const calls = ordered.map((d, i) => ({ id: `p${i}`, name: d.function.name, args: argsFor(d) }));
    for (let i = 0; i < calls.length; i += BATCH) await runBatch(i / BATCH, calls.slice(i, i + BATCH));

    const results = new Map();
    for (const r of model.chatRequests()) for (const m of r.body.messages) if (m.role === 'tool') results.set(m.tool_call_id, m.content);
    const missing = calls.filter((c) => !results.has(c.id)).map((c) => c.name);
    assert.deepEqual(missing, [], 'every tool answered');
    const leaking = calls.filter((c) => results.get(c.id).includes(host.home) || results.get(c.id).includes('com.tallowmere.desktop'));
    assert.deepEqual(
      leaking.map((c) => `${c.name}: ${results.get(c.id).slice(0, 300)}`),
      [],
      'results naming a path of the computer',
    );
  });

  // fs_data_table_create's own result: the table's workspace path.
  async function runTableCreate() {
    await runBatch('建表', [{ id: 'create-table', name: 'fs_data_table_create', args: { name: '发行版本汇总', headers: ['版本', '发布日期'], field_types: ['text', 'date'] } }]);
    const found = model.chatRequests().at(-1).body.messages.find((m) => m.role === 'tool' && m.tool_call_id === 'create-table');
    const result = JSON.parse(found.content);
    assert.equal(result.ok, true, result.error);
    assert.equal(result.data.file_path, '发行版本汇总.xlsx');
    return result.data;
  }

  test('a data-root path given back as a table path is refused before anything runs', async () => {
    const stored = await call(host, 'get_resource_blob_path', { workspaceId, resourceId: table.resource_id });
    assert.ok(stored.startsWith(host.home), stored);
    await runBatch('回传', [
      {
        id: 'given-back',
        name: 'fs_data_table_extract_from_file',
        args: { data_table_path: stored, data_table_resource_id: table.resource_id, records: [{ record_index: 0, fields: [{ field_name: '版本', value: 'trixie', source_field: '版本', mapping_basis: 'exact' }] }] },
      },
    ]);
    const found = model.chatRequests().at(-1).body.messages.find((m) => m.role === 'tool' && m.tool_call_id === 'given-back');
    const result = JSON.parse(found.content);
    assert.equal(result.ok, false);
    assert.match(result.error, /^只接受工作空间路径或资源 ID，不接受绝对路径: /);
    assert.ok(!found.content.includes(host.home), found.content);
  });
});
