// The records that resume the assistant after the user confirmed a strategy. Kept in local
// storage so a reload does not lose them; older status names are read as today's.
import { readText, removeKey, writeText } from '../../../lib/storage';

export const CONTINUATIONS_KEY = 'tallowmere.agent.confirmationContinuations.v1';
// The task checklist each confirmation's run was working through when it paused, by request id.
export const PAUSED_TASKS_KEY = 'tallowmere.agent.confirmationTasks.v1';
export const LEGACY_JOBS_KEY = 'tallowmere.dataTable.strategyReextractJobs.v1';
const LEGACY_NOTE = '旧版本的策略续跑未自动恢复；请在原聊天中确认后继续。';

export type ContinuationStatus = 'awaiting_confirmation' | 'queued' | 'running' | 'awaiting_resume' | 'completed' | 'failed' | 'cancelled';

export interface ConfirmationContinuation {
  version: 1;
  requestId: string;
  confirmationRequestId: string;
  workspaceId: string;
  conversationId: string;
  runId?: string;
  sourceFileResourceId: string;
  sourceFilePath?: string;
  sourceFileName?: string;
  dataTableResourceId: string;
  dataTablePath: string;
  expectedNextStage: 'reextracting';
  idempotencyKey: string;
  recoveryCount: number;
  status: ContinuationStatus;
  statusMessageId?: string;
  nextRequestId?: string;
  lastError?: string;
  createdAt: string;
  updatedAt: string;
}

const CURRENT = new Set<string>(['awaiting_confirmation', 'queued', 'running', 'awaiting_resume', 'completed', 'failed', 'cancelled']);
const OLDER: Record<string, ContinuationStatus> = {
  continuation_queued: 'queued',
  reextracting: 'running',
  validating: 'running',
  committing: 'running',
  summarizing: 'running',
  manual_required: 'awaiting_resume',
};

// Today's name of a stored status; undefined drops the record.
export function currentStatus(stored: unknown): ContinuationStatus | undefined {
  if (typeof stored !== 'string') return undefined;
  if (CURRENT.has(stored)) return stored as ContinuationStatus;
  return OLDER[stored];
}

