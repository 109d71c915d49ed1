// The rich-text Markdown editor: toolbar, document and table of contents. It knows nothing of
// files; the host loads, saves and registers it.
import { Editor, type JSONContent } from '@tiptap/core';
import type { Transaction } from '@tiptap/pm/state';
import { EditorContent } from '@tiptap/react';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { errorText } from '../../lib/ipc';
import { confirmDialog, showToast } from '../../lib/notices';
import { toggleFullscreen } from '../../lib/fullscreen';
import { isSafeMediaSrc } from './blocks';
import { commandLabel, type EditorCommand } from './commands';
import { EmojiPicker } from './EmojiPicker';
import { editorExtensions } from './extensions';
import { createEditorHandle, type EditorHandle } from './handle';
import { DocumentLoader, isLoadingTransaction, markdownParts } from './loading';
import { printDocument } from './print';
import { serialiseMarkdown } from './serialise';
import { TableOfContents } from './TableOfContents';
import './editor.css';

export type ToolbarLayout = 'full' | 'compact' | 'none';

export interface EditorChange {
  readonly markdown: string;
  readonly json: JSONContent;
  readonly text: string;
}

export interface UploadedFile {
  src: string;
  kind: 'image' | 'video' | 'audio' | 'other';
  name: string;
}

export interface MarkdownEditorProps {
  initialMarkdown: string;
  readOnly?: boolean;
  placeholder?: string;
  toolbarLayout?: ToolbarLayout;
  // Called after every change; the fields are computed when read, so a host that only needs to
  // know that something changed pays nothing for a large document.
  onChange?: (change: EditorChange) => void;
  uploadHandler?: (file: File) => Promise<UploadedFile>;
  onCommand?: (command: EditorCommand) => void;
  onReady?: (handle: EditorHandle) => void;
  onDestroy?: (handle: EditorHandle) => void;
  header?: ReactNode;
  footer?: ReactNode;
  showToc?: boolean;
  // Hides toolbar and contents (the centre's full-screen mode).
  bare?: boolean;
  onImageFromFile?: (handle: EditorHandle, args: { filePath: string; alt?: string; title?: string }) => void;
}

export const DEFAULT_PLACEHOLDER = '开始输入,或粘贴 Markdown 内容…';

const FULL_TOOLBAR: Array<EditorCommand | '|'> = [
  { cmd: 'history.undo' },
  { cmd: 'history.redo' },
  '|',
  { cmd: 'block.paragraph' },
  { cmd: 'block.heading', level: 1 },
  { cmd: 'block.heading', level: 2 },
  { cmd: 'block.heading', level: 3 },
  '|',
  { cmd: 'format.bold' },
  { cmd: 'format.italic' },
  { cmd: 'format.underline' },
  { cmd: 'format.strike' },
  { cmd: 'format.code' },
  { cmd: 'format.subscript' },
  { cmd: 'format.superscript' },
  { cmd: 'format.highlight', color: '#fef08a' },
  { cmd: 'format.clear' },
  '|',
  { cmd: 'block.bulletList' },
  { cmd: 'block.orderedList' },
  { cmd: 'block.taskList' },
  { cmd: 'block.blockquote' },
  { cmd: 'block.codeBlock' },
  { cmd: 'list.indent' },
  { cmd: 'list.outdent' },
  { cmd: 'block.details' },
  { cmd: 'block.unsetDetails' },
  '|',
  { cmd: 'insert.hr' },
  { cmd: 'insert.table', rows: 3, cols: 3, withHeaderRow: true },
  { cmd: 'link.unset' },
  { cmd: 'insert.emoji' },
  '|',
  { cmd: 'view.toggleInvisibleChars' },
  { cmd: 'view.fullscreen' },
  { cmd: 'doc.clear' },
];

const COMPACT = new Set(['history.undo', 'history.redo', 'format.bold', 'format.italic', 'block.heading', 'block.bulletList', 'block.taskList']);

// The short face of the common toolbar commands, so the full toolbar fits a narrow centre in one or
// two rows; the label stays the button's name and tooltip.
const GLYPHS: Readonly<Record<string, string>> = {
  'history.undo': '↶',
  'history.redo': '↷',
  'format.bold': 'B',
  'format.italic': 'I',
  'format.underline': 'U',
  'format.strike': 'S',
  'format.code': '</>',
  'format.subscript': 'x₂',
  'format.superscript': 'x²',
  'block.bulletList': '•',
  'block.orderedList': '1.',
  'block.taskList': '☑',
  'block.blockquote': '❝',
  'block.codeBlock': '{ }',
  'list.indent': '⇥',
  'list.outdent': '⇤',
  'insert.hr': '―',
  'insert.table': '▦',
  'view.toggleInvisibleChars': '¶',
};

function buttonFace(c: EditorCommand): string {
  if (c.cmd === 'block.heading') return `H${String(c.level)}`;
  return GLYPHS[c.cmd] ?? buttonLabel(c);
}

function buttonLabel(c: EditorCommand): string {
  const label = commandLabel(c.cmd) ?? c.cmd;
  return c.cmd === 'block.heading' ? `${label} ${String(c.level)}` : label;
}

