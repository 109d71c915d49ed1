// A Word form in the template engine end to end: the office tool makes the form, the core stores
// it in a template library and renders it as HTML, the engine shows it with its recognised
// fields marked, a click marks one more (remembered for the next recognition), and the document
// opens in the local program through the core's desktop shell (the test host's recording fake).
// Without the engine the right pane says what it can show. Values the (fake) model extracts are
// written into the form's cells by the office tool.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { FakeModel, text } from './support/fake-model.mjs';
import { call, closeBrowser, officeTool, openInterface, screenshotDir, setUpCustomModel, Testhost, waitUntil } from './support/harness.mjs';

after(closeBrowser);

const tool = officeTool();
const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
const cell = (t) => `<w:tc><w:tcPr><w:tcW w:w="2000" w:type="dxa"/></w:tcPr><w:p><w:r><w:t>${t}</w:t></w:r></w:p></w:tc>`;
const row = (...cells) => `<w:tr>${cells.map(cell).join('')}</w:tr>`;
const tc = (r, c) => `/body/tbl[1]/tr[${r}]/tc[${c}]`;

// A title and a table: two labelled blanks, and a row whose cells hold text.
function makeForm(file) {
  tool('create', file);
  const xml = (xpath, action, x) => tool('raw-set', file, 'word/document.xml', '--xpath', xpath, '--action', action, '--xml', x);
  xml('//w:body', 'prepend', `<w:p ${W}><w:r><w:t>施工合同</w:t></w:r></w:p>`);
  xml('//w:body/w:p[1]', 'insertafter', `<w:tbl ${W}>${row('工程名称', '')}${row('合同金额', '')}${row('说明', '按实结算')}</w:tbl>`);
}

// What the test host's desktop shell was asked to do.
async function shellCalls(host) {
  const res = await fetch(`${host.url}/desktop-shell/calls`, { method: 'POST', headers: { Authorization: `Bearer ${host.token}` } });
  const reply = await res.json();
  assert.ok(reply.ok, reply.error);
  return reply.value;
}

