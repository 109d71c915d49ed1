// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setActiveEditor } from '../../editor';
import { openTestEditor, type TestEditor } from '../../editor/testkit';
import { canvasFileName, canvasSkeleton, sopToml, tomlString } from './editor';
import { toolBench, type ToolBench } from './testkit';

let b: ToolBench;
let open: TestEditor | undefined;
let events: Array<{ type: string; detail: unknown }>;

const page = globalThis.window;
let restoreDispatch: () => void;

beforeEach(() => {
  b = toolBench();
  // The editor needs the page's own window; the fake core's bridge is put on it.
  const bridge = (globalThis.window as unknown as { __TALLOW_IPC__: unknown }).__TALLOW_IPC__;
  globalThis.window = page;
  (page as unknown as { __TALLOW_IPC__: unknown }).__TALLOW_IPC__ = bridge;
  events = [];
  const spy = vi.spyOn(page, 'dispatchEvent').mockImplementation((e: Event) => {
    events.push({ type: e.type, detail: (e as CustomEvent).detail });
    return true;
  });
  restoreDispatch = () => spy.mockRestore();
  b.core.on('set_resource_archival_json', () => ({})).on('log_editor_command', () => null);
});
afterEach(() => {
  open?.destroy();
  open = undefined;
  setActiveEditor(null);
  restoreDispatch();
  b.uninstall();
  globalThis.window = page;
});

const plan = '# 计划\n\n## 待办\n\n- [x] 收集\n- [ ] 整理\n- [ ] 发布\n\n## 输出\n';

describe('the editor tools', () => {
  it('need an open editor', async () => {
    expect(await b.run('editor_dispatch', { commands: [{ cmd: 'format.bold' }] })).toEqual({ ok: false, error: '无活跃编辑器' });
    expect((await b.run('editor_set_markdown', { markdown: '# x' })).ok).toBe(false);
  });

  it('run a batch without asking again, and replace the whole text', async () => {
    open = openTestEditor('hello');
    expect(await b.run('editor_dispatch', { commands: [{ cmd: 'doc.selectAll' }, { cmd: 'format.italic' }] })).toEqual({ ok: true, data: { applied: 2 } });
    expect(open.active.handle.getMarkdown()).toBe('*hello*');
    expect(await b.run('editor_set_markdown', { markdown: '# 新' })).toEqual({ ok: true, data: { applied: 1 } });
    expect(open.active.handle.getMarkdown()).toBe('# 新');
  });

  it('insert a formula from the catalogue, written to the file as Markdown, and log it', async () => {
    const logged: unknown[] = [];
    b.core.on('log_editor_command', (args) => {
      logged.push(args);
      return null;
    });
    open = openTestEditor('面积');
    open.editor.commands.setTextSelection(3);
    expect(await b.run('editor_dispatch', { commands: [{ cmd: 'insert.mathInline', latex: '\\pi r^2' }] })).toEqual({ ok: true, data: { applied: 1 } });
    expect(open.active.handle.getMarkdown()).toBe('面积$\\pi r^2$');
    await vi.waitFor(() => expect(logged).toHaveLength(1));
    expect(logged[0]).toMatchObject({ params: { commandName: 'insert.mathInline', payloadSummary: '{"latex":"\\\\pi r^2"}', succeeded: true } });
    expect(await b.run('editor_dispatch', { commands: [{ cmd: 'insert.mathInline', latex: '' }] })).toMatchObject({ ok: false });
  });
});

