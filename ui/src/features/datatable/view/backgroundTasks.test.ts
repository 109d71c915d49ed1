import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { badgeText, pollWhileVisible, stageText, taskLines, type AutoExtractionTask } from './backgroundTasks';

const at = (iso: string) => `@${iso}`;
const task = (t: Partial<AutoExtractionTask>): AutoExtractionTask => ({ id: 't', status: 'running', ...t });

describe('task texts', () => {
  it.each([
    [{ status: 'queued', attemptCount: 1, nextAttemptAt: 'T1' }, '等待自动重试：@T1'],
    [{ status: 'queued', attemptCount: 0 }, '等待后台模型额度；前台对话运行时自动让行'],
    [{ stage: 'structured_extract' }, '正在结构化抽取'],
    [{ stage: 'committing' }, '正在写入数据表'],
    [{ stage: 'some_new_stage' }, 'some_new_stage'],
  ])('%j → %s', (t, text) => {
    expect(stageText(task(t), at)).toBe(text);
  });

  it('a failed task shows its error with a default code', () => {
    expect(taskLines(task({ status: 'failed', stage: 'failed', progress: 40, attemptCount: 3, maxAttempts: 3, strategyMode: 'configured', sourceFileName: 'a.pdf', createdAt: 'C', errorMessage: 'timeout' }), at)).toEqual([
      '执行失败',
      '40% · 字段策略',
      '来源文件 a.pdf · @C',
      '执行失败 · 第 3/3 次尝试',
      'TASK_ERROR: timeout',
    ]);
  });

  it.each([[0, '0'], [99, '99'], [100, '99+']])('badge of %i', (n, text) => {
    expect(badgeText(n)).toBe(text);
  });
});

describe('polling', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('never overlaps itself and rests while hidden', async () => {
    const doc = { visibilityState: 'visible' as DocumentVisibilityState };
    let calls = 0;
    let release!: () => void;
    const stop = pollWhileVisible(() => {
      calls++;
      return new Promise<void>((r) => (release = r));
    }, 5000, doc);
    expect(calls).toBe(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls).toBe(1);
    release();
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toBe(2);
    release();
    doc.visibilityState = 'hidden';
    await vi.advanceTimersByTimeAsync(20_000);
    expect(calls).toBe(2);
    stop();
  });
});
