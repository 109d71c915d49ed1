// The assistant's chat in the right pane: the current conversation of the workspace, the input
// with its attachments and quick actions, the run's progress (streamed text, approvals, retries,
// a quiet run), reply buttons and files, the open checklist, the focus files, the tasks other
// views hand over, stop, regenerate, clear and new conversation.
import DOMPurify from 'dompurify';
import { marked } from 'marked';
import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { showToast } from '../../lib/notices';
import { pickImportPaths } from '../../lib/framework';
import { readText, writeText } from '../../lib/storage';
import { useStore } from '../../lib/store';
import { useWindowEvent } from '../../lib/ui';
import { ALLOWED_EXTENSIONS } from '../explorer/model/filetypes';
import { MOUSE_DROP_EVENT } from '../explorer/transfers/drag';
import { importAttachments } from '../explorer/transfers/imports';
import { AI_CONFIG_CHANGED_EVENT } from '../ai-settings/settings';
import { conversationStore, flushBeforeUnload, type ConversationStore } from '../assistant/conversations/store';
import type { Attachment, Conversation, Message } from '../assistant/conversations/types';
import { attachmentsOfDrop, ATTACHMENTS_ONLY_TEXT, mergeAttachments, OTHER_WORKSPACE_TEXT, withPathHints, type DropDetail } from './attachments';
import { matchQuickAction, suggestFileActions, suggestFollowUpActions, suggestGeneralActions, type QuickAction } from './quickActions';
import { followUpRecent, recordRecentAction, suggestionRecent, type RecentScene } from './recentActions';
import { NO_MODEL_TEXT, resolveRunModel } from '../assistant/client/model';
import { ModelChips } from './ModelChips';
import { activeRuns, linkRuntimeSessions, RUN_BUSY_TEXT, type PanelWorkspace, type PendingApproval, type RunProfile } from './runState';
import { loadRuns, preloadRunsWhenIdle, startRunLoaded } from './runLoader';
import { parseSuggestedActions } from './suggestions';
import { DocumentStreamControls } from './DocumentStreamControls';
import { ChatEmpty, ChatHead, ChatInput, RunError, RunStatus } from './ChatParts';
import { conversationActions } from './conversationActions';
import { readRuntimeConfig } from '../assistant/client/runtimeConfig';
import { browserPageRequest } from '../assistant/prompts/system';
import { asksToResume, continuationOf, discardCompletedChecklists, openChecklist } from './checklist';
import { aiIntentQueue, FAILED_INTENT_NOTICE_MS, INTENT_EVENTS, INTENT_TEXT, takeNextIntent, type IntentEventDetail } from '../assistant/handover/intents';
import { ESCALATION_PROMPT, offersEscalation, openListedPath, producedFilesOf, sourcesOf } from './outputs';
import { createFromFileRequestOf, extractRequestOf, folderExtractRequestOf, withPrefetchDetails } from './extractIntent';
import { tableShortcutFile } from '../datatable/extraction/chat_shortcut';
import { prefetchRecognition, type PrefetchPackage } from '../datatable/extraction/prefetch';
import { createFromFileRequest } from '../datatable/prompts';
import { ToolCallSuggestions } from '../datatable/panel/SuggestionList';
import { answerWaiting, runQueuedContinuation, waitingContinuations } from './confirmationContinuation';
import { CONTINUATION_EVENT } from '../datatable/drafts/confirmation_center';
import { continuationStatusText, markInterrupted } from '../datatable/drafts/continuations';
import type { ExtractMessage, ExtractPayload, FolderExtractPayload } from '../datatable/extraction/intent_request';
import { ChecklistCard, EscalationHint, FailedIntentBar, PinnedBanner, ReplyFiles } from './PanelBars';
import { ToolArguments } from './ToolArguments';

// Continuations left queued or running before this page opened were interrupted.
const PAGE_OPENED_AT = new Date().toISOString();

export const QUICK_ACTIONS_EXPANDED_KEY = 'tallowmere.aiChat.quickActionsExpanded.v1';

// What a message sent through a button shows instead of its prompt.
interface ActionPresentation {
  kind: 'action';
  actionId: string;
  label: string;
  icon: string;
  summary: string;
}

function isActionPresentation(p: unknown): p is ActionPresentation {
  return !!p && typeof p === 'object' && (p as ActionPresentation).kind === 'action' && typeof (p as ActionPresentation).label === 'string';
}

