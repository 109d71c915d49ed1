// A Markdown file edited in its centre tab: loaded from the stored file, saved back 800 ms after
// the last change, registered as the assistant's active editor while it is shown.
import { useCallback, useEffect, useRef, useState } from 'react';
import { convertFileSrc, errorText, invokeCommand } from '../../lib/ipc';
import { confirmDialog, showToast } from '../../lib/notices';
import { clearActiveEditor, isCanvasFileName, setActiveEditor } from './bridge';
import type { EditorHandle } from './handle';
import { MarkdownEditor, type UploadedFile } from './MarkdownEditor';
import { DocumentSaver, pendingWrite, saveStatusText, type SaverSnapshot } from './saver';
import { fileMarkdown, finalLineBreaks } from './serialise';
import { imageMimeFor, readImageSource } from './uploads';

export interface EditorTabFile {
  id: string;
  workspaceId: string;
  resourceId: string;
  fileName: string;
  parentFolderId: string | null;
  breadcrumb: string[];
  initialSearchText?: string;
}

export interface EditorTabProps {
  file: EditorTabFile;
  onClose: () => void;
  // Lets the tab bar ask before closing a tab with unsaved text.
  registerCloseGuard?: (guard: (() => Promise<boolean>) | null) => void;
  bare?: boolean;
}

export const CLOSE_QUESTION = '文件尚未保存,确定关闭?';
const SEARCH_DELAY_MS = 100;

// The text to look for when a file opens from a search: trimmed, its first 60 characters, and
// nothing when shorter than 3.
export function searchTextFor(raw: string | undefined): string | null {
  if (!raw) return null;
  const text = Array.from(raw.trim()).slice(0, 60).join('');
  return Array.from(text).length < 3 ? null : text;
}

type Load = { state: 'loading' } | { state: 'failed'; error: string } | { state: 'ready'; text: string };

export function EditorTab(props: EditorTabProps) {
  const { file } = props;
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const key = `${file.workspaceId}:${file.resourceId}`;

  useEffect(() => {
    let live = true;
    setLoad({ state: 'loading' });
    pendingWrite(key)
      .then(() => invokeCommand('read_resource_text', { workspaceId: file.workspaceId, resourceId: file.resourceId }))
      .then(
        (text) => live && setLoad({ state: 'ready', text: String(text ?? '') }),
        (error: unknown) => live && setLoad({ state: 'failed', error: errorText(error) }),
      );
    return () => {
      live = false;
    };
  }, [key, file.workspaceId, file.resourceId]);

  if (load.state === 'loading') return <div className="tm-center-fill">加载中…</div>;
  if (load.state === 'failed') {
    return (
      <div className="tm-center-fill" data-testid="editor-load-failed">
        <div>加载失败:{load.error}</div>
        <button type="button" onClick={props.onClose}>
          关闭
        </button>
      </div>
    );
  }
  return <LoadedEditor {...props} text={load.text} />;
}

