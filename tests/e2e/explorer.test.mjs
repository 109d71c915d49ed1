// The explorer end to end: the embedded interface served by the test host over the real catalogue
// commands, in Debian's Chromium. Files dropped from the desktop arrive through the test host's
// drop injection; the system's folder picker is answered by the page's network layer.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, describe } from 'node:test';
import { test } from './support/shard.mjs';
import { closeBrowser, closeContexts, openInterface, screenshotDir, setUpCustomModel, Testhost, call } from './support/harness.mjs';
import { FakeModel, text as modelText } from './support/fake-model.mjs';

after(closeBrowser);

const shot = (page, name) => page.screenshot({ path: path.join(screenshotDir(), `${name}.png`) });

async function waitFor(predicate, what, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const last = await predicate();
    if (last) return last;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A fresh core and a page of the interface on its default workspace. `seed(host, workspaceId)`
// writes through the core before the page shows the workspace.
async function withExplorer(seed, fn) {
  const host = await Testhost.start();
  const scratch = mkdtempSync(path.join(tmpdir(), 'tm-e2e-files-'));
  try {
    const ui = await openInterface(host);
    await ui.page.getByTestId('workbench').waitFor();
    const [ws] = await call(host, 'list_workspaces');
    if (seed) {
      await seed(host, ws.id, scratch);
      await ui.page.reload();
      await ui.page.getByTestId('workbench').waitFor();
    }
    await ui.page.getByTestId('folder-view').waitFor();
    await fn({ host, ws, scratch, ...ui });
    assert.deepEqual(ui.errors, []);
  } finally {
    await closeContexts();
    await host.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
}

async function children(host, workspaceId, parentId = null) {
  const page = await call(host, 'list_resource_children', { workspaceId, parentId, cursor: null, limit: 5000, searchQuery: null });
  return page.items;
}
const names = async (host, workspaceId, parentId = null) => (await children(host, workspaceId, parentId)).map((n) => n.name).sort();

function createFolder(host, workspaceId, parentId, name) {
  return call(host, 'create_resource', { params: { workspaceId, parentId, name, type: 'folder', icon: null, mimeType: null } });
}

function importFiles(host, workspaceId, parentId, files) {
  return call(host, 'import_resources', {
    params: {
      workspaceId,
      parentId,
      files: Object.entries(files).map(([fileName, text]) => {
        const bytes = [...Buffer.from(text)];
        return { fileName, mimeType: null, size: bytes.length, relativePath: null, bytes };
      }),
    },
  });
}

const centre = (page) => page.getByTestId('folder-view');
const row = (page, name) => centre(page).getByTestId('list-row').filter({ has: page.getByText(name, { exact: true }) });
const treeNode = (page, name) => page.getByTestId('tree-node').filter({ has: page.getByText(name, { exact: true }) });
const menuItem = (page, label) => page.getByTestId('context-menu').getByRole('menuitem', { name: label, exact: true });

// Starts waiting now for something shown only for a while (the progress card hides its final
// notice after a moment), so the steps that lead to it cannot outlast it. Await the answer.
function watchFor(locator) {
  const seen = locator.waitFor().then(() => null, (error) => error);
  return async () => {
    const error = await seen;
    if (error) throw error;
  };
}

async function showCount(page, n) {
  await centre(page).getByTestId('item-count').getByText(`(${n} 项)`).waitFor();
}

// The system's folder picker, answered with `dir` (or failing with `error`).
async function answerFolderPicker(page, { dir, error }) {
  await page.route('**/invoke/plugin%3Adialog%7Copen', (route) =>
    route.fulfill({ contentType: 'application/json', body: JSON.stringify(error ? { ok: false, error } : { ok: true, value: dir }) }),
  );
}

// A pointer drag from one element's centre to another's, in steps the drag can follow.
async function dragTo(page, from, to) {
  const a = await from.boundingBox();
  const b = await to.boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + a.width / 2 + 10, a.y + a.height / 2 + 10, { steps: 3 });
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 8 });
  await page.getByTestId('drag-ghost').waitFor();
  // A late re-render can shift the rows while the drag runs: drop where the target is now. A
  // folder the pointer rested on long enough (a slow machine) has opened under it: the drop goes
  // into the folder's own view there, and the target is gone (a bounding box would wait for it).
  const c = await to.boundingBox({ timeout: 500 }).catch(() => null);
  if (c) await page.mouse.move(c.x + c.width / 2, c.y + c.height / 2, { steps: 2 });
  await page.mouse.up();
}