interface SendOptions {
  presentation?: unknown;
  // What the button is remembered as among the recent actions; a button without one is not.
  recent?: { id: string; label: string; icon: string; prompt: string };
  // Sent by a button or on behalf of another view: neither matched as typed nor continued.
  button?: boolean;
  // Called once the message is stored and its run starts.
  onStarted?: () => void;
  // A task of another view goes without what the user is attaching meanwhile.
  withoutAttachments?: boolean;
}

export { CLEAR_TEXTS } from './conversationActions';


function renderMarkdown(text: string): string {
  return DOMPurify.sanitize(marked.parse(text, { async: false }) as string);
}

// The workspace's current conversation, once the stored ones are read (before that a new one
// would be made and replace the one the user had).
function useConversation(workspaceId: string) {
  const store = conversationStore();
  const [ready, setReady] = useState<ConversationStore>();
  const [, setTick] = useState(0);
  useEffect(() => store.subscribe((ws) => ws === workspaceId && setTick((t) => t + 1)), [store, workspaceId]);
  useEffect(() => {
    linkRuntimeSessions(store);
    void store.ready.then(() => setReady(store));
    const flush = () => flushBeforeUnload();
    window.addEventListener('pagehide', flush);
    window.addEventListener('beforeunload', flush);
    return () => {
      window.removeEventListener('pagehide', flush);
      window.removeEventListener('beforeunload', flush);
    };
  }, [store]);
  return { store, conversation: ready === store ? store.getOrCreateCurrent(workspaceId) : undefined };
}

function useHasModel(profile?: RunProfile): boolean | undefined {
  const [has, setHas] = useState<boolean>();
  const check = () => void (profile ? profile.resolveModel() : resolveRunModel()).then((m) => setHas(!!m), () => setHas(false));
  useEffect(check, []);
  useWindowEvent(AI_CONFIG_CHANGED_EVENT, check);
  return has;
}

function ToolCallLine(props: { message: Message }) {
  return (
    <>
      {(props.message.toolCalls ?? []).map((c) => (
        <div key={c.id} className="tm-chat-tool" data-testid="tool-call">
          🔧 {c.name} {c.ok === false ? '✕' : c.result !== undefined ? '✓' : '…'}
          {c.name === 'fs_data_table_extract_from_file' && c.ok && <ToolCallSuggestions result={c.result} />}
        </div>
      ))}
    </>
  );
}

function AttachmentChips(props: { attachments: readonly Attachment[]; onRemove?: (a: Attachment) => void }) {
  if (props.attachments.length === 0) return null;
  return (
    <div className="tm-chat-attachments" data-testid="attachments">
      {props.attachments.map((a) => (
        <span key={`${a.kind}:${a.id}`} className="tm-chat-attachment" title={a.pathHint ?? a.url ?? a.name}>
          {a.kind === 'folder' ? '📁' : a.kind === 'browser' ? '🌐' : '📄'} {a.name}
          {props.onRemove && (
            <button type="button" aria-label="移除附件" onClick={() => props.onRemove!(a)}>
              ×
            </button>
          )}
        </span>
      ))}
    </div>
  );
}

export function UserText(props: { message: Message }) {
  const p = props.message.presentation;
  if (isActionPresentation(p))
    return (
      <span className="tm-chat-action-chip" data-testid="action-chip" title={p.summary}>
        {p.icon} {p.label}
      </span>
    );
  return <div className="tm-chat-text">{props.message.content}</div>;
}

// Stored messages are replaced, never changed in place: a bubble is drawn (its Markdown parsed and
// cleaned) again only for a message that changed, not on each update of the panel.
const Bubble = memo(function Bubble(props: { message: Message }) {
  const m = props.message;
  if (m.role === 'tool' || m.role === 'system') return null;
  return (
    <div className={`tm-chat-msg tm-chat-${m.role}`} data-testid={`msg-${m.role}`}>
      {m.role === 'user' ? <UserText message={m} /> : <div className="tm-chat-text" dangerouslySetInnerHTML={{ __html: renderMarkdown(m.content) }} />}
      {m.role === 'user' && m.attachments && <AttachmentChips attachments={m.attachments} />}
      {m.role === 'assistant' && <ToolCallLine message={m} />}
    </div>
  );
});

