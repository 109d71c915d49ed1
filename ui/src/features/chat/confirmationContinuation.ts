// The panel's side of a confirmed data table strategy: when the conversation that paused for the
// confirmation is idle, it runs the assistant again with the continuation instruction and records
// how that run ended, with a status line in the conversation that the model never sees.
import { errorText } from '../../lib/ipc';
import { callCore } from '../datatable/core_calls';
import { continuationInstruction } from '../datatable/drafts/continuation_instruction';
import {
  continuationStatusText,
  loadContinuations,
  pausedTaskOf,
  taskBusyText,
  updateContinuation,
  type ConfirmationContinuation,
} from '../datatable/drafts/continuations';
import type { ConversationStore } from '../assistant/conversations/store';
import type { Message } from '../assistant/conversations/types';
import { checklistContinuation } from '../assistant/prompts/system';
import { openChecklist } from './checklist';
import { ROUND_LIMIT_STOPPED, RUN_STOPPED_TEXT } from './runState';

export const CONTINUATION_TEXT = {
  missingTarget: '已确认策略缺少数据表或源文件定位信息，无法继续当前聊天任务。',
  paused: '当前聊天续跑已暂停；准备好后可在本对话中继续。',
} as const;

export interface RunOutcome {
  started: boolean;
  // The error the run ended with, as the panel shows it.
  error?: string;
}

export interface ContinuationDeps {
  store: ConversationStore;
  workspaceId: string;
  conversationId: string;
  // Sends the instruction as this conversation's next message and runs it to its end.
  run(instruction: string, presentation: unknown): Promise<RunOutcome>;
  instruction?: typeof continuationInstruction;
  loadDraft?: (requestId: string) => Promise<{ batchFiles?: Array<{ resourceId: string; name: string; path?: string }> } | null>;
  now?: () => string;
}

async function requestDraft(requestId: string): Promise<{ batchFiles?: Array<{ resourceId: string; name: string; path?: string }> } | null> {
  const request = await callCore('get_data_table_confirmation_request', { id: requestId });
  if (!request?.draftJson) return null;
  try {
    return JSON.parse(request.draftJson) as { batchFiles?: Array<{ resourceId: string; name: string; path?: string }> };
  } catch {
    return null;
  }
}

// Stores the new state and writes its line into the conversation, in place of the earlier one.
function setStatus(deps: ContinuationDeps, requestId: string, patch: Partial<ConfirmationContinuation>): ConfirmationContinuation | undefined {
  const now = (deps.now ?? (() => new Date().toISOString()))();
  const record = updateContinuation(requestId, patch, now);
  if (!record) return undefined;
  const content = continuationStatusText(record);
  const conversation = deps.store.getConversation(deps.conversationId);
  const shown = record.statusMessageId ? conversation?.messages.find((m) => m.id === record.statusMessageId) : undefined;
  if (shown) {
    deps.store.updateMessage(deps.conversationId, shown.id, { content });
    return record;
  }
  const message = deps.store.appendMessage(deps.conversationId, { role: 'assistant', content, excludeFromLlm: true });
  return message ? updateContinuation(requestId, { statusMessageId: message.id }, now) : record;
}

// The confirmation request a tool of these messages paused for, other than `own`.
export function pausedRequestOf(messages: readonly Message[], own: string): string | undefined {
  for (const m of messages)
    for (const c of m.toolCalls ?? []) {
      if (!c.result) continue;
      let r: { pause?: { requestId?: unknown }; data?: { awaiting_confirmation?: unknown; confirmation_request_id?: unknown } };
      try {
        r = JSON.parse(c.result) as typeof r;
      } catch {
        continue;
      }
      const id = typeof r?.pause?.requestId === 'string' ? r.pause.requestId : r?.data?.awaiting_confirmation === true ? r.data.confirmation_request_id : undefined;
      if (typeof id === 'string' && id && id !== own) return id;
    }
  return undefined;
}

