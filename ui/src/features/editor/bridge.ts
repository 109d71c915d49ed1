// The open editor as the assistant reaches it: command batches, whole-text writes, streamed
// answers shown as a revision, and the plan document's tasks and sections. One editor is active at
// a time; the last one registered wins.
import { errorText, invokeCommand } from '../../lib/ipc';
import { confirmDialog, showToast } from '../../lib/notices';
import { appendToCanvas, canvasHeadings, canvasTodos, checkTodo, insertAfterSection, progressNote, replaceSection, type CanvasTodo } from './canvas';
import { payloadSummary } from './catalogue';
import type { EditorCommand } from './commands';
import type { EditorHandle } from './handle';
import { toolLocks } from './locks';

export interface ActiveEditor {
  handle: EditorHandle;
  fileName: string;
  resourceId: string;
  workspaceId: string;
  isCanvas: boolean;
  // Replaces the document; fromDisk makes the text the saved baseline, otherwise it is saved
  // like any edit.
  applyMarkdown: (markdown: string, options?: { fromDisk?: boolean }) => void;
  // True while the text differs from what was last saved.
  isDirty: () => boolean;
}

export type BridgeResult = { ok: true; applied: number } | { ok: false; error: string };

export const EDITOR_ACTIVE_CHANGED = 'velko-editor-active-changed';
export const STREAM_LOCK = 'editor:stream';
export const CANVAS_PREFIX = '_canvas-';

export const NO_EDITOR_FOR_EDIT = '当前没有活跃的 Markdown 编辑器。请先在中栏双击一个 .md 资源打开编辑器,然后再让 AI 编辑。';
export const NO_EDITOR_FOR_WRITE = '当前没有活跃的 Markdown 编辑器。请先在中栏双击一个 .md 资源打开编辑器，然后再让 AI 写入。';
export const BATCH_DENIED = '用户在 Approval Gate 拒绝了这批编辑命令。';
export const WRITTEN_OVER_UNSAVED = 'AI 已写入此文件，你未保存的修改已保留为修订，可拒绝以恢复';

let active: ActiveEditor | null = null;

export function isCanvasFileName(name: string): boolean {
  return name.startsWith(CANVAS_PREFIX);
}

function announce(): void {
  if (typeof window === 'undefined' || typeof window.dispatchEvent !== 'function') return;
  const detail = active ? { resourceId: active.resourceId, workspaceId: active.workspaceId, fileName: active.fileName, isCanvas: active.isCanvas } : null;
  window.dispatchEvent(new CustomEvent(EDITOR_ACTIVE_CHANGED, { detail }));
}

export function setActiveEditor(editor: ActiveEditor | null): void {
  if (active && active !== editor && stream) abandonStream();
  active = editor;
  announce();
}

// Clears the registration only when `handle` is still the active one (a later editor wins).
export function clearActiveEditor(handle: EditorHandle): void {
  if (active?.handle !== handle) return;
  setActiveEditor(null);
}

export function getActiveEditor(): ActiveEditor | null {
  return active;
}

export function hasActiveEditor(): boolean {
  return active !== null && active.handle.isReady();
}

export function isCanvasActive(): boolean {
  return hasActiveEditor() && active!.isCanvas;
}

// ---- whole-text writes

export function applyMarkdownToActiveEditor(markdown: string): BridgeResult {
  if (!hasActiveEditor()) return { ok: false, error: NO_EDITOR_FOR_WRITE };
  active!.applyMarkdown(markdown);
  active!.handle.focus();
  return { ok: true, applied: 1 };
}

// Called after the assistant wrote a Markdown file: an editor showing it shows the new text as
// saved. Unsaved text is never dropped: it stays as a revision that, rejected, comes back.
export function notifyActiveEditorFileWritten(workspaceId: string, resourceId: string, markdown: string): void {
  if (!hasActiveEditor() || active!.resourceId !== resourceId || active!.workspaceId !== workspaceId) return;
  const editor = active!;
  const unsaved = editor.isDirty() ? editor.handle.getMarkdown() : null;
  editor.applyMarkdown(markdown, { fromDisk: true });
  if (unsaved !== null && unsaved !== markdown && editor.handle.beginRevision(unsaved, 0)) {
    showToast(WRITTEN_OVER_UNSAVED, 'warning');
  }
}