export function MarkdownEditor(props: MarkdownEditorProps) {
  const [invisible, setInvisible] = useState(false);
  const propsRef = useRef(props);
  propsRef.current = props;
  const handleRef = useRef<EditorHandle | null>(null);

  // Pasted or dropped files go through the host's upload; true when the editor should not handle
  // the event itself.
  const uploadFiles = (files: File[]): boolean => {
    const upload = propsRef.current.uploadHandler;
    if (files.length === 0 || !upload) return false;
    for (const f of files) {
      upload(f)
        .then((up) => {
          const chain = editor.chain().focus();
          if (up.kind === 'image') chain.setImage({ src: up.src, alt: up.name }).run();
          else if ((up.kind === 'audio' || up.kind === 'video') && isSafeMediaSrc(up.src)) chain.insertContent({ type: up.kind, attrs: { src: up.src } }).run();
          else chain.insertContent({ type: 'paragraph', content: [{ type: 'text', text: up.name, marks: [{ type: 'link', attrs: { href: up.src } }] }] }).run();
        })
        .catch((error: unknown) => showToast(`上传失败: ${errorText(error)}`, 'error'));
    }
    return true;
  };

  // A large text opens with its first part; the rest comes in while the page is idle.
  const parts = useMemo(() => markdownParts(props.initialMarkdown), []);
  const editor = useMemo(
    () =>
      new Editor({
        extensions: editorExtensions({ placeholder: props.placeholder ?? DEFAULT_PLACEHOLDER }),
        content: parts[0],
        contentType: 'markdown',
        editable: !props.readOnly,
        editorProps: {
          handlePaste: (_view, event) => uploadFiles(Array.from(event.clipboardData?.files ?? [])),
          handleDrop: (_view, event) => uploadFiles(Array.from((event as DragEvent).dataTransfer?.files ?? [])),
        },
      }),
    // The document is created once per mounted editor; later prop changes reach it through calls.
    [],
  );

  useEffect(() => {
    const loader = parts.length > 1 ? new DocumentLoader(editor, parts.slice(1)) : null;
    const handle = createEditorHandle(editor, {
      uploadImageFromFile: (args) => propsRef.current.onImageFromFile?.(handle, args),
      toggleInvisibleChars: () => setInvisible((v) => !v),
      toggleFullscreen: () => void toggleFullscreen(),
      print: () => {
        loader?.finish();
        printDocument(editor.view.dom as HTMLElement);
      },
    }, loader);
    handleRef.current = handle;
    const onUpdate = ({ transaction }: { transaction: Transaction }) => {
      // A part of the opened text coming in is no change of the document's text.
      if (isLoadingTransaction(transaction)) return;
      const e = editor;
      const change: EditorChange = {
        get markdown() {
          return serialiseMarkdown(e);
        },
        get json() {
          return e.getJSON();
        },
        get text() {
          return e.getText({ blockSeparator: '\n' });
        },
      };
      propsRef.current.onChange?.(change);
    };
    editor.on('update', onUpdate);
    propsRef.current.onReady?.(handle);
    return () => {
      editor.off('update', onUpdate);
      propsRef.current.onDestroy?.(handle);
      loader?.destroy();
      editor.destroy();
    };
  }, [editor]);

  // Switching editability changes no text: no change event, so an opened file is not shown unsaved.
  useEffect(() => {
    editor.setEditable(!props.readOnly, false);
  }, [editor, props.readOnly]);

  const run = async (command: EditorCommand) => {
    const handle = handleRef.current;
    if (!handle) return;
    if (command.cmd === 'doc.clear' && !(await confirmDialog('确定要清空全部文档内容吗？', { kind: 'danger' }))) return;
    editor.commands.focus();
    if (handle.dispatch(command)) propsRef.current.onCommand?.(command);
  };

  const layout = props.readOnly || props.bare ? 'none' : (props.toolbarLayout ?? 'full');
  const buttons = layout === 'none' ? [] : FULL_TOOLBAR.filter((b) => layout === 'full' || (b !== '|' && COMPACT.has(b.cmd)));

  return (
    <div className={`tm-md-editor${invisible ? ' tm-show-invisibles' : ''}`} data-testid="markdown-editor">
      {props.header}
      {buttons.length > 0 && (
        <div className="tm-md-toolbar" role="toolbar">
          {buttons.map((b, i) =>
            b === '|' ? (
              <span key={i} className="tm-md-sep" />
            ) : b.cmd === 'insert.emoji' ? (
              <EmojiPicker key={i} label={buttonLabel(b)} onPick={(emoji) => void run({ cmd: 'insert.emoji', emoji })} />
            ) : (
              <button key={i} type="button" className={`tm-md-tool tm-md-tool-${b.cmd.replace('.', '-')}`} title={buttonLabel(b)} aria-label={buttonLabel(b)} onMouseDown={(e) => e.preventDefault()} onClick={() => void run(b)}>
                {buttonFace(b)}
              </button>
            ),
          )}
        </div>
      )}
      <div className="tm-md-body">
        <EditorContent editor={editor} className="tm-md-content" data-testid="markdown-content" />
        {(props.showToc ?? true) && !props.readOnly && !props.bare && <TableOfContents editor={editor} />}
      </div>
      {props.footer}
    </div>
  );
}