function ApprovalCard(props: { pending: PendingApproval }) {
  const { call, buttons, resolve } = props.pending;
  return (
    <div className="tm-chat-approval" data-testid="approval-card">
      <div>
        🔧 <b>{call.function.name}</b>
      </div>
      <ToolArguments text={call.function.arguments} />
      <div className="tm-muted">拒绝后模型会看到拒绝结果并可能换一种方式重试;底部的中止按钮可结束本轮。</div>
      <button type="button" onClick={() => resolve('approve')}>{buttons.approve}</button>
      <button type="button" onClick={() => resolve('deny')}>{buttons.deny}</button>
    </div>
  );
}

interface Handover {
  text: string;
  packages: readonly PrefetchPackage[];
}

function handover(message: ExtractMessage | undefined): Handover | Error | undefined {
  if (!message) return undefined;
  return message.ok ? message : new Error(message.warning);
}

// `profile` makes it a chat of its own kind (the plugin-development chat) instead of the
// workspace assistant.
export interface ChatPanelProps {
  workspace: PanelWorkspace;
  profile?: RunProfile;
  // The empty conversation's suggestion and the input's placeholder of such a chat.
  hint?: string;
  placeholder?: string;
}

export function AiChatPanel(props: ChatPanelProps) {
  const { store, conversation } = useConversation(props.workspace.id);
  useEffect(preloadRunsWhenIdle, []);
  if (!conversation) return <div className="tm-chat" data-testid="ai-chat-panel" />;
  return <ChatView {...props} store={store} conversation={conversation} />;
}