function LoadedEditor(props: EditorTabProps & { text: string }) {
  const { file } = props;
  const handleRef = useRef<EditorHandle | null>(null);
  const [status, setStatus] = useState<SaverSnapshot>({ status: 'idle', error: '', dirty: false });
  const [hasRevision, setHasRevision] = useState(false);
  const discardRef = useRef(false);
  // The file's own final line breaks, kept by every save (an emptied file stays empty).
  const ending = useRef(finalLineBreaks(props.text));
  const fileText = (markdown: string) => (markdown === '' ? '' : markdown + ending.current);

  const saverRef = useRef<DocumentSaver | null>(null);
  if (saverRef.current === null) {
    saverRef.current = new DocumentSaver(
      `${file.workspaceId}:${file.resourceId}`,
      props.text,
      () => (handleRef.current ? fileText(handleRef.current.getMarkdown()) : props.text),
      async (content) => {
        await invokeCommand('write_resource_text', { workspaceId: file.workspaceId, resourceId: file.resourceId, content });
      },
      setStatus,
    );
  }
  const saver = saverRef.current;

  const close = useCallback(async () => {
    if (saver.isDirty() && !(await confirmDialog(CLOSE_QUESTION, { title: '关闭文件', kind: 'danger' }))) return;
    discardRef.current = true;
    saver.discard();
    props.onClose();
  }, [saver, props]);

  useEffect(() => {
    props.registerCloseGuard?.(async () => {
      if (!saver.isDirty()) return true;
      const ok = await confirmDialog(CLOSE_QUESTION, { title: '关闭文件', kind: 'danger' });
      if (ok) {
        discardRef.current = true;
        saver.discard();
      }
      return ok;
    });
    return () => props.registerCloseGuard?.(null);
  }, [saver, props]);

  // Ctrl or Cmd+S anywhere while the tab is shown saves at once.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') {
        e.preventDefault();
        void saver.save();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [saver]);

  // Leaving the tab (switching away, reloading the view) writes what is waiting, unless the user
  // chose to drop it.
  useEffect(
    () => () => {
      if (!discardRef.current) void saver.flush();
      saver.dispose();
    },
    [saver],
  );

  const onReady = (handle: EditorHandle) => {
    handleRef.current = handle;
    const editor = handle.getEditor();
    // Written out at the first save, not while the file opens; whole even when asked while the
    // rest of the file is still coming in.
    saver.addAlias(() => fileText(fileMarkdown(editor, handle.openedDoc())));
    editor.on('transaction', () => setHasRevision(handle.hasRevision()));
    editor.view.dom.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        void close();
      }
    });
    setActiveEditor({
      handle,
      fileName: file.fileName,
      resourceId: file.resourceId,
      workspaceId: file.workspaceId,
      isCanvas: isCanvasFileName(file.fileName),
      isDirty: () => saver.isDirty(),
      applyMarkdown: (markdown, options) => {
        handle.setMarkdown(markdown);
        handle.focus();
        if (options?.fromDisk) {
          ending.current = finalLineBreaks(markdown);
          saver.setBaseline(markdown);
        }
      },
    });
    const search = searchTextFor(file.initialSearchText);
    if (search) setTimeout(() => handle.isReady() && handle.dispatch({ cmd: 'view.searchAndHighlight', text: search }), SEARCH_DELAY_MS);
  };

  const upload = async (picked: File): Promise<UploadedFile> => {
    const bytes = new Uint8Array(await picked.arrayBuffer());
    const created = await invokeCommand('import_resources', {
      params: {
        workspaceId: file.workspaceId,
        parentId: file.parentFolderId,
        files: [{ fileName: picked.name, mimeType: picked.type || null, size: bytes.length, relativePath: null, bytes: Array.from(bytes) }],
      },
    });
    const node = Array.isArray(created) ? created[0] : undefined;
    if (!node) throw new Error('上传被取消或失败');
    const preview = await invokeCommand('get_resource_preview', { workspaceId: file.workspaceId, resourceId: node.id });
    if (!preview?.previewPath) throw new Error('上传被取消或失败');
    window.dispatchEvent(new CustomEvent('velko-resource-metadata-updated', { detail: { workspaceId: file.workspaceId } }));
    const mime = picked.type || preview.mimeType || '';
    const kind = mime.startsWith('image/') ? 'image' : mime.startsWith('video/') ? 'video' : mime.startsWith('audio/') ? 'audio' : 'other';
    return { src: convertFileSrc(preview.previewPath), kind, name: node.name };
  };

  const imageFromFile = (handle: EditorHandle, args: { filePath: string; alt?: string; title?: string }) => {
    readImageSource(args.filePath)
      .then((picked) => upload(new File([picked.bytes as BlobPart], picked.name, { type: imageMimeFor(picked.name) })))
      .then((up) => handle.getEditor().chain().focus().setImage({ src: up.src, alt: args.alt, title: args.title }).run())
      .catch((error: unknown) => showToast(`读取文件失败：${errorText(error)}`, 'error'));
  };

  const trail = props.file.breadcrumb.length > 0 ? props.file.breadcrumb.join(' / ') + ' /' : '';
  const header = (
    <div className="tm-md-header" data-testid="editor-header">
      <span className="tm-muted tm-md-trail tm-ellipsis" title={trail}>{trail}</span>
      <b className="tm-md-name tm-ellipsis" title={file.fileName}>{file.fileName}</b>
      {status.dirty && (
        <span className="tm-md-dirty" title="未保存" data-testid="editor-dirty">
          ●
        </span>
      )}
      <span className="tm-muted" data-testid="editor-save-state">
        {saveStatusText(status)}
      </span>
      <span className="tm-grow" />
      <button type="button" disabled={!status.dirty || status.status === 'saving'} onClick={() => void saver.save()}>
        保存 (Ctrl+S)
      </button>
      <button type="button" onClick={() => handleRef.current?.dispatch({ cmd: 'view.print' })}>
        打印
      </button>
      <button type="button" onClick={() => void close()}>
        关闭 (Esc)
      </button>
    </div>
  );
  const revisionBar = hasRevision ? (
    <div className="tm-md-revision-bar" data-testid="editor-revision-bar">
      <span>修订待审阅</span>
      <button type="button" onClick={() => handleRef.current?.acceptAllRevisions()}>
        全部接受
      </button>
      <button type="button" onClick={() => handleRef.current?.rejectAllRevisions()}>
        全部拒绝
      </button>
    </div>
  ) : null;

  return (
    <div className="tm-md-tab" data-testid="editor-tab">
      <MarkdownEditor
        initialMarkdown={props.text}
        placeholder="# 在此编辑 Markdown…"
        toolbarLayout="full"
        bare={props.bare}
        header={
          <>
            {header}
            {revisionBar}
          </>
        }
        onChange={() => saver.change()}
        uploadHandler={upload}
        onReady={onReady}
        onDestroy={(h) => clearActiveEditor(h)}
        onImageFromFile={imageFromFile}
      />
    </div>
  );
}
