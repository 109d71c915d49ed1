// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore } from '../../lib/ipc/testing';
import {
  acceptAllRevisionsInActiveEditor,
  applyMarkdownToActiveEditor,
  BATCH_DENIED,
  beginStreamToActiveEditor,
  editorDispatchBatch,
  endStreamWithRevision,
  getCanvasTodos,
  hasActiveStream,
  NO_EDITOR_FOR_EDIT,
  notifyActiveEditorFileWritten,
  pushChunkToActiveEditor,
  rejectAllRevisionsInActiveEditor,
  replaceSectionInActiveEditor,
  checkTodoInActiveEditor,
  setActiveEditor,
  WRITTEN_OVER_UNSAVED,
} from './bridge';
import { revisionKey } from './extensions';
import { toolLocks } from './locks';
import { answerConfirmations, openTestEditor, type TestEditor } from './testkit';

let core: FakeCore;
let open: TestEditor | undefined;
const logged = () => core.calls.filter((c) => c.command === 'log_editor_command').map((c) => c.args.params as Record<string, unknown>);
const revision = () => (open ? revisionKey.getState(open.editor.state) : null);

beforeEach(() => {
  core = new FakeCore().on('log_editor_command', () => null);
  (window as unknown as { __TALLOW_IPC__: unknown }).__TALLOW_IPC__ = { invoke: core.invoke };
});
afterEach(() => {
  open?.destroy();
  open = undefined;
  toolLocks.releaseAllOf('c1');
  toolLocks.releaseAllOf('c2');
});

describe('command batches from the assistant', () => {
  it('fails whole on one unknown command: the document is unchanged and every command is logged as failed', async () => {
    open = openTestEditor('hello world');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const r = await editorDispatchBatch([{ cmd: 'doc.selectAll' }, { cmd: 'format.bold' }, { cmd: 'format.sparkle', semanticPath: 'x' }], { skipApproval: true });
    expect(r.ok).toBe(false);
    expect(open.active.handle.getMarkdown()).toBe('hello world');
    expect(warn).toHaveBeenCalledWith('[velko] unknown command: format.sparkle');
    warn.mockRestore();
    expect(logged()).toEqual([
      { workspaceId: 'ws', resourceId: 'r1', commandName: 'doc.selectAll', payloadSummary: null, invokedBy: 'ai', succeeded: false },
      { workspaceId: 'ws', resourceId: 'r1', commandName: 'format.bold', payloadSummary: null, invokedBy: 'ai', succeeded: false },
      { workspaceId: 'ws', resourceId: 'r1', commandName: 'format.sparkle', payloadSummary: null, invokedBy: 'ai', succeeded: false },
    ]);
  });

  it('runs a good batch as one undo step', async () => {
    open = openTestEditor('hello');
    const r = await editorDispatchBatch([{ cmd: 'doc.selectAll' }, { cmd: 'format.bold' }, { cmd: 'block.heading', level: 2 }], { skipApproval: true });
    expect(r).toEqual({ ok: true, applied: 3 });
    expect(open.active.handle.getMarkdown()).toBe('## **hello**');
    expect(logged().map((l) => [l.commandName, l.succeeded, l.payloadSummary])).toEqual([
      ['doc.selectAll', true, null],
      ['format.bold', true, null],
      ['block.heading', true, '{"level":2}'],
    ]);
    open.active.handle.dispatch({ cmd: 'history.undo' });
    expect(open.active.handle.getMarkdown()).toBe('hello');
  });

  it('leaves the document as it was when a known command fails mid-batch', async () => {
    open = openTestEditor('hello');
    const r = await editorDispatchBatch([{ cmd: 'doc.selectAll' }, { cmd: 'format.bold' }, { cmd: 'block.heading', level: 9 }], { skipApproval: true });
    expect(r).toEqual({ ok: false, error: 'dispatch 失败' });
    expect(open.active.handle.getMarkdown()).toBe('hello');
  });

  it('asks the user unless told the approval was given, and a refusal changes nothing', async () => {
    open = openTestEditor('hello', { fileName: '周报.md' });
    const answers = answerConfirmations(false);
    const r = await editorDispatchBatch([{ cmd: 'doc.clear' }]);
    answers.stop();
    expect(r).toEqual({ ok: false, error: BATCH_DENIED });
    expect(answers.questions[0].message).toBe('AI 想在「周报.md」里执行 1 条编辑命令，允许吗？\n\n点 取消 = 拒绝；点 确定 = 允许。');
    expect(answers.questions[0].options).toEqual({ title: 'AI 编辑审批', kind: 'danger' });
    expect(open.active.handle.getMarkdown()).toBe('hello');
    expect(logged()).toEqual([]);
  });

  it.each([
    ['no editor', null, [{ cmd: 'format.bold' }], NO_EDITOR_FOR_EDIT],
    ['an empty list', 'x', [], 'commands 必须是非空数组'],
    ['no list', 'x', 'format.bold', 'commands 必须是非空数组'],
  ])('refuses %s', async (_, text, commands, error) => {
    if (text !== null) open = openTestEditor(text);
    else setActiveEditor(null);
    expect(await editorDispatchBatch(commands, { skipApproval: true })).toEqual({ ok: false, error });
  });
});