function parseList(text: string | null): unknown[] {
  if (!text) return [];
  try {
    const v = JSON.parse(text) as unknown;
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

interface LegacyJob {
  requestId?: string;
  workspaceId?: string;
  conversationId?: string;
  dataTableResourceId?: string;
  dataTablePath?: string;
  sourceFileResourceId?: string;
  sourceFileName?: string;
  sourceFilePath?: string;
}

export function newContinuation(fields: Omit<ConfirmationContinuation, 'version' | 'confirmationRequestId' | 'expectedNextStage' | 'idempotencyKey' | 'recoveryCount' | 'createdAt' | 'updatedAt'>, now: string): ConfirmationContinuation {
  return {
    ...fields,
    version: 1,
    confirmationRequestId: fields.requestId,
    expectedNextStage: 'reextracting',
    idempotencyKey: `confirmation-continuation:${fields.requestId}`,
    recoveryCount: 0,
    createdAt: now,
    updatedAt: now,
  };
}

// The stored records, with older names mapped and the older job list moved in once.
export function loadContinuations(now: () => string = () => new Date().toISOString()): ConfirmationContinuation[] {
  const out: ConfirmationContinuation[] = [];
  for (const raw of parseList(readText(CONTINUATIONS_KEY))) {
    const r = raw as Partial<ConfirmationContinuation> | null;
    const status = currentStatus(r?.status);
    if (!r || !status || typeof r.requestId !== 'string') continue;
    out.push({ ...(r as ConfirmationContinuation), status });
  }
  const legacy = readText(LEGACY_JOBS_KEY);
  if (legacy !== null) {
    for (const raw of parseList(legacy)) {
      const j = raw as LegacyJob | null;
      if (!j?.requestId || !j.workspaceId || !j.conversationId || !j.dataTableResourceId || !j.dataTablePath || !j.sourceFileResourceId) continue;
      if (out.some((c) => c.requestId === j.requestId)) continue;
      out.push({
        ...newContinuation(
          {
            requestId: j.requestId,
            workspaceId: j.workspaceId,
            conversationId: j.conversationId,
            dataTableResourceId: j.dataTableResourceId,
            dataTablePath: j.dataTablePath,
            sourceFileResourceId: j.sourceFileResourceId,
            ...(j.sourceFileName ? { sourceFileName: j.sourceFileName } : {}),
            ...(j.sourceFilePath ? { sourceFilePath: j.sourceFilePath } : {}),
            status: 'awaiting_resume',
          },
          now(),
        ),
        lastError: LEGACY_NOTE,
      });
    }
    saveContinuations(out);
    removeKey(LEGACY_JOBS_KEY);
  }
  return out;
}

export function saveContinuations(list: readonly ConfirmationContinuation[]): void {
  writeText(CONTINUATIONS_KEY, JSON.stringify(list));
}

// Creates or updates the record of a request as queued.
export function queueContinuation(record: ConfirmationContinuation, now: string): ConfirmationContinuation[] {
  const list = loadContinuations(() => now).filter((c) => c.requestId !== record.requestId);
  const queued = { ...record, status: 'queued' as const, updatedAt: now };
  list.push(queued);
  saveContinuations(list);
  return list;
}

// The conversation's status line of a record, in the state it is in.
export function continuationStatusText(record: Pick<ConfirmationContinuation, 'status' | 'lastError' | 'nextRequestId'>): string {
  switch (record.status) {
    case 'awaiting_confirmation':
      return '当前任务已暂停，正在等待你确认数据表抽取策略。';
    case 'queued':
      return '策略已确认，正在等待当前聊天继续处理。';
    case 'running':
      return '已按确认策略恢复聊天任务。';
    case 'awaiting_resume':
      return record.lastError || '策略已确认。请在原聊天中继续此任务。';
    case 'completed':
      return record.nextRequestId ? '本段续跑已由新的策略确认接手。' : '本段聊天续跑已结束。';
    case 'cancelled':
      return '你已取消本次任务。';
    case 'failed':
      return `聊天续跑失败：${record.lastError ?? ''}`;
  }
}

// Changes the stored record of a request; answers it as stored, or undefined when there is none.
export function updateContinuation(requestId: string, patch: Partial<ConfirmationContinuation>, now: string): ConfirmationContinuation | undefined {
  const list = loadContinuations(() => now);
  const k = list.findIndex((c) => c.requestId === requestId);
  if (k < 0) return undefined;
  const next = { ...list[k]!, ...patch, updatedAt: now };
  list[k] = next;
  saveContinuations(list);
  return next;
}

export const INTERRUPTED_TEXT = '应用重新打开或会话被中断；请在本对话中手动继续该已确认策略任务。';

// Records of the conversation left queued or running before `since` (an earlier page, or a run
// nobody finished) wait for the user instead.
export function markInterrupted(conversationId: string, since: string, now: string): ConfirmationContinuation[] {
  const list = loadContinuations(() => now);
  const changed: ConfirmationContinuation[] = [];
  const next = list.map((c) => {
    if (c.conversationId !== conversationId || (c.status !== 'queued' && c.status !== 'running') || c.updatedAt >= since) return c;
    const moved = { ...c, status: 'awaiting_resume' as const, lastError: INTERRUPTED_TEXT, updatedAt: now };
    changed.push(moved);
    return moved;
  });
  if (changed.length) saveContinuations(next);
  return changed;
}

// ---- the task a confirmation interrupted

export interface PausedTask {
  taskId: string;
  title: string;
}

// The newest links are kept; a confirmation long answered needs its link no more.
const KEPT_TASK_LINKS = 50;

function readTaskLinks(): Array<[string, PausedTask]> {
  try {
    const parsed = JSON.parse(readText(PAUSED_TASKS_KEY) ?? '[]') as unknown;
    return Array.isArray(parsed)
      ? parsed.filter((e): e is [string, PausedTask] => Array.isArray(e) && typeof e[0] === 'string' && typeof e[1]?.taskId === 'string' && typeof e[1]?.title === 'string')
      : [];
  } catch {
    return [];
  }
}

// Records the checklist a run was on when it paused for the confirmation `requestId`.
export function linkPausedTask(requestId: string, task: PausedTask): void {
  const links = readTaskLinks().filter(([id]) => id !== requestId);
  links.push([requestId, { taskId: task.taskId, title: task.title }]);
  writeText(PAUSED_TASKS_KEY, JSON.stringify(links.slice(-KEPT_TASK_LINKS)));
}

export function pausedTaskOf(requestId: string): PausedTask | undefined {
  return readTaskLinks().find(([id]) => id === requestId)?.[1];
}

// The status line of a continuation whose task cannot go on beside the conversation's other one.
export function taskBusyText(title: string): string {
  return `已确认策略关联的任务「${title}」无法恢复：当前会话已有另一项任务在执行。请先完成或暂停当前任务后，再继续此策略。`;
}