// The record's state after its run: taken over by a new confirmation, stopped by the user,
// stopped at a limit, failed, or done.
export function outcomeStatus(outcome: RunOutcome, nextRequestId: string | undefined): Partial<ConfirmationContinuation> {
  if (nextRequestId) return { status: 'completed', nextRequestId };
  if (!outcome.started) return { status: 'awaiting_resume', lastError: CONTINUATION_TEXT.paused };
  if (outcome.error === RUN_STOPPED_TEXT) return { status: 'cancelled' };
  if (outcome.error === ROUND_LIMIT_STOPPED) return { status: 'awaiting_resume', lastError: CONTINUATION_TEXT.paused };
  if (outcome.error) return { status: 'failed', lastError: outcome.error };
  return { status: 'completed' };
}

// Runs the conversation's first queued continuation, if any. Answers the record as it ended.
export async function runQueuedContinuation(deps: ContinuationDeps): Promise<ConfirmationContinuation | undefined> {
  const queued = loadContinuations().find((c) => c.conversationId === deps.conversationId && c.workspaceId === deps.workspaceId && c.status === 'queued');
  if (!queued) return undefined;
  setStatus(deps, queued.requestId, { status: 'running' });
  if (!queued.dataTableResourceId || !queued.dataTablePath || !queued.sourceFileResourceId) {
    return setStatus(deps, queued.requestId, { status: 'failed', lastError: CONTINUATION_TEXT.missingTarget });
  }
  // The task the confirmation interrupted cannot go on while the conversation works on another:
  // the record waits for the user instead.
  const linked = pausedTaskOf(queued.requestId);
  const current = openChecklist(deps.store.getConversation(deps.conversationId));
  if (linked && current && current.task_id !== linked.taskId && current.status === 'active') {
    return setStatus(deps, queued.requestId, { status: 'awaiting_resume', lastError: taskBusyText(linked.title) });
  }
  let text: string;
  try {
    const draft = await (deps.loadDraft ?? requestDraft)(queued.requestId);
    text = await (deps.instruction ?? continuationInstruction)({ continuation: queued, batchFiles: draft?.batchFiles ?? [], tableName: '' });
    const checklist = openChecklist(deps.store.getConversation(deps.conversationId));
    if (checklist) {
      text += `\n\n${checklistContinuation(`数据表策略已确认。请继续任务清单「${checklist.title}」中的未完成事项。`, checklist.task_id, checklist.items.filter((i) => !i.completed))}`;
    }
  } catch (error) {
    return setStatus(deps, queued.requestId, { status: 'failed', lastError: errorText(error) });
  }
  const before = deps.store.getConversation(deps.conversationId)?.messages.length ?? 0;
  const name = queued.sourceFileName || queued.sourceFileResourceId;
  const outcome = await deps.run(text, { kind: 'action', actionId: 'data-table.confirmation-continuation', label: '按确认策略继续抽取', icon: '▶️', summary: name });
  const after = deps.store.getConversation(deps.conversationId)?.messages.slice(before) ?? [];
  const ended = setStatus(deps, queued.requestId, outcomeStatus(outcome, pausedRequestOf(after, queued.requestId)));
  return ended;
}

// The conversation's records that wait for the user to continue them.
export function waitingContinuations(workspaceId: string, conversationId: string): ConfirmationContinuation[] {
  return loadContinuations().filter((c) => c.workspaceId === workspaceId && c.conversationId === conversationId && c.status === 'awaiting_resume');
}

// The user's answer to a waiting record: queue it again, or cancel it.
export function answerWaiting(deps: Pick<ContinuationDeps, 'store' | 'conversationId' | 'now'>, requestId: string, answer: 'queue' | 'cancel'): ConfirmationContinuation | undefined {
  return setStatus(deps as ContinuationDeps, requestId, answer === 'queue' ? { status: 'queued', lastError: undefined } : { status: 'cancelled' });
}
