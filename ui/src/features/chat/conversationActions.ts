// What the chat's buttons do to its conversation: regenerate the last reply, retry a failed
// explanation, start a new conversation, clear this one.
import { confirmDialog, showToast } from '../../lib/notices';
import type { ConversationStore } from '../assistant/conversations/store';
import type { Conversation } from '../assistant/conversations/types';
import { discardCompletedChecklists } from './checklist';
import { startRunLoaded } from './runLoader';
import { activeRuns, EXPLANATION_RETRY_SOURCE, type PanelWorkspace, type RunProfile } from './runState';

export const CLEAR_TEXTS = {
  busy: 'AI 正在回复，请先中止本轮对话后再清空。',
  confirm: '清空当前空间的对话?此操作不可恢复。',
  title: '清空对话',
} as const;

export function conversationActions(o: {
  store: ConversationStore;
  conversation: Conversation;
  workspace: PanelWorkspace;
  profile?: RunProfile;
  running: boolean;
  // The workspace assistant, whose checklists a new or cleared conversation discards.
  assistant: boolean;
}) {
  const { store, conversation, workspace, profile, running, assistant } = o;
  const conversationId = conversation.conversationId;

  const regenerate = async () => {
    const messages = conversation.messages;
    let lastUser = -1;
    for (let i = messages.length - 1; i >= 0; i--) if (messages[i].role === 'user') { lastUser = i; break; }
    if (lastUser < 0 || running) return;
    const next = messages[lastUser + 1];
    if (next) store.truncateFrom(conversationId, next.id);
    await startRunLoaded({ store, conversationId, workspace, profile });
  };

  const retryExplanation = async () => {
    if (running) return;
    activeRuns.clearError(conversationId);
    await startRunLoaded({ store, conversationId, workspace, profile, source: EXPLANATION_RETRY_SOURCE });
  };

  const newConversation = () => {
    if (running) return;
    if (assistant) discardCompletedChecklists(store, workspace.id);
    if (conversation.messages.length === 0) store.deleteConversation(conversationId);
    store.createConversation(workspace.id);
  };

  const clearConversation = async () => {
    if (activeRuns.isRunning(conversationId)) {
      showToast(CLEAR_TEXTS.busy, 'warning');
      return;
    }
    if (conversation.messages.length === 0) return;
    if (!(await confirmDialog(CLEAR_TEXTS.confirm, { title: CLEAR_TEXTS.title, kind: 'danger' }))) return;
    if (activeRuns.isRunning(conversationId)) return;
    if (assistant) discardCompletedChecklists(store, workspace.id);
    store.deleteConversation(conversationId);
    store.createConversation(workspace.id);
  };

  return { regenerate, retryExplanation, newConversation, clearConversation };
}
