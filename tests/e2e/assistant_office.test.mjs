// The assistant's office tools end to end: a fake model scripts the tool calls, the real core runs
// the office tool on the stored files, and the documents are read back with the office tool.
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { FakeModel, text, toolCall } from './support/fake-model.mjs';
import { call, closeBrowser, openInterface, setUpCustomModel, Testhost, waitUntil, sendChat, officeTool } from './support/harness.mjs';

after(closeBrowser);

// The office tool is built at the top of the build folder.
const tool = officeTool();
const fixture = (name) => new URL(`../fixtures/ploverkit/${name}`, import.meta.url).pathname;

describe('the assistant office tools', () => {
  let host;
  let model;
  let page;
  let workspaceId;
  let scratch;
  const ids = {};

  // One tool call, then the closing `answer`; waits for the answer and gives the tool message.
  async function runTool(id, name, args, answer) {
    model.replies.push(toolCall(id, name, args), text(answer));
    await sendChat(page, `请执行 ${name}`);
    await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes(answer)), `the answer after ${name}`, 60_000);
    return model.toolResult(id);
  }

  const storedPath = (resourceId) => call(host, 'get_resource_blob_path', { workspaceId, resourceId });
  const cells = async (resourceId, find) => JSON.parse(tool('query', await storedPath(resourceId), 'cell', '--find', find, '--json')).data.results;

  before(async () => {
    scratch = mkdtempSync(path.join(os.tmpdir(), 'tm-e2e-office-'));
    // A quotation workbook with three placeholders, one inside a longer text, and a letter.
    const book = path.join(scratch, '报价.xlsx');
    copyFileSync(fixture('licenses.xlsx'), book);
    tool('set', book, '/licenses/A2', '--prop', 'value={{客户}}');
    tool('set', book, '/licenses/B5', '--prop', 'value=合计 {{ 金额 }} 元');
    tool('set', book, '/licenses/C3', '--prop', 'value={{备注}}');
    const letter = path.join(scratch, '信.docx');
    copyFileSync(fixture('licenses.docx'), letter);
    tool('set', letter, '/body/p[2]', '--prop', 'text=致 {{客户}}:您的订单 {{单号}} 已发出。');

    host = await Testhost.start();
    model = await new FakeModel().start();
    ({ page } = await openInterface(host));
    await page.getByTestId('workbench').waitFor();
    await setUpCustomModel(page, model.baseUrl, 'sk-e2e-office-key');
    workspaceId = (await call(host, 'list_workspaces', {}))[0].id;
    const files = { '报价.xlsx': readFileSync(book), '信.docx': readFileSync(letter), '订单.txt': Buffer.from('订单号 A-17\n客户：张三\n金额：1200 元\n') };
    const nodes = await call(host, 'import_resources', {
      params: {
        workspaceId,
        parentId: null,
        files: Object.entries(files).map(([fileName, bytes]) => ({ fileName, mimeType: null, size: bytes.length, relativePath: null, bytes: [...bytes] })),
      },
    });
    for (const n of nodes) ids[n.name] = n.id;
  });

  after(async () => {
    await host?.stop();
    await model?.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  // fs_xlsx_fill_placeholders is in no skill bundle and so never offered to the model; what it
  // asks of the core is run here as it sends it: the placeholder query, then the merge.
  test('the placeholder fill finds the cells through the core and fills only what was found', async () => {
    const file = await storedPath(ids['报价.xlsx']);
    const before = tool('raw', file, '/licenses');
    const found = await call(host, 'ploverkit_run', { subcommand: 'query', args: [file, 'cell', '--find', '{{', '--json'] });
    assert.equal(found.success, true, found.stderr);
    assert.deepEqual(
      JSON.parse(found.stdout).data.results.map((h) => [h.path, h.text]),
      [['/licenses/A2', '{{客户}}'], ['/licenses/C3', '{{备注}}'], ['/licenses/B5', '合计 {{ 金额 }} 元']],
    );
    const merged = await call(host, 'ploverkit_run', { subcommand: 'merge', args: [file, '--data', JSON.stringify({ 客户: '张三', 金额: '1200' }), '--json'] });
    assert.equal(merged.success, true, merged.stderr);
    assert.deepEqual(JSON.parse(merged.stdout).data, { path: file, replaced: { 客户: 1, 金额: 1 }, replacements: 2, unmatched: [] });
    assert.deepEqual((await cells(ids['报价.xlsx'], '张三')).map((c) => [c.path, c.text]), [['/licenses/A2', '张三']]);
    assert.deepEqual((await cells(ids['报价.xlsx'], '合计')).map((c) => c.text), ['合计 1200 元']);
    // What was not given stays for the user to see; every cell keeps its style.
    assert.deepEqual((await cells(ids['报价.xlsx'], '{{')).map((c) => [c.path, c.text]), [['/licenses/C3', '{{备注}}']]);
    const after = tool('raw', file, '/licenses');
    for (const cell of ['A2', 'B5', 'C3']) {
      const style = (xml) => new RegExp(`<c r="${cell}"( s="\\d+")?`).exec(xml)?.[1] ?? '';
      assert.equal(style(after), style(before), cell);
    }
  });

  test('fs_office_merge writes a filled copy at output_path and leaves the template', async () => {
    const templateBefore = readFileSync(await storedPath(ids['信.docx']));
    const result = await runTool('m1', 'fs_office_merge', { file_path: '信.docx', data: JSON.stringify({ 客户: '张三', 单号: 'A-17', 多余: 'x' }), output_path: '已发/信-张三.docx' }, '合并好了');
    assert.equal(result.ok, true, result.error);
    assert.equal(result.data.template, '信.docx');
    assert.equal(result.data.output_path, '已发/信-张三.docx');
    assert.deepEqual(result.data.result.data.replaced, { 单号: 1, 多余: 0, 客户: 1 });
    assert.deepEqual(result.data.result.data.unmatched, ['多余']);
    assert.deepEqual(readFileSync(await storedPath(ids['信.docx'])), templateBefore);

    const folder = (await call(host, 'list_resource_children', { workspaceId, parentId: null, cursor: null, limit: 500, searchQuery: null })).items.find((n) => n.name === '已发');
    const copy = (await call(host, 'list_resource_children', { workspaceId, parentId: folder.id, cursor: null, limit: 500, searchQuery: null })).items.find((n) => n.name === '信-张三.docx');
    assert.ok(copy, 'the copy is in its folder');
    const lines = tool('view', await storedPath(copy.id), 'text').split('\n');
    assert.equal(lines[1], '致 张三:您的订单 A-17 已发出。');
  });

  test('fs_docx_move and swap reorder the letter, and the outline view reads its headings', async () => {
    const moved = await runTool('mv1', 'fs_docx_move', { file_path: '信.docx', element_path: '/body/p[1]', target_position: '--after /body/p[2]' }, '移好了');
    assert.equal(moved.ok, true, moved.error);
    assert.equal(moved.data.result.data.path, '/body/p[2]');
    const swapped = await runTool('sw1', 'fs_docx_swap', { file_path: '信.docx', element_path1: '/body/p[1]', element_path2: '/body/p[3]' }, '换好了');
    assert.equal(swapped.ok, true, swapped.error);
    const lines = tool('view', await storedPath(ids['信.docx']), 'text').split('\n');
    assert.deepEqual(lines.slice(0, 3), ['The GNU General Public License is a free, copyleft license for software and other kinds of works.', 'GNU General Public License', '致 {{客户}}:您的订单 {{单号}} 已发出。']);
    const outline = await runTool('o1', 'fs_office_view', { file_path: '信.docx', view_mode: 'outline' }, '看完了');
    assert.equal(outline.ok, true, outline.error);
    assert.deepEqual(outline.data.content.data.content.headings[0], { level: 1, path: '/body/p[2]', text: 'GNU General Public License' });
  });

  test('fs_xlsx_swap trades two cells, fs_office_add_part puts a chart on the sheet and fs_office_dump replays the letter', async () => {
    const book = await storedPath(ids['报价.xlsx']);
    const value = (cell) => JSON.parse(tool('get', book, cell, '--json')).data.value;
    const [a1, a3] = [value('/licenses/A1'), value('/licenses/A3')];
    const swapped = await runTool('xs1', 'fs_xlsx_swap', { file_path: '报价.xlsx', element_path1: '/licenses/A1', element_path2: '/licenses/A3' }, '单元格换好了');
    assert.equal(swapped.ok, true, swapped.error);
    assert.deepEqual([value('/licenses/A1'), value('/licenses/A3')], [a3, a1]);

    const chart = await runTool('ap1', 'fs_office_add_part', { file_path: '报价.xlsx', parent: '/licenses', part_type: 'chart' }, '图表加好了');
    assert.equal(chart.ok, true, chart.error);
    assert.equal(chart.data.result.data.path, '/licenses/chart[1]');
    assert.equal(JSON.parse(tool('validate', book, '--json')).data.valid, true);

    const letter = await storedPath(ids['信.docx']);
    const dump = await runTool('d1', 'fs_office_dump', { file_path: '信.docx' }, '结构导出好了');
    assert.equal(dump.ok, true, dump.error);
    const commands = dump.data.dump.data.commands;
    assert.ok(commands.some((c) => c.command === 'add' && c.type === 'table'), 'the table of the letter is in the batch');
    const copy = path.join(scratch, '重放.docx');
    tool('create', copy);
    tool('batch', copy, '--commands', JSON.stringify(commands));
    assert.equal(tool('view', copy, 'text'), tool('view', letter, 'text'));
  });
});
