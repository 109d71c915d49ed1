// Data table fixtures of the end-to-end tests: a fresh core with one table, its mirror's rows,
// opening it, dragging onto it, and the fake model bound to chat.
import assert from 'node:assert/strict';
import { closeContexts, openInterface, Testhost, setUpCustomModel, call } from './harness.mjs';

// A fresh core with one data table of `rows` rows (姓名, 金额) in the default workspace's root.
export async function withTable(rows, fn) {
  const host = await Testhost.start();
  try {
    // The page boots the profile the core's commands then work in.
    const ui = await openInterface(host);
    await ui.page.getByTestId('workbench').waitFor();
    const { ws, table } = await createTable(host, rows);
    await ui.page.reload();
    await ui.page.getByTestId('folder-view').waitFor();
    await fn({ host, ws, table, ...ui });
    assert.deepEqual(ui.errors, []);
  } finally {
    await closeContexts();
    await host.stop();
  }
}

// The table 名单 (姓名, 金额) of `rows` rows in the default workspace's root, on a core whose
// profile the page has booted.
export async function createTable(host, rows) {
  const [ws] = await call(host, 'list_workspaces');
  const created = await call(host, 'create_data_table', {
    params: { workspaceId: ws.id, parentId: null, name: '名单', headers: ['姓名', '金额'], fieldTypes: ['text', 'currency'], fieldComments: null, headerLayout: null, description: null },
  });
  const table = { workspaceId: ws.id, resourceId: created.resource_id, relPath: '名单.xlsx' };
  if (rows > 0) {
    await call(host, 'append_data_table_rows', {
      params: {
        ...table,
        rows: Array.from({ length: rows }, (_, i) => [{ fieldName: '姓名', value: `人${i + 1}` }, { fieldName: '金额', value: String(i + 1) }]),
        sourceFileResourceId: null,
        sourceFileName: '',
      },
    });
  }
  return { ws, table };
}

export const mirror = (host, table) => call(host, 'query_data_table', { ...table, sql: `SELECT * FROM data_${table.resourceId.replace(/[^A-Za-z0-9_]/g, '_')} ORDER BY rowid` });

// Opens the table from the folder view: a click on a data table opens its tab.
export async function openTable(page) {
  await page.getByTestId('folder-view').getByTestId('list-row').filter({ has: page.getByText('名单.xlsx', { exact: true }) }).click();
  await page.getByTestId('data-table-view').getByTestId('dt-grid').waitFor();
}

// A pointer drag from one element's centre to another's, in steps the drag can follow.
export async function dragTo(page, from, to) {
  const a = await from.boundingBox();
  const b = await to.boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + a.width / 2 + 10, a.y + a.height / 2 + 10, { steps: 3 });
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 8 });
  await page.getByTestId('drag-ghost').waitFor();
  const c = await to.boundingBox();
  await page.mouse.move(c.x + c.width / 2, c.y + c.height / 2, { steps: 2 });
  await page.mouse.up();
}

// Points the set-up wizard at the fake model server and binds its chat model.
export async function configureModel(page, model) {
  await setUpCustomModel(page, model.baseUrl, 'sk-e2e-chart-key');
}

