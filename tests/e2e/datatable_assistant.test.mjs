// Extraction through the assistant end to end: a file dropped on a data table, the assistant's
// scripted extraction calls on the fake model server, the strategy confirmation and the rows in
// the grid, over the real core.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { FakeModel, runScripted, text, toolCall } from './support/fake-model.mjs';
import { call, closeBrowser, closeContexts, openInterface, screenshotDir, Testhost, waitUntil } from './support/harness.mjs';
import { configureModel, createTable, dragTo, mirror, openTable, withTable } from './support/tables.mjs';

after(closeBrowser);

// The assistant extracts 名片.txt into the table, finds only 姓名, under a new relation (金额 has no
// source at all), and pauses in the strategy dialog, which it answers.
async function pauseOnNewRelation({ page, host, ws, table, model }) {
  await configureModel(page, model);
  const source = await call(host, 'create_resource', { params: { workspaceId: ws.id, parentId: null, name: '名片.txt', type: 'file', icon: null, mimeType: 'text/plain' } });
  await call(host, 'write_resource_text', { workspaceId: ws.id, resourceId: source.id, content: '名字：李四' });
  model.replies.push(
    toolCall('x1', 'fs_data_table_extract_from_file', {
      data_table_path: table.relPath,
      data_table_resource_id: table.resourceId,
      source_file_resource_id: source.id,
      source_file_path: '名片.txt',
      records: [{ record_index: 0, fields: [{ field_name: '姓名', value: '李四', source_field: '名字', mapping_basis: 'proposed' }] }],
    }),
    text('等待确认'),
  );
  await page.reload();
  await page.getByTestId('folder-view').waitFor();
  await openTable(page);
  const treeNode = page.getByTestId('tree-node').filter({ has: page.getByText('名片.txt', { exact: true }) });
  await dragTo(page, treeNode, page.getByTestId('data-table-view').getByTestId('dt-grid'));
  const dialog = page.getByTestId('strategy-dialog');
  await dialog.waitFor({ timeout: 20000 });
  return dialog;
}

