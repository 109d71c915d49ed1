// The panel's side of the conversation's task checklist: which one is still open, a typed
// request to continue it, the instruction that continues it, and discarding finished ones.
import type { ConversationStore } from '../assistant/conversations/store';
import type { Conversation } from '../assistant/conversations/types';
import type { Checklist } from '../assistant/loop/taskTools';
import { checklistContinuation, checklistContinuationLine } from '../assistant/prompts/system';

function asChecklist(value: unknown): Checklist | undefined {
  const c = value as Checklist | undefined;
  return c && typeof c === 'object' && typeof c.task_id === 'string' && Array.isArray(c.items) ? c : undefined;
}

// The conversation's checklist while it has unfinished items.
export function openChecklist(conversation: Conversation | undefined): Checklist | undefined {
  const c = asChecklist(conversation?.taskChecklist);
  return c && c.status !== 'completed' && c.items.some((i) => !i.completed) ? c : undefined;
}

const RESUME_START = ['继续', '恢复'];
const RESUME_WORDS = ['上次', '之前', '未完成', '任务'];
const RESUME_WINDOW = 12;

// A text that starts with 继续 or 恢复 and names, within the next 12 characters, what was left.
export function asksToResume(text: string): boolean {
  const start = RESUME_START.find((s) => text.startsWith(s));
  if (!start) return false;
  const next = text.slice(start.length, start.length + RESUME_WINDOW);
  return RESUME_WORDS.some((w) => next.includes(w));
}

// The instruction that continues the checklist with the panel's own first line.
export function continuationOf(checklist: Checklist): string {
  return checklistContinuation(
    checklistContinuationLine(checklist.title),
    checklist.task_id,
    checklist.items.filter((i) => !i.completed),
  );
}

// Drops every finished checklist of the workspace's conversations.
export function discardCompletedChecklists(store: ConversationStore, workspaceId: string): void {
  for (const c of store.listConversations(workspaceId))
    if (asChecklist(c.taskChecklist)?.status === 'completed') store.setTaskChecklist(c.conversationId, undefined, 'keep');
}
