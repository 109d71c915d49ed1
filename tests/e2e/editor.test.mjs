// The Markdown editor end to end: a file edited in its tab and saved on its own, the assistant's
// editor batch refused and allowed, a streamed answer rejected, and a plan document round, with
// the real core and a fake model server scripting the assistant.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { FakeModel, text, toolCall } from './support/fake-model.mjs';
import { closeBrowser, openInterface, Testhost, waitUntil, setUpCustomModel, call, sendChat } from './support/harness.mjs';

after(closeBrowser);

const childrenOf = async (host, workspaceId, parentId) =>
  (await call(host, 'list_resource_children', { workspaceId, parentId, cursor: null, limit: 500, searchQuery: null })).items;

async function importMarkdown(host, workspaceId, fileName, markdown) {
  const bytes = [...Buffer.from(markdown)];
  const [node] = await call(host, 'import_resources', {
    params: { workspaceId, parentId: null, files: [{ fileName, mimeType: 'text/markdown', size: bytes.length, relativePath: null, bytes }] },
  });
  return node;
}

const readText = (host, workspaceId, resourceId) => call(host, 'read_resource_text', { workspaceId, resourceId });
const editorText = (page) => page.getByTestId('markdown-content').locator('.ProseMirror').innerText();

// Waits for the editor to show text matching `pattern`. Its blocks are drawn with
// `content-visibility: auto`, so until the page's next frame they are left out of innerText.
const editorShows = (page, pattern) => waitUntil(async () => pattern.test(await editorText(page)), `the editor to show ${pattern}`);

async function answered(page, answer) {
  await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes(answer)), `the answer "${answer}"`);
}

// Opens a root file for editing by a double click in the explorer tree (a click in the folder
// view opens the preview tab at once, which takes the row away before a second click lands).
async function openFile(page, name) {
  await page.getByTestId('tree-node').filter({ has: page.getByText(name, { exact: true }) }).dblclick();
  await page.getByTestId('markdown-content').locator('.ProseMirror').waitFor();
}

// A file large enough to open in parts: sections of a heading, a paragraph, a task list and code.
const longText = Array.from({ length: 1500 }, (_, i) => `## 第 ${i} 节\n\n正文 ${i},含有 **粗体** 和 \`code\`。\n\n- [ ] 待办 ${i}\n\n\`\`\`\nconst v${i} = ${i};\n\`\`\``).join('\n\n');

// Formulas and a collapsible section, as other Markdown tools write them.
const formulaText = '# 公式\n\n质能 $E = mc^2$ 方程,价格 $5 和 $10 不是公式。\n\n$$\n\\int_0^1 x\\,dx\n$$\n\n<details>\n<summary>更多</summary>\n\n折叠的内容\n\n</details>';

// Files that end in a line break, as most editors write them, and one that does not.
const FINAL_BREAKS = [
  ['换行结尾.md', '\n'],
  ['空行结尾.md', '\n\n'],
  ['回车换行结尾.md', '\r\n'],
  ['无换行结尾.md', ''],
];

