// Data tables end to end: the grid over the real core's workbook and mirror, and a chart page
// that follows a saved view, in Debian's Chromium.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, describe } from 'node:test';
import { test } from './support/shard.mjs';
import { FakeModel, text, toolCall } from './support/fake-model.mjs';
import { closeBrowser, screenshotDir, waitUntil, call } from './support/harness.mjs';
import { configureModel, dragTo, mirror, openTable, withTable } from './support/tables.mjs';

after(closeBrowser);

describe('the data table view', () => {
  test('a 201-row table edited and saved keeps its 201 rows', async () => {
    await withTable(201, async ({ page, host, table }) => {
      await openTable(page);
      const footer = page.getByTestId('dt-footer');
      await footer.getByText('共 201 行 · 2 列 · 已保存').waitFor();
      const firstName = page.locator('.dt-row[data-row="0"] .dt-cell').first();
      await firstName.click();
      const input = page.locator('.dt-cell-input');
      await input.fill('改过的名字');
      await footer.getByText('有未保存的改动').waitFor();
      await footer.getByText(/已保存/).waitFor({ timeout: 10000 });
      const rows = await mirror(host, table);
      assert.equal(rows.length, 201);
      assert.equal(rows[0].姓名, '改过的名字');
      assert.equal(rows[200].姓名, '人201');
      await page.screenshot({ path: path.join(screenshotDir(), 'datatable-201-saved.png') });
    });
  });

  test("the toolbar pins the table's tab, which then stays in view when another file opens", async () => {
    await withTable(0, async ({ page, host, ws }) => {
      const note = await call(host, 'create_resource', { params: { workspaceId: ws.id, parentId: null, name: '备注.txt', type: 'file', icon: null, mimeType: 'text/plain' } });
      await call(host, 'write_resource_text', { workspaceId: ws.id, resourceId: note.id, content: '备注' });
      // Wide enough for the toolbar's labels, which give way to its icons in a narrower window; the
      // label is read as the button holds it, shown or not.
      await page.setViewportSize({ width: 2600, height: 860 });
      await page.reload();
      await page.getByTestId('folder-view').waitFor();
      await openTable(page);
      const pin = page.getByTestId('dt-pin');
      assert.equal(await pin.textContent(), '📌 固定');
      assert.equal(await pin.getAttribute('title'), '固定页签 — 新打开文件不会自动切换,保持本表可见');
      await pin.click();
      await waitUntil(async () => (await pin.textContent()) === '📌 已固定', 'the pinned label');
      assert.equal(await pin.getAttribute('title'), '取消固定 — 新打开文件会自动切换页签');
      const selected = page.locator('.tm-tab[aria-selected=true]');
      await selected.locator('.tm-tab-pin').waitFor();

      await page.getByTestId('tree-node').filter({ has: page.getByText('备注.txt', { exact: true }) }).click();
      await page.locator('.tm-tab').filter({ hasText: '备注.txt' }).waitFor();
      assert.match(await selected.innerText(), /名单/);
      assert.equal(await page.getByTestId('data-table-view').isVisible(), true);
      await page.screenshot({ path: path.join(screenshotDir(), 'datatable-pinned.png') });

      await pin.click();
      await waitUntil(async () => (await pin.textContent()) === '📌 固定', 'the unpinned label');
      assert.equal(await selected.locator('.tm-tab-pin').count(), 0);
    });
  });
});

describe('files dropped on a data table', () => {
  test('an extracted file asks for the duplicate decision and keeps its rows; a new file goes to the assistant', async () => {
    await withTable(0, async ({ page, host, ws, table }) => {
      const sourceFile = async (name) => {
        const node = await call(host, 'create_resource', { params: { workspaceId: ws.id, parentId: null, name, type: 'file', icon: null, mimeType: 'text/plain' } });
        await call(host, 'write_resource_text', { workspaceId: ws.id, resourceId: node.id, content: `姓名：${name}\n金额：12` });
        return node;
      };
      const old = await sourceFile('旧申请.txt');
      await sourceFile('新申请.txt');
      await call(host, 'append_data_table_rows', {
        params: { ...table, rows: [[{ fieldName: '姓名', value: '张三' }, { fieldName: '金额', value: '12' }]], sourceFileResourceId: old.id, sourceFileName: old.name },
      });
      await page.reload();
      await page.getByTestId('folder-view').waitFor();
      await openTable(page);
      await page.getByTestId('dt-footer').getByText('共 1 行 · 2 列 · 已保存').waitFor();
      await page.evaluate(() => {
        window.__extracts = [];
        window.addEventListener('velko-data-table-fill-extract', (e) => window.__extracts.push(e.detail));
      });
      const treeNode = (name) => page.getByTestId('tree-node').filter({ has: page.getByText(name, { exact: true }) });
      const grid = page.getByTestId('data-table-view').getByTestId('dt-grid');

      await dragTo(page, treeNode('旧申请.txt'), grid);
      const dialog = page.getByTestId('dt-duplicate-decision');
      await dialog.getByText('该文件已有提取结果').waitFor();
      const status = await call(host, 'check_extraction_status', { workspaceId: ws.id, fileResourceId: old.id, dataTableResourceId: table.resourceId });
      assert.equal(status.already_extracted, true);
      const changed = status.file_hash_changed ? '文件内容已发生变化。' : '文件内容未发生变化。';
      assert.match(await dialog.innerText(), new RegExp(`“旧申请\\.txt”于 .+ 写入 1 行。${changed}`));
      await dialog.getByRole('button', { name: /使用已有结果/ }).click();
      await page.getByText('ℹ️ 旧申请.txt:继续使用已有结果，未新增数据').waitFor();
      assert.equal((await mirror(host, table)).length, 1);
      assert.deepEqual(await page.evaluate(() => window.__extracts), []);

      await dragTo(page, treeNode('新申请.txt'), grid);
      await page.getByText('🤖 正在打开 AI 对话，请填写字段备注作为抽取规则').waitFor();
      // The assistant panel takes the queued task and hands it on.
      await waitUntil(async () => (await page.evaluate(() => window.__extracts.length)) === 1, 'the extraction handed to the assistant');
      const [sent] = await page.evaluate(() => window.__extracts);
      assert.equal(sent.payload.dataTableResourceId, table.resourceId);
      assert.deepEqual(sent.payload.files.map((f) => f.name), ['新申请.txt']);
      assert.equal(sent.payload.strategyMode, true);
      assert.equal(sent.presentation.summary, '已准备 1 个文件，等待抽取到目标数据表');
      assert.equal((await mirror(host, table)).length, 1);
      await page.screenshot({ path: path.join(screenshotDir(), 'datatable-drop.png') });
    });
  });
});

