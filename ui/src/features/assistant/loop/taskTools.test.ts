import { describe, expect, it } from 'vitest';
import { completeChecklistItem, createChecklist, getChecklist, parseDelegateArgs, runDelegatedTasks, subAgentRoundLimit, subAgentUserMessage, type Checklist, type ChecklistHost } from './taskTools';

function host(): ChecklistHost & { value?: Checklist } {
  const h: ChecklistHost & { value?: Checklist } = { get: () => h.value, set: (c) => void (h.value = c) };
  return h;
}

describe('task checklist', () => {
  it('creates, completes every item and then allows a new one', () => {
    const h = host();
    const created = createChecklist(h, { title: '整理', items: [{ title: 'a' }, { id: 'x', title: 'b' }, { title: ' ' }] });
    expect(created.data).toMatchObject({ summary: '已创建任务清单「整理」，请按顺序完成全部 2 项。' });
    expect(createChecklist(h, { title: '再来', items: [{ title: 'c' }] }).ok).toBe(false);
    const taskId = h.value!.task_id;
    expect(completeChecklistItem(h, { task_id: taskId, item_id: 'item_1' }).data).toMatchObject({ completed: 1, total: 2, remaining: 1 });
    expect(completeChecklistItem(h, { item_id: 'item_1' }).data).toMatchObject({ already_completed: true });
    expect(completeChecklistItem(h, { item_id: 'x' }).data).toMatchObject({ remaining: 0 });
    expect(getChecklist(h).data).toMatchObject({ task: { status: 'completed', remaining: 0 } });
    expect(createChecklist(h, { title: '再来', items: [{ title: 'c' }] }).ok).toBe(true);
  });

  const refusals: [string, (h: ReturnType<typeof host>) => void, Record<string, unknown>, string][] = [
    ['no checklist', () => {}, { item_id: 'a' }, 'no_active_task'],
    ['paused', (h) => void (h.value = { task_id: 't', title: 't', status: 'paused', items: [] }), { item_id: 'a' }, 'task_paused'],
    ['wrong task id', (h) => void createChecklist(h, { title: 't', items: [{ title: 'a' }] }), { task_id: 'nope', item_id: 'item_1' }, 'task_id_mismatch'],
    ['no item id', (h) => void createChecklist(h, { title: 't', items: [{ title: 'a' }] }), {}, 'missing_item_id'],
    ['unknown item', (h) => void createChecklist(h, { title: 't', items: [{ title: 'a' }] }), { item_id: 'zz' }, 'item_id_not_found'],
  ];
  it.each(refusals)('%s', (_n, setup, args, reason) => {
    const h = host();
    setup(h);
    const r = completeChecklistItem(h, args);
    expect(r).toMatchObject({ ok: false, reason, hint: '先调用 agent_task_get，再使用返回的 ID 重试一次。' });
  });
});

describe('delegate_task', () => {
  const refusals: [unknown, string][] = [
    [Array.from({ length: 11 }, () => ({ goal: 'g' })), 'delegate_task 单次最多 10 个子任务,收到 11 个'],
    [[{ goal: 'a' }, { goal: ' ' }], 'tasks[1].goal 必须是非空字符串'],
    [[], 'tasks[0].goal 必须是非空字符串'],
  ];
  it.each(refusals)('%j', (tasks, error) => expect(parseDelegateArgs({ tasks })).toEqual({ error }));

  it('refuses organising work', () => expect('error' in parseDelegateArgs({ tasks: [{ goal: '用 fs_organize 整理' }] })).toBe(true));

  it('builds the sub-agent message and round limit', () => {
    expect(subAgentUserMessage({ goal: 'g', context: 'c' })).toBe('# 上下文\n\nc\n\n# 你的目标\n\ng');
    expect(subAgentUserMessage({ goal: 'g' })).toBe('g');
    expect([subAgentRoundLimit({ goal: 'g' }), subAgentRoundLimit({ goal: '写 SOP' })]).toEqual([5, 3]);
  });

  it('runs at most the concurrency at once and reports tasks never started after an abort', async () => {
    const ctrl = new AbortController();
    let running = 0;
    let peak = 0;
    const result = await runDelegatedTasks(
      Array.from({ length: 5 }, (_, i) => ({ goal: `g${i}` })),
      2,
      async (task) => {
        running++;
        peak = Math.max(peak, running);
        await Promise.resolve();
        running--;
        if (task.goal === 'g1') ctrl.abort();
        return { status: 'completed', summary: task.goal, iterations: 1 };
      },
      ctrl.signal,
    );
    const data = result.data as { results: { status: string; error?: string }[] };
    expect(peak).toBe(2);
    expect(data.results.map((r) => r.status)).toEqual(['completed', 'completed', 'aborted', 'aborted', 'aborted']);
    expect(data.results[4].error).toBe('父 agent 中止,该子任务未启动');
  });
});
