// A data table made from an attached sheet end to end: a workbook with a two-row header (a field
// spanning both rows beside a group over two) made by openpyxl, dropped on the chat input with
// "建数据表", sent as the create-from-file request; the scripted model calls
// fs_data_table_create_from_intent with the sheet's layout and the real core makes the table.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { FakeModel, text, toolCall } from './support/fake-model.mjs';
import { call, closeBrowser, sendChat, waitUntil } from './support/harness.mjs';
import { configureModel, dragTo, withTable } from './support/tables.mjs';

after(closeBrowser);

const TITLE = '表C.0.6 单位工程材料用料汇总表';
const LAYOUT = [{ fields: ['序号'] }, { group: '进场情况', fields: ['厂家', '时间'] }];

function sheet() {
  const dir = mkdtempSync(path.join(tmpdir(), 'tm-e2e-sheet-'));
  try {
    const script = [
      'import sys, openpyxl',
      'wb = openpyxl.Workbook()',
      'ws = wb.active',
      `ws.append([${JSON.stringify(TITLE)}])`,
      'ws.append(["序号", "进场情况", None])',
      'ws.append([None, "厂家", "时间"])',
      'ws.merge_cells("A2:A3")',
      'ws.merge_cells("B2:C2")',
      'ws.append([1, "某厂", "2024-03-01"])',
      'wb.save(sys.argv[1])',
    ].join('\n');
    execFileSync('/usr/bin/python3', ['-c', script, path.join(dir, 's.xlsx')], { stdio: 'ignore' });
    return readFileSync(path.join(dir, 's.xlsx'));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The request's recognition_prefetch block, read by the page from the sheet before sending: its
// one package, with the sheet's sample and its two merged header ranges.
function assertPrefetched(content, bytes) {
  assert.match(content, /已预取的文件识别上下文（仅供优先复用，不限制你的自主判断）：/);
  const m = /<recognition_prefetch version="2">\n[^\n]*\n(.*)\n<\/recognition_prefetch>/s.exec(content);
  assert.ok(m, 'the request carries the recognition_prefetch block');
  const [pkg] = JSON.parse(m[1]);
  assert.equal(pkg.fileName, '材料.xlsx');
  assert.equal(pkg.sourceKind, 'spreadsheet');
  assert.equal(pkg.contentHash, createHash('sha256').update(bytes).digest('hex'));
  assert.match(pkg.spreadsheet.samples[0].sample, /单位工程材料用料汇总表/);
  assert.equal(pkg.spreadsheet.layoutSignals.mergedRanges, 2);
  assert.equal(pkg.timings, undefined);
}

describe('a data table from an attached sheet', () => {
  test('"建数据表" with a sheet attached ends in a new table with the sheet\'s two-row header', async () => {
    const model = await new FakeModel().start();
    try {
      await withTable(0, async ({ page, host, ws }) => {
        await configureModel(page, model);
        const bytes = sheet();
        await call(host, 'import_resources', {
          params: { workspaceId: ws.id, parentId: null, files: [{ fileName: '材料.xlsx', mimeType: null, size: bytes.length, relativePath: null, bytes: [...bytes] }] },
        });
        await page.reload();
        await page.getByTestId('folder-view').waitFor();
        const node = page.getByTestId('tree-node').filter({ has: page.getByText('材料.xlsx', { exact: true }) });
        await dragTo(page, node, page.locator('[data-drop-zone="chat-attach"]'));
        await page.getByTestId('attachments').getByText('材料.xlsx').waitFor();

        model.replies.push(
          toolCall('t1', 'fs_data_table_create_from_intent', {
            name: TITLE,
            source_table_title: TITLE,
            source_header_rows: 2,
            headers: ['序号', '厂家', '时间'],
            header_layout: LAYOUT,
            reference_file_path: '材料.xlsx',
            field_types: ['number', 'text', 'date'],
          }),
          text('已创建数据表'),
        );
        await sendChat(page, '根据这个文件建数据表');
        await waitUntil(async () => model.chatRequests().length >= 2, 'the tool round');
        const asked = model.chatRequests()[0].body.messages.at(-1).content;
        assert.match(typeof asked === 'string' ? asked : JSON.stringify(asked), /请根据附件文件 "材料\.xlsx" 创建数据表。/);
        assertPrefetched(typeof asked === 'string' ? asked : JSON.stringify(asked), bytes);
        assert.ok(model.chatRequests()[0].body.tools.some((t) => t.function.name === 'fs_data_table_create_from_intent'));

        const result = model.toolResult('t1');
        assert.equal(result.ok, true, result.error);
        assert.equal(result.data.summary.startsWith(`已从意图创建数据表「${TITLE}」,3 个字段,SQLite 镜像表 `), true, result.data.summary);
        assert.deepEqual(result.data.verification, { passed: true, expectedHeaderRows: 2, issues: [] });
        const meta = await call(host, 'get_data_table_meta', { resourceId: result.data.resource_id });
        assert.equal(meta.header_rows, 2);
        assert.deepEqual(meta.fields.map((f) => f.semantic_path || f.name), ['序号', '进场情况/厂家', '进场情况/时间']);
        await page.getByTestId('tree-node').filter({ has: page.getByText(`${TITLE}.xlsx`, { exact: true }) }).waitFor();
      });
    } finally {
      await model.stop();
    }
  });
  test('"识别" ▸ "识别为数据表..." on the sheet hands it to the assistant, which makes the table', async () => {
    const model = await new FakeModel().start();
    try {
      await withTable(0, async ({ page, host, ws }) => {
        await configureModel(page, model);
        const bytes = sheet();
        await call(host, 'import_resources', {
          params: { workspaceId: ws.id, parentId: null, files: [{ fileName: '材料.xlsx', mimeType: null, size: bytes.length, relativePath: null, bytes: [...bytes] }] },
        });
        await page.reload();
        await page.getByTestId('folder-view').waitFor();
        model.replies.push(
          toolCall('r1', 'fs_data_table_create_from_intent', { name: TITLE, source_header_rows: 2, headers: ['序号', '厂家', '时间'], header_layout: LAYOUT, reference_file_path: '材料.xlsx' }),
          text('已识别为数据表'),
        );
        await page.getByTestId('tree-node').filter({ has: page.getByText('材料.xlsx', { exact: true }) }).click({ button: 'right' });
        const menu = page.getByTestId('context-menu');
        await menu.getByRole('menuitem', { name: /^识别\s*▸$/ }).hover();
        await menu.getByRole('menuitem', { name: '识别为数据表...', exact: true }).click();
        const chip = page.getByTestId('action-chip').filter({ hasText: '识别为数据表' });
        await chip.waitFor();
        assert.equal(await chip.getAttribute('title'), '已加载文件结构，准备识别并创建数据表');
        await waitUntil(async () => model.chatRequests().length >= 2, 'the tool round');
        const asked = model.chatRequests()[0].body.messages.at(-1).content;
        assert.match(typeof asked === 'string' ? asked : JSON.stringify(asked), /请根据附件文件 "材料\.xlsx" 创建数据表。/);
        assertPrefetched(typeof asked === 'string' ? asked : JSON.stringify(asked), bytes);
        const result = model.toolResult('r1');
        assert.equal(result.ok, true, result.error);
        const meta = await call(host, 'get_data_table_meta', { resourceId: result.data.resource_id });
        assert.deepEqual(meta.fields.map((f) => f.semantic_path || f.name), ['序号', '进场情况/厂家', '进场情况/时间']);
      });
    } finally {
      await model.stop();
    }
  });
});