describe('extraction by the assistant', () => {
  test('a file dropped on a table is extracted by the assistant, its new relation confirmed, and its row reaches the grid', async () => {
    const model = await new FakeModel().start();
    try {
      await withTable(0, async ({ page, host, ws, table }) => {
        await configureModel(page, model);
        const source = await call(host, 'create_resource', { params: { workspaceId: ws.id, parentId: null, name: '名片.txt', type: 'file', icon: null, mimeType: 'text/plain' } });
        await call(host, 'write_resource_text', { workspaceId: ws.id, resourceId: source.id, content: '名字：李四\n金额：30' });
        const extract = (id, basis, extra = {}) =>
          toolCall(id, 'fs_data_table_extract_from_file', {
            data_table_path: table.relPath,
            data_table_resource_id: table.resourceId,
            source_file_resource_id: source.id,
            source_file_path: '名片.txt',
            records: [{ record_index: 0, fields: [{ field_name: '姓名', value: '李四', source_field: '名字', mapping_basis: basis }, { field_name: '金额', value: '30', source_field: '金额', mapping_basis: 'exact' }] }],
            ...extra,
          });
        // The first extraction pauses on the new relation 名字 → 姓名; after the confirmation the
        // assistant extracts again under the confirmed rule, and the rows are committed.
        model.replies.push(extract('x1', 'proposed'), extract('x2', 'confirmed', { operation_mode: 'reextract' }), text('已写入名单'));
        await page.reload();
        await page.getByTestId('folder-view').waitFor();
        await openTable(page);
        await page.getByTestId('dt-footer').getByText('共 0 行 · 2 列 · 已保存').waitFor();
        const treeNode = page.getByTestId('tree-node').filter({ has: page.getByText('名片.txt', { exact: true }) });
        await dragTo(page, treeNode, page.getByTestId('data-table-view').getByTestId('dt-grid'));

        const dialog = page.getByTestId('strategy-dialog');
        await dialog.waitFor({ timeout: 20000 });
        const first = model.chatRequests()[0].body.messages.filter((m) => m.role === 'user').at(-1).content;
        assert.match(first, /^请从以下文件中抽取信息并写入数据表「名单\.xlsx」\(resourceId: /);
        assert.ok(first.includes(`- 名片.txt (resourceId: ${source.id}, workspaceId: ${ws.id})`), first);
        assert.ok(first.includes('2. 首份样本策略建立'), first);
        assert.equal((await mirror(host, table)).length, 0);
        const rows = dialog.getByTestId('strategy-row');
        assert.equal(await rows.count(), 1);
        assert.match(await rows.first().innerText(), /姓名[\s\S]*名字/);
        await page.getByTestId('dt-pending').getByText('该数据表有 1 个未完成的字段确认').waitFor();
        await page.screenshot({ path: path.join(screenshotDir(), 'datatable-assistant-strategy.png') });

        await dialog.getByRole('button', { name: '确认全部策略' }).click();
        const submit = dialog.getByTestId('strategy-submit');
        await waitUntil(async () => (await submit.innerText()).includes('1 条策略'), 'the submit label');
        await submit.click();
        await dialog.waitFor({ state: 'detached' });

        await waitUntil(async () => (await mirror(host, table)).length === 1, 'the confirmed extraction to write its row', 30000);
        const [row] = await mirror(host, table);
        assert.equal(row.姓名, '李四');
        assert.equal(String(row.金额), '30');
        const again = model.chatRequests()[1].body.messages.filter((m) => m.role === 'user').at(-1).content;
        assert.ok(again.startsWith('用户已确认并保存最新的数据表字段策略。'), again);
        assert.ok(again.includes('operation_mode="reextract"'), again);
        await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes('已写入名单')), 'the closing answer');
        const written = JSON.parse(model.chatRequests()[2].body.messages.find((m) => m.role === 'tool' && m.tool_call_id === 'x2').content);
        assert.equal(written.ok, true, JSON.stringify(written));
        await page.locator('.dt-row[data-row="0"]').getByText('李四').waitFor({ timeout: 15000 });
        await page.getByTestId('dt-footer').getByText('共 1 行 · 2 列 · 已保存').waitFor();
        await page.screenshot({ path: path.join(screenshotDir(), 'datatable-assistant-written.png') });
      });
    } finally {
      await model.stop();
    }
  });
  test('the strategy dialog minimises to its resume button, saves an unmatched field\'s default strategy, and cancels only after asking', async () => {
    const model = await new FakeModel().start();
    try {
      await withTable(0, async ({ page, host, ws, table }) => {
        const dialog = await pauseOnNewRelation({ page, host, ws, table, model });

        await dialog.getByRole('button', { name: '最小化' }).click();
        await dialog.waitFor({ state: 'detached' });
        const resume = page.getByTestId('strategy-resume');
        assert.equal(await resume.innerText(), '继续策略确认（0/1）');
        await resume.click();
        await dialog.waitFor();

        // 恢复上一版 waits for a journal left unfinished; there is none.
        assert.equal(await dialog.getByRole('button', { name: '恢复上一版' }).isDisabled(), true);
        const unmatched = dialog.getByTestId('strategy-row').filter({ hasText: '金额' });
        const strategy = await unmatched.locator('textarea').inputValue();
        await unmatched.getByRole('button', { name: '保存默认策略' }).click();
        await waitUntil(async () => (await call(host, 'get_data_table_meta', { resourceId: table.resourceId })).fields.find((f) => f.name === '金额').comment === strategy, 'the field comment');

        await dialog.getByRole('button', { name: '取消任务' }).click();
        const ask = page.getByTestId('confirm');
        await ask.getByText('取消本次提取').waitFor();
        await ask.getByText('取消后将保留上一版成功结果，并终止本次草稿。确定取消吗？').waitFor();
        await ask.getByRole('button', { name: '取消' }).click();
        await ask.waitFor({ state: 'detached' });
        assert.equal(await dialog.count(), 1, 'declining keeps the dialog');
        await dialog.getByRole('button', { name: '取消任务' }).click();
        await ask.getByRole('button', { name: '确定' }).click();
        await dialog.waitFor({ state: 'detached' });
        await page.getByText('本次提取已取消，正式数据未改变').waitFor();
        assert.equal((await mirror(host, table)).length, 0);
        await page.getByTestId('dt-pending').waitFor({ state: 'detached' });
      });
    } finally {
      await model.stop();
    }
  });
  test('a strategy confirmed after the conversation moved on to another checklist waits, saying so, instead of continuing', async () => {
    const model = await new FakeModel().start();
    try {
      await withTable(0, async ({ page, host, ws, table }) => {
        await configureModel(page, model);
        const source = await call(host, 'create_resource', { params: { workspaceId: ws.id, parentId: null, name: '名片.txt', type: 'file', icon: null, mimeType: 'text/plain' } });
        await call(host, 'write_resource_text', { workspaceId: ws.id, resourceId: source.id, content: '名字：李四' });
        // The extraction keeps a checklist, then pauses on the new relation 名字 → 姓名.
        model.replies.push(
          toolCall('k1', 'agent_task_create', { title: '抽取名片', items: [{ id: 'a', title: '抽取 名片.txt' }] }),
          toolCall('x1', 'fs_data_table_extract_from_file', {
            data_table_path: table.relPath,
            data_table_resource_id: table.resourceId,
            source_file_resource_id: source.id,
            source_file_path: '名片.txt',
            records: [{ record_index: 0, fields: [{ field_name: '姓名', value: '李四', source_field: '名字', mapping_basis: 'proposed' }] }],
          }),
        );
        await page.reload();
        await page.getByTestId('folder-view').waitFor();
        await openTable(page);
        const treeNode = page.getByTestId('tree-node').filter({ has: page.getByText('名片.txt', { exact: true }) });
        await dragTo(page, treeNode, page.getByTestId('data-table-view').getByTestId('dt-grid'));
        const dialog = page.getByTestId('strategy-dialog');
        await dialog.waitFor({ timeout: 20000 });
        await dialog.getByRole('button', { name: '最小化' }).click();
        await dialog.waitFor({ state: 'detached' });

        // Meanwhile the conversation finishes that checklist and starts another.
        await runScripted(page, model, '先帮我整理周报', [['k2', 'agent_task_complete', { item_id: 'a' }], ['k3', 'agent_task_create', { title: '整理周报', items: [{ id: 'w', title: '汇总本周数据' }] }]], '好的，先整理周报');
        assert.equal(model.toolResult('k2').ok, true, JSON.stringify(model.toolResult('k2')));
        assert.equal(model.toolResult('k3').ok, true, JSON.stringify(model.toolResult('k3')));
        // An answer that only promises, with a checklist open, is followed by a nudge to act: the
        // requests are counted once the loop has ended.
        await page.getByTestId('chat-send').waitFor();
        const asked = model.chatRequests().length;

        await page.getByTestId('strategy-resume').click();
        await dialog.waitFor();
        await dialog.getByRole('button', { name: '确认全部策略' }).click();
        const submit = dialog.getByTestId('strategy-submit');
        await waitUntil(async () => (await submit.innerText()).includes('1 条策略'), 'the submit label');
        await submit.click();
        await dialog.waitFor({ state: 'detached' });

        await page.getByText('已确认策略关联的任务「抽取名片」无法恢复：当前会话已有另一项任务在执行。请先完成或暂停当前任务后，再继续此策略。').first().waitFor({ timeout: 15000 });
        assert.equal(model.chatRequests().length, asked, 'the continuation did not run');
        assert.equal((await mirror(host, table)).length, 0);
      });
    } finally {
      await model.stop();
    }
  });
  test('a commit killed mid-way whose restore then fails is put back by 恢复上一版 in the strategy dialog, and the table is at its previous version again', async () => {
    const model = await new FakeModel().start();
    let killed;
    let restarted;
    try {
      // The first core: a table of one row, and the assistant paused on a new relation.
      killed = await Testhost.start();
      const first = await openInterface(killed);
      await first.page.getByTestId('workbench').waitFor();
      const { ws, table } = await createTable(killed, 1);
      await pauseOnNewRelation({ page: first.page, host: killed, ws, table, model });
      const [request] = await call(killed, 'list_data_table_confirmation_requests', { params: { workspaceId: ws.id, dataTableResourceId: table.resourceId, status: 'pending' } });
      const { attemptId } = JSON.parse(request.draftJson);
      await closeContexts();
      // The request's rows are committed, and the core dies once they are in the table.
      await killed.commitFaults({ 'commit:written': 'exit' });
      await killed
        .invoke('commit_data_table_extraction_batch', {
          params: { requestId: request.id, attemptId, rows: [[{ fieldName: '姓名', value: '李四' }, { fieldName: '金额', value: '30' }]], mappings: [], reusedMappingIds: [], submittedJson: '{}', resultJson: '{}' },
        })
        .catch(() => {});
      await killed.waitEnded();
      assert.equal(killed.child.signalCode, 'SIGKILL');

      // A core started again on the same data, whose restores fail until the test lets them.
      restarted = await Testhost.start(undefined, { home: killed.home });
      await restarted.commitFaults({ 'recovery:restore': 'fail' });
      const { page, errors } = await openInterface(restarted);
      await page.getByTestId('folder-view').waitFor();
      assert.deepEqual((await mirror(restarted, table)).map((r) => r.姓名), ['人1', '李四'], 'the killed commit wrote its row');
      await openTable(page);
      await page.getByTestId('dt-footer').getByText('共 2 行 · 2 列').waitFor();
      // The dialog opens on the event the assistant's extraction sends (the paused conversation was
      // in the first page's storage, gone with it); its recovery pass cannot restore the journal.
      await page.evaluate((requestId) => window.dispatchEvent(new CustomEvent('velko-data-table-confirmation-center', { detail: { requestId } })), request.id);
      const dialog = page.getByTestId('strategy-dialog');
      await dialog.waitFor();
      const restore = dialog.getByRole('button', { name: '恢复上一版' });
      await waitUntil(() => restore.isEnabled(), 'the journal left unfinished to enable 恢复上一版');

      await dialog.getByRole('button', { name: '取消任务' }).click();
      await page.getByText('检测到未完成的提交，请先恢复上一版后再取消任务').waitFor();
      await restore.click();
      await page.getByText('恢复失败：injected fault at recovery:restore').waitFor();
      await waitUntil(() => restore.isEnabled(), 'a failed restore to leave 恢复上一版 enabled');

      await restarted.commitFaults({});
      await restore.click();
      await page.getByText('上一版数据已恢复，可检查草稿后重新提交').waitFor();
      assert.deepEqual((await mirror(restarted, table)).map((r) => r.姓名), ['人1']);
      assert.equal(await restore.isDisabled(), true);
      assert.deepEqual(await call(restarted, 'recover_data_table_extraction_commits', { params: { workspaceId: ws.id } }), []);
      await page.getByTestId('dt-footer').getByText('共 1 行 · 2 列').waitFor();
      assert.equal(await dialog.count(), 1, 'the draft stays open for another look');
      await page.getByTestId('dt-pending').getByText('该数据表有 1 个未完成的字段确认').waitFor();
      await page.screenshot({ path: path.join(screenshotDir(), 'datatable-assistant-restored.png') });
      assert.deepEqual(errors, []);
    } finally {
      await closeContexts();
      await model.stop();
      await (restarted ?? killed)?.stop();
    }
  });
});
