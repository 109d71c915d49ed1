// File templates end to end: a LibreOffice-made form in a template library is opened in the
// template engine, its fields recognised by the (fake) chat model, saved as a template with
// placeholders, and a new file is made from it in a workspace folder with the placeholders filled
// by the model. A framed inspection record is recognised by the workbook scan itself, and
// reviewed by the model on request. The real core stores the template, copies the file and holds
// the workbooks.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { FakeModel, text } from './support/fake-model.mjs';
import { closeBrowser, openInterface, screenshotDir, Testhost, waitUntil, setUpCustomModel, call, officeTool } from './support/harness.mjs';

after(closeBrowser);

// The office tool (which gives the model review the document's text) is built at the top of the
// build folder.
officeTool();

const FORM = readFileSync(new URL('../fixtures/templates/libreoffice_form.xlsx', import.meta.url));
const INSPECTION = readFileSync(new URL('../../ui/src/features/workbook-scan/fixtures/inspection_form.xlsx', import.meta.url));
const shot = (page, name) => page.screenshot({ path: path.join(screenshotDir(), `${name}.png`) });

const childrenOf = async (host, workspaceId, parentId) =>
  (await call(host, 'list_resource_children', { workspaceId, parentId, cursor: null, limit: 500, searchQuery: null })).items;

// The workbook's cell texts as the core's own converter reads them.
async function workbookText(host, filePath) {
  return (await call(host, 'doc_parse_path', { path: filePath })).plain_text;
}