describe('writes by the assistant', () => {
  it('replaces the text as an edit, to be saved like one', () => {
    open = openTestEditor('old');
    expect(applyMarkdownToActiveEditor('# new')).toEqual({ ok: true, applied: 1 });
    expect(open.active.handle.getMarkdown()).toBe('# new');
    expect(open.active.isDirty()).toBe(true);
  });

  it('shows a file written to disk as saved when nothing was unsaved', () => {
    open = openTestEditor('old', { resourceId: 'r1' });
    notifyActiveEditorFileWritten('ws', 'r1', 'from disk');
    expect(open.saved()).toBe('from disk');
    expect(open.active.isDirty()).toBe(false);
    expect(revision()).toBeNull();
    notifyActiveEditorFileWritten('ws', 'other', 'elsewhere');
    expect(open.active.handle.getMarkdown()).toBe('from disk');
  });

  it('keeps unsaved text as a revision that, rejected, comes back unsaved', () => {
    open = openTestEditor('saved');
    open.active.applyMarkdown('my unsaved words');
    const toasts: string[] = [];
    const onToast = (e: Event) => toasts.push((e as CustomEvent<{ message: string }>).detail.message);
    window.addEventListener('velko-toast', onToast);
    notifyActiveEditorFileWritten('ws', 'r1', 'written by AI');
    window.removeEventListener('velko-toast', onToast);
    expect(toasts).toEqual([WRITTEN_OVER_UNSAVED]);
    expect(open.active.handle.getMarkdown()).toBe('written by AI');
    expect(open.saved()).toBe('written by AI');
    expect(revision()).not.toBeNull();
    rejectAllRevisionsInActiveEditor();
    expect(open.active.handle.getMarkdown()).toBe('my unsaved words');
    expect(open.active.isDirty()).toBe(true);
  });
});

describe('streamed answers', () => {
  it.each([
    ['append', 'before', 'before\n\nstreamed **answer**'],
    ['replace', 'before', 'streamed **answer**'],
  ] as const)('%s: rejecting brings the text back', (mode, start, during) => {
    open = openTestEditor(start);
    expect(beginStreamToActiveEditor(mode, 'c1').ok).toBe(true);
    expect(open.editor.isEditable).toBe(false);
    pushChunkToActiveEditor('c1', 'streamed ');
    pushChunkToActiveEditor('c2', 'not mine ');
    pushChunkToActiveEditor('c1', '**answer**');
    expect(open.active.handle.getMarkdown()).toBe(during);
    expect(endStreamWithRevision('c1')).toBe(true);
    expect(open.editor.isEditable).toBe(true);
    expect(hasActiveStream()).toBe(false);
    expect(toolLocks.holder('editor:stream')).toBeUndefined();
    rejectAllRevisionsInActiveEditor();
    expect(open.active.handle.getMarkdown()).toBe(start);
  });

  it('accepting keeps the answer and drops the marks', () => {
    open = openTestEditor('before');
    beginStreamToActiveEditor('append', 'c1');
    pushChunkToActiveEditor('c1', 'added');
    endStreamWithRevision('c1');
    const size = open.editor.state.doc.content.size;
    expect(revision()).toEqual({ from: expect.any(Number), to: size });
    acceptAllRevisionsInActiveEditor();
    expect(revision()).toBeNull();
    rejectAllRevisionsInActiveEditor();
    expect(open.active.handle.getMarkdown()).toBe('before\n\nadded');
  });

  it('marks nothing and reports false when the stream added nothing', () => {
    open = openTestEditor('before');
    beginStreamToActiveEditor('append', 'c1');
    expect(endStreamWithRevision('c1')).toBe(false);
    expect(revision()).toBeNull();
  });

  it('lets one conversation stream at a time', () => {
    open = openTestEditor('x');
    expect(beginStreamToActiveEditor('append', 'c1').ok).toBe(true);
    expect(beginStreamToActiveEditor('append', 'c2').ok).toBe(false);
    endStreamWithRevision('c1');
    expect(beginStreamToActiveEditor('append', 'c2').ok).toBe(true);
    endStreamWithRevision('c2');
  });
});

describe('the plan document', () => {
  const plan = '# 计划\n\n## 待办\n\n- [ ] 一\n- [ ] 二\n\n## 输出\n\n结果\n';

  it('ticks tasks and edits sections as revisions of the text before', () => {
    open = openTestEditor(plan, { fileName: '_canvas-20261217-040000.md' });
    expect(checkTodoInActiveEditor(1)).toBe(true);
    expect(getCanvasTodos().map((t) => t.done)).toEqual([false, true]);
    const before = open.active.handle.getMarkdown();
    expect(replaceSectionInActiveEditor('待办', '- [ ] 新')).toBe(true);
    expect(open.active.handle.getMarkdown()).toContain('## 待办\n\n- [ ] 新');
    expect(revision()).not.toBeNull();
    rejectAllRevisionsInActiveEditor();
    expect(open.active.handle.getMarkdown()).toBe(before);
    expect(replaceSectionInActiveEditor('不存在', 'x')).toBe(false);
  });

  it('does nothing to an editor that is not a plan', () => {
    open = openTestEditor(plan, { fileName: 'plain.md' });
    expect(checkTodoInActiveEditor(0)).toBe(false);
    expect(getCanvasTodos()).toEqual([]);
  });
});
