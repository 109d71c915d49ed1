// What the editor offers its host and the bridge, over one toolkit editor.
import type { Editor, JSONContent } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { runCommands, type CommandContext, type EditorCommand } from './commands';
import { revisionKey } from './extensions';
import type { DocumentLoader } from './loading';
import { fileMarkdown } from './serialise';

export interface EditorHandle {
  getEditor(): Editor;
  getMarkdown(): string;
  getJSON(): JSONContent;
  getText(): string;
  setMarkdown(markdown: string): void;
  appendText(text: string): void;
  beginRevision(previousMarkdown: string, fromPosition: number): boolean;
  acceptAllRevisions(): void;
  rejectAllRevisions(): void;
  hasRevision(): boolean;
  dispatch(command: EditorCommand): boolean;
  dispatchBatch(commands: readonly EditorCommand[]): boolean;
  focus(): void;
  isReady(): boolean;
  setReadOnly(readOnly: boolean): void;
  // The size of the document's content, the position just past its end.
  size(): number;
  // Puts in at once what of the opened text is still waiting to be shown.
  loadAll(): void;
  // The document the opened text reads as, before any edit (whole even while still loading).
  openedDoc(): PmNode;
}

export type HostServices = Omit<CommandContext, 'editor' | 'commands'>;

// With a loader, everything that reads or changes the document beyond its Markdown text first
// takes in the rest of the opened text, so it sees the whole document; the Markdown text itself
// is written from the whole document without waiting for it to be shown.
export function createEditorHandle(editor: Editor, services: HostServices = {}, loader: DocumentLoader | null = null): EditorHandle {
  // The text a pending revision would restore; null while none is pending.
  let revisionBase: string | null = null;
  const opened = editor.state.doc;
  const whole = () => loader?.finish();

  const setRevisionRange = (range: { from: number; to: number } | null) => {
    if (!editor.isDestroyed) editor.view.dispatch(editor.state.tr.setMeta(revisionKey, range).setMeta('addToHistory', false));
  };

  const handle: EditorHandle = {
    getEditor: () => editor,
    getMarkdown: () => fileMarkdown(editor, loader?.loading ? loader.wholeDoc() : undefined),
    getJSON: () => {
      whole();
      return editor.getJSON();
    },
    getText: () => {
      whole();
      return editor.getText({ blockSeparator: '\n' });
    },
    setMarkdown: (markdown) => {
      loader?.cancel();
      editor.commands.setContent(markdown, { contentType: 'markdown', emitUpdate: true });
    },
    appendText: (text) => {
      if (text === '') return;
      whole();
      editor.commands.focus('end');
      const parts = text.split('\n');
      editor.commands.command(({ tr, commands }) => {
        parts.forEach((part, i) => {
          if (i > 0) commands.splitBlock();
          if (part !== '') tr.insertText(part);
        });
        return true;
      });
    },
    beginRevision: (previousMarkdown, fromPosition) => {
      whole();
      const from = Math.max(1, fromPosition);
      const to = editor.state.doc.content.size;
      if (to <= from) return false;
      revisionBase = previousMarkdown;
      setRevisionRange({ from, to });
      return true;
    },
    acceptAllRevisions: () => {
      revisionBase = null;
      setRevisionRange(null);
    },
    rejectAllRevisions: () => {
      const base = revisionBase;
      revisionBase = null;
      setRevisionRange(null);
      if (base !== null) handle.setMarkdown(base);
    },
    hasRevision: () => revisionBase !== null,
    dispatch: (command) => {
      whole();
      return runCommands({ editor, ...services }, [command]);
    },
    dispatchBatch: (commands) => {
      whole();
      return runCommands({ editor, ...services }, commands);
    },
    focus: () => {
      if (!editor.isDestroyed) editor.commands.focus();
    },
    isReady: () => !editor.isDestroyed,
    setReadOnly: (readOnly) => editor.setEditable(!readOnly),
    size: () => {
      whole();
      return editor.state.doc.content.size;
    },
    loadAll: whole,
    openedDoc: () => loader?.openedDoc() ?? opened,
  };
  return handle;
}
