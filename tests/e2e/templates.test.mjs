// File templates end to end: a LibreOffice-made form in a template library is opened in the
// template engine, saved as a template with placeholders, and a new file is made from it in a
// workspace folder with the placeholders filled by the (fake) chat model. The real core stores
// the template, copies the file and holds both workbooks.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { FakeModel, text } from './support/fake-model.mjs';
import { closeBrowser, openInterface, screenshotDir, Testhost, waitUntil, setUpCustomModel, call } from './support/harness.mjs';

after(closeBrowser);

const FORM = readFileSync(new URL('../fixtures/templates/libreoffice_form.xlsx', import.meta.url));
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

  before(async () => {
    host = await Testhost.start();
    model = await new FakeModel().start();
    ({ page, errors } = await openInterface(host));
    await page.getByTestId('workbench').waitFor();
    await setUpCustomModel(page, model.baseUrl, 'sk-e2e-templates');

    workspaceId = (await call(host, 'list_workspaces', {}))[0].id;
    libraryId = (await call(host, 'create_template_library', { params: { name: '表单库', icon: 'template_library', description: '', locked: false } })).id;
    const [form] = await call(host, 'import_resources', {
      params: { workspaceId: libraryId, parentId: null, files: [{ fileName: '员工登记表.xlsx', mimeType: null, size: FORM.length, relativePath: null, bytes: [...FORM] }] },
    });
    formId = form.id;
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

    // The library's form opens in the template engine with its three fields.
    await page.getByTestId('tree-container').filter({ hasText: '表单库' }).click();
    await page.getByTestId('folder-view').getByText('员工登记表.xlsx', { exact: true }).dblclick();
    const engine = page.getByTestId('template-engine');
    await engine.getByText('识别到 3 个待填字段（1 个工作表）').waitFor();
    // The right pane lists them.
    const fieldRows = page.getByTestId('template-field-panel').getByTestId('template-field-list').locator('tbody tr');
    await fieldRows.first().waitFor();
    assert.deepEqual(await fieldRows.locator('td:nth-child(3)').allInnerTexts(), ['姓名', '部门', '入职日期']);
    assert.equal(await engine.getByTestId('template-grid').locator('td[data-addr="B2"]').innerText(), '{{姓名}}');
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
});
