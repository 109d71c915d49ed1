// The details pane and office backups end to end: a folder summarised from its children through
// the core's gateway and a fake model server, shown in the summary view; and a Word document
// made by LibreOffice, changed by the core's find-and-replace (which leaves a .bak) and put back
// from the backup history.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, describe } from 'node:test';
import { test } from './support/shard.mjs';
import { FakeModel, text } from './support/fake-model.mjs';
import { closeBrowser, closeContexts, openInterface, Testhost, waitUntil, call, officeTool } from './support/harness.mjs';

after(closeBrowser);

// The office tool is built at the top of the build folder.
officeTool();

function importFiles(host, workspaceId, parentId, files) {
  return call(host, 'import_resources', {
    params: {
      workspaceId,
      parentId,
      files: Object.entries(files).map(([fileName, content]) => {
        const bytes = [...(Buffer.isBuffer(content) ? content : Buffer.from(content))];
        return { fileName, mimeType: null, size: bytes.length, relativePath: null, bytes };
      }),
    },
  });
}

const centre = (page) => page.getByTestId('folder-view');
const row = (page, name) => centre(page).getByTestId('list-row').filter({ has: page.getByText(name, { exact: true }) });
const menuItem = (page, label) => page.getByTestId('context-menu').getByRole('menuitem', { name: label, exact: true });

// A page on the default workspace after `seed` wrote through the core.
async function withPage(seed, fn, { model } = {}) {
  const host = await Testhost.start();
  try {
    const ui = await openInterface(host);
    await ui.page.getByTestId('workbench').waitFor();
    const [ws] = await call(host, 'list_workspaces');
    const seeded = await seed(host, ws.id);
    if (model) {
      // A vendor on the fake model server bound to the summary scenario, as the settings write it.
      // A custom vendor: the settings' first read strips models outside a catalogue vendor's own
      // list once per installation, and that read may come after this write.
      await ui.page.evaluate((baseUrl) => {
        const now = new Date().toISOString();
        const vendor = { id: 'e2e-vendor', vendorType: 'custom', label: 'E2E', apiKey: '', baseUrl, enabled: true, createdAt: now, updatedAt: now, models: [{ id: 'fake-chat', category: 'chat', capabilities: [], enabled: true }] };
        // The active profile's scope, from a setting the workbench has written.
        const scope = Object.keys(localStorage).map((k) => /^tallowmere\.profile\.([^.]+)\./.exec(k)?.[1]).find(Boolean) ?? 'user-local';
        localStorage.setItem(`tallowmere.profile.${scope}.velko.aiVendors.v2`, JSON.stringify([vendor]));
        localStorage.setItem(`tallowmere.profile.${scope}.velko.aiScenarios.v1`, JSON.stringify({ summary: { vendorId: 'e2e-vendor', modelId: 'fake-chat', category: 'chat' } }));
      }, model.baseUrl);
    }
    await ui.page.reload();
    await ui.page.getByTestId('folder-view').waitFor();
    await fn({ host, ws, ...ui, ...seeded });
    assert.deepEqual(ui.errors, []);
  } finally {
    await closeContexts();
    await host.stop();
  }
}