describe('the Markdown editor', () => {
  let host;
  let model;
  let page;
  let errors;
  let workspaceId;

  before(async () => {
    host = await Testhost.start();
    model = await new FakeModel().start();
    ({ page, errors } = await openInterface(host));
    await page.getByTestId('workbench').waitFor();
    workspaceId = (await call(host, 'list_workspaces', {}))[0].id;
    await importMarkdown(host, workspaceId, '笔记.md', '# 笔记\n\n第一段。');
    await importMarkdown(host, workspaceId, '周报.md', '本周完成了导入。');
    await importMarkdown(host, workspaceId, '草稿.md', '原来的草稿。');
    await importMarkdown(host, workspaceId, '长文.md', longText);
    await importMarkdown(host, workspaceId, '公式.md', formulaText);
    for (const [name, ending] of FINAL_BREAKS) await importMarkdown(host, workspaceId, name, `# 结尾\n\n正文。${ending}`);
    await page.reload();
    await page.getByTestId('workbench').waitFor();
    await setUpCustomModel(page, model.baseUrl, 'sk-e2e-editor-key');
    await page.getByTestId('folder-view').waitFor();
  });

  after(async () => {
    assert.deepEqual(errors ?? [], []);
    await host?.stop();
    await model?.stop();
  });

  test('edit, save on its own, ask before closing unsaved text, and reload what was saved', async () => {
    const note = (await childrenOf(host, workspaceId, null)).find((n) => n.name === '笔记.md');
    await openFile(page, '笔记.md');
    await editorShows(page, /第一段。/);
    await page.getByTestId('markdown-content').locator('.ProseMirror').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('新增的文字');
    await page.getByTestId('editor-dirty').waitFor();
    await waitUntil(async () => (await readText(host, workspaceId, note.id)).includes('第一段。新增的文字'), 'the autosave');
    await waitUntil(async () => (await page.getByTestId('editor-dirty').count()) === 0, 'the saved mark');

    // Unsaved text: closing asks, and a refusal keeps the tab and the text.
    await page.keyboard.type('还没保存');
    await page.keyboard.press('Escape');
    const question = page.getByTestId('confirm');
    await question.getByText('文件尚未保存,确定关闭?').waitFor();
    await question.getByRole('button', { name: '取消' }).click();
    await editorShows(page, /还没保存/);
    await waitUntil(async () => (await readText(host, workspaceId, note.id)).includes('还没保存'), 'the second autosave');

    await page.reload();
    await page.getByTestId('markdown-content').locator('.ProseMirror').waitFor();
    // The editor is drawn before the file's text has been read back.
    await editorShows(page, /第一段。新增的文字还没保存/);
  });

  test('a save keeps the line breaks the file ended with', async () => {
    const nodes = await childrenOf(host, workspaceId, null);
    for (const [name, ending] of FINAL_BREAKS) {
      const file = nodes.find((n) => n.name === name);
      await openFile(page, name);
      const tab = page.getByTestId('editor-tab').filter({ has: page.getByTestId('editor-header').getByText(name, { exact: true }) });
      await tab.getByTestId('markdown-content').getByText('正文。').click();
      await page.keyboard.press('End');
      await page.keyboard.type('补充');
      await waitUntil(async () => (await readText(host, workspaceId, file.id)).includes('补充'), `the save of ${name}`);
      assert.equal(await readText(host, workspaceId, file.id), `# 结尾\n\n正文。补充${ending}`, name);
      await waitUntil(async () => (await tab.getByTestId('editor-dirty').count()) === 0, `the saved mark of ${name}`);
      await tab.getByRole('button', { name: '关闭 (Esc)' }).click();
      await tab.waitFor({ state: 'detached' });
    }
  });

  test('formulas and a section are drawn, and an emoji picked in the toolbar is saved with the rest unchanged', async () => {
    const file = (await childrenOf(host, workspaceId, null)).find((n) => n.name === '公式.md');
    await openFile(page, '公式.md');
    const content = page.getByTestId('markdown-content');
    await waitUntil(async () => (await content.locator('.katex').count()) === 2, 'two formulas drawn');
    assert.equal(await content.locator('[data-type="details"]').count(), 1);
    await editorShows(page, /价格 \$5 和 \$10 不是公式/);

    await content.locator('h1').click();
    await page.keyboard.press('End');
    await page.getByRole('button', { name: '表情', exact: true }).click();
    await page.getByRole('tab', { name: '符号' }).click();
    await page.getByRole('button', { name: '✅', exact: true }).click();
    await waitUntil(async () => (await readText(host, workspaceId, file.id)) === formulaText.replace('# 公式', '# 公式✅'), 'the emoji saved');
  });

  test('a large file: typed into and saved at once, the whole text is written; left alone, nothing is', async () => {
    const long = (await childrenOf(host, workspaceId, null)).find((n) => n.name === '长文.md');
    await openFile(page, '长文.md');
    const longTab = () => page.getByTestId('editor-tab').filter({ has: page.getByTestId('editor-header').getByText('长文.md', { exact: true }) });
    const content = longTab().getByTestId('markdown-content').locator('.ProseMirror');
    // The caret is moved by a key while the rest of the file is still coming in: a part arriving
    // before the editor has read the move must not put the caret back.
    await content.getByText('正文 1,').click();
    // As with a person, the key comes a while after the click that focused the editor: a caret
    // put at the very start within 200 ms of focusing is taken by ProseMirror for the browser's
    // own reset on focus, and put back.
    await new Promise((resolve) => setTimeout(resolve, 300));
    await page.keyboard.press('Control+Home');
    await page.keyboard.type('开头');
    await page.keyboard.press('Control+s');
    await waitUntil(async () => (await readText(host, workspaceId, long.id)).startsWith('## 开头第 0 节'), 'the save', 60_000);
    assert.equal(await readText(host, workspaceId, long.id), '## 开头' + longText.slice(3));
    await content.getByText('第 1499 节').waitFor();
    await waitUntil(async () => (await longTab().getByTestId('editor-dirty').count()) === 0, 'the saved mark');
    await longTab().getByRole('button', { name: '关闭 (Esc)' }).click();
    await longTab().waitFor({ state: 'detached' });

    // Opened again and closed untouched: no question, no write.
    const written = await readText(host, workspaceId, long.id);
    await openFile(page, '长文.md');
    await content.getByText('第 1499 节').waitFor();
    // A heading far out of sight, reached from the table of contents, is shown in the window
    // (blocks that far away are hidden until needed); moving there is no edit.
    await longTab().locator('.tm-md-toc').getByRole('link', { name: '第 1400 节', exact: true }).click();
    const far = content.locator('h2', { hasText: '第 1400 节' });
    const inWindow = () =>
      far.evaluate((el) => {
        const r = el.getBoundingClientRect();
        return !el.hasAttribute('hidden') && r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight && document.elementFromPoint(r.left + 1, r.top + r.height / 2)?.closest('h2') === el;
      });
    await waitUntil(inWindow, 'the heading from the table of contents in the window');
    assert.equal(await longTab().getByTestId('editor-dirty').count(), 0);
    await longTab().getByRole('button', { name: '关闭 (Esc)' }).click();
    await longTab().waitFor({ state: 'detached' });
    assert.equal(await page.getByTestId('confirm').count(), 0);
    assert.equal(await readText(host, workspaceId, long.id), written);
  });

  test('editor_dispatch asks: denied, the text stays; approved, the batch runs and is saved', async () => {
    const weekly = (await childrenOf(host, workspaceId, null)).find((n) => n.name === '周报.md');
    await openFile(page, '周报.md');
    const commands = [{ cmd: 'doc.selectAll' }, { cmd: 'format.bold' }];
    model.replies.push(toolCall('e1', 'editor_dispatch', { commands }), text('没有修改'));
    await sendChat(page, '把正文加粗');
    const card = page.getByTestId('approval-card');
    await card.waitFor();
    await card.getByRole('button', { name: '✕ 拒绝' }).click();
    await answered(page, '没有修改');
    assert.deepEqual(model.toolResult('e1'), { ok: false, error: '用户拒绝了此次工具调用。请询问用户具体哪里有问题,或换一种方案。' });
    assert.equal(await page.getByTestId('markdown-content').locator('strong').count(), 0);

    model.replies.push(toolCall('e2', 'editor_dispatch', { commands }), text('已加粗'));
    await sendChat(page, '确认把正文加粗');
    await card.waitFor();
    await card.getByRole('button', { name: '✓ 允许执行' }).click();
    await answered(page, '已加粗');
    assert.deepEqual(model.toolResult('e2'), { ok: true, data: { applied: 2 } });
    await page.getByTestId('markdown-content').locator('strong').getByText('本周完成了导入。').waitFor();
    await waitUntil(async () => (await readText(host, workspaceId, weekly.id)) === '**本周完成了导入。**', 'the bold text saved');
  });

  test('a streamed answer written into the document and rejected: the text comes back', async () => {
    const draft = (await childrenOf(host, workspaceId, null)).find((n) => n.name === '草稿.md');
    await openFile(page, '草稿.md');
    const toggle = page.getByTestId('write-to-document');
    await toggle.getByRole('checkbox').check();
    model.replies.push(text('AI 续写的一段话。'));
    await sendChat(page, '续写草稿');
    await answered(page, 'AI 续写的一段话。');
    const bar = page.getByTestId('document-revision-bar');
    await bar.getByText('AI 已写入文档，请审阅修订内容').waitFor();
    await editorShows(page, /原来的草稿。\s*AI 续写的一段话。/);
    await page.locator('.tm-revision-insert').first().waitFor();
    await bar.getByRole('button', { name: '全部拒绝' }).click();
    await waitUntil(async () => (await editorText(page)).trim() === '原来的草稿。', 'the text before the answer');
    await toggle.getByRole('checkbox').uncheck();
    // Whatever the autosave wrote meanwhile, the file ends as it was.
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await readText(host, workspaceId, draft.id), '原来的草稿。');
  });

  test('a plan round: created on approval, opened, its step ticked and saved', async () => {
    model.replies.push(toolCall('c1', 'canvas_create', { intent: '整理本月的报销单据流程' }), text('画布已建好'));
    await sendChat(page, '请在画布中规划报销整理');
    const card = page.getByTestId('approval-card');
    await card.waitFor();
    await card.getByRole('button', { name: '✓ 创建文档' }).click();
    await answered(page, '画布已建好');
    const created = model.toolResult('c1');
    assert.equal(created.ok, true);
    assert.match(created.data.path, /^\/Inbox\/_canvas-\d{8}-\d{6}\.md$/);
    await page.getByTestId('editor-header').getByText(/^_canvas-/).waitFor();
    await editorShows(page, /整理本月的报销单据流程/);

    model.replies.push(toolCall('c2', 'canvas_update_step', { step_index: 0, result_summary: '单据已按月份归档' }), text('第一步完成'));
    await sendChat(page, '在画布中勾选第一步');
    await answered(page, '第一步完成');
    assert.deepEqual(model.toolResult('c2'), {
      ok: true,
      data: { checked_step: 0, remaining_count: 0, remaining_todos: [], message: '已勾选第 1 步。所有待办已完成!' },
    });
    const resourceId = created.data.resource_id;
    await waitUntil(async () => {
      const saved = await readText(host, workspaceId, resourceId);
      return saved.includes('- [x] (待 AI 填充)') && saved.includes('### ✅ 步骤 1 完成') && saved.includes('单据已按月份归档');
    }, 'the ticked plan saved');
  });
});