describe('a Word form in the template engine', () => {
  let host;
  let model;
  let page;
  let errors;
  let scratch;
  let libraryId;
  let formId;

  before(async () => {
    scratch = mkdtempSync(path.join(os.tmpdir(), 'tm-e2e-tword-'));
    makeForm(path.join(scratch, '合同.docx'));
    host = await Testhost.start();
    model = await new FakeModel().start();
    ({ page, errors } = await openInterface(host));
    await page.getByTestId('workbench').waitFor();
    await setUpCustomModel(page, model.baseUrl, 'sk-e2e-template-word');
    libraryId = (await call(host, 'create_template_library', { params: { name: '合同库', icon: 'template_library', description: '', locked: false } })).id;
    const file = (fileName, bytes) => ({ fileName, mimeType: null, size: bytes.length, relativePath: null, bytes: [...bytes] });
    [{ id: formId }] = await call(host, 'import_resources', {
      params: { workspaceId: libraryId, parentId: null, files: [file('合同.docx', readFileSync(path.join(scratch, '合同.docx'))), file('说明.txt', Buffer.from('合同的填写说明'))] },
    });
    await call(host, 'create_resource', { params: { workspaceId: libraryId, parentId: null, name: '归档', type: 'folder', icon: null, mimeType: null } });
    await page.reload();
    await page.getByTestId('workbench').waitFor();
  });

  after(async () => {
    await host?.stop();
    await model?.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  test('the form is shown as HTML with its fields marked; a click marks another, and the local program opens it', async () => {
    await page.getByTestId('tree-container').filter({ hasText: '合同库' }).click();
    await page.getByTestId('folder-view').getByText('合同.docx', { exact: true }).dblclick();
    const engine = page.getByTestId('template-engine');
    await engine.getByText('识别到 2 个待填字段', { exact: true }).waitFor();

    // The office tool's page of the document, its two blanks tinted as sure fields.
    const preview = engine.getByTestId('template-html');
    await preview.getByText('施工合同').waitFor();
    const at = (r, c) => preview.locator(`td[data-addr="${tc(r, c)}"]`);
    assert.equal(await at(1, 2).getAttribute('class'), 'tm-cell-field  ');
    assert.match(await at(1, 2).getAttribute('title'), /^工程名称 \(\/body\/tbl\[1\]\/tr\[1\]\/tc\[2\]\) — 置信度 \d+%，点击选中此字段$/);
    assert.equal(await at(3, 2).getAttribute('title'), `${tc(3, 2)} — 文本: 按实结算，点击添加为待填字段`);
    const panel = page.getByTestId('template-field-panel');
    const rows = panel.getByTestId('template-field-list').locator('tbody tr');
    assert.deepEqual(await rows.locator('td:nth-child(2)').allInnerTexts(), [tc(1, 2), tc(2, 2)]);

    // A click on a marked cell selects its field; on the unmarked one it adds a field there, named
    // by the cell's text, and remembered for the next recognition.
    await at(2, 2).click();
    await panel.getByTestId('template-field-editor').waitFor();
    assert.equal(await panel.getByTestId('template-field-editor').locator('input').first().inputValue(), tc(2, 2));
    await at(3, 2).click();
    await waitUntil(async () => (await rows.count()) === 3, 'the field added by the click');
    assert.equal((await rows.nth(2).locator('td:nth-child(3)').innerText()).trim(), '按实结算');
    assert.match(await at(3, 2).getAttribute('class'), /tm-cell-field tm-manual/);
    await page.screenshot({ path: path.join(screenshotDir(), 'template-engine-word.png') });
    await engine.getByRole('button', { name: '🔄 重新识别' }).click();
    await engine.getByText('识别到 3 个待填字段', { exact: true }).waitFor();
    assert.deepEqual(await rows.locator('td:nth-child(2)').allInnerTexts(), [tc(1, 2), tc(2, 2), tc(3, 2)]);

    // The document opens in the program the system has for it.
    const blob = await call(host, 'get_resource_blob_path', { workspaceId: libraryId, resourceId: formId });
    await engine.getByRole('button', { name: '📄 用本机程序打开' }).click();
    await waitUntil(async () => (await shellCalls(host)).some((c) => c.method === 'open'), 'the open in the local program');
    assert.deepEqual((await shellCalls(host)).filter((c) => c.method === 'open'), [{ method: 'open', target: blob }]);
    assert.deepEqual(errors, []);
  });

  test('without the engine the right pane says what it shows for the selection', async () => {
    await page.locator('.tm-tab', { hasText: '合同.docx' }).getByRole('button', { name: '关闭' }).click();
    await page.getByTestId('template-engine').waitFor({ state: 'detached' });
    await page.getByRole('tab', { name: '📊' }).click();
    const pane = page.locator('.tm-right');
    const empty = pane.getByTestId('structured-empty');

    // Nothing selected.
    await page.getByTestId('tree-container').filter({ hasText: '合同库' }).click();
    await empty.getByText('选中文件或在模板引擎中打开文档查看字段').waitFor();
    assert.equal(await empty.locator('b').innerText(), '结构化数据');

    // A file without structured data (one the library does not open in the engine); a folder,
    // which is no file.
    await page.getByTestId('tree-node').filter({ hasText: '说明.txt' }).click();
    await empty.getByText('暂无结构化数据').waitFor();
    assert.deepEqual(await empty.locator('b, div').allInnerTexts(), ['说明.txt', '结构化数据', '暂无结构化数据', '右键文件 → "在模板引擎中打开"可识别文档待填字段; 或在 AI 对话中让 AI 识别文件中的结构化信息。']);
    await page.getByTestId('tree-node').filter({ hasText: '归档' }).click();
    await empty.locator('b', { hasText: '未选择文件' }).waitFor();
    await empty.getByText('暂无结构化数据').waitFor();
    assert.deepEqual(errors, []);
  });

  test("the model's values are filled into the form's cells", async () => {
    await page.getByTestId('tree-node').filter({ hasText: '合同.docx' }).dblclick();
    const engine = page.getByTestId('template-engine');
    await engine.getByText('识别到 3 个待填字段', { exact: true }).waitFor();

    model.replies.push(text('```json\n{"工程名称": "跨江大桥", "合同金额": "1200000"}\n```'));
    await engine.getByRole('button', { name: 'AI 提取' }).click();
    await engine.getByText('AI 提取完成：2/3 个字段提取到值').waitFor();
    const prompt = model.chatRequests().at(-1).body.messages[1].content;
    for (const line of ['- 文档类型: word', '- (必填) [text] 工程名称', '- (必填) [number] 合同金额', '- (选填) [text] 按实结算']) assert.ok(prompt.includes(line), prompt);
    // The document's text, from the office tool, is what the model reads the values from.
    assert.match(prompt, /## 参考文件内容\n### .*合同\.docx\n施工合同/);

    await engine.getByRole('button', { name: '填入', exact: true }).click();
    await engine.getByText('✅ 成功填入 2 个字段到文档').waitFor();
    const blob = await call(host, 'get_resource_blob_path', { workspaceId: libraryId, resourceId: formId });
    assert.equal(tool('view', blob, 'text'), '施工合同\n工程名称 | 跨江大桥\n合同金额 | 1200000\n说明 | 按实结算\n');
    // Written into the cells, the values are shown there once the form is recognised again.
    await engine.getByTestId('template-html').locator(`td[data-addr="${tc(1, 2)}"]`).getByText('跨江大桥').waitFor();
    assert.deepEqual(errors, []);
  });
});
