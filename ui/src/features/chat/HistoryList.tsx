// The "历史对话" view of one workspace: its conversations with messages, newest first; open,
// rename, delete, and clear them all.
import { useEffect, useState } from 'react';
import { confirmDialog } from '../../lib/notices';
import { useStore } from '../../lib/store';
import { conversationStore, type ConversationStore } from '../assistant/conversations/store';
import { DEFAULT_TITLE, type Conversation } from '../assistant/conversations/types';
import { documentStream } from './documentStream';
import { activeRuns, type RunView } from './runState';
import { historyRows, runningNote, stampText, titleUntitled } from './history';

export interface HistoryListProps {
  workspaceId: string;
  // Called after a row was opened (the workbench then shows the chat).
  onOpened?: () => void;
  store?: ConversationStore;
}

function useReadyStore(given?: ConversationStore): ConversationStore | undefined {
  const store = given ?? conversationStore();
  const [ready, setReady] = useState<ConversationStore>();
  useEffect(() => void store.ready.then(() => setReady(store)), [store]);
  return ready === store ? store : undefined;
}

export function HistoryList(props: HistoryListProps) {
  const store = useReadyStore(props.store);
  if (!store) return <div className="tm-history" data-testid="history-list" />;
  return <HistoryView {...props} store={store} />;
}

function Marks(props: { run?: RunView; revision: boolean }) {
  const run = props.run;
  return (
    <>
      {run?.error && <span className="tm-history-error">错误: {run.error}</span>}
      {run && run.pendingApprovals.length > 0 && <span className="tm-history-mark">等待审批 {run.pendingApprovals.length} 项</span>}
      {props.revision && (
        <span className="tm-history-mark" title="修订模式 — 等待用户接受/拒绝文档修订">
          修订
        </span>
      )}
      {run?.running && <span className="tm-history-mark">运行中</span>}
    </>
  );
}

function TitleEditor(props: { title: string; onDone: (title?: string) => void }) {
  const [value, setValue] = useState(props.title);
  return (
    <input
      autoFocus
      data-testid="history-rename-input"
      value={value}
      onChange={(e) => setValue(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onBlur={() => props.onDone()}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          const next = value.trim();
          props.onDone(next && next !== props.title ? next : undefined);
        } else if (e.key === 'Escape') props.onDone();
      }}
    />
  );
}

function HistoryView(props: HistoryListProps & { store: ConversationStore }) {
  const { store, workspaceId } = props;
  const runs = useStore(activeRuns);
  const { pendingRevision } = useStore(documentStream);
  const [, setTick] = useState(0);
  const [editing, setEditing] = useState<string>();
  useEffect(() => store.subscribe((ws) => ws === workspaceId && setTick((t) => t + 1)), [store, workspaceId]);
  useEffect(() => titleUntitled(store, workspaceId), [store, workspaceId]);

  const rows = historyRows(store, workspaceId);
  const currentId = store.currentId(workspaceId);
  const runningIds = store.listConversations(workspaceId).filter((c) => runs[c.conversationId]?.running).map((c) => c.conversationId);
  const note = runningNote(currentId, runningIds);

  const open = (c: Conversation) => {
    const current = currentId ? store.getConversation(currentId) : undefined;
    // An empty conversation the user leaves is not kept.
    if (current && current.conversationId !== c.conversationId && current.messages.length === 0) store.deleteConversation(current.conversationId);
    store.selectConversation(workspaceId, c.conversationId);
    props.onOpened?.();
  };

  const remove = async (c: Conversation) => {
    if (!(await confirmDialog('确定删除此对话?删除后不可恢复。', { title: '删除对话', kind: 'danger' }))) return;
    // A run left going would write into a conversation that no longer exists.
    activeRuns.abortRun(c.conversationId);
    const wasCurrent = store.currentId(workspaceId) === c.conversationId;
    store.deleteConversation(c.conversationId);
    const newest = historyRows(store, workspaceId)[0];
    if (wasCurrent && newest) store.selectConversation(workspaceId, newest.conversationId);
  };

  const clearAll = async () => {
    if (rows.length === 0 || runningIds.length > 0) return;
    if (!(await confirmDialog(`确定清空所有历史对话?共 ${rows.length} 条,删除后不可恢复。`, { title: '清空全部历史对话', kind: 'danger' }))) return;
    store.deleteAllForWorkspace(workspaceId);
  };

  return (
    <div className="tm-history" data-testid="history-list">
      <div className="tm-history-head">
        <span>历史对话 ({rows.length})</span>
        {note && <span className="tm-muted" data-testid="history-running-note">{note}</span>}
        <button type="button" title="清空所有历史对话" disabled={rows.length === 0 || runningIds.length > 0} onClick={() => void clearAll()}>
          清空全部
        </button>
      </div>
      {rows.length === 0 ? (
        <div className="tm-muted">暂无历史对话</div>
      ) : (
        rows.map((c) => (
          <div
            key={c.conversationId}
            className={`tm-history-row${c.conversationId === currentId ? ' tm-active' : ''}`}
            data-testid="history-row"
            onClick={() => open(c)}
            onDoubleClick={() => setEditing(c.conversationId)}
          >
            {editing === c.conversationId ? (
              <TitleEditor
                title={c.title || DEFAULT_TITLE}
                onDone={(title) => {
                  setEditing(undefined);
                  if (title) store.renameConversation(c.conversationId, title);
                }}
              />
            ) : (
              <span className="tm-history-title">{c.title || DEFAULT_TITLE}</span>
            )}
            <span className="tm-muted">{stampText(c.updatedAt)}</span>
            <Marks run={runs[c.conversationId]} revision={pendingRevision.includes(c.conversationId)} />
            <button type="button" title="重命名" onClick={(e) => (e.stopPropagation(), setEditing(c.conversationId))}>
              ✎
            </button>
            <button type="button" title="删除对话" onClick={(e) => (e.stopPropagation(), void remove(c))}>
              🗑
            </button>
          </div>
        ))
      )}
    </div>
  );
}
