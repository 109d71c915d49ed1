// A tour of the views and dialogs at the minimum window size and at a large one: each must fit its
// box (nothing wider than its pane or dialog, no text cut where it is meant whole, nothing shown
// outside the window). Every stop writes a screenshot "layout-<size>-<stop>.png" under the build
// folder for a reviewer.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { FakeModel, text, toolCall } from './support/fake-model.mjs';
import { call, closeBrowser, closeContexts, openInterface, screenshotDir, Testhost, waitUntil } from './support/harness.mjs';
import { layoutFaults } from './support/layout.mjs';

after(closeBrowser);

const SIZES = [
  [1200, 720],
  [1600, 1000],
];

const FORM = readFileSync(new URL('../fixtures/templates/libreoffice_form.xlsx', import.meta.url));

// Headings for the table of contents, a task list, a wide table and a long code line.
const NOTE = [
  '# 项目周报',
  ...Array.from({ length: 8 }, (_, i) => `## 第 ${i + 1} 部分：进展与计划的详细说明\n\n本部分记录了第 ${i + 1} 周的工作内容，包括需求整理、设计评审与测试安排。`),
  '## 待办\n\n- [ ] 整理会议纪要并发给所有与会人员\n- [x] 更新项目计划表',
  '| 列一 | 列二 | 列三 |\n|---|---|---|\n| 甲 | 乙 | 丙 |',
].join('\n\n');

const LONG_ANSWER = [
  '## 分析结果',
  '以下是对您的文件夹的完整分析。'.repeat(12),
  '```\n' + 'const veryLongLine = "' + 'x'.repeat(300) + '";\n```',
  '| 文件 | 大小 | 修改时间 |\n|---|---|---|\n' + Array.from({ length: 4 }, (_, i) => `| 报告${i}.docx | ${i + 1} KB | 2026-12-0${i + 1} 10:00:00 |`).join('\n'),
  '最后，一个很长的链接 https://example.com/' + 'a'.repeat(200),
].join('\n\n');

const file = (fileName, bytes) => ({ fileName, mimeType: null, size: bytes.length, relativePath: null, bytes: [...bytes] });

