// The assistant's data table tools end to end: a fake model scripts the calls, the real core
// stores the table, the run, the confirmation request and the rows.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { FakeModel, text, toolCall } from './support/fake-model.mjs';
import { closeBrowser, openInterface, Testhost, waitUntil, setUpCustomModel, call } from './support/harness.mjs';

after(closeBrowser);

describe('the assistant data table tools', () => {
  let host;
  let model;
  let page;
  let workspaceId;
  let table;
  let second;

  async function send(message) {
    const input = page.getByTestId('chat-input');
    await input.fill(message);
    await input.press('Enter');
  }

  async function runTool(id, name, args, answer) {
    model.replies.push(toolCall(id, name, args), text(answer));
    await send(`请执行 ${name}`);
    await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes(answer)), `the answer after ${name}`);
    return model.toolResult(id);
  }

  const rows = async () =>
    call(host, 'query_data_table', { workspaceId, resourceId: table.resource_id, relPath: table.file_path, sql: `SELECT * FROM ${table.table_name}` });

  async function sourceFile(name, content) {
    const node = await call(host, 'create_resource', { params: { workspaceId, parentId: null, name, type: 'file', icon: null, mimeType: 'text/plain' } });
    await call(host, 'write_resource_text', { workspaceId, resourceId: node.id, content });
    return node;
  }

  before(async () => {
    host = await Testhost.start();
    model = await new FakeModel().start();
    ({ page } = await openInterface(host));
    await page.getByTestId('workbench').waitFor();
    await setUpCustomModel(page, model.baseUrl, 'sk-e2e-table-key');
    workspaceId = (await call(host, 'list_workspaces', {}))[0].id;
  });

  after(async () => {
    await host?.stop();
    await model?.stop();
  });

  test('fs_data_table_create makes a table with its mirror', async () => {
    const result = await runTool('c1', 'fs_data_table_create', { name: '联系人', headers: ['姓名', '电话'], field_types: ['text', 'phone'] }, '表已建好');
    assert.equal(result.ok, true, result.error);
    table = result.data;
    assert.match(table.summary, /^已创建数据表「联系人」,2 个字段/);
    assert.deepEqual(await rows(), []);
  });

  test('an extraction whose labels are the field names is committed through a run and a request', async () => {
    const source = await sourceFile('名片一.txt', '姓名：张三\n电话：138-1234-5678');
    const result = await runTool(
      'e1',
      'fs_data_table_extract_from_file',
      {
        data_table_path: table.file_path,
        data_table_resource_id: table.resource_id,
        source_file_resource_id: source.id,
        source_file_path: '名片一.txt',
        records: [{ record_index: 0, fields: [{ field_name: '姓名', value: '张三', source_field: '姓名', mapping_basis: 'exact' }, { field_name: '电话', value: '138-1234-5678', source_field: '电话', mapping_basis: 'exact' }] }],
      },
      '已写入',
    );
    assert.equal(result.ok, true, result.error);
    assert.ok(result.data.commit_journal_id, 'committed under a journal');
    const now = await rows();
    assert.equal(now.length, 1);
    assert.equal(now[0]['电话'], '13812345678');
    const runs = await call(host, 'list_data_table_extraction_runs', { params: { workspaceId, dataTableResourceId: table.resource_id, limit: 10 } });
    assert.equal(runs[0].status, 'succeeded');
  });

  test('a new label relation pauses for confirmation and writes no rows', async () => {
    const source = await sourceFile('名片二.txt', '名字：李四\n电话：13900001111');
    model.replies.push(
      toolCall('e2', 'fs_data_table_extract_from_file', {
        data_table_path: table.file_path,
        data_table_resource_id: table.resource_id,
        source_file_resource_id: source.id,
        source_file_path: '名片二.txt',
        records: [{ record_index: 0, fields: [{ field_name: '姓名', value: '李四', source_field: '名字', mapping_basis: 'proposed' }, { field_name: '电话', value: '13900001111', source_field: '电话', mapping_basis: 'exact' }] }],
      }),
    );
    await send('抽取名片二');
    const pendingList = () => call(host, 'list_data_table_confirmation_requests', { params: { workspaceId, dataTableResourceId: table.resource_id, status: 'pending' } });
    await waitUntil(async () => (await pendingList()).length === 1, 'the pending confirmation request');
    const pending = await pendingList();
    const draft = JSON.parse(pending[0].draftJson);
    assert.equal(draft.reviewStage, 'strategy');
    assert.deepEqual(draft.items.map((i) => [i.fieldKey, i.sourceField, i.decision]), [['姓名', '名字', 'pending']]);
    assert.equal((await rows()).length, 1);
    second = { source, request: pending[0], draft };
  });

  test('the strategy confirmed in the dialog lets the same extraction run again and write the row', async () => {
    // The paused extraction opened the confirmation dialog: accept the proposed relation there.
    const dialog = page.getByTestId('strategy-dialog');
    await dialog.waitFor();
    assert.equal(await dialog.getByTestId('strategy-row').count(), 1);
    await dialog.getByRole('button', { name: '确认全部策略' }).click();
    const submit = dialog.getByTestId('strategy-submit');
    await waitUntil(async () => (await submit.innerText()).includes('1 条策略'), 'the submit label');
    await submit.click();
    await dialog.waitFor({ state: 'detached' });
    const confirmed = await call(host, 'list_data_table_field_mappings', { params: { dataTableResourceId: table.resource_id, status: 'confirmed' } });
    assert.deepEqual(confirmed.map((m) => [m.dataTableFieldKey, m.sourceLabel]), [['姓名', '名字']]);
    const result = await runTool(
      'e3',
      'fs_data_table_extract_from_file',
      {
        data_table_path: table.file_path,
        data_table_resource_id: table.resource_id,
        source_file_resource_id: second.source.id,
        source_file_path: '名片二.txt',
        // The mirror reads a row with one filled cell of several as a note, not as data: both
        // fields are given, as a real card has them.
        records: [{ record_index: 0, fields: [{ field_name: '姓名', value: '李四', source_field: '名字', mapping_basis: 'confirmed' }, { field_name: '电话', value: '13900001111', source_field: '电话', mapping_basis: 'exact' }] }],
      },
      '第二张已写入',
    );
    assert.equal(result.ok, true, result.error);
    assert.ok(result.data.commit_journal_id, JSON.stringify(result.data));
    assert.deepEqual((await rows()).map((r) => r['姓名']), ['张三', '李四']);
    const stillPending = await call(host, 'list_data_table_confirmation_requests', { params: { workspaceId, dataTableResourceId: table.resource_id, status: 'pending' } });
    assert.deepEqual(stillPending, []);
  });

  test('an empty value of the source is written as an empty cell, a missing one is refused', async () => {
    const created = await runTool('c2', 'fs_data_table_create', { name: '发行版本', headers: ['代号', '版本', '发布日期'], field_types: ['text', 'text', 'date'] }, '发行表已建好');
    assert.equal(created.ok, true, created.error);
    const releases = created.data;
    const source = await sourceFile('发行版本.csv', '代号,版本,发布日期\nbookworm,12,2023-06-10\ntrixie,13,\nforky,14,\n');
    const cell = (field_name, value) => ({ field_name, value, source_field: field_name, mapping_basis: 'exact' });
    const extraction = (records) => ({
      data_table_path: releases.file_path,
      data_table_resource_id: releases.resource_id,
      source_file_resource_id: source.id,
      source_file_path: '发行版本.csv',
      records,
    });
    const missing = await runTool('e4', 'fs_data_table_extract_from_file', extraction([{ record_index: 0, fields: [cell('代号', 'bookworm'), { field_name: '版本', source_field: '版本', mapping_basis: 'exact' }] }]), '缺值被拒绝');
    assert.equal(missing.ok, false);
    assert.match(missing.error, /"版本" 缺少 value 字段/);
    const result = await runTool(
      'e5',
      'fs_data_table_extract_from_file',
      extraction([
        { record_index: 0, fields: [cell('代号', 'bookworm'), cell('版本', '12'), cell('发布日期', '2023-06-10')] },
        { record_index: 1, fields: [cell('代号', 'trixie'), cell('版本', '13'), cell('发布日期', '')] },
        { record_index: 2, fields: [cell('代号', 'forky'), cell('版本', '14'), cell('发布日期', null)] },
      ]),
      '发行版本已写入',
    );
    assert.equal(result.ok, true, result.error);
    const written = await call(host, 'query_data_table', { workspaceId, resourceId: releases.resource_id, relPath: releases.file_path, sql: `SELECT * FROM ${releases.table_name}` });
    assert.deepEqual(
      written.map((r) => [r['代号'], r['版本'], r['发布日期'] ?? '']),
      [['bookworm', '12', '2023-06-10'], ['trixie', '13', ''], ['forky', '14', '']],
    );
  });

  test('fs_data_table_query_sql reads, and refuses a write without changing the table', async () => {
    const read = await runTool('q1', 'fs_data_table_query_sql', { data_table_resource_id: table.resource_id, sql: 'SELECT COUNT(*) AS n FROM current_data_table' }, '查到了');
    assert.equal(read.ok, true, read.error);
    assert.equal(read.data.rows[0].n, 2);
    const write = await runTool('q2', 'fs_data_table_query_sql', { data_table_resource_id: table.resource_id, sql: 'DELETE FROM current_data_table' }, '写入被拒绝');
    assert.equal(write.ok, false);
    assert.ok(write.error, 'the refusal has its text');
    assert.equal(write.data.resource_id, table.resource_id);
    assert.equal((await rows()).length, 2);
  });
});