// ---- command batches

export async function editorDispatchBatch(commands: unknown, options: { skipApproval?: boolean } = {}): Promise<BridgeResult> {
  if (!hasActiveEditor()) return { ok: false, error: NO_EDITOR_FOR_EDIT };
  if (!Array.isArray(commands) || commands.length === 0) return { ok: false, error: 'commands 必须是非空数组' };
  const editor = active!;
  if (!editor.isCanvas && !options.skipApproval) {
    const name = editor.fileName || '(未知文件)';
    const allowed = await confirmDialog(`AI 想在「${name}」里执行 ${commands.length} 条编辑命令，允许吗？\n\n点 取消 = 拒绝；点 确定 = 允许。`, {
      title: 'AI 编辑审批',
      kind: 'danger',
    });
    if (!allowed) return { ok: false, error: BATCH_DENIED };
  }
  const batch: EditorCommand[] = commands.map((c) => {
    const { semanticPath: _dropped, ...rest } = (typeof c === 'object' && c !== null ? c : { cmd: c }) as Record<string, unknown>;
    return rest as EditorCommand;
  });
  let ok = false;
  let error = '';
  try {
    editor.handle.focus();
    ok = editor.handle.dispatchBatch(batch);
    if (!ok) error = 'dispatch 失败';
  } catch (e) {
    error = errorText(e) || 'dispatch 失败';
  }
  logBatch(editor, batch, ok);
  return ok ? { ok: true, applied: batch.length } : { ok: false, error };
}

// Each command goes to the editor's history without waiting; a failed log never touches the edit.
function logBatch(editor: ActiveEditor, batch: readonly EditorCommand[], succeeded: boolean): void {
  if (!editor.workspaceId) return;
  for (const command of batch) {
    invokeCommand('log_editor_command', {
      params: {
        workspaceId: editor.workspaceId,
        resourceId: editor.resourceId,
        commandName: String(command.cmd),
        payloadSummary: payloadSummary(command),
        invokedBy: 'ai',
        succeeded,
      },
    }).catch((e: unknown) => console.warn('[editorBridge] log_editor_command failed:', errorText(e)));
  }
}

// ---- streamed answers

interface Stream {
  conversationId: string;
  mode: StreamMode;
  editor: ActiveEditor;
  before: string;
  size: number;
  text: string;
}

let stream: Stream | null = null;

export type StreamMode = 'replace' | 'append';

// The text of the document with the streamed answer after it (in its place, for a replace).
function streamedDocument(s: Stream): string {
  if (s.mode === 'replace' || s.before === '') return s.text;
  return s.before.replace(/\n*$/, '') + '\n\n' + s.text;
}

export function beginStreamToActiveEditor(mode: StreamMode, conversationId: string): { ok: boolean; error?: string } {
  if (!hasActiveEditor()) return { ok: false, error: NO_EDITOR_FOR_WRITE };
  if (stream && stream.conversationId !== conversationId) return { ok: false, error: '另一个对话正在写入编辑器' };
  if (!toolLocks.acquire(STREAM_LOCK, conversationId)) return { ok: false, error: '另一个对话正在写入编辑器' };
  const editor = active!;
  // A replace starts from an empty document but keeps the text it replaced: rejecting the answer
  // brings that text back instead of leaving the file empty.
  stream = { conversationId, mode, editor, before: editor.handle.getMarkdown(), size: mode === 'replace' ? 0 : editor.handle.size(), text: '' };
  if (mode === 'replace') editor.applyMarkdown('');
  editor.handle.setReadOnly(true);
  return { ok: true };
}

export function pushChunkToActiveEditor(conversationId: string, chunk: string): void {
  if (!stream || stream.conversationId !== conversationId || chunk === '') return;
  toolLocks.touch(STREAM_LOCK, conversationId);
  stream.text += chunk;
  stream.editor.handle.setMarkdown(streamedDocument(stream));
}