describe('the layout tour', () => {
  for (const [width, height] of SIZES) {
    test(`every view fits at ${width}×${height}`, async () => {
      const host = await Testhost.start();
      const model = await new FakeModel().start();
      const faults = [];
      let page;
      try {
        let errors;
        ({ page, errors } = await openInterface(host));
        await page.setViewportSize({ width, height });
        await page.getByTestId('workbench').waitFor();
        const stop = async (name) => {
          // Layout settles after fonts and the last resize.
          await page.evaluate(() => document.fonts.ready);
          await page.waitForTimeout(0);
          for (const f of await layoutFaults(page)) faults.push(`${name}: ${f}`);
          await page.screenshot({ path: path.join(screenshotDir(), `layout-${width}x${height}-${name}.png`) });
        };

        const [ws] = await call(host, 'list_workspaces');
        const note = (await call(host, 'import_resources', { params: { workspaceId: ws.id, parentId: null, files: [file('项目周报.md', Buffer.from(NOTE))] } }))[0];
        const created = await call(host, 'create_data_table', {
          params: { workspaceId: ws.id, parentId: null, name: '名单', headers: ['姓名', '金额', '部门', '入职日期'], fieldTypes: ['text', 'currency', 'text', 'date'], fieldComments: null, headerLayout: null, description: null },
        });
        const table = { workspaceId: ws.id, resourceId: created.resource_id, relPath: '名单.xlsx' };
        await call(host, 'append_data_table_rows', {
          params: { ...table, rows: Array.from({ length: 30 }, (_, i) => [{ fieldName: '姓名', value: `人${i + 1}` }, { fieldName: '金额', value: String(i * 100) }]), sourceFileResourceId: null, sourceFileName: '' },
        });
        const libraryId = (await call(host, 'create_template_library', { params: { name: '表单库', icon: 'template_library', description: '', locked: false } })).id;
        await call(host, 'import_resources', { params: { workspaceId: libraryId, parentId: null, files: [file('员工登记表.xlsx', FORM)] } });
        await page.reload();
        await page.getByTestId('folder-view').waitFor();
        await stop('folder');

        // The set-up wizard with the custom endpoint filled and its models fetched.
        await page.getByTestId('chat-empty-unconfigured').getByRole('button', { name: '⚡ 立即配置(向导式)' }).click();
        const card = page.getByTestId('runtime-custom');
        await card.getByTestId('base-url').fill(model.baseUrl);
        await card.getByTestId('api-key').fill('sk-e2e-layout');
        await card.getByTestId('fetch-models').click();
        await card.getByTestId('bind-chat').waitFor();
        await card.getByTestId('bind-chat').selectOption('fake-chat');
        await waitUntil(async () => page.evaluate(() => Object.keys(localStorage).some((k) => k.endsWith('velko.aiScenarios.v1'))), 'the binding');
        await stop('wizard');
        await page.getByTestId('wizard-done').click();

        // The data table tab.
        await page.getByTestId('folder-view').getByTestId('list-row').filter({ has: page.getByText('名单.xlsx', { exact: true }) }).click();
        await page.getByTestId('data-table-view').getByTestId('dt-grid').waitFor();
        await page.getByTestId('dt-footer').getByText(/共 30 行/).waitFor();
        await stop('datatable');

        // The editor with its table of contents.
        await page.getByTestId('tree-node').filter({ has: page.getByText('项目周报.md', { exact: true }) }).dblclick();
        await page.getByTestId('markdown-content').locator('.ProseMirror').waitFor();
        await page.locator('.tm-md-toc').first().waitFor();
        await stop('editor');
        // A task's box sits on the line of its text.
        const task = page.locator('.tm-md-content ul[data-type="taskList"] > li').first();
        await task.scrollIntoViewIfNeeded();
        const [box, line] = await Promise.all([task.locator('input[type=checkbox]').boundingBox(), task.locator('p').first().boundingBox()]);
        assert.ok(box.y + box.height > line.y && box.y < line.y + line.height, `the task box (${box.y}–${box.y + box.height}) is off its text's line (${line.y}–${line.y + line.height})`);
        await stop('editor-tasks');

        // The settings, then the recycle bin.
        await page.getByRole('button', { name: '应用设置' }).click();
        const settings = page.getByTestId('app-settings');
        await settings.getByText('关于与更新').waitFor();
        await stop('settings');
        await page.keyboard.press('Escape');
        await settings.waitFor({ state: 'detached' });
        await page.getByRole('button', { name: '回收站' }).click();
        const bin = page.getByTestId('recycle-bin');
        await bin.waitFor();
        await stop('recycle-bin');
        await bin.getByTitle('关闭').click();
        await bin.waitFor({ state: 'detached' });

        // The template engine over a library's form, its fields recognised by the model.
        model.replies.push(text('```json\n' + JSON.stringify([{ addr: 'B2', fieldName: '姓名', type: 'text' }, { addr: 'B3', fieldName: '部门', type: 'text' }]) + '\n```'));
        await page.getByTestId('tree-container').filter({ hasText: '表单库' }).click();
        await page.getByTestId('folder-view').getByText('员工登记表.xlsx', { exact: true }).dblclick();
        await page.getByTestId('template-engine').getByText(/识别到 2 个待填字段/).waitFor();
        await stop('template-engine');

        // The chat with a long answer, then a tool call waiting for approval (the assistant works
        // in a workspace, not in a template library).
        await page.getByTestId('tree-container').filter({ hasText: '默认空间' }).click();
        await page.getByTestId('folder-view').waitFor();
        await page.locator('.tm-right-tabs [title="AI 对话"]').click();
        model.replies.push(text(LONG_ANSWER));
        const input = page.getByTestId('chat-input');
        await input.fill('分析一下我的文件夹');
        await input.press('Enter');
        await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes('最后，一个很长的链接')), 'the long answer');
        await stop('chat');
        model.replies.push(toolCall('call-del', 'fs_delete', { paths: ['项目周报.md', '名单.xlsx'], reason: '清理' }), text('好的'));
        await input.fill('删除这两个文件');
        await input.press('Enter');
        await page.getByTestId('approval-card').waitFor();
        await page.getByTestId('approval-card').scrollIntoViewIfNeeded();
        await stop('approval');

        assert.deepEqual(errors, []);
      } catch (error) {
        await page?.screenshot({ path: path.join(screenshotDir(), `layout-${width}x${height}-failed.png`) });
        throw error;
      } finally {
        if (faults.length) console.log(faults.join('\n'));
        await closeContexts();
        await host.stop();
        await model.stop();
      }
      assert.deepEqual(faults, []);
    });
  }
});
