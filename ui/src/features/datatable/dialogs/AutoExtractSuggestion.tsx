// The corner card shown when files land in folders bound to data tables: it names the files and the
// tables for 10 seconds and offers to hand the batch to the assistant. The core announces such
// files after it queued them; the card hears that as a window event.
import { useCallback, useEffect, useState } from 'react';
import { listen } from '../../../lib/ipc';
import { readText } from '../../../lib/storage';
import { useModalLayer, useWindowEvent } from '../../../lib/ui';
import { handToAssistant } from '../../assistant/handover/intents';

export const SUGGESTION_EVENT = 'velko-auto-extract-suggestion';
export const SUGGESTION_SHOWN_MS = 10_000;
const MULTIMODAL_KEY = 'tallowmere.dataTable.multimodalEnabled';

export interface AutoExtractSuggestion {
  workspaceId: string;
  folderId: string;
  files: Array<{ id: string; name: string }>;
  bindings: Array<{ dataTableResourceId: string; dataTableName?: string }>;
}

function isSuggestion(d: unknown): d is AutoExtractSuggestion {
  const s = d as AutoExtractSuggestion | undefined;
  return !!s && typeof s.workspaceId === 'string' && Array.isArray(s.files) && s.files.length > 0 && Array.isArray(s.bindings) && s.bindings.length > 0;
}

const tableName = (b: AutoExtractSuggestion['bindings'][number]) => b.dataTableName || b.dataTableResourceId;

// Queues the batch for the assistant of the suggestion's workspace and brings it into view.
export function acceptSuggestion(s: AutoExtractSuggestion): string {
  return handToAssistant({
    workspaceId: s.workspaceId,
    type: 'folder-extract',
    payload: {
      workspaceId: s.workspaceId,
      folderId: s.folderId,
      files: s.files,
      bindings: s.bindings,
      useMultimodal: readText(MULTIMODAL_KEY) === 'true',
    },
    presentation: {
      kind: 'action',
      actionId: 'data-table.extract-folder',
      label: '批量抽取到数据表',
      icon: '✨',
      tags: [...s.files.map((f) => ({ kind: 'file', id: f.id, label: f.name })), ...s.bindings.map((b) => ({ kind: 'data-table', id: b.dataTableResourceId, label: tableName(b) }))],
      summary: '已加载文件结构，准备按关联关系批量抽取',
    },
  });
}

function Card(props: { suggestion: AutoExtractSuggestion; onClose: () => void }) {
  const { suggestion: s, onClose } = props;
  useModalLayer(true);
  useEffect(() => {
    const t = setTimeout(onClose, SUGGESTION_SHOWN_MS);
    return () => clearTimeout(t);
  }, [s, onClose]);
  return (
    <div className="tm-corner-card" role="status" data-testid="auto-extract-suggestion">
      <div className="tm-corner-card-title">检测到可自动抽取</div>
      <div>文件:{s.files.map((f) => f.name).join(', ')}</div>
      <div>目标数据表:{s.bindings.map(tableName).join(', ')}</div>
      <div className="tm-corner-card-buttons">
        <button type="button" onClick={onClose}>
          忽略
        </button>
        <button
          type="button"
          className="tm-primary"
          onClick={() => {
            acceptSuggestion(s);
            onClose();
          }}
        >
          去 AI 对话抽取
        </button>
      </div>
    </div>
  );
}

// Mounted once with the workbench: passes the core's announcement on as the window event, and
// shows the latest suggestion.
export function AutoExtractSuggestionCard() {
  const [shown, setShown] = useState<AutoExtractSuggestion>();
  useEffect(() => {
    let stop: (() => Promise<void>) | undefined;
    let gone = false;
    listen<unknown>(SUGGESTION_EVENT, ({ payload }) => window.dispatchEvent(new CustomEvent(SUGGESTION_EVENT, { detail: payload }))).then(
      (off) => (gone ? void off() : (stop = off)),
      () => {},
    );
    return () => {
      gone = true;
      void stop?.();
    };
  }, []);
  useWindowEvent<unknown>(SUGGESTION_EVENT, (d) => {
    if (isSuggestion(d)) setShown(d);
  });
  const close = useCallback(() => setShown(undefined), []);
  if (!shown) return null;
  return <Card suggestion={shown} onClose={close} />;
}
