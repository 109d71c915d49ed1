// The loop's own tools: the conversation's task checklist (create, read, complete an item) and
// `delegate_task`, which hands independent sub-tasks to sub-agents run in parallel.
import { randomBase36 } from '../../../lib/random';
import type { SubAgentProgress, ToolDefinition, ToolResult } from './types';

export interface ChecklistItem {
  item_id: string;
  title: string;
  completed: boolean;
  source_file_resource_id?: string;
}

export interface Checklist {
  task_id: string;
  title: string;
  status: 'active' | 'paused' | 'completed';
  items: ChecklistItem[];
}

// Where the conversation's checklist lives (the conversation record).
export interface ChecklistHost {
  get(): Checklist | undefined;
  set(checklist: Checklist): void;
}

export const TASK_TOOL_DEFINITIONS: readonly ToolDefinition[] = [
  {
    type: 'function',
    function: {
      name: 'agent_task_create',
      description: '为当前对话创建任务清单(多步骤任务时使用),之后按顺序完成每一项并用 agent_task_complete 标记。',
      parameters: {
        type: 'object',
        properties: {
          title: { type: 'string', description: '清单标题' },
          items: {
            type: 'array',
            minItems: 1,
            items: { type: 'object', properties: { id: { type: 'string' }, title: { type: 'string' } }, required: ['title'] },
          },
        },
        required: ['title', 'items'],
      },
    },
  },
  {
    type: 'function',
    function: { name: 'agent_task_get', description: '读取当前对话的任务清单及未完成项。', parameters: { type: 'object', properties: {} } },
  },
  {
    type: 'function',
    function: {
      name: 'agent_task_complete',
      description: '把任务清单中的一项标记为完成(用 agent_task_get 返回的 task_id 与 item_id,或来源文件 ID)。',
      parameters: {
        type: 'object',
        properties: { task_id: { type: 'string' }, item_id: { type: 'string' }, source_file_resource_id: { type: 'string' } },
      },
    },
  },
  {
    type: 'function',
    function: {
      name: 'delegate_task',
      description: '把彼此独立的子任务派给子 agent 并行完成(1-10 个),每个子任务给出目标与必要的上下文。',
      parameters: {
        type: 'object',
        properties: {
          tasks: {
            type: 'array',
            minItems: 1,
            items: {
              type: 'object',
              properties: { goal: { type: 'string' }, context: { type: 'string' }, label: { type: 'string' } },
              required: ['goal'],
            },
          },
          maxConcurrency: { type: 'number' },
        },
        required: ['tasks'],
      },
    },
  },
];

const CREATE_REFUSED = '任务清单至少需要标题和一项非空任务，且当前对话不能已有活跃任务。';
const RECOVERY_HINT = '先调用 agent_task_get，再使用返回的 ID 重试一次。';

function remaining(c: Checklist): ChecklistItem[] {
  return c.items.filter((i) => !i.completed);
}

export function createChecklist(host: ChecklistHost, args: Record<string, unknown>): ToolResult {
  const title = typeof args.title === 'string' ? args.title.trim() : '';
  const raw = Array.isArray(args.items) ? args.items : [];
  const items = raw
    .map((it, k) => {
      const o = (it && typeof it === 'object' ? it : {}) as { id?: unknown; title?: unknown };
      const t = typeof o.title === 'string' ? o.title.trim() : '';
      const id = typeof o.id === 'string' && o.id.trim() ? o.id.trim() : `item_${k + 1}`;
      return { item_id: id, title: t, completed: false };
    })
    .filter((i) => i.title);
  const current = host.get();
  if (!title || items.length === 0 || (current && current.status !== 'completed'))
    return { ok: false, error: CREATE_REFUSED };
  const checklist: Checklist = { task_id: `task_${Date.now().toString(36)}_${randomBase36(6)}`, title, status: 'active', items };
  host.set(checklist);
  return {
    ok: true,
    data: {
      task_id: checklist.task_id,
      items: items.map((i) => ({ item_id: i.item_id, title: i.title })),
      summary: `已创建任务清单「${title}」，请按顺序完成全部 ${items.length} 项。`,
    },
  };
}

export function getChecklist(host: ChecklistHost): ToolResult {
  const c = host.get();
  if (!c) return { ok: true, data: { task: null } };
  return { ok: true, data: { task: { task_id: c.task_id, title: c.title, status: c.status, items: c.items, remaining: remaining(c).length } } };
}

function refusal(c: Checklist | undefined, error: string, reason: string): ToolResult {
  return { ok: false, error, reason, remaining: c ? remaining(c) : [], hint: RECOVERY_HINT };
}