async function dropFiles(host, paths, position) {
  const res = await fetch(`${host.url}/drop/drop`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${host.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ paths, position }),
  });
  assert.deepEqual(await res.json(), { ok: true, value: null });
}

async function centreOf(locator) {
  const b = await locator.boundingBox();
  return { x: Math.round(b.x + b.width / 2), y: Math.round(b.y + b.height / 2) };
}

describe('explorer', () => {
  test('browse, create a folder and rename it in place, list and grid, rename a file keeping its extension', async () => {
    const seed = async (host, ws) => {
      const docs = await createFolder(host, ws, null, '资料');
      await createFolder(host, ws, docs.id, '二〇二六');
      await importFiles(host, ws, docs.id, { 'report.docx': 'not really a document', '笔记.md': '# 笔记', 'data.csv': 'a,b\n1,2\n' });
    };
    await withExplorer(seed, async ({ page, host, ws }) => {
      // The tree lists the workspace, its folder and the seeded template library.
      await treeNode(page, '资料').waitFor();
      await page.getByTestId('explorer-tree').getByText('模板库', { exact: true }).waitFor();
      await treeNode(page, '资料').click();
      await showCount(page, 4);
      // Folders first, then names in the Chinese collation, which puts Han names before Latin ones.
      const order = await centre(page).getByTestId('list-row').evaluateAll((rows) => rows.map((r) => r.dataset.itemId));
      const byId = new Map((await children(host, ws.id, (await children(host, ws.id)).find((n) => n.name === '资料').id)).map((n) => [n.id, n.name]));
      assert.deepEqual(order.map((id) => byId.get(id)), ['二〇二六', '笔记.md', 'data.csv', 'report.docx']);
      await centre(page).getByTestId('breadcrumb').getByText('资料').waitFor();

      // A new folder from the blank area's menu is named in place.
      await centre(page).getByTestId('folder-body').click({ button: 'right', position: { x: 300, y: 400 } });
      // Every preset can be chosen: the core writes the empty office documents.
      await page.getByTestId('context-menu').getByRole('menuitem', { name: /^新建文件\s*▸$/ }).hover();
      await menuItem(page, 'Word 文档(.docx)').waitFor();
      assert.deepEqual(
        await Promise.all(['Markdown 文档(.md)', 'Word 文档(.docx)', 'Excel 表格(.xlsx)', 'PPT 演示(.pptx)'].map((l) => menuItem(page, l).isDisabled())),
        [false, false, false, false],
      );
      await menuItem(page, '新建文件夹').click();
      const input = centre(page).getByTestId('rename-input');
      await input.waitFor();
      assert.equal(await input.inputValue(), '新建文件夹');
      await input.fill('季度报告');
      await input.press('Enter');
      await row(page, '季度报告').waitFor();
      const docs = (await children(host, ws.id)).find((n) => n.name === '资料');
      assert.deepEqual(await names(host, ws.id, docs.id), ['data.csv', 'report.docx', '二〇二六', '季度报告', '笔记.md'].sort());

      // F2 on a file pre-selects its stem; a name typed without the extension keeps it.
      // A press on the blank area clears the selection; Ctrl-click selects without opening.
      await centre(page).getByTestId('folder-body').click({ position: { x: 300, y: 400 } });
      await row(page, 'report.docx').click({ modifiers: ['Control'] });
      await page.keyboard.press('F2');
      await input.waitFor();
      assert.deepEqual(await input.evaluate((el) => [el.selectionStart, el.selectionEnd]), [0, 'report'.length]);
      await page.keyboard.type('final');
      await page.keyboard.press('Enter');
      await row(page, 'final.docx').waitFor();
      assert.ok((await names(host, ws.id, docs.id)).includes('final.docx'));

      await centre(page).getByRole('button', { name: '网格视图' }).click();
      await centre(page).getByTestId('grid-card').first().waitFor();
      assert.equal(await centre(page).getByTestId('grid-card').count(), 5);
      await shot(page, 'explorer-grid');
      await centre(page).getByRole('button', { name: '列表视图' }).click();
      await row(page, 'final.docx').waitFor();
      await shot(page, 'explorer-list');
    });
  });

  test('an empty folder names the menu entries it has for adding resources, and they are there', async () => {
    const seed = async (host, ws) => {
      await createFolder(host, ws, null, '空文件夹');
    };
    await withExplorer(seed, async ({ page, host, ws }) => {
      await treeNode(page, '空文件夹').click();
      await showCount(page, 0);
      const empty = centre(page).getByTestId('folder-body');
      await empty.getByText('该文件夹为空').waitFor();
      const hint = await empty.locator('.tm-small').innerText();
      const named = [...hint.matchAll(/"([^"]+)"/g)].map((m) => m[1]);
      assert.ok(named.length > 0, hint);
      // Nothing above the listing is a button of that name: the hint points at the blank area's menu.
      for (const name of named) assert.equal(await centre(page).getByRole('button', { name, exact: true }).count(), 0, name);
      await shot(page, 'explorer-empty-folder');
      await empty.click({ button: 'right', position: { x: 300, y: 300 } });
      const menu = page.getByTestId('context-menu');
      for (const name of named) await menu.getByRole('menuitem', { name: new RegExp(`^${name}(\\s*▸)?$`) }).waitFor({ timeout: 2000 });
      await menuItem(page, '新建文件夹').click();
      await centre(page).getByTestId('rename-input').press('Enter');
      const folder = (await children(host, ws.id)).find((n) => n.name === '空文件夹');
      await waitFor(async () => (await names(host, ws.id, folder.id)).includes('新建文件夹'), 'the folder made from the menu');
    });
  });

  test('after a restart the restored folder tab of a second workspace shows its folder and files', async () => {
    const seed = async (host) => {
      const project = await call(host, 'create_workspace', { params: { name: '项目', type: 'personal', icon: 'folder', locked: false } });
      const contracts = await createFolder(host, project.id, null, '合同');
      await importFiles(host, project.id, contracts.id, { '甲.txt': '甲', '乙.txt': '乙' });
    };
    await withExplorer(seed, async ({ page }) => {
      await page.getByTestId('tree-container').filter({ has: page.getByText('项目', { exact: true }) }).click();
      await treeNode(page, '合同').click();
      await showCount(page, 2);
      await page.reload();
      await page.getByTestId('workbench').waitFor();
      // The restored tab is active and shows the folder, not the empty centre.
      await page.locator('.tm-tab-active').getByText('合同').waitFor();
      await showCount(page, 2);
      await row(page, '甲.txt').waitFor();
      assert.equal(await page.getByText('请选择一个工作空间').count(), 0);
      await centre(page).getByTestId('breadcrumb').getByText('合同').waitFor();
      await page.locator('.tm-tree-container.tm-active').getByText('项目', { exact: true }).waitFor();
    });
  });

  test('a file pasted twice into its own folder with automatic renaming becomes a (1).txt, then a (2).txt', async () => {
    await withExplorer(
      (host, ws) => importFiles(host, ws, null, { 'a.txt': 'alpha' }),
      async ({ page, host, ws }) => {
        // Ctrl-click selects without opening the file, so the folder stays in view.
        await row(page, 'a.txt').click({ modifiers: ['Control'] });
        await page.keyboard.press('Control+C');
        for (const expected of ['a (1).txt', 'a (2).txt']) {
          await page.keyboard.press('Control+V');
          const dialog = page.getByTestId('conflict-dialog');
          await dialog.getByText('同名冲突').waitFor();
          await dialog.getByText('要 复制 的 1 项与目标位置已有节点同名:').waitFor();
          await dialog.getByRole('button', { name: '自动重命名' }).click();
          await row(page, expected).waitFor();
        }
        assert.deepEqual(await names(host, ws.id), ['a (1).txt', 'a (2).txt', 'a.txt', '欢迎使用.md']);
        const copy = (await children(host, ws.id)).find((n) => n.name === 'a (2).txt');
        assert.equal(copy.rawSizeBytes ?? 5, 5);
      },
    );
  });

  test('a folder cut into its own subfolder is refused and nothing moves', async () => {
    const seed = async (host, ws) => {
      const outer = await createFolder(host, ws, null, '外层');
      await createFolder(host, ws, outer.id, '内层');
    };
    await withExplorer(seed, async ({ page, host, ws }) => {
      const outer = (await children(host, ws.id)).find((n) => n.name === '外层');
      const inner = (await children(host, ws.id, outer.id))[0];
      await row(page, '外层').click();
      await waitFor(() => page.evaluate(() => document.querySelector('[data-testid=list-row].tm-selected') !== null), 'the folder to be selected');
      await page.keyboard.press('Control+X');
      await row(page, '外层').dblclick();
      await row(page, '内层').click();
      await waitFor(() => row(page, '内层').evaluate((el) => el.classList.contains('tm-selected')), 'the subfolder to be selected');
      const moves = [];
      page.on('response', (r) => r.url().endsWith('/invoke/move_resource') && moves.push(r.json()));
      await page.keyboard.press('Control+V');
      await waitFor(() => moves.length === 1, 'the move to be answered');
      const reply = await moves[0];
      assert.equal(reply.ok, false);
      await row(page, '内层').waitFor();
      assert.deepEqual((await children(host, ws.id)).map((n) => n.id).includes(outer.id), true);
      assert.deepEqual((await children(host, ws.id, outer.id)).map((n) => n.id), [inner.id]);
      assert.deepEqual(await children(host, ws.id, inner.id), []);
    });
  });

  test('a file dragged onto a folder row moves there, and a drag onto itself is refused', async () => {
    const seed = async (host, ws) => {
      await createFolder(host, ws, null, '归档');
      await importFiles(host, ws, null, { '合同.txt': 'terms' });
    };
    await withExplorer(seed, async ({ page, host, ws }) => {
      const archive = (await children(host, ws.id)).find((n) => n.name === '归档');
      await dragTo(page, row(page, '合同.txt'), row(page, '归档'));
      await waitFor(async () => (await names(host, ws.id, archive.id)).includes('合同.txt'), 'the file to move');
      // A pointer that rested on the folder long enough (a slow machine) opened it: back to the
      // workspace's top, which no longer lists the file.
      await centre(page).getByTestId('breadcrumb').locator('.tm-crumb').first().click();
      await row(page, '归档').waitFor();
      await waitFor(async () => (await row(page, '合同.txt').count()) === 0, 'the centre to reload');
      // The tree is a drop target too: the folder dragged onto its own row stays.
      await dragTo(page, row(page, '归档'), treeNode(page, '归档'));
      await page.getByTestId('drag-ghost').waitFor({ state: 'detached' });
      assert.deepEqual(await names(host, ws.id), ['归档', '欢迎使用.md']);
    });
  });

  test('files dropped from the desktop are imported into the folder under the pointer, refused types are listed', async () => {
    await withExplorer(
      (host, ws) => createFolder(host, ws, null, '收件箱'),
      async ({ page, host, ws, scratch }) => {
        const files = { 'a.txt': 'a', 'b.md': '# b', 'c.csv': '1,2', 'Makefile': 'all:', 'notes.': 'x', 'setup.exe': 'MZ' };
        for (const [name, text] of Object.entries(files)) writeFileSync(path.join(scratch, name), text);
        const inbox = (await children(host, ws.id)).find((n) => n.name === '收件箱');
        const finished = watchFor(page.getByTestId('progress-card').getByText('导入完成'));
        await dropFiles(host, Object.keys(files).map((n) => path.join(scratch, n)), await centreOf(row(page, '收件箱')));
        const alert = page.getByTestId('alert');
        await alert.getByText('部分文件未导入').waitFor();
        for (const refused of ['Makefile', 'notes.', 'setup.exe']) await alert.getByText(`  · ${refused}`, { exact: false }).waitFor();
        await alert.getByText('以下 3 个文件格式不在支持列表内,已被拦截:', { exact: false }).waitFor();
        await alert.getByRole('button').first().click();
        await waitFor(async () => (await names(host, ws.id, inbox.id)).length === 3, 'three imported files');
        assert.deepEqual(await names(host, ws.id, inbox.id), ['a.txt', 'b.md', 'c.csv']);
        await finished();
        await shot(page, 'explorer-after-drop');
      },
    );
  });

  test('an import of a folder of mixed files is one command, and a cancel while it runs removes what it made', async () => {
    await withExplorer(null, async ({ page, host, ws, scratch }) => {
      const dir = path.join(scratch, '一批');
      mkdirSync(dir);
      const all = ['01.txt', '02.md', '03.csv', '04.json', '05.txt', '06.log', '07.txt', 'tool.exe'];
      mkdirSync(path.join(dir, '子'));
      for (const n of all) writeFileSync(path.join(dir, n < '05' ? n : path.join('子', n)), n);
      const before = await names(host, ws.id);
      // The import's answer waits until the cancel button is pressed.
      let release;
      const released = new Promise((r) => (release = r));
      const sent = [];
      await page.route('**/invoke/import_files_from_paths', async (route) => {
        sent.push(route.request().postDataJSON().paths.map((p) => path.basename(p)));
        const response = await route.fetch();
        await released;
        await route.fulfill({ response });
      });
      // The folder itself is dropped: the core lists the files below it.
      await dropFiles(host, [dir], await centreOf(centre(page).getByTestId('folder-body')));
      const alert = page.getByTestId('alert');
      await alert.getByText('  · tool.exe', { exact: false }).waitFor();
      await alert.getByRole('button').first().click();
      const card = page.getByTestId('progress-card');
      await waitFor(() => sent.length === 1, 'the import command');
      await card.getByText('正在导入文件…').waitFor();
      await card.getByRole('button', { name: '取消' }).click();
      release();
      await card.getByText('已取消导入,所有已创建的文件已回滚').waitFor();
      assert.equal(sent.length, 1);
      assert.deepEqual([...sent[0]].sort(), all.filter((n) => n !== 'tool.exe'));
      assert.deepEqual(await names(host, ws.id), before);
      // The import made the dropped folder itself; undoing it recycles that folder with the files.
      const recycled = await call(host, 'list_deleted_resources', { workspaceId: ws.id });
      assert.deepEqual(recycled.map((n) => n.name), ['一批']);
      await row(page, '欢迎使用.md').waitFor();
    });
  });

  test('recycle with the Delete key, restore from the recycle bin, then purge for good', async () => {
    await withExplorer(
      (host, ws) => importFiles(host, ws, null, { '旧稿.txt': 'draft', '保留.txt': 'keep' }),
      async ({ page, host, ws }) => {
        await row(page, '旧稿.txt').click({ modifiers: ['Control'] });
        await page.keyboard.press('Delete');
        const confirm = page.getByTestId('confirm');
        await confirm.getByText('确定要删除「旧稿.txt」吗?删除后可在回收站还原。').waitFor();
        await confirm.getByRole('button', { name: '确定' }).click();
        await waitFor(async () => (await row(page, '旧稿.txt').count()) === 0, 'the row to leave');
        assert.deepEqual(await names(host, ws.id), ['保留.txt', '欢迎使用.md']);

        await page.getByRole('button', { name: '回收站' }).click();
        const bin = page.getByTestId('recycle-bin');
        await bin.getByText('1 个项目').waitFor();
        await bin.getByTestId('recycle-row').filter({ hasText: '旧稿.txt' }).getByText('刚刚').waitFor();
        await bin.getByTestId('recycle-row').first().click();
        await bin.getByRole('button', { name: '还原 (1)' }).click();
        await bin.getByText('回收站是空的').waitFor();
        await row(page, '旧稿.txt').waitFor();
        assert.deepEqual(await names(host, ws.id), ['保留.txt', '旧稿.txt', '欢迎使用.md']);
        await bin.getByTitle('关闭').click();
        await bin.waitFor({ state: 'detached' });

        await row(page, '旧稿.txt').click({ button: 'right' });
        await menuItem(page, '删除').click();
        await confirm.getByRole('button', { name: '确定' }).click();
        await waitFor(async () => (await row(page, '旧稿.txt').count()) === 0, 'the row to leave again');
        await page.getByRole('button', { name: '回收站' }).click();
        await bin.getByText('1 个项目').waitFor();
        await bin.getByRole('button', { name: '全选' }).click();
        await bin.getByRole('button', { name: '永久删除 (1)' }).click();
        await confirm.getByText('确定要永久删除「旧稿.txt」吗?此操作不可恢复。').waitFor();
        await confirm.getByRole('button', { name: '确定' }).click();
        await bin.getByText('回收站是空的').waitFor();
        assert.deepEqual(await call(host, 'list_deleted_resources', { workspaceId: ws.id }), []);
        assert.deepEqual(await names(host, ws.id), ['保留.txt', '欢迎使用.md']);
      },
    );
  });

  test('a workspace exported to a folder shows the core progress, then the report; a bad target fails plainly', async () => {
    const seed = async (host, ws) => {
      const sub = await createFolder(host, ws, null, '子目录');
      await importFiles(host, ws, sub.id, { 'x.txt': 'x', 'y.txt': 'yy' });
      await importFiles(host, ws, null, { 'z.txt': 'zzz' });
    };
    await withExplorer(seed, async ({ page, scratch }) => {
      const target = path.join(scratch, 'out');
      mkdirSync(target);
      await answerFolderPicker(page, { dir: target });
      // The report waits until the running phase has shown the last progress event.
      let release;
      const released = new Promise((r) => (release = r));
      await page.route('**/invoke/export_resources', async (route) => {
        const response = await route.fetch();
        await released;
        await route.fulfill({ response });
      });
      const container = page.getByTestId('tree-container').filter({ hasText: '默认空间' });
      await container.click({ button: 'right' });
      await menuItem(page, '导出整个空间到本地…').click();
      const dialog = page.getByTestId('export-dialog');
      await dialog.getByText('范围:整个空间').waitFor();
      assert.equal(await dialog.getByRole('button', { name: '开始导出' }).isDisabled(), true);
      // The picker answers over IPC after the click: the field holds the folder once that lands.
      await dialog.getByRole('button', { name: '浏览...' }).click();
      await waitFor(async () => (await dialog.getByTestId('export-target').inputValue()) === target, 'the picked folder in the target field');
      await dialog.getByRole('button', { name: '开始导出' }).click();
      await dialog.getByTestId('export-progress').getByText('4 / 4 个文件').waitFor();
      await dialog.getByText('正在导出...').waitFor();
      release();
      await dialog.getByText('导出完成').waitFor();
      await dialog.getByTestId('export-summary').getByText('已导出 4 个文件').waitFor();
      await dialog.getByText(`位置:${target}`).waitFor();
      assert.equal(readFileSync(path.join(target, '子目录', 'y.txt'), 'utf8'), 'yy');
      assert.deepEqual(readdirSync(target).sort(), ['子目录', '欢迎使用.md', 'z.txt'].sort());
      await dialog.getByRole('button', { name: '关闭' }).click();
      await dialog.waitFor({ state: 'detached' });

      // A file where the target folder should be: the error phase with the core's text.
      await page.unroute('**/invoke/export_resources');
      const blocked = path.join(scratch, 'blocked');
      writeFileSync(blocked, 'a file');
      await page.unroute('**/invoke/plugin%3Adialog%7Copen');
      await answerFolderPicker(page, { dir: blocked });
      await container.click({ button: 'right' });
      await menuItem(page, '导出整个空间到本地…').click();
      await dialog.getByRole('button', { name: '浏览...' }).click();
      await dialog.getByRole('button', { name: '开始导出' }).click();
      await dialog.getByText('导出失败').waitFor();
      assert.ok(existsSync(blocked));
      await dialog.getByRole('button', { name: '关闭' }).click();

      // A failing folder picker shows its error.
      await page.unroute('**/invoke/plugin%3Adialog%7Copen');
      await answerFolderPicker(page, { error: 'no portal' });
      await container.click({ button: 'right' });
      await menuItem(page, '导出整个空间到本地…').click();
      await dialog.getByRole('button', { name: '浏览...' }).click();
      await dialog.getByText('选择目录失败:no portal').waitFor();
    });
  });

  test("the container dialog's AI button describes the workspace with the chat model, and says what is wrong when it cannot", async () => {
    const model = await new FakeModel().start();
    try {
      await withExplorer(null, async ({ page, ws }) => {
        const dialog = page.getByTestId('container-dialog');
        const generate = dialog.getByTitle('AI辅助生成说明');
        const alert = page.getByTestId('alert');
        const edit = async () => {
          await page.getByTestId('tree-container').filter({ hasText: ws.name }).click({ button: 'right' });
          await menuItem(page, '编辑空间').click();
          await dialog.getByText('编辑空间').waitFor();
        };
        const dismiss = async () => {
          await alert.getByRole('button').first().click();
          await alert.waitFor({ state: 'detached' });
        };

        // No model bound to chat yet.
        await edit();
        await generate.click();
        await alert.getByText('需要先配置 AI').waitFor();
        await alert.getByText('未配置 AI 模型。请到右上角齿轮 → AI 设置里给「文本对话 (chat)」场景绑定一个模型，然后重试。').waitFor();
        await dismiss();
        await dialog.getByRole('button', { name: '取消' }).click();

        await setUpCustomModel(page, model.baseUrl, 'sk-e2e-describe-key');
        await edit();
        await dialog.locator('input').fill('  项目资料 ');
        model.replies.push(modelText('  存放项目合同、季度报告与往来函件的个人空间。 \n'));
        await generate.click();
        await page.waitForFunction(() => document.querySelector('[data-testid="container-dialog"] textarea')?.value === '存放项目合同、季度报告与往来函件的个人空间。');
        const asked = model.chatRequests().at(-1).body;
        assert.deepEqual(asked.messages, [
          {
            role: 'system',
            content:
              '你是一位专业的工作空间规划助手。请根据用户提供的空间名称，生成一段简洁、专业、有洞察力的空间说明（50-150字）。说明应体现该空间的用途、价值和使用场景。不要加前缀，不要markdown，直接输出说明文字。',
          },
          { role: 'user', content: '请为以下工作空间生成一段说明："项目资料"' },
        ]);
        assert.equal(asked.temperature, 0.5);
        assert.equal(asked.max_tokens ?? asked.max_completion_tokens, 300);

        // An empty answer leaves the description as it was.
        model.replies.push(modelText('   '));
        await generate.click();
        await alert.getByText('AI 未返回有效内容，请重试').waitFor();
        await dismiss();
        assert.equal(await dialog.locator('textarea').inputValue(), '存放项目合同、季度报告与往来函件的个人空间。');
        // A failing model is named.
        model.replies.push({ status: 500, body: { error: { message: '模型服务内部错误' } } });
        await generate.click();
        await alert.getByText(/^AI 生成失败：/).waitFor();
        await dismiss();
        await dialog.getByRole('button', { name: '取消' }).click();
      });
    } finally {
      await model.stop();
    }
  });

  test('a workspace renamed and described in its edit dialog is saved by the core; a locked one keeps its name', async () => {
    const seed = (host) => call(host, 'create_workspace', { params: { name: '系统空间', type: 'personal', icon: 'folder', description: '原说明', locked: true } });
    await withExplorer(seed, async ({ page, host, ws }) => {
      const stored = async (id) => (await call(host, 'list_workspaces')).find((w) => w.id === id);
      const container = (name) => page.getByTestId('tree-container').filter({ hasText: name });
      const dialog = page.getByTestId('container-dialog');
      const [nameField, descriptionField] = [dialog.locator('input'), dialog.locator('textarea')];
      const updates = [];
      page.on('request', (r) => r.url().endsWith('/invoke/update_workspace') && updates.push(r.postDataJSON()));
      const edit = async (name) => {
        await container(name).click({ button: 'right' });
        await menuItem(page, '编辑空间').click();
        await dialog.getByText('编辑空间').waitFor();
      };
      const save = async () => {
        const answered = page.waitForResponse((r) => r.url().endsWith('/invoke/update_workspace'));
        await dialog.getByRole('button', { name: '保存' }).click();
        assert.equal((await (await answered).json()).ok, true);
      };

      // Both values are trimmed; the tree shows the new name once the core has it.
      await edit(ws.name);
      assert.equal(await nameField.inputValue(), ws.name);
      await nameField.fill('  项目资料 ');
      await descriptionField.fill('合同与季度报告\n');
      await save();
      await container('项目资料').waitFor();
      assert.deepEqual(updates.at(-1), { params: { workspaceId: ws.id, name: '项目资料', description: '合同与季度报告' } });
      const renamed = await stored(ws.id);
      assert.deepEqual([renamed.name, renamed.description], ['项目资料', '合同与季度报告']);

      // A locked workspace refuses a new name without asking the core, and saves a new description.
      const locked = (await call(host, 'list_workspaces')).find((w) => w.name === '系统空间');
      await edit('系统空间');
      assert.equal(await descriptionField.inputValue(), '原说明');
      await nameField.fill('改个名字');
      await dialog.getByRole('button', { name: '保存' }).click();
      const alert = page.getByTestId('alert');
      await alert.getByText('空间锁定').waitFor();
      await alert.getByText('「系统空间」是系统空间,不可改名。描述可在右栏直接编辑。').waitFor();
      await alert.getByRole('button').first().click();
      assert.equal(updates.length, 1);
      await edit('系统空间');
      await descriptionField.fill('只改说明');
      await save();
      const kept = await stored(locked.id);
      assert.deepEqual([kept.name, kept.description, kept.locked], ['系统空间', '只改说明', true]);
      assert.equal(updates.length, 2);
    });
  });

  test('keyboard navigation and inline rename in the tree of a folder of 5,000 items', async () => {
    const seed = async (host, ws) => {
      const big = await createFolder(host, ws, null, '大文件夹');
      const files = {};
      for (let i = 0; i < 5000; i++) files[`条目${String(i).padStart(4, '0')}.txt`] = '';
      await importFiles(host, ws, big.id, files);
    };
    await withExplorer(seed, async ({ page, host, ws }) => {
      const big = (await children(host, ws.id)).find((n) => n.name === '大文件夹');
      await treeNode(page, '大文件夹').click();
      await showCount(page, 5000);
      // Only a window of rows is drawn in either surface.
      assert.ok((await centre(page).getByTestId('list-row').count()) < 100);
      assert.ok((await page.getByTestId('tree-node').count()) < 120);
      await treeNode(page, '条目0000.txt').click();
      for (let i = 0; i < 30; i++) await page.keyboard.press('ArrowDown');
      const selected = page.getByTestId('tree-node').filter({ hasText: '条目0030.txt' });
      await waitFor(() => selected.evaluate((el) => el.classList.contains('tm-selected')), 'the 31st row to be selected');
      assert.ok(await selected.isVisible());
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('F2');
      const input = page.getByTestId('explorer-tree').getByTestId('rename-input');
      await input.waitFor();
      assert.equal(await input.inputValue(), '条目0029.txt');
      await page.keyboard.type('改名');
      await page.keyboard.press('Enter');
      await treeNode(page, '改名.txt').waitFor();
      const after = await names(host, ws.id, big.id);
      assert.equal(after.length, 5000);
      assert.ok(after.includes('改名.txt') && !after.includes('条目0029.txt'));
    });
  });
});