function ChatView(props: ChatPanelProps & { store: ConversationStore; conversation: Conversation }) {
  const { store, conversation } = props;
  const runs = useStore(activeRuns);
  const run = runs[conversation.conversationId];
  const running = !!run?.running;
  const { profile } = props;
  const hasModel = useHasModel(profile);
  const [text, setText] = useState('');
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  // Attachments and quick actions belong to the workspace assistant, not a chat of its own kind.
  const assistant = !profile;
  const listRef = useRef<HTMLDivElement>(null);

  const visible = useMemo(() => conversation.messages.filter((m) => m.role === 'user' || m.role === 'assistant'), [conversation.messages]);
  const virtualizer = useVirtualizer({ count: visible.length, getScrollElement: () => listRef.current, estimateSize: () => 80, overscan: 8 });
  useEffect(() => {
    if (visible.length > 0) virtualizer.scrollToIndex(visible.length - 1, { align: 'end' });
  }, [visible.length, run?.streamingContent, virtualizer]);

  const workspace = props.workspace;
  // What a run of the typed message reads from the core is asked while the user types.
  useEffect(() => {
    if (!assistant || !text.trim()) return;
    void loadRuns().then((runs) => runs.warmRun(workspace.id, text), () => {});
  }, [assistant, workspace.id, text]);
  const scene: RecentScene = attachments.length > 0 ? 'file' : 'general';
  const conversationId = conversation.conversationId;
  const send = async (raw: string, options: SendOptions = {}) => {
    if (hasModel === false) {
      activeRuns.setError(conversationId, profile?.noModelText ?? NO_MODEL_TEXT);
      return;
    }
    if (running) return;
    let content = raw.trim();
    const attached = options.withoutAttachments ? [] : attachments;
    if (!content && attached.length === 0) return;
    if (assistant) discardCompletedChecklists(store, workspace.id);
    if (options.recent) recordRecentAction(options.recent, scene);
    else if (!options.button && assistant) {
      const typed = matchQuickAction(content);
      if (typed) recordRecentAction(typed, scene);
    }
    const open = assistant && !options.button ? openChecklist(store.getConversation(conversationId)) : undefined;
    if (open && asksToResume(content)) content = continuationOf(open);
    const withHints = attached.length > 0 ? await withPathHints(attached) : attached;
    const tableFile = assistant && !options.button ? tableShortcutFile(content, withHints) : undefined;
    if (tableFile) {
      const { context } = await prefetchRecognition([{ workspaceId: workspace.id, resourceId: tableFile.resourceId ?? tableFile.id, fileName: tableFile.name }]);
      content = createFromFileRequest(tableFile.name, tableFile.pathHint || tableFile.name, context || undefined);
    }
    if (activeRuns.isRunning(conversationId)) {
      showToast(RUN_BUSY_TEXT, 'warning');
      return;
    }
    store.appendMessage(conversationId, {
      role: 'user',
      content: content || ATTACHMENTS_ONLY_TEXT,
      ...(withHints.length > 0 ? { attachments: withHints } : {}),
      ...(options.presentation !== undefined ? { presentation: options.presentation } : {}),
    });
    // What was typed or attached while the path hints were awaited stays for the next message.
    if (!options.button) setText((current) => (current === raw ? '' : current));
    setAttachments((current) => current.filter((a) => !attached.includes(a)));
    options.onStarted?.();
    await startRunLoaded({ store, conversationId, workspace, profile });
  };

  const sendAction = (a: QuickAction) =>
    void send(a.prompt, { button: true, presentation: { kind: 'action', actionId: a.id, label: a.label, icon: a.icon, summary: '快捷操作' }, recent: a });
  const sendSuggestion = (prompt: string) =>
    void send(prompt, { button: true, presentation: { kind: 'action', actionId: 'suggested-action', label: '推荐操作', icon: '✨', summary: prompt }, recent: suggestionRecent(prompt) });
  const sendFollowUp = (prompt: string) =>
    void send(prompt, { button: true, presentation: { kind: 'action', actionId: 'follow-up-action', label: '后续操作', icon: '↪️', summary: prompt }, recent: followUpRecent(prompt) });
  const checklist = assistant ? openChecklist(conversation) : undefined;
  const continueChecklist = () => {
    if (checklist) void send(continuationOf(checklist), { button: true });
  };

  // A task handed over by another view, when it is the claimed head of this workspace's queue: the
  // request made of it is sent and the task acknowledged once its run starts; otherwise the task
  // fails with the refusal the request gave, with what went wrong, or with the cannot-receive text
  // (no request, or a send that started no run).
  // A request answers the message to send and what was read ahead for it, an error that fails
  // the task, or nothing when there is no model to send it to.
  const takeHandover = (d: IntentEventDetail | undefined, request: () => Promise<string | Handover | Error | undefined>) => {
    const head = assistant ? aiIntentQueue.peek(workspace.id) : undefined;
    if (!head || head.taskId !== d?.aiIntentTaskId || head.status !== 'claimed') return;
    void (async () => {
      let started = false;
      try {
        const answer = await request();
        if (answer instanceof Error) {
          aiIntentQueue.fail(head.taskId, answer);
          return;
        }
        if (answer !== undefined) {
          const { text, packages } = typeof answer === 'string' ? { text: answer, packages: [] } : answer;
          await send(text, {
            button: true,
            withoutAttachments: true,
            presentation: withPrefetchDetails(d.presentation, packages),
            onStarted: () => {
              started = true;
              aiIntentQueue.ack(head.taskId);
            },
          });
        }
      } catch (error) {
        if (!started) aiIntentQueue.fail(head.taskId, error);
        return;
      }
      if (!started) aiIntentQueue.fail(head.taskId, new Error(INTENT_TEXT.cannotReceive));
    })();
  };

  // A web page handed over from a browser tab: asked about 100 ms after it was taken.
  useWindowEvent<IntentEventDetail>(INTENT_EVENTS['browser-send-to-ai'], (d) =>
    takeHandover(d, async () => {
      const page = (d?.payload ?? {}) as { title?: unknown; url?: unknown };
      await new Promise((resolve) => setTimeout(resolve, 100));
      return browserPageRequest(String(page.title ?? ''), String(page.url ?? ''));
    }),
  );

  // Files handed over to be extracted into a data table: pinned to the conversation and sent as
  // the extraction request; a failed mapping load fails the task with its warning.
  useWindowEvent<IntentEventDetail>(INTENT_EVENTS['data-table-extract'], (d) =>
    takeHandover(d, async () => handover(hasModel === false ? undefined : await extractRequestOf(store, conversationId, d?.payload as ExtractPayload))),
  );

  // Files that landed in bound folders, accepted on the suggestion card: pinned and sent as the
  // folder extraction request for every bound table.
  useWindowEvent<IntentEventDetail>(INTENT_EVENTS['folder-extract'], (d) =>
    takeHandover(d, async () =>
      handover(hasModel === false ? undefined : await folderExtractRequestOf(store, conversationId, { ...(d?.payload as FolderExtractPayload), workspaceId: workspace.id })),
    ),
  );

  // A file handed over to be rebuilt as a data table: pinned to the conversation and sent as the
  // create-from-file request.
  useWindowEvent<IntentEventDetail>(INTENT_EVENTS['recognize-as-data-table'], (d) =>
    takeHandover(d, async () => {
      if (hasModel === false) return undefined;
      const { node, relPath } = (d?.payload ?? {}) as { node?: { id: string; name: string }; relPath?: string };
      if (!node || !relPath) return new Error(`无法获取文件路径: ${node?.name ?? ''}`);
      store.setPinnedFiles(conversationId, { op: 'add', id: node.id });
      return createFromFileRequestOf(workspace.id, node, relPath);
    }),
  );

  // A strategy confirmed for this conversation continues the extraction here once no run is going.
  const [continuationTick, setContinuationTick] = useState(0);
  useWindowEvent<{ conversationId?: string }>(CONTINUATION_EVENT, (d) => d?.conversationId === conversationId && setContinuationTick((t) => t + 1));
  useEffect(() => {
    if (assistant) markInterrupted(conversationId, PAGE_OPENED_AT, new Date().toISOString());
  }, [assistant, conversationId]);
  useEffect(() => {
    if (!assistant || running || activeRuns.isRunning(conversationId)) return;
    void runQueuedContinuation({
      store,
      workspaceId: workspace.id,
      conversationId,
      run: async (instruction, presentation) => {
        let started = false;
        await send(instruction, { button: true, withoutAttachments: true, presentation, onStarted: () => (started = true) });
        return { started, error: activeRuns.state[conversationId]?.error };
      },
    });
  }, [assistant, running, conversationId, continuationTick, hasModel]);
  const waiting = useMemo(() => (assistant && !running ? waitingContinuations(workspace.id, conversationId) : []), [assistant, running, workspace.id, conversationId, continuationTick]);
  const answerContinuation = (requestId: string, answer: 'queue' | 'cancel') => {
    answerWaiting({ store, conversationId }, requestId, answer);
    setContinuationTick((t) => t + 1);
  };

  // Tasks handed over by other views: the head of the workspace's queue is taken whenever no run
  // is going, and again on each change of the queue. Declared after the handlers above, so they
  // listen before the first task is handed on.
  useEffect(() => {
    if (!assistant) return;
    const take = () => {
      if (activeRuns.isRunning(conversationId)) return;
      void takeNextIntent({ queue: aiIntentQueue, store, workspaceId: workspace.id, currentConversationId: conversationId, raise: (name, detail) => window.dispatchEvent(new CustomEvent(name, { detail })) });
    };
    const off = aiIntentQueue.subscribe((e) => {
      if (e.kind === 'failed') showToast(e.intent.lastError?.message ?? '', 'warning', FAILED_INTENT_NOTICE_MS);
      if (e.kind !== 'claimed') take();
    }, workspace.id);
    take();
    return off;
  }, [assistant, store, workspace.id, conversationId, running]);

  useWindowEvent<DropDetail>(MOUSE_DROP_EVENT, (d) => {
    const dropped = assistant ? attachmentsOfDrop(d, workspace.id) : undefined;
    if (!dropped) return;
    if (dropped.foreign > 0) showToast(OTHER_WORKSPACE_TEXT, 'warning');
    if (dropped.taken.length > 0) setAttachments((current) => mergeAttachments(current, dropped.taken));
  });
  const pickFiles = async () => {
    const paths = await pickImportPaths('file', ALLOWED_EXTENSIONS);
    // The import announces the new files as a drop on this input.
    if (paths.length > 0) await importAttachments(workspace.id, 'chat-attach', paths);
  };

  const { regenerate, retryExplanation, newConversation, clearConversation } = conversationActions({ store, conversation, workspace, profile, running, assistant });

  const last = conversation.messages[conversation.messages.length - 1];
  const replied = !running && last?.role === 'assistant' && !last.excludeFromLlm && !!last.content;
  const suggestions = replied ? parseSuggestedActions(last.content) : [];
  const quickActions = useQuickActions(assistant, conversation, attachments);
  const followUps = useFollowUps(assistant && replied, conversation);
  const [closedFor, setClosedFor] = useState<string>();
  const replyButtons = closedFor === conversation.conversationId ? [] : replyGroup(followUps, suggestions);
  const [escalationClosedFor, setEscalationClosedFor] = useState<string>();
  const escalation = assistant && replied && escalationClosedFor !== conversationId && offersEscalation(last.content);
  const replyFiles = useMemo(() => (replied ? runFiles(conversation.messages) : undefined), [replied, conversation.messages]);
  const pinned = conversation.pinnedFileIds?.length ?? 0;
  // Read once per run: the setting changes only between runs.
  const quietAfterMs = useMemo(() => readRuntimeConfig().ui.stillWaitingNoticeMs, [run?.startedAt]);

  return (
    <div className="tm-chat" data-testid="ai-chat-panel">
      <ChatHead
        title={conversation.title}
        conversationId={conversationId}
        assistant={assistant}
        running={running}
        onClear={() => void clearConversation()}
        onNew={newConversation}
      />
      <div className="tm-chat-list" ref={listRef} data-testid="chat-list">
        {visible.length === 0 && !running ? (
          <ChatEmpty hasModel={hasModel} hint={props.hint} />
        ) : (
          <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
            {virtualizer.getVirtualItems().map((item) => (
              <div key={visible[item.index].id} ref={virtualizer.measureElement} data-index={item.index} style={{ position: 'absolute', top: 0, left: 0, right: 0, transform: `translateY(${item.start}px)` }}>
                <Bubble message={visible[item.index]} />
              </div>
            ))}
          </div>
        )}
        {running && run?.streamingContent && (
          <div className="tm-chat-msg tm-chat-assistant" data-testid="msg-streaming">
            <div className="tm-chat-text" dangerouslySetInnerHTML={{ __html: renderMarkdown(run.streamingContent) }} />
          </div>
        )}
        {run?.pendingApprovals.map((p) => <ApprovalCard key={p.call.id} pending={p} />)}
        {replyFiles && <ReplyFiles sources={replyFiles.sources} produced={replyFiles.produced} onOpen={(p, produced) => void openListedPath(workspace, p, produced)} />}
        {escalation && (
          <EscalationHint
            onSearch={() => sendSuggestion(ESCALATION_PROMPT)}
            onClose={() => setEscalationClosedFor(conversationId)}
          />
        )}
        {replyButtons.length > 0 && (
          <div className="tm-chat-suggestions" data-testid="suggestions">
            <div className="tm-muted">推荐选项</div>
            {replyButtons.map((b) => (
              <button key={b.prompt} type="button" onClick={() => (b.followUp ? sendFollowUp(b.prompt) : sendSuggestion(b.prompt))} data-testid="suggestion">
                {b.label}
              </button>
            ))}
            <button type="button" aria-label="关闭推荐选项" onClick={() => setClosedFor(conversation.conversationId)}>
              ×
            </button>
          </div>
        )}
      </div>
      <RunStatus run={run} conversationId={conversationId} quietAfterMs={quietAfterMs} />
      <DocumentStreamControls conversationId={conversation.conversationId} />
      <RunError run={run} conversationId={conversationId} onRetryExplanation={() => void retryExplanation()} />
      {!running && last?.role === 'assistant' && last.content.trim() && (
        <button type="button" className="tm-chat-regenerate" aria-label="重新生成上一条回复" onClick={() => void regenerate()}>
          重新生成
        </button>
      )}
      {/* A profile's chat picks its own model. */}
      {!profile && (
        <ModelChips
          fallbackModelId={conversation.fallbackModelId}
          running={running}
          onChoose={(modelId) => store.setFallbackModel(conversation.conversationId, modelId)}
        />
      )}
      {waiting.map((c) => (
        <div key={c.requestId} className="tm-chat-notice" data-testid="continuation-waiting">
          {continuationStatusText(c)}
          <button type="button" onClick={() => answerContinuation(c.requestId, 'queue')}>继续</button>
          <button type="button" onClick={() => answerContinuation(c.requestId, 'cancel')}>取消</button>
        </div>
      ))}
      {checklist && <ChecklistCard checklist={checklist} running={running} onContinue={continueChecklist} />}
      {assistant && <QuickActionRow actions={quickActions} onPick={sendAction} />}
      {assistant && <FailedIntentBar queue={aiIntentQueue} workspaceId={workspace.id} />}
      {assistant && <PinnedBanner count={pinned} onClear={() => store.setPinnedFiles(conversationId, { op: 'clear' })} />}
      {assistant && <AttachmentChips attachments={attachments} onRemove={(a) => setAttachments((list) => list.filter((b) => b !== a))} />}
      <ChatInput
        assistant={assistant}
        workspaceId={workspace.id}
        text={text}
        onText={setText}
        placeholder={props.placeholder}
        running={running}
        canSend={!!text.trim() || attachments.length > 0}
        onSend={() => void send(text)}
        onStop={() => activeRuns.abortRun(conversationId)}
        onAttach={() => void pickFiles()}
      />
    </div>
  );
}

