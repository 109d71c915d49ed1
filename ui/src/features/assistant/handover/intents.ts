// Tasks that other parts of the workbench hand to the assistant panel of a workspace: one
// first-in-first-out queue per workspace, kept in memory for the life of the page, and how the
// panel turns the head of its queue into what it does.
import type { ConversationStore } from '../conversations/store';

export type IntentStatus = 'queued' | 'claimed' | 'failed';

export interface IntentError {
  message: string;
  name: string;
  stack?: string;
  failedAt: number;
}

export interface AiIntent {
  taskId: string;
  workspaceId: string;
  type: string;
  payload: unknown;
  presentation?: unknown;
  status: IntentStatus;
  attempts: number;
  createdAt: number;
  updatedAt: number;
  lastError?: IntentError;
}

export interface IntentInput {
  taskId?: string;
  workspaceId: string;
  type: string;
  payload?: unknown;
  presentation?: unknown;
}

export type IntentEventKind = 'enqueued' | 'claimed' | 'acknowledged' | 'failed' | 'discarded';
export interface IntentEvent {
  kind: IntentEventKind;
  intent: AiIntent;
}
type IntentListener = (e: IntentEvent) => void;

interface Lanes {
  queued: AiIntent[];
  failed: AiIntent[];
}

export class AiIntentQueue {
  private readonly lanes = new Map<string, Lanes>();
  private readonly listeners = new Set<{ workspaceId?: string; listener: IntentListener }>();
  private counter = 0;

  constructor(private readonly now: () => number = Date.now) {}

  private lane(workspaceId: string): Lanes {
    let l = this.lanes.get(workspaceId);
    if (!l) this.lanes.set(workspaceId, (l = { queued: [], failed: [] }));
    return l;
  }

  private find(taskId: string): { lanes: Lanes; intent: AiIntent; failed: boolean } | undefined {
    for (const lanes of this.lanes.values()) {
      const q = lanes.queued.find((i) => i.taskId === taskId);
      if (q) return { lanes, intent: q, failed: false };
      const f = lanes.failed.find((i) => i.taskId === taskId);
      if (f) return { lanes, intent: f, failed: true };
    }
    return undefined;
  }

  private emit(kind: IntentEventKind, intent: AiIntent): void {
    for (const l of [...this.listeners])
      if (!l.workspaceId || l.workspaceId === intent.workspaceId) {
        try {
          l.listener({ kind, intent });
        } catch (error) {
          console.error('[aiIntents] listener failed:', error);
        }
      }
  }

  // Queues the task at the back of its workspace's queue; a task id already known is not queued
  // again. Answers the task id.
  enqueue(input: IntentInput): string {
    const taskId = input.taskId || `ai-intent-${this.now().toString(36)}-${(++this.counter).toString(36)}`;
    if (this.find(taskId)) return taskId;
    const at = this.now();
    const intent: AiIntent = {
      taskId,
      workspaceId: input.workspaceId,
      type: input.type,
      payload: input.payload,
      ...(input.presentation !== undefined ? { presentation: input.presentation } : {}),
      status: 'queued',
      attempts: 0,
      createdAt: at,
      updatedAt: at,
    };
    this.lane(input.workspaceId).queued.push(intent);
    this.emit('enqueued', intent);
    return taskId;
  }

  // The task in front of the workspace: a failed one while any waits to be retried or discarded
  // (it blocks the others), else the head of the queue.
  peek(workspaceId: string): AiIntent | undefined {
    const l = this.lanes.get(workspaceId);
    return l?.failed[0] ?? l?.queued[0];
  }

  // Marks the queued head "claimed" and counts an attempt; undefined when the head is missing,
  // failed or already claimed.
  claim(workspaceId: string): AiIntent | undefined {
    const head = this.peek(workspaceId);
    if (!head || head.status !== 'queued') return undefined;
    const l = this.lane(workspaceId);
    const claimed: AiIntent = { ...head, status: 'claimed', attempts: head.attempts + 1, updatedAt: this.now() };
    l.queued[0] = claimed;
    this.emit('claimed', claimed);
    return claimed;
  }

  // Removes the task; false when it is not queued.
  ack(taskId: string): boolean {
    const found = this.find(taskId);
    if (!found || found.failed) return false;
    found.lanes.queued = found.lanes.queued.filter((i) => i !== found.intent);
    this.emit('acknowledged', found.intent);
    return true;
  }

  // Moves the task to its workspace's failed list with the error; false when it is not queued.
  fail(taskId: string, error: unknown): boolean {
    const found = this.find(taskId);
    if (!found || found.failed) return false;
    const e = error instanceof Error ? error : new Error(String(error));
    const at = this.now();
    const failed: AiIntent = {
      ...found.intent,
      status: 'failed',
      updatedAt: at,
      lastError: { message: e.message, name: e.name, ...(e.stack ? { stack: e.stack } : {}), failedAt: at },
    };
    found.lanes.queued = found.lanes.queued.filter((i) => i !== found.intent);
    found.lanes.failed.push(failed);
    this.emit('failed', failed);
    return true;
  }

