// For the editor's tests: a real editor registered as the active one, with the host's saving
// reduced to a baseline, and answers to the questions the bridge asks.
import { Editor } from '@tiptap/core';
import { CONFIRM_EVENT, noticeHostsMounted, type ConfirmDetail } from '../../lib/notices';
import { setActiveEditor, type ActiveEditor } from './bridge';
import { editorExtensions } from './extensions';
import { createEditorHandle } from './handle';

export interface TestEditor {
  active: ActiveEditor;
  editor: Editor;
  saved: () => string;
  edits: () => number;
  destroy: () => void;
}

export function openTestEditor(markdown: string, options: { fileName?: string; workspaceId?: string; resourceId?: string } = {}): TestEditor {
  const editor = new Editor({ extensions: editorExtensions(), content: markdown, contentType: 'markdown' });
  const handle = createEditorHandle(editor);
  let baseline = handle.getMarkdown();
  let edits = 0;
  editor.on('update', () => (edits += 1));
  const active: ActiveEditor = {
    handle,
    fileName: options.fileName ?? 'notes.md',
    workspaceId: options.workspaceId ?? 'ws',
    resourceId: options.resourceId ?? 'r1',
    isCanvas: (options.fileName ?? '').startsWith('_canvas-'),
    isDirty: () => handle.getMarkdown() !== baseline,
    applyMarkdown: (md, o) => {
      handle.setMarkdown(md);
      if (o?.fromDisk) baseline = handle.getMarkdown();
    },
  };
  setActiveEditor(active);
  return {
    active,
    editor,
    saved: () => baseline,
    edits: () => edits,
    destroy: () => {
      setActiveEditor(null);
      editor.destroy();
    },
  };
}

// Answers every confirmation with `answer` and records the questions.
export function answerConfirmations(answer: boolean): { questions: ConfirmDetail[]; stop: () => void } {
  noticeHostsMounted();
  const questions: ConfirmDetail[] = [];
  const listener = (e: Event) => {
    const d = (e as CustomEvent<ConfirmDetail>).detail;
    questions.push(d);
    d.resolve(answer);
  };
  window.addEventListener(CONFIRM_EVENT, listener);
  return { questions, stop: () => window.removeEventListener(CONFIRM_EVENT, listener) };
}