function finishStream(conversationId: string): Stream | null {
  if (!stream || stream.conversationId !== conversationId) return null;
  const ended = stream;
  stream = null;
  toolLocks.release(STREAM_LOCK, conversationId);
  if (ended.editor.handle.isReady()) {
    ended.editor.handle.setReadOnly(false);
    ended.editor.handle.focus();
  }
  return ended;
}

export function endStreamToActiveEditor(conversationId: string): void {
  finishStream(conversationId);
}

// Ends the stream and marks what it added as a revision; false when it added nothing.
export function endStreamWithRevision(conversationId: string, previousMarkdown?: string): boolean {
  const ended = finishStream(conversationId);
  if (!ended || ended.text === '' || !ended.editor.handle.isReady()) return false;
  return ended.editor.handle.beginRevision(previousMarkdown ?? ended.before, ended.size);
}

// A stream whose editor goes away ends without a revision.
function abandonStream(): void {
  if (stream) finishStream(stream.conversationId);
}

export function hasActiveStream(): boolean {
  return stream !== null;
}

export function isStreamOwner(conversationId: string): boolean {
  return stream?.conversationId === conversationId;
}

export function acceptAllRevisionsInActiveEditor(): boolean {
  if (!hasActiveEditor()) return false;
  active!.handle.acceptAllRevisions();
  return true;
}

export function rejectAllRevisionsInActiveEditor(): boolean {
  if (!hasActiveEditor()) return false;
  active!.handle.rejectAllRevisions();
  return true;
}

// ---- the plan document

function canvas(): ActiveEditor | null {
  return isCanvasActive() ? active : null;
}

export function getActiveCanvasMarkdown(): string | null {
  return canvas()?.handle.getMarkdown() ?? null;
}

export function getCanvasTodos(): CanvasTodo[] {
  const md = getActiveCanvasMarkdown();
  return md === null ? [] : canvasTodos(md);
}

export function getCanvasHeadings(): string[] {
  const md = getActiveCanvasMarkdown();
  return md === null ? [] : canvasHeadings(md);
}

// Sets the new text (saved like an edit) and marks from the first changed place to the end as a
// revision against the text before.
function setWithRevision(editor: ActiveEditor, next: string): boolean {
  editor.handle.loadAll();
  const previous = editor.handle.getMarkdown();
  const before = editor.handle.getEditor().state.doc;
  editor.applyMarkdown(next);
  const after = editor.handle.getEditor().state.doc;
  const from = before.content.findDiffStart(after.content);
  if (from === null) return true;
  editor.handle.beginRevision(previous, from);
  return true;
}

export function checkTodoInActiveEditor(index: number): boolean {
  const editor = canvas();
  if (!editor) return false;
  const next = checkTodo(editor.handle.getMarkdown(), index);
  if (next === null) return false;
  editor.applyMarkdown(next);
  return true;
}

export function appendProgressToActiveEditor(index: number, summary: string): boolean {
  const editor = canvas();
  if (!editor) return false;
  editor.applyMarkdown(editor.handle.getMarkdown() + progressNote(index, summary));
  return true;
}

export function replaceSectionInActiveEditor(title: string, content: string): boolean {
  const editor = canvas();
  const next = editor && replaceSection(editor.handle.getMarkdown(), title, content);
  return next != null && setWithRevision(editor!, next);
}

export function insertAfterSectionInActiveEditor(title: string, content: string): boolean {
  const editor = canvas();
  const next = editor && insertAfterSection(editor.handle.getMarkdown(), title, content);
  return next != null && setWithRevision(editor!, next);
}

export function appendToActiveCanvas(text: string): boolean {
  const editor = canvas();
  return editor !== null && setWithRevision(editor, appendToCanvas(editor.handle.getMarkdown(), text));
}

export function replaceAllCanvasContent(markdown: string): boolean {
  const editor = canvas();
  return editor !== null && setWithRevision(editor, markdown);
}