  // Puts a failed task back at the front of its queue; false when it is not a failed task.
  retry(taskId: string): boolean {
    const found = this.find(taskId);
    if (!found || !found.failed) return false;
    found.lanes.failed = found.lanes.failed.filter((i) => i !== found.intent);
    const again: AiIntent = { ...found.intent, status: 'queued', updatedAt: this.now() };
    found.lanes.queued.unshift(again);
    this.emit('enqueued', again);
    return true;
  }

  // Drops a failed task; false when it is not one.
  discard(taskId: string): boolean {
    const found = this.find(taskId);
    if (!found || !found.failed) return false;
    found.lanes.failed = found.lanes.failed.filter((i) => i !== found.intent);
    this.emit('discarded', found.intent);
    return true;
  }

  list(workspaceId: string): { queued: AiIntent[]; failed: AiIntent[] } {
    const l = this.lanes.get(workspaceId);
    return { queued: [...(l?.queued ?? [])], failed: [...(l?.failed ?? [])] };
  }

  // Listens to one workspace's tasks, or to all without a workspace.
  subscribe(listener: IntentListener, workspaceId?: string): () => void {
    const entry = { workspaceId, listener };
    this.listeners.add(entry);
    return () => this.listeners.delete(entry);
  }
}

export const aiIntentQueue = new AiIntentQueue();

// Queues a task for the workspace's assistant panel and brings the panel into view. Answers the
// task id.
export function handToAssistant(input: IntentInput): string {
  const taskId = aiIntentQueue.enqueue(input);
  window.dispatchEvent(new CustomEvent('velko-set-right-tab', { detail: { tab: 'ai', ensureVisible: true } }));
  return taskId;
}

// ---- the panel's side

export const INTENT_TEXT = {
  missingConversation: '原 AI 会话不存在，无法恢复待确认任务。',
  missingRequestId: '待确认请求缺少 requestId。',
  cannotReceive: 'AI 对话当前无法接收任务，请检查模型配置或等待当前任务结束后重试。',
  unsupported: '不支持的 AI 任务类型：',
} as const;

export const FAILED_INTENT_NOTICE_MS = 6000;

// The window event each handed-on type becomes.
export const INTENT_EVENTS: Readonly<Record<string, string>> = {
  'data-table-extract': 'velko-data-table-fill-extract',
  'recognize-as-data-table': 'velko-recognize-as-data-table',
  'browser-send-to-ai': 'velko-browser-send-to-ai',
  'folder-extract': 'velko-auto-extract-accept',
};

// What a handed-on intent's window event carries.
export interface IntentEventDetail {
  payload: unknown;
  aiIntentTaskId: string;
  presentation?: unknown;
}

// Resumes a pending data-table confirmation request in the conversation; registered by the
// confirmation flow. Throws when it cannot.
export type ConfirmationResumer = (requestId: string, conversationId: string) => Promise<void> | void;
let resumer: ConfirmationResumer | undefined;
export function setConfirmationResumer(fn: ConfirmationResumer | undefined): void {
  resumer = fn;
}

export interface IntentDeps {
  queue: AiIntentQueue;
  store: ConversationStore;
  workspaceId: string;
  currentConversationId: string;
  raise: (name: string, detail: IntentEventDetail) => void;
}

// The panel shows each failure as it hears of it.
function failIntent(deps: IntentDeps, intent: AiIntent, message: string): void {
  deps.queue.fail(intent.taskId, new Error(message));
}

function payloadText(payload: unknown, key: string): string {
  const v = payload && typeof payload === 'object' ? (payload as Record<string, unknown>)[key] : undefined;
  return typeof v === 'string' ? v.trim() : '';
}

// Takes the head of the workspace's queue when it is free to: claims it and dispatches it.
// Answers the claimed task, or undefined when nothing was taken (empty queue, or a failed or
// claimed head that blocks).
export async function takeNextIntent(deps: IntentDeps): Promise<AiIntent | undefined> {
  const intent = deps.queue.claim(deps.workspaceId);
  if (!intent) return undefined;
  const event = INTENT_EVENTS[intent.type];
  if (event) {
    // The handler acknowledges it once its run starts, or fails it.
    deps.raise(event, { payload: intent.payload, aiIntentTaskId: intent.taskId, ...(intent.presentation !== undefined ? { presentation: intent.presentation } : {}) });
    return intent;
  }
  if (intent.type !== 'resume-confirmation' || !resumer) {
    failIntent(deps, intent, INTENT_TEXT.unsupported + intent.type);
    return intent;
  }
  const target = payloadText(intent.payload, 'conversationId') || deps.currentConversationId;
  if (target !== deps.currentConversationId) {
    const other = deps.store.getConversation(target);
    if (!other || other.workspaceId !== deps.workspaceId) {
      failIntent(deps, intent, INTENT_TEXT.missingConversation);
      return intent;
    }
    deps.store.selectConversation(deps.workspaceId, target);
  }
  const requestId = payloadText(intent.payload, 'requestId');
  if (!requestId) {
    failIntent(deps, intent, INTENT_TEXT.missingRequestId);
    return intent;
  }
  try {
    await resumer(requestId, target);
    deps.queue.ack(intent.taskId);
  } catch (error) {
    failIntent(deps, intent, error instanceof Error ? error.message : String(error));
  }
  return intent;
}