describe('chart pages', () => {
  test('a chart page made by the assistant follows its view after a row changes', async () => {
    const model = await new FakeModel().start();
    try {
      await withTable(3, async ({ page, host, table }) => {
        await configureModel(page, model);
        model.replies.push(
          toolCall('c1', 'fs_data_table_create_visualization', {
            data_table_resource_id: table.resourceId,
            chart_type: 'bar',
            title: '金额</script>分布',
            labels: ['人1', '人2', '人3'],
            datasets: [{ label: '金额', data: [1, 2, 3] }],
            view_name: 'v_amounts',
            view_sql: 'SELECT "姓名", "金额" FROM current_data_table ORDER BY rowid',
          }),
          text('图表已生成'),
        );
        const input = page.getByTestId('chat-input');
        await input.fill('画一张金额柱状图');
        await input.press('Enter');
        await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes('图表已生成')), 'the closing answer', 20000);
        const toolMessage = model.chatRequests().at(-1).body.messages.find((m) => m.role === 'tool' && m.tool_call_id === 'c1');
        const result = JSON.parse(toolMessage.content);
        assert.equal(result.ok, true, toolMessage.content);
        await page.getByTestId('html-page-frame').waitFor({ timeout: 20000 });
        const chartFrame = () => page.frames().find((f) => f !== page.mainFrame() && f.parentFrame() === page.mainFrame());
        await waitUntil(() => chartFrame() !== undefined, 'the chart frame');
        const labels = () => chartFrame().evaluate(() => globalThis.Chart.getChart('chart')?.data.labels ?? []);
        await waitUntil(async () => (await chartFrame().locator('#updated-at').innerText()).startsWith('最后更新: '), 'the first answer of the view');
        assert.deepEqual(await labels(), ['人1', '人2', '人3']);
        assert.equal(await chartFrame().locator('h1').innerText(), '金额</script>分布');
        await call(host, 'append_data_table_rows', {
          params: { ...table, rows: [[{ fieldName: '姓名', value: '人4' }, { fieldName: '金额', value: '40' }]], sourceFileResourceId: null, sourceFileName: '' },
        });
        await waitUntil(async () => (await labels()).length === 4, 'the chart to follow the new row', 10000);
        assert.deepEqual(await labels(), ['人1', '人2', '人3', '人4']);
        assert.deepEqual(await chartFrame().evaluate(() => globalThis.Chart.getChart('chart').data.datasets[0].data), [1, 2, 3, 40]);
        await page.screenshot({ path: path.join(screenshotDir(), 'datatable-chart-refreshed.png') });
      });
    } finally {
      await model.stop();
    }
  });
});

describe('folder bindings', () => {
  test("a file put into a bound folder is extracted by the background worker and its row reaches the grid", async () => {
    const model = await new FakeModel().start();
    try {
      await withTable(0, async ({ page, host, ws, table }) => {
        await configureModel(page, model);
        const folder = await call(host, 'create_resource', { params: { workspaceId: ws.id, parentId: null, name: '收件', type: 'folder', icon: null, mimeType: null } });
        await call(host, 'create_folder_binding', { params: { workspaceId: ws.id, folderResourceId: folder.id, dataTableResourceId: table.resourceId } });
        const file = await call(host, 'create_resource', { params: { workspaceId: ws.id, parentId: folder.id, name: '报销单.txt', type: 'file', icon: null, mimeType: 'text/plain' } });
        await call(host, 'write_resource_text', { workspaceId: ws.id, resourceId: file.id, content: '报销人：李四\n报销金额：30 元\n事由：差旅' });
        model.replies.push(text('{"mode":"structured"}'), text('[{"fields":{"姓名":"李四","金额":"30"},"confidence":{"姓名":0.95,"金额":0.9}}]'));
        await openTable(page);
        await page.getByTestId('dt-footer').getByText('共 0 行 · 2 列 · 已保存').waitFor();
        await call(host, 'enqueue_data_table_auto_extraction_tasks', { params: { workspaceId: ws.id, rootResourceIds: [folder.id] } });
        await waitUntil(async () => (await mirror(host, table)).length === 1, 'the worker to write the row', 30000);
        const [row] = await mirror(host, table);
        assert.equal(row.姓名, '李四');
        assert.equal(String(row.金额), '30');
        await page.getByTestId('dt-footer').getByText('共 1 行 · 2 列 · 已保存').waitFor({ timeout: 15000 });
        await page.locator('.dt-row[data-row="0"]').getByText('李四').waitFor();
      });
    } finally {
      await model.stop();
    }
  });
});