// What the run that ended in the last reply read, and the files its tools wrote or found: from
// the assistant messages after the last user message. What each reply read is stored with it;
// a reply stored without that list has it taken from its tool calls.
function runFiles(messages: readonly Message[]) {
  let from = messages.length;
  while (from > 0 && messages[from - 1].role !== 'user') from--;
  const replies = messages.slice(from).filter((m) => m.role === 'assistant');
  const read = replies.flatMap((m) => (Array.isArray(m.sources) ? m.sources.filter((p): p is string => typeof p === 'string') : sourcesOf(m.toolCalls ?? [])));
  const calls = replies.flatMap((m) => m.toolCalls ?? []);
  return { sources: [...new Set(read)], produced: producedFilesOf(calls) };
}

// The quick-action row: suggested from the attachments' names when there are any, else the
// general ones; recomputed when the conversation or the attachments change.
function useQuickActions(enabled: boolean, conversation: Conversation, attachments: readonly Attachment[]): QuickAction[] {
  const [actions, setActions] = useState<QuickAction[]>([]);
  const names = attachments.map((a) => a.name).join('\n');
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    // Asked in a task of its own, so a message being sent reaches the model before this query.
    const timer = setTimeout(() => void (names ? suggestFileActions(names.split('\n')) : suggestGeneralActions()).then((list) => live && setActions(list)));
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [enabled, conversation.conversationId, conversation.messages.length, names]);
  return actions;
}

