// The "写入文档" toggle, shown while a Markdown editor is open and no plan document is, and the
// bar that asks the user to accept or reject what an answer wrote into the document.
import { useState } from 'react';
import { useStore } from '../../lib/store';
import { useWindowEvent } from '../../lib/ui';
import { acceptAllRevisionsInActiveEditor, EDITOR_ACTIVE_CHANGED, hasActiveEditor, isCanvasActive, rejectAllRevisionsInActiveEditor } from '../editor';
import { clearPendingRevision, documentStream, REVISION_BAR_TEXT, setWriteToDocument } from './documentStream';

export function DocumentStreamControls(props: { conversationId: string }) {
  const state = useStore(documentStream);
  const [editorOpen, setEditorOpen] = useState(() => hasActiveEditor() && !isCanvasActive());
  useWindowEvent(EDITOR_ACTIVE_CHANGED, () => setEditorOpen(hasActiveEditor() && !isCanvasActive()));
  const pending = state.pendingRevision.includes(props.conversationId);
  const settle = (accept: boolean) => {
    if (accept) acceptAllRevisionsInActiveEditor();
    else rejectAllRevisionsInActiveEditor();
    clearPendingRevision(props.conversationId);
  };
  return (
    <>
      {editorOpen && (
        <div className="tm-chat-notice" data-testid="write-to-document">
          <label>
            <input type="checkbox" checked={state.enabled} onChange={(e) => setWriteToDocument(e.target.checked)} /> 写入文档
          </label>
          {state.enabled && (
            <select value={state.mode} onChange={(e) => setWriteToDocument(true, e.target.value as 'append' | 'replace')} aria-label="写入方式">
              <option value="append">追加</option>
              <option value="replace">替换</option>
            </select>
          )}
        </div>
      )}
      {pending && (
        <div className="tm-chat-notice" data-testid="document-revision-bar">
          <span>{REVISION_BAR_TEXT}</span>
          <button type="button" onClick={() => settle(true)}>
            全部接受
          </button>
          <button type="button" onClick={() => settle(false)}>
            全部拒绝
          </button>
        </div>
      )}
    </>
  );
}