describe('the plan tools', () => {
  it('create a plan in Inbox with the skeleton, and ask the centre to open it', async () => {
    const r = await b.run('canvas_create', { intent: '整理本月的报销单据' });
    expect(r.ok).toBe(true);
    const inbox = b.ws.at(b.home, 'Inbox')!;
    const [file] = b.ws.children(b.home, inbox.id);
    expect(file.name).toMatch(/^_canvas-\d{8}-\d{6}\.md$/);
    expect(file.text).toBe(canvasSkeleton('整理本月的报销单据'));
    const archival = b.core.calls.find((c) => c.command === 'set_resource_archival_json')!.args;
    expect(JSON.parse(archival.archivalJson as string)).toMatchObject({ resource_subtype: 'canvas', source_intent: '整理本月的报销单据', created_by_ai: true });
    expect(events.map((e) => e.type)).toEqual(['velko-resource-metadata-updated', 'velko-canvas-open-request', 'velko-canvas-streaming-enable']);
    expect(events[1].detail).toMatchObject({ workspaceId: b.home, resourceId: file.id, fileName: file.name, parentFolderId: inbox.id, conversationId: 'c1' });
    expect(r.data).toMatchObject({ resource_id: file.id, path: `/Inbox/${file.name}`, archival_applied: true });
  });

  it('does not create a second plan while one is open', async () => {
    open = openTestEditor(plan, { fileName: '_canvas-1.md' });
    const r = await b.run('canvas_create', { intent: '整理本月的报销单据' });
    expect(r.data).toMatchObject({ message: '画布已打开,无需重复创建。**请直接在回复中补充内容,会自动追加到已有画布。**' });
    expect(b.ws.at(b.home, 'Inbox')).toBeUndefined();
  });

  it('tick a step, note its result, and name the next one', async () => {
    open = openTestEditor(plan, { fileName: '_canvas-1.md' });
    const r = await b.run('canvas_update_step', { step_index: 1, result_summary: '已按月份归档' });
    expect(r.data).toMatchObject({
      checked_step: 1,
      remaining_count: 1,
      remaining_todos: [{ index: 2, text: '发布', done: false }],
      message: '已勾选第 2 步。剩余 1 个未完成待办,请继续执行第 3 步: 发布',
    });
    const md = open.active.handle.getMarkdown();
    expect(md).toContain('- [x] 整理');
    expect(md).toContain('### ✅ 步骤 2 完成\n\n已按月份归档');
    const last = await b.run('canvas_update_step', { step_index: 2, result_summary: '完成' });
    expect((last.data as { message: string }).message).toBe('已勾选第 3 步。所有待办已完成!');
  });

  it.each([
    ['past the list', { step_index: 5, result_summary: 'x' }, '未找到第 5 个待办(可能已勾选或序号越界)。当前待办列表: '],
    ['already ticked', { step_index: 0, result_summary: 'x' }, '未找到第 0 个待办'],
    ['without an index', { result_summary: 'x' }, 'step_index 必填(待办序号,从 0 开始)'],
    ['without a summary', { step_index: 1 }, 'result_summary 必填(执行结果摘要)'],
  ])('refuse a step %s', async (_, args, error) => {
    open = openTestEditor(plan, { fileName: '_canvas-1.md' });
    const r = await b.run('canvas_update_step', args);
    expect(r.ok).toBe(false);
    expect(r.error).toContain(error);
    if (_ === 'past the list') expect(r.error).toContain('{"index":1,"text":"整理","done":false}');
  });

  it('refuse to work without an open plan', async () => {
    open = openTestEditor(plan, { fileName: 'notes.md' });
    expect(await b.run('canvas_update_step', { step_index: 1, result_summary: 'x' })).toEqual({ ok: false, error: '当前没有打开的画布。请先调 canvas_create 创建画布。' });
    expect(await b.run('canvas_edit', { action: 'append', content: 'x' })).toEqual({ ok: false, error: '当前没有打开的画布。请先调 canvas_create 创建画布。' });
  });

  it('edit a section as a revision, and name the headings when it is missing', async () => {
    open = openTestEditor(plan, { fileName: '_canvas-1.md' });
    const r = await b.run('canvas_edit', { action: 'replace_section', section_title: '输出', content: '- 报销汇总.xlsx' });
    expect(r.ok).toBe(true);
    expect(open.active.handle.hasRevision()).toBe(true);
    const missing = await b.run('canvas_edit', { action: 'insert_after_section', section_title: '附录', content: 'x' });
    expect(missing.error).toBe('未找到章节「附录」。画布中的标题: ["计划","待办","输出"]');
    expect((await b.run('canvas_edit', { action: 'move', content: 'x' })).error).toBe('action 必填(replace_section / insert_after_section / append / replace_all)');
    expect((await b.run('canvas_edit', { action: 'append' })).error).toBe('content 必填(要写入的内容)');
  });

  it('draft a procedure with a step per second-level heading', async () => {
    const source = b.ws.put(b.home, 'Inbox/_canvas-1.md', plan);
    const r = await b.run('canvas_to_sop_draft', { source_canvas_path: 'Inbox/_canvas-1.md', sop_slug: '报销-v1', sop_name: '报销 "流程"' });
    expect(r.data).toMatchObject({ sop_slug: '报销-v1', sop_md_path: '/.sop/报销-v1/SOP.md', sop_toml_path: '/.sop/报销-v1/SOP.toml', steps_extracted: 2 });
    const toml = b.ws.at(b.home, '.sop/报销-v1/SOP.toml')!.text!;
    expect(toml).toContain('name = "报销 \\"流程\\""');
    expect(toml).toContain(`source_canvas_id = "${source.id}"`);
    expect(toml).toContain('description = "(待补充)"');
    expect(toml.match(/\[\[steps\]\]\ntitle = "(.*)"/g)).toEqual(['[[steps]]\ntitle = "待办"', '[[steps]]\ntitle = "输出"']);
    expect(b.ws.at(b.home, '.sop/报销-v1/SOP.md')!.text!.endsWith('\n\n' + plan)).toBe(true);
  });

  it.each([
    [{ source_canvas_path: 'a.md', sop_slug: 'a b', sop_name: 'n' }, 'sop_slug 只能包含字母、数字、"_"、"-" 和中文: a b'],
    [{ source_canvas_path: 'a.md', sop_slug: '../x', sop_name: 'n' }, 'sop_slug 只能包含字母、数字、"_"、"-" 和中文: ../x'],
    [{ sop_slug: 'a', sop_name: 'n' }, 'source_canvas_path / sop_slug / sop_name 必填'],
  ])('refuse the draft %j', async (args, error) => {
    expect(await b.run('canvas_to_sop_draft', args)).toEqual({ ok: false, error });
  });
});

describe('plan and procedure texts', () => {
  it('names a plan by the local time', () => {
    expect(canvasFileName(new Date(2026, 0, 5, 7, 8, 9))).toBe('_canvas-20260105-070809.md');
  });

  it.each([
    ['plain', '"plain"'],
    ['a\\b', '"a\\\\b"'],
    ['say "hi"', '"say \\"hi\\""'],
    ['two\nlines\r', '"two\\nlines\\r"'],
  ])('writes %j as a TOML string', (value, out) => {
    expect(tomlString(value)).toBe(out);
  });

  it('says there are no steps when the plan has no second-level heading', () => {
    const toml = sopToml({ name: 'n', slug: 's', description: 'd', sourcePath: '/p.md', sourceId: 'id', createdAt: 't', steps: [] });
    expect(toml).not.toContain('[[steps]]');
    expect(toml).toContain('# 画布中没有');
  });
});
