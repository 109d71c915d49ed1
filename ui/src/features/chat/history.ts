// What the history list shows: the conversations that have messages, the running note and the
// time of each row's last change.
import type { ConversationStore } from '../assistant/conversations/store';
import { titleFromMessage } from '../assistant/conversations/store';
import { DEFAULT_TITLE, type Conversation } from '../assistant/conversations/types';

export function historyRows(store: ConversationStore, workspaceId: string): Conversation[] {
  return store.listConversations(workspaceId).filter((c) => c.messages.length > 0);
}

export function runningNote(currentId: string | undefined, runningIds: readonly string[]): string | undefined {
  if (runningIds.length === 0) return undefined;
  if (currentId && runningIds.includes(currentId)) {
    const others = runningIds.filter((id) => id !== currentId).length;
    return others > 0 ? `另 ${others} 个进行中` : '当前运行中';
  }
  return `${runningIds.length} 个进行中`;
}

const two = (n: number) => String(n).padStart(2, '0');

// Month, day, hours and minutes of the local time.
export function stampText(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  return `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

// Conversations with messages but no title of their own get the first user line as their title.
export function titleUntitled(store: ConversationStore, workspaceId: string): void {
  for (const c of historyRows(store, workspaceId)) {
    if (c.title && c.title !== DEFAULT_TITLE) continue;
    const first = c.messages.find((m) => m.role === 'user' && m.content.trim() !== '');
    if (first) store.renameConversation(c.conversationId, titleFromMessage(first.content), 'keep');
  }
}