export function completeChecklistItem(host: ChecklistHost, args: Record<string, unknown>): ToolResult {
  const c = host.get();
  if (!c || c.status === 'completed') return refusal(c, '当前会话没有可完成的任务清单。', 'no_active_task');
  if (c.status === 'paused') return refusal(c, '任务当前已暂停，请先恢复任务后再标记完成。', 'task_paused');
  const taskId = typeof args.task_id === 'string' ? args.task_id.trim() : '';
  if (taskId && taskId !== c.task_id) return refusal(c, '任务 ID 与当前任务不匹配，请使用返回的真实 task_id。', 'task_id_mismatch');
  const itemId = typeof args.item_id === 'string' ? args.item_id.trim() : '';
  const source = typeof args.source_file_resource_id === 'string' ? args.source_file_resource_id.trim() : '';
  const notFound = '未找到该任务项，请使用任务清单返回的真实 item_id 或来源文件 ID。';
  if (!itemId && !source) return refusal(c, notFound, 'missing_item_id');
  const item = c.items.find((i) => (itemId && i.item_id === itemId) || (source && i.source_file_resource_id === source));
  if (!item) return refusal(c, notFound, 'item_id_not_found');
  const done = c.items.filter((i) => i.completed).length;
  if (item.completed)
    return { ok: true, data: { task_id: c.task_id, item_id: item.item_id, already_completed: true, completed: done, total: c.items.length, remaining: c.items.length - done } };
  if (host.get() !== c) return refusal(host.get(), notFound, 'task_state_changed');
  const items = c.items.map((i) => (i === item ? { ...i, completed: true } : i));
  const left = items.filter((i) => !i.completed).length;
  host.set({ ...c, items, status: left === 0 ? 'completed' : 'active' });
  return { ok: true, data: { task_id: c.task_id, item_id: item.item_id, completed: items.length - left, total: items.length, remaining: left } };
}

// ---- delegate_task

export const DELEGATE_LIMIT = 10;
export const DELEGATE_UNAVAILABLE =
  'delegate_task 在当前上下文不可用(可能已经在子 agent 里 — 子不能再 delegate)。请直接顺序调用 fs_* 工具完成任务。';

export interface SubTask {
  goal: string;
  context?: string;
  label?: string;
}

export interface SubTaskOutcome {
  taskIdx: number;
  status: 'completed' | 'error' | 'aborted';
  summary: string;
  error?: string;
  durationMs: number;
  iterations: number;
}

export const ORGANISING = /fs_organize|fs_batch_metadata|fs_apply_rollup|ai ?整理|sop/i;

export function subAgentRoundLimit(task: SubTask): number {
  return ORGANISING.test(`${task.label ?? ''} ${task.goal} ${task.context ?? ''}`) ? 3 : 5;
}

export function subAgentUserMessage(task: SubTask): string {
  return task.context ? ['# 上下文', '', task.context, '', '# 你的目标', '', task.goal].join('\n') : task.goal;
}

// Checks the arguments; answers the tasks or the refusal.
export function parseDelegateArgs(args: Record<string, unknown>): { tasks: SubTask[] } | { error: string } {
  const raw = args.tasks;
  if (!Array.isArray(raw) || raw.length === 0) return { error: 'tasks[0].goal 必须是非空字符串' };
  if (raw.length > DELEGATE_LIMIT) return { error: `delegate_task 单次最多 ${DELEGATE_LIMIT} 个子任务,收到 ${raw.length} 个` };
  const tasks: SubTask[] = [];
  for (let i = 0; i < raw.length; i++) {
    const t = raw[i] as Partial<SubTask> | null;
    if (!t || typeof t !== 'object' || typeof t.goal !== 'string' || !t.goal.trim()) return { error: `tasks[${i}].goal 必须是非空字符串` };
    const task: SubTask = { goal: t.goal, context: typeof t.context === 'string' ? t.context : undefined, label: typeof t.label === 'string' ? t.label : undefined };
    if (ORGANISING.test(`${task.label ?? ''} ${task.goal} ${task.context ?? ''}`))
      return { error: `tasks[${i}] 涉及批量整理 / SOP 类操作,这类任务需要主 agent 直接处理,不能派给子 agent。` };
    tasks.push(task);
  }
  return { tasks };
}

export type RunSubAgent = (task: SubTask, roundLimit: number, signal: AbortSignal, taskIdx: number) => Promise<Omit<SubTaskOutcome, 'taskIdx' | 'durationMs'>>;

// Runs the tasks on a pool of workers; tasks never started after an abort are reported so.
export async function runDelegatedTasks(
  tasks: readonly SubTask[],
  concurrency: number,
  runSubAgent: RunSubAgent,
  signal: AbortSignal,
  onProgress?: (p: SubAgentProgress) => void,
): Promise<ToolResult> {
  const limit = Math.max(1, Math.min(DELEGATE_LIMIT, Math.floor(concurrency) || 1));
  const results: SubTaskOutcome[] = new Array(tasks.length);
  let next = 0;
  let running = 0;
  let finished = 0;
  const report = () =>
    onProgress?.({ total: tasks.length, completed: results.filter((r) => r?.status === 'completed').length, running, finished });
  const worker = async () => {
    for (;;) {
      const idx = next++;
      if (idx >= tasks.length) return;
      if (signal.aborted) {
        results[idx] = { taskIdx: idx, status: 'aborted', summary: '', error: '父 agent 中止,该子任务未启动', durationMs: 0, iterations: 0 };
        finished++;
        continue;
      }
      const started = Date.now();
      running++;
      report();
      try {
        const outcome = await runSubAgent(tasks[idx], subAgentRoundLimit(tasks[idx]), signal, idx);
        results[idx] = { taskIdx: idx, ...outcome, durationMs: Date.now() - started };
      } catch (error) {
        results[idx] = { taskIdx: idx, status: 'error', summary: '', error: error instanceof Error ? error.message : String(error), durationMs: Date.now() - started, iterations: 0 };
      }
      running--;
      finished++;
      report();
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, tasks.length) }, worker));
  const completed = results.filter((r) => r.status === 'completed').length;
  return { ok: completed > 0 || tasks.length === 0, data: { total: tasks.length, completed, results } };
}