describe('file templates', () => {
  let host;
  let model;
  let page;
  let errors;
  let workspaceId;
  let libraryId;
  let formId;
  let inspectionId;

  before(async () => {
    host = await Testhost.start();
    model = await new FakeModel().start();
    ({ page, errors } = await openInterface(host));
    await page.getByTestId('workbench').waitFor();
    await setUpCustomModel(page, model.baseUrl, 'sk-e2e-templates');

    workspaceId = (await call(host, 'list_workspaces', {}))[0].id;
    libraryId = (await call(host, 'create_template_library', { params: { name: '表单库', icon: 'template_library', description: '', locked: false } })).id;
    const file = (fileName, bytes) => ({ fileName, mimeType: null, size: bytes.length, relativePath: null, bytes: [...bytes] });
    const [form, inspection] = await call(host, 'import_resources', {
      params: { workspaceId: libraryId, parentId: null, files: [file('员工登记表.xlsx', FORM), file('材料检验记录.xlsx', INSPECTION)] },
    });
    formId = form.id;
    inspectionId = inspection.id;
    await call(host, 'create_resource', { params: { workspaceId, parentId: null, name: '入职', type: 'folder', icon: null, mimeType: null } });
    await page.reload();
    await page.getByTestId('workbench').waitFor();
  });

  after(async () => {
    await host?.stop();
    await model?.stop();
  });

  test('a form saved as a template, then a new file made from it with its placeholders filled', async () => {
    const formPath = await call(host, 'get_resource_blob_path', { workspaceId: libraryId, resourceId: formId });
    const formBefore = await call(host, 'read_file_bytes', { path: formPath });

    // The library's form opens in the template engine. Its cells have no frames for the scan to
    // find, so its three fields are the ones the model recognises.
    const recognised = [
      { addr: 'B2', fieldName: '姓名', semanticPath: '员工/姓名', type: 'text' },
      { addr: 'B3', fieldName: '部门', type: 'text' },
      { addr: 'B4', fieldName: '入职日期', type: 'date' },
    ];
    model.replies.push(text('```json\n' + JSON.stringify(recognised) + '\n```'));
    await page.getByTestId('tree-container').filter({ hasText: '表单库' }).click();
    await page.getByTestId('folder-view').getByText('员工登记表.xlsx', { exact: true }).dblclick();
    const engine = page.getByTestId('template-engine');
    await engine.getByText('识别到 3 个待填字段（1 个工作表）').waitFor();
    // The right pane lists them.
    const fieldRows = page.getByTestId('template-field-panel').getByTestId('template-field-list').locator('tbody tr');
    await fieldRows.first().waitFor();
    assert.deepEqual(await fieldRows.locator('td:nth-child(3)').allInnerTexts(), ['员工 / 姓名', '部门', '入职日期']);
    assert.equal(await engine.getByTestId('template-grid').locator('td[data-addr="B2"]').innerText(), '{{姓名}}');
    const recognition = model.chatRequests().at(-1).body;
    assert.match(recognition.messages[0].content, /^你是 Excel 表格分析专家/);
    assert.ok(recognition.messages[1].content.includes('A2 = "姓名："'), recognition.messages[1].content);
    await shot(page, 'template-engine');

    await engine.getByTestId('template-save').click();
    const nameDialog = page.getByTestId('template-name-dialog');
    assert.equal(await nameDialog.getByTestId('template-name').inputValue(), '员工登记表');
    await nameDialog.getByTestId('template-name').fill('员工登记模板');
    await nameDialog.getByRole('button', { name: '保存', exact: true }).click();
    const alert = page.getByTestId('alert');
    await alert.getByText('模板「员工登记模板」已保存（3 个字段，已写入占位符）').waitFor();
    await alert.getByRole('button', { name: '确定' }).click();
    await alert.waitFor({ state: 'detached' });

    // Stored in the core, with a placeholder copy under the data root; the form itself unchanged.
    const [record] = await call(host, 'etl_list_templates_by_type', { workspaceId: '__file_templates__', templateType: 'file_template' });
    assert.equal(record.name, '员工登记模板');
    assert.equal(record.libraryId, libraryId);
    const stored = JSON.parse(record.schemaJson);
    const copyPath = stored.metadata.placeholderFilePath;
    const dataRoot = await call(host, 'get_data_root');
    assert.ok(copyPath.startsWith(`${dataRoot}/templates/${libraryId}/tpl_`) && copyPath.startsWith(host.dataRoot), copyPath);
    assert.ok(copyPath.endsWith('_员工登记表.xlsx'));
    const copyText = await workbookText(host, copyPath);
    for (const p of ['{{姓名}}', '{{部门}}', '{{入职日期}}']) assert.ok(copyText.includes(p), copyText);
    assert.deepEqual(await call(host, 'read_file_bytes', { path: formPath }), formBefore);

    // "引用模板..." on a folder makes the new file there and fills it.
    model.replies.push(text('```json\n{"姓名": "张三", "部门": "研发部", "入职日期": "2026-12-01"}\n```'));
    await page.getByTestId('tree-container').filter({ hasText: '默认空间' }).click();
    await page.getByTestId('tree-node').filter({ hasText: '入职' }).click({ button: 'right' });
    await page.getByTestId('context-menu').getByRole('menuitem', { name: '引用模板...', exact: true }).click();
    const dialog = page.getByTestId('file-template-dialog');
    await dialog.getByText('📄 引用文件模板 → 入职').waitFor();
    await dialog.getByText('excel · 3 个字段 · 用过 0 次').waitFor();
    await dialog.getByTestId('file-template-details').getByText('源文件: 员工登记表.xlsx').waitFor();
    assert.equal(await dialog.getByTestId('file-template-name').inputValue(), '员工登记表.xlsx');
    await dialog.getByTestId('file-template-name').fill('张三入职登记.xlsx');
    await dialog.getByRole('button', { name: '创建', exact: true }).click();
    await alert.getByText('✅ 已从模板「员工登记模板」创建文件「张三入职登记.xlsx」并自动填写（3/3 个占位符）').waitFor();
    await shot(page, 'template-instantiated');
    await alert.getByRole('button', { name: '确定' }).click();

    const prompt = model.chatRequests().at(-1).body.messages.at(-1).content;
    for (const line of ['- {{姓名}}（位置：form!B2）', '- {{部门}}（位置：form!B3）', '- {{入职日期}}（位置：form!B4）']) assert.ok(prompt.includes(line), prompt);

    const folder = (await childrenOf(host, workspaceId, null)).find((n) => n.name === '入职');
    const [made] = await childrenOf(host, workspaceId, folder.id);
    assert.equal(made.name, '张三入职登记.xlsx');
    const madeText = await workbookText(host, await call(host, 'get_resource_blob_path', { workspaceId, resourceId: made.id }));
    for (const value of ['张三', '研发部', '2026-12-01', '姓名：']) assert.ok(madeText.includes(value), madeText);
    assert.ok(!madeText.includes('{{'), madeText);
    // The template's own copy keeps its placeholders for the next file.
    assert.ok((await workbookText(host, copyPath)).includes('{{姓名}}'));
    assert.deepEqual(errors, []);
  });
  test('a framed inspection record: the workbook scan finds its fields and table block, and the model reviews them on request', async () => {
    const asked = model.chatRequests().length;
    // The model finds nothing of its own: the scan's fields stay.
    model.replies.push(text('[]'));
    await page.getByTestId('tree-container').filter({ hasText: '表单库' }).click();
    await page.getByTestId('folder-view').getByText('材料检验记录.xlsx', { exact: true }).dblclick();
    const engine = page.getByTestId('template-engine').filter({ has: page.locator('td[data-addr="E2"]') });
    await engine.getByText('识别到 10 个待填字段（1 个工作表）', { exact: true }).waitFor();
    const prompt = model.chatRequests()[asked].body.messages[1].content;
    assert.ok(prompt.startsWith('请分析以下 Excel 工作表 "检验记录" 的结构'), prompt);

    const panel = page.getByTestId('template-field-panel');
    const rows = panel.getByTestId('template-field-list').locator('tbody tr');
    await waitUntil(async () => (await rows.count()) === 10, 'the ten fields in the panel');
    assert.deepEqual((await rows.locator('td:nth-child(2)').allInnerTexts()).slice(0, 4), ['B2', 'E2', 'B3', 'E3']);
    // A field of the grid is named by its row and its column header.
    assert.equal((await rows.nth(5).locator('td:nth-child(3)').innerText()).replace(/\s+/g, ''), '外观/实测值');
    const grid = engine.getByTestId('template-grid');
    assert.equal(await grid.locator('td[data-addr="B2"]').innerText(), '{{使用部位}}');
    assert.equal(await grid.locator('td[data-addr="B2"]').getAttribute('colspan'), '2');
    // The signature row is a workflow field, not one to fill here.
    assert.equal(await grid.locator('td[data-addr="B7"]').innerText(), '');

    const card = panel.getByTestId('template-table-block');
    await card.getByText('表格块 tbl_001').waitFor();
    await card.getByText('表格块 tbl_001').click();
    await card.getByText('📍 检验记录!B2:F6').waitFor();
    await shot(page, 'template-engine-scan');

    // With AI assist on, a new recognition has the model review the scan's fields.
    model.replies.push(text('[]'));
    model.replies.push(text('```json\n{"remove": ["field_003"], "update": [], "add": [], "confidence": 0.9}\n```'));
    await engine.getByTestId('template-ai-assist').click();
    await engine.getByRole('button', { name: '🔄 重新识别' }).click();
    await engine.getByText('识别到 9 个待填字段（1 个工作表） · AI 审查：移除 1 个误判', { exact: true }).waitFor();
    const review = model.chatRequests().at(-1).body.messages;
    assert.match(review[0].content, /^你是一个 Excel 模板识别审查助手/);
    // The document's text comes from the core's office tool.
    assert.ok(review[1].content.includes('使用部位'), review[1].content);
    assert.ok(review[1].content.includes('[id=field_003] 名称="材料名称" 地址=B3'), review[1].content);
    await waitUntil(async () => (await rows.count()) === 9, 'nine fields after the review');
    assert.ok(!(await rows.locator('td:nth-child(2)').allInnerTexts()).includes('B3'));

    // The model extracts values for the fields, each described by its name and how the scan
    // paired it with its label.
    model.replies.push(text('```json\n{"使用部位": "主梁"}\n```'));
    await engine.getByRole('button', { name: 'AI 提取' }).click();
    await engine.getByText('AI 提取完成：1/9 个字段提取到值').waitFor();
    const extraction = model.chatRequests().at(-1).body.messages[1].content;
    for (const line of ['- 文档类型: excel', '- (选填) [text] 使用部位 — 横向配对 (A2)', '- (选填) [text] 供货单位 — 横向配对 (D2)']) assert.ok(extraction.includes(line), extraction);
    assert.deepEqual(errors, []);
  });
});
