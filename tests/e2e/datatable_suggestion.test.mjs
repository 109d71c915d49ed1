// Files landing in a folder bound to a data table, end to end: the core queues them and announces
// them, the page shows the corner card "检测到可自动抽取", and its button hands the batch to the
// assistant, which sends the folder extraction request with what the page read of the file ahead.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, describe, test } from 'node:test';
import { FakeModel, text } from './support/fake-model.mjs';
import { call, closeBrowser, waitUntil } from './support/harness.mjs';
import { configureModel, withTable } from './support/tables.mjs';

after(closeBrowser);

const FOLDER_REQUEST = '检测到以下文件被放入已绑定数据表的文件夹,请从中抽取信息并写入对应数据表。';
const lastUserText = (body) => {
  const content = body.messages.filter((m) => m.role === 'user').at(-1)?.content;
  return typeof content === 'string' ? content : JSON.stringify(content ?? '');
};
// The packages of a request's recognition_prefetch block.
function prefetchOf(content) {
  const m = /<recognition_prefetch version="2">\n[^\n]*\n(.*)\n<\/recognition_prefetch>/s.exec(content);
  assert.ok(m, 'the request carries the recognition_prefetch block');
  return JSON.parse(m[1]);
}

describe('files that land in a bound folder', () => {
  test('show the corner card, whose button sends the folder extraction request with the prefetch block', async () => {
    const model = await new FakeModel().start();
    // The background worker may ask the model about the same files; every request gets a plain answer.
    model.respond = () => text('已收到');
    try {
      await withTable(0, async ({ page, host, ws, table }) => {
        await configureModel(page, model);
        const folder = await call(host, 'create_resource', { params: { workspaceId: ws.id, parentId: null, name: '发票', type: 'folder', icon: null, mimeType: null } });
        await call(host, 'create_folder_binding', { params: { workspaceId: ws.id, folderResourceId: folder.id, dataTableResourceId: table.resourceId } });

        const bytes = Buffer.from('姓名：张三\n金额：1200\n', 'utf8');
        const [imported] = await call(host, 'import_resources', {
          params: { workspaceId: ws.id, parentId: folder.id, files: [{ fileName: '发票1.txt', mimeType: 'text/plain', size: bytes.length, relativePath: null, bytes: [...bytes] }] },
        });
        const card = page.getByTestId('auto-extract-suggestion');
        await card.getByText('检测到可自动抽取').waitFor();
        await card.getByText('文件:发票1.txt').waitFor();
        await card.getByText('目标数据表:名单.xlsx').waitFor();

        await card.getByRole('button', { name: '去 AI 对话抽取' }).click();
        await card.waitFor({ state: 'detached' });
        const chip = page.getByTestId('action-chip').filter({ hasText: '批量抽取到数据表' });
        await chip.waitFor();
        assert.equal(await chip.getAttribute('title'), '已加载文件结构，准备按关联关系批量抽取');

        await waitUntil(async () => model.chatRequests().some((r) => lastUserText(r.body).startsWith(FOLDER_REQUEST)), 'the folder extraction request');
        const asked = lastUserText(model.chatRequests().find((r) => lastUserText(r.body).startsWith(FOLDER_REQUEST)).body);
        assert.match(asked, /- 名单\.xlsx \(resourceId: /);
        assert.match(asked, /已预取的文件识别上下文（优先复用，不限制工具调用）：/);
        const [pkg] = prefetchOf(asked);
        assert.equal(pkg.fileName, '发票1.txt');
        assert.equal(pkg.resourceId, imported.id);
        assert.equal(pkg.contentHash, createHash('sha256').update(bytes).digest('hex'));
        assert.equal(pkg.sourceKind, 'document');
        assert.match(pkg.document.sample, /金额：1200/);
      });
    } finally {
      await model.stop();
    }
  });
});