// Follow-up actions for a reply to a message that carried attachments.
function useFollowUps(enabled: boolean, conversation: Conversation): QuickAction[] {
  const [actions, setActions] = useState<QuickAction[]>([]);
  let names = '';
  if (enabled) {
    const messages = conversation.messages;
    for (let i = messages.length - 1; i >= 0; i--)
      if (messages[i].role === 'user') {
        names = (messages[i].attachments ?? []).map((a) => a.name).join('\n');
        break;
      }
  }
  useEffect(() => {
    let live = true;
    if (!names) setActions([]);
    else void suggestFollowUpActions(names.split('\n')).then((list) => live && setActions(list));
    return () => {
      live = false;
    };
  }, [names]);
  return names ? actions : [];
}

interface ReplyButton {
  label: string;
  prompt: string;
  followUp: boolean;
}

// Follow-ups first, then the reply's own suggestions; each prompt once, six at most.
export function replyGroup(followUps: readonly QuickAction[], suggestions: readonly { label: string; prompt: string }[]): ReplyButton[] {
  const out: ReplyButton[] = [];
  for (const b of [...followUps.map((f) => ({ label: f.label, prompt: f.prompt, followUp: true })), ...suggestions.map((s) => ({ ...s, followUp: false }))]) {
    if (out.length >= 6) break;
    if (!out.some((o) => o.prompt === b.prompt)) out.push(b);
  }
  return out;
}

function QuickActionRow(props: { actions: readonly QuickAction[]; onPick: (a: QuickAction) => void }) {
  const [expanded, setExpanded] = useState(() => readText(QUICK_ACTIONS_EXPANDED_KEY) !== 'false');
  const toggle = () => {
    writeText(QUICK_ACTIONS_EXPANDED_KEY, String(!expanded));
    setExpanded(!expanded);
  };
  return (
    <div className="tm-chat-actions" data-testid="quick-actions">
      <button type="button" aria-expanded={expanded} title={expanded ? '收起快捷操作' : '展开快捷操作'} onClick={toggle}>
        {expanded ? '▾' : '▸'}
      </button>
      {expanded &&
        props.actions.map((a) => (
          <button key={a.id} type="button" data-testid="quick-action" onClick={() => props.onPick(a)}>
            {a.icon} {a.label}
          </button>
        ))}
    </div>
  );
}
