// The workspace tree's data table dialogs end to end, each opened from its context menu and used
// against the real core: a new table with its description written by the (fake) model, a folder
// bound to it with the existing files queued, and the folder saved as a directory template and
// recreated at the workspace's root.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { FakeModel, text } from './support/fake-model.mjs';
import { call, closeBrowser, openInterface, setUpCustomModel, Testhost, waitUntil } from './support/harness.mjs';

after(closeBrowser);

describe('the data table dialogs of the tree', () => {
  let host;
  let model;
  let page;
  let ws;
  let folder;

  const treeNode = (name) => page.getByTestId('tree-node').filter({ has: page.getByText(name, { exact: true }) });
  const menuItem = (label) => page.getByTestId('context-menu').getByRole('menuitem', { name: label, exact: true });
  const rootChildren = async () => (await call(host, 'list_resource_children', { workspaceId: ws.id, parentId: null, cursor: null, limit: 100, searchQuery: null })).items;

  before(async () => {
    host = await Testhost.start();
    model = await new FakeModel().start();
    ({ page } = await openInterface(host));
    await page.getByTestId('workbench').waitFor();
    [ws] = await call(host, 'list_workspaces', {});
    folder = await call(host, 'create_resource', { params: { workspaceId: ws.id, parentId: null, name: '合同', type: 'folder', icon: null, mimeType: null } });
    const file = await call(host, 'create_resource', { params: { workspaceId: ws.id, parentId: folder.id, name: '甲.txt', type: 'file', icon: null, mimeType: 'text/plain' } });
    await call(host, 'write_resource_text', { workspaceId: ws.id, resourceId: file.id, content: '甲方：某公司\n金额：1200' });
    await page.reload();
    await page.getByTestId('workbench').waitFor();
    await setUpCustomModel(page, model.baseUrl, 'sk-e2e-dialogs-key');
  });

  after(async () => {
    await host?.stop();
    await model?.stop();
  });

  test('"新建数据表..." makes a table of two fields with the description the model wrote', async () => {
    await page.getByTestId('tree-container').filter({ hasText: ws.name }).first().click({ button: 'right' });
    await page.getByTestId('context-menu').getByRole('menuitem', { name: /^新建文件\s*▸$/ }).hover();
    await menuItem('新建数据表...').click();
    const dialog = page.getByTestId('dt-create-dialog');
    await dialog.getByText('1/2').waitFor();
    await dialog.getByTestId('dt-create-name').fill('合同台账');
    await dialog.getByText('将创建 合同台账.xlsx（含 3 个工作表）').waitFor();
    model.replies.push(text('  用于登记每份合同的甲方与金额。 '));
    // The button sits in the description's label, which names it for the accessibility tree.
    await dialog.locator('button', { hasText: /^AI 生成$/ }).click();
    await waitUntil(async () => (await dialog.locator('textarea').inputValue()) === '用于登记每份合同的甲方与金额。', 'the written description');
    const asked = model.chatRequests().at(-1).body.messages;
    assert.equal(asked.at(-1).content, '请为"合同台账"数据表生成说明');

    await dialog.getByRole('button', { name: '下一步' }).click();
    await dialog.getByText('2/2').waitFor();
    await dialog.getByPlaceholder('字段 1 名称').fill('甲方');
    await dialog.getByRole('button', { name: '+ 添加字段' }).click();
    await dialog.getByPlaceholder('字段 2 名称').fill('金额');
    await dialog.locator('select').nth(1).selectOption('number');
    const created = page.evaluate(() => new Promise((r) => window.addEventListener('velko-data-table-created', (e) => r(e.detail), { once: true })));
    await dialog.getByTestId('dt-create-submit').click();
    assert.deepEqual(await created, { workspaceId: ws.id, resourceId: (await rootChildren()).find((n) => n.name === '合同台账.xlsx')?.id, fileName: '合同台账.xlsx' });
    await dialog.waitFor({ state: 'detached' });
    await treeNode('合同台账.xlsx').waitFor();
  });

  test('"关联数据表..." binds the folder after the strategy warning, queues its file and pauses the binding', async () => {
    await treeNode('合同').click({ button: 'right' });
    await menuItem('关联数据表...').click();
    const dialog = page.getByTestId('dt-binding-dialog');
    await dialog.getByText('关联数据表 — 合同').waitFor();
    await dialog.getByText('📂 空间内 (1)').waitFor();
    await dialog.getByRole('radio').check();
    await dialog.getByRole('button', { name: '关联数据表', exact: true }).click();
    const confirm = page.getByTestId('confirm');
    await confirm.getByText('当前仅 0/2 个可见字段带有【AI提取】策略标识。继续关联后，后台任务会按通用抽取模式执行并写入数据表。是否继续？').waitFor();
    await confirm.getByRole('button', { name: '确定' }).click();
    await page.getByText('数据表已成功关联到文件夹 合同。').waitFor();
    await page.getByRole('button', { name: '立即识别' }).click();
    await page.getByText('已创建 1 个后台自动抽取任务').waitFor();

    const [binding] = await call(host, 'list_folder_bindings', { folderResourceId: folder.id });
    assert.equal(binding.enabled, true);
    await dialog.getByText('已关联的数据表(1)').waitFor();
    await dialog.getByRole('button', { name: '暂停', exact: true }).click();
    await dialog.getByRole('button', { name: '启用', exact: true }).waitFor();
    assert.equal((await call(host, 'list_folder_bindings', { folderResourceId: folder.id }))[0].enabled, false);
    await dialog.getByRole('button', { name: '关闭', exact: true }).click();
  });

  test('"存为模板..." saves the folder as a directory template and the workspace\'s "引用模板..." recreates it', async () => {
    await treeNode('合同').click({ button: 'right' });
    await menuItem('存为模板...').click();
    const save = page.getByRole('dialog').filter({ hasText: '存为目录模板 — 合同' });
    await save.getByText('源文件夹:合同(').waitFor();
    await save.getByPlaceholder('如:合同管理目录模板').fill('合同目录');
    await save.getByRole('button', { name: '保存', exact: true }).click();
    await save.waitFor({ state: 'detached' });
    const [saved] = await call(host, 'list_directory_templates', {});
    assert.equal(saved.name, '合同目录');

    await page.getByTestId('tree-container').filter({ hasText: ws.name }).first().click({ button: 'right' });
    await menuItem('引用模板...').click();
    const use = page.getByRole('dialog').filter({ hasText: `引用目录模板 → ${ws.name}` });
    await use.getByText('选择目录模板(1 个可用)').waitFor();
    await use.getByRole('radio').check();
    assert.equal(await use.getByPlaceholder('如:2026年合同归档').inputValue(), '合同-副本');
    await use.getByText('💡 引用此模板将在当前文件夹下创建根目录「合同-副本」').waitFor();
    await use.getByRole('button', { name: '创建目录' }).click();
    await use.waitFor({ state: 'detached' });
    await waitUntil(async () => (await rootChildren()).some((n) => n.name === '合同-副本' && n.type === 'folder'), 'the recreated folder');
    await treeNode('合同-副本').waitFor();
  });
});