describe('the details pane', () => {
  test('a folder is summarised from its children and the summary view shows it', async () => {
    const model = await new FakeModel().start();
    try {
      await withPage(
        async (host, wsId) => {
          const folder = await call(host, 'create_resource', { params: { workspaceId: wsId, parentId: null, name: '项目资料', type: 'folder', icon: null, mimeType: null } });
          const kids = await importFiles(host, wsId, folder.id, { '合同.md': '# 采购合同\n甲方与乙方约定交付。', '草稿.md': '# 草稿\n尚未整理。' });
          const sub = await call(host, 'create_resource', { params: { workspaceId: wsId, parentId: folder.id, name: '附件', type: 'folder', icon: null, mimeType: null } });
          const contract = kids.find((k) => k.name === '合同.md');
          const draft = kids.find((k) => k.name === '草稿.md');
          await call(host, 'finalize_summary_with_llm_output', { workspaceId: wsId, resourceId: contract.id, contentHash: 'c1', jobId: null, model: 'earlier-model', llmContent: '{"summary":"一份采购合同的摘要"}', summaryKind: 'file' });
          await call(host, 'summarize_file', { workspaceId: wsId, resourceId: draft.id });
          return { folder, childIds: [contract.id, draft.id, sub.id] };
        },
        async ({ host, page, folder, childIds }) => {
          model.replies.push(text('该文件夹收录采购合同及其草稿与附件。'));
          await row(page, '项目资料').click({ button: 'right' });
          await menuItem(page, 'AI 摘要').click();
          const dialog = page.getByTestId('summary-batch-dialog');
          await dialog.getByText('将聚合子节点内容生成文件夹摘要').waitFor();
          await dialog.getByRole('button', { name: '生成摘要' }).click();
          await waitUntil(async () => model.chatRequests().length === 1, 'the folder summary request');

          const [system, user] = model.chatRequests()[0].body.messages;
          assert.match(system.content, /^你是文件夹内容聚合摘要助手。/);
          assert.match(user.content, /^文件夹包含 3 个子项:\n\n/);
          const blocks = user.content.split('\n\n').slice(1);
          const block = (name) => blocks.find((b) => b.includes(`] ${name}`));
          assert.match(block('合同.md'), /^\d\. \[file\] 合同\.md\n {2}摘要: 一份采购合同的摘要$/);
          assert.match(block('草稿.md'), /^\d\. \[file\] 草稿\.md$/, 'a placeholder summary sends no line');
          assert.match(block('附件'), /^\d\. \[folder\] 附件$/);

          let stored;
          await waitUntil(async () => (stored = (await host.invoke('get_file_summary', { resourceId: folder.id, summaryKind: 'folder' })).value) != null, 'the stored folder summary');
          assert.equal(stored.modelId, 'fake-chat');
          assert.match(stored.summaryText, /采购合同/);
          // The listed order is the tree's; the hash covers the ids in that order and their count.
          const order = blocks.map((b) => b.match(/\] (.+)$/m)[1]).map((name) => ({ '合同.md': childIds[0], '草稿.md': childIds[1], 附件: childIds[2] })[name]);
          assert.equal(stored.contentHash, createHash('sha256').update(`${order.join('|')}|3`).digest('hex'));

          await row(page, '项目资料').click();
          await page.locator('[role=tab][title="摘要"]').click();
          const ai = page.getByTestId('summary-ai');
          await ai.getByText('该文件夹收录采购合同及其草稿与附件。', { exact: false }).waitFor();
          await ai.getByText('🤖 fake-chat').waitFor();
          await ai.getByRole('button', { name: '🔄 重新生成' }).waitFor();
        },
        { model },
      );
    } finally {
      await model.stop();
    }
  });

  test('a Word document changed by find-and-replace is put back from its backup', async () => {
    const scratch = mkdtempSync(path.join(tmpdir(), 'tm-e2e-docx-'));
    try {
      // LibreOffice writes the document from a licence text of the machine.
      const source = path.join(scratch, 'licence.txt');
      writeFileSync(source, readFileSync('/usr/share/common-licenses/Apache-2.0', 'utf8').split('\n').slice(0, 40).join('\n'));
      execFileSync('soffice', [`-env:UserInstallation=file://${scratch}/lo-profile`, '--headless', '--convert-to', 'docx:MS Word 2007 XML', '--outdir', scratch, source], { stdio: 'ignore', timeout: 120000 });
      const original = readFileSync(path.join(scratch, 'licence.docx'));

      await withPage(
        async (host, wsId) => {
          const [doc] = await importFiles(host, wsId, null, { '许可证.docx': original });
          const report = await call(host, 'edit_office_document', { workspaceId: wsId, resourceId: doc.id, operation: 'find_replace', findText: 'License', replaceText: 'Licence', caseSensitive: true });
          assert.equal(report.ok, true, `the edit: ${JSON.stringify(report)}`);
          return { doc };
        },
        async ({ host, ws, page, doc }) => {
          const blob = await call(host, 'get_resource_blob_path', { workspaceId: ws.id, resourceId: doc.id });
          assert.ok(!readFileSync(blob).equals(original), 'the edit changed the stored file');
          const { backups } = await call(host, 'recovery_list_backups', { workspaceId: ws.id, resourceId: doc.id });
          assert.equal(backups.length, 1);

          await row(page, '许可证.docx').click({ button: 'right' });
          await menuItem(page, '查看备份历史').click();
          const dialog = page.getByTestId('backup-history');
          await dialog.getByText('备份历史 — 许可证.docx').waitFor();
          const rows = dialog.getByTestId('backup-row');
          await rows.first().waitFor();
          assert.equal(await rows.count(), 1);
          assert.match(await rows.first().innerText(), new RegExp(backups[0].fileName.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
          await dialog.getByText('共 1 个备份').waitFor();

          await rows.first().getByRole('button', { name: '拷回此版本' }).click();
          const confirm = page.getByTestId('confirm');
          await confirm.getByText(`备份: ${backups[0].fileName}`).waitFor();
          await confirm.getByRole('button', { name: '确定' }).click();
          const alert = page.getByTestId('alert');
          await alert.getByText('回退成功', { exact: false }).waitFor();
          const report = await alert.innerText();
          assert.match(report, new RegExp(`已成功回退到 ${backups[0].fileName.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}。`));
          assert.match(report, /原文件已快照: .+\.pre-restore-\d+\.docx/);

          assert.ok(readFileSync(blob).equals(original), 'the stored file is the document as LibreOffice wrote it');
          const snapshot = report.match(/原文件已快照: (\S+)/)[1];
          assert.ok(!readFileSync(path.join(path.dirname(blob), snapshot)).equals(original), 'the snapshot holds the edited document');
        },
      );
    } finally {
      rmSync(scratch, { recursive: true, force: true });
    }
  });
});
