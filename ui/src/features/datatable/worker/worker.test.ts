import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AiInferenceError } from '../../assistant/client/errors';
import { QUEUE_TIMEOUT_CODE } from '../../assistant/client/scheduler';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import { callCore } from '../core_calls';
import { extractionPrompt, routePrompt } from '../prompts';
import type { MetaField } from '../rules/meta';
import { parseRecords, parseRoute, validatedRows } from './answers';
import { commitTaskRows, type TaskRows } from './commit_task';
import { AbortUnsettledError, AutoExtractionPayloadLimitError, classifyTaskError, OperationTimeoutError } from './errors';
import { planPdfBatches, workerEnabled, workerLimits } from './settings';
import { abortableSleep, AutoExtractionWorker, TASK_CANCELLED, type AutoExtractionTask, type TaskSteps, type WorkerDeps } from './worker';

describe('settings', () => {
  it('falls back, floors and raises each limit to its minimum', () => {
    const l = workerLimits({ timeouts: { ipcMs: 10, commitMs: 2500.9, ocrMs: Number.NaN } as never, payloadLimits: { autoExtractionPdfBatchPages: 0 } as never });
    expect(l).toMatchObject({ ipcMs: 1000, commitMs: 2500, ocrMs: 300_000, resourceReadMs: 120_000, pdfBatchPages: 1, pdfBytes: 20 * 1048576 });
    expect(workerLimits({}).pdfBatchPages).toBe(8);
  });

  it.each([['false', false], ['FALSE', true], [null, true], ['0', true]])('switch %j → %s', (value, on) => {
    expect(workerEnabled(() => value)).toBe(on);
  });
  it('counts a failing read as on', () => {
    expect(workerEnabled(() => {
      throw new Error('denied');
    })).toBe(true);
  });

  it('splits a 9-page PDF into pages 1–8 and 9 with progress 38 and 45', () => {
    expect(planPdfBatches(9, 8, '扫描件.PDF')).toEqual([
      { index: 1, count: 2, firstPage: 1, lastPage: 8, stage: 'ocr_pdf_batch_1_of_2', progress: 38, fileName: '扫描件-pages-1-8.pdf' },
      { index: 2, count: 2, firstPage: 9, lastPage: 9, stage: 'ocr_pdf_batch_2_of_2', progress: 45, fileName: '扫描件-pages-9-9.pdf' },
    ]);
    expect(planPdfBatches(8, 8, '.pdf').map((b) => b.fileName)).toEqual(['document-pages-1-8.pdf']);
  });
});

describe('error classes', () => {
  it.each<[unknown, ReturnType<typeof classifyTaskError>]>([
    [new AutoExtractionPayloadLimitError('x', 'auto_extraction_pdf_too_large'), { kind: 'failed', errorCode: 'auto_extraction_pdf_too_large', retryable: false }],
    [new AiInferenceError('让行', 'aborted', 'scheduler_preempted'), { kind: 'deferred', errorCode: 'deferred_by_foreground' }],
    [new AbortUnsettledError('idle'), { kind: 'failed', errorCode: 'auto_extraction_idle_timeout_unsettled', retryable: false }],
    [new AbortUnsettledError(), { kind: 'failed', errorCode: 'auto_extraction_abort_unsettled', retryable: false }],
    [new AiInferenceError('q', 'vendor', QUEUE_TIMEOUT_CODE), { kind: 'failed', errorCode: QUEUE_TIMEOUT_CODE, retryable: true }],
    [new OperationTimeoutError('first_byte', 10), { kind: 'failed', errorCode: 'auto_extraction_first_byte_timeout', retryable: true }],
    [new AiInferenceError('r', 'vendor', 'ai:vendor-rate-limit'), { kind: 'failed', errorCode: 'ai:vendor-rate-limit', retryable: true }],
    [new AiInferenceError('k', 'vendor', 'ai:vendor-auth'), { kind: 'failed', errorCode: 'ai:vendor-auth', retryable: false }],
    [new AiInferenceError('n', 'no-config'), { kind: 'failed', errorCode: 'auto_extraction_ai_no-config', retryable: false }],
    [new Error('HTTP 503 from upstream'), { kind: 'failed', errorCode: 'auto_extraction_transient_failure', retryable: true }],
    [new Error('连接重置'), { kind: 'failed', errorCode: 'auto_extraction_transient_failure', retryable: true }],
    [new Error('数据表没有可抽取字段'), { kind: 'failed', errorCode: 'auto_extraction_permanent_failure', retryable: false }],
  ])('%s', (error, expected) => expect(classifyTaskError(error)).toEqual(expected));
});

describe('model answers', () => {
  const fields: MetaField[] = [{ name: '姓名' }, { name: '日期', type: 'date' }, { name: '隐藏', visible: false }, { name: '户名', semantic_path: '收款人/户名' }];

  it.each([['```json\n{"mode":"multimodal"}\n```', 'multimodal'], ['{"mode":"structured"}', 'structured'], ['看起来需要多模态', 'structured'], ['```JSON {"mode":"multimodal"}```', 'multimodal']])(
    'route of %j is %s',
    (answer, route) => expect(parseRoute(answer)).toBe(route),
  );

  it('reads records from a fenced list, trims values and defaults confidence to 0.7', () => {
    expect(parseRecords('说明\n```json\n[{"fields":{"姓名":"  张三 ","隐藏":"x","其他":"y"}}]\n```', fields)).toEqual([{ fields: { 姓名: '张三' }, confidence: { 姓名: 0.7 } }]);
    // A list cut short after an object is closed with "]"; null and blank values are not taken.
    expect(parseRecords('[{"收款人/户名":"a","日期":null}, {"姓名":" "}, 3', fields)).toEqual([{ fields: { '收款人/户名': 'a' }, confidence: { '收款人/户名': 0.7 } }]);
    expect(parseRecords('{"姓名":"a"}', fields)).toEqual([]);
    expect(parseRecords('[{"收款人/户名":"a"}, {"姓名":"b","confidence":{"姓名":2}}', fields)).toEqual([
      { fields: { '收款人/户名': 'a' }, confidence: { '收款人/户名': 0.7 } },
      { fields: { 姓名: 'b' }, confidence: { 姓名: 1 } },
    ]);
    expect(parseRecords('no list here', fields)).toEqual([]);
  });

  it('keeps normalised values that pass their check and drops empty records', () => {
    expect(validatedRows([{ fields: { 姓名: '张三', 日期: '2024年1月2日' }, confidence: {} }, { fields: { 日期: '下周' }, confidence: {} }], fields)).toEqual([
      [{ fieldName: '姓名', value: '张三' }, { fieldName: '日期', value: '2024-01-02' }],
    ]);
  });

  it('cuts the contents the prompts carry and builds the schema from visible fields', () => {
    const route = routePrompt('a.pdf', 'x'.repeat(7000));
    expect(route[1]!.content).toBe(`文件：a.pdf\n内容预览：\n${'x'.repeat(6000)}`);
    const [system, user] = extractionPrompt('a.pdf', 'y'.repeat(60000), fields, 'generic');
    expect(user!.content.endsWith('y'.repeat(50000))).toBe(true);
    expect(user!.content).not.toContain('y'.repeat(50001));
    expect(JSON.parse(system!.content.split('字段 schema：')[1]!)).toEqual([
      { key: '姓名', type: 'text', instruction: '' },
      { key: '日期', type: 'date', instruction: '' },
      { key: '收款人/户名', type: 'text', instruction: '' },
    ]);
    expect(system!.content).not.toBe(extractionPrompt('a.pdf', '', fields, 'configured')[0]!.content);
  });
});

const task: AutoExtractionTask = { id: 't1', workspaceId: 'w', dataTableResourceId: 'dt', sourceFileResourceId: 'f', sourceFileHash: 'h', status: 'running', attemptCount: 1 };

// The worker reaches the fake core installed on the window, like the real one.
function makeWorker(steps: TaskSteps, over: Partial<WorkerDeps> = {}): AutoExtractionWorker {
  return new AutoExtractionWorker({
    core: callCore,
    now: () => Date.now(),
    sleep: abortableSleep,
    every: (fn, ms) => {
      const t = setInterval(fn, ms);
      return () => clearInterval(t);
    },
    enabled: () => true,
    foregroundBusy: () => false,
    inFlight: () => false,
    newId: () => 'uuid',
    steps,
    ...over,
  });
}

describe('worker loop on a fake clock', () => {
  let core: FakeCore;
  let uninstall = (): void => {};
  beforeEach(() => {
    vi.useFakeTimers();
    core = new FakeCore()
      .on('recover_stale_data_table_auto_extraction_tasks', () => 0)
      .on('recover_data_table_auto_extraction_enqueue_outbox', () => 0)
      .on('release_data_table_auto_extraction_task_lease', () => true)
      .on('update_data_table_auto_extraction_task', () => null)
      .on('get_data_table_auto_extraction_task', () => task)
      .on('renew_data_table_auto_extraction_task_lease', () => true);
    ({ uninstall } = installFakeCore(core));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    uninstall();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
  const count = (name: string) => core.calls.filter((c) => c.command === name).length;

  it('claims again 1500 ms after an empty claim and recovers at start, then at most once a minute', async () => {
    core.on('claim_next_data_table_auto_extraction_task', () => null);
    const worker = makeWorker(async () => undefined);
    worker.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(count('claim_next_data_table_auto_extraction_task')).toBe(1);
    expect(core.calls[0]!.command).toBe('recover_stale_data_table_auto_extraction_tasks');
    expect(worker.workerId).toBe('desktop-auto-extraction:uuid');
    await vi.advanceTimersByTimeAsync(1499);
    expect(count('claim_next_data_table_auto_extraction_task')).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(count('claim_next_data_table_auto_extraction_task')).toBe(2);
    await vi.advanceTimersByTimeAsync(58_000);
    expect(count('recover_stale_data_table_auto_extraction_tasks')).toBe(1);
    await vi.advanceTimersByTimeAsync(3000);
    expect(count('recover_stale_data_table_auto_extraction_tasks')).toBe(2);
    await worker.stop();
  });

  it('claims nothing while switched off and checks every 500 ms', async () => {
    let on = false;
    core.on('claim_next_data_table_auto_extraction_task', () => null);
    const worker = makeWorker(async () => undefined, { enabled: () => on });
    worker.start();
    await vi.advanceTimersByTimeAsync(2000);
    expect(count('claim_next_data_table_auto_extraction_task')).toBe(0);
    on = true;
    await vi.advanceTimersByTimeAsync(500);
    expect(count('claim_next_data_table_auto_extraction_task')).toBe(1);
    await worker.stop();
  });

  it('reports a failure with its class and leaves a cancelled task as the core marked it', async () => {
    let claims = 0;
    core.on('claim_next_data_table_auto_extraction_task', () => (claims++ < 2 ? task : null));
    let n = 0;
    const worker = makeWorker(async (_t, ctx) => {
      await ctx.report('acquiring_content', 10);
      n += 1;
      throw new Error(n === 1 ? 'ETIMEDOUT while reading' : TASK_CANCELLED);
    });
    worker.start();
    await vi.advanceTimersByTimeAsync(0);
    const updates = core.calls.filter((c) => c.command === 'update_data_table_auto_extraction_task').map((c) => c.args.params as Record<string, unknown>);
    expect(updates.filter((u) => u.status === 'failed')).toEqual([
      { id: 't1', workerId: worker.workerId, status: 'failed', stage: 'failed', progress: 10, errorCode: 'auto_extraction_transient_failure', errorMessage: 'ETIMEDOUT while reading', retryable: true },
    ]);
    expect(updates.some((u) => u.status === 'succeeded')).toBe(false);
    await worker.stop();
  });

  it('aborts a task whose heartbeat finds the lease gone, and releases it as aborted', async () => {
    core.on('claim_next_data_table_auto_extraction_task', (() => {
      let first = true;
      return () => (first ? ((first = false), task) : null);
    })());
    core.on('renew_data_table_auto_extraction_task_lease', () => false);
    let seen: AbortSignal | undefined;
    const worker = makeWorker((_t, ctx) => {
      seen = ctx.signal;
      return new Promise((_, reject) => ctx.signal.addEventListener('abort', () => reject(ctx.signal.reason)));
    });
    worker.start();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(seen?.aborted).toBe(true);
    expect((seen?.reason as Error).message).toBe('Task lease lost');
    expect(core.calls.find((c) => c.command === 'release_data_table_auto_extraction_task_lease')!.args.params).toMatchObject({ id: 't1', reason: 'worker_aborted' });
    expect(core.calls.some((c) => (c.args.params as { status?: string } | undefined)?.status === 'failed')).toBe(false);
    await worker.stop();
  });

  it('releases the running task with worker_stopped when stopped', async () => {
    core.on('claim_next_data_table_auto_extraction_task', () => task);
    const worker = makeWorker((_t, ctx) => new Promise((_, reject) => ctx.signal.addEventListener('abort', () => reject(ctx.signal.reason))));
    worker.start();
    await vi.advanceTimersByTimeAsync(0);
    await worker.stop();
    const releases = core.calls.filter((c) => c.command === 'release_data_table_auto_extraction_task_lease').map((c) => (c.args.params as { reason: string }).reason);
    expect(releases).toEqual(['worker_stopped']);
  });
});

describe('the task write end', () => {
  let core: FakeCore;
  let uninstall = (): void => {};
  beforeEach(() => {
    core = new FakeCore()
      .on('create_data_table_extraction_run', () => ({ run: { id: 'r', attemptId: 'a', status: 'running' }, acquired: true }))
      .on('create_data_table_confirmation_request', () => ({ id: 'q' }))
      .on('commit_data_table_extraction_batch', () => ({ firstNewRow: 2, rowCount: 1, syncedAt: 's', journalId: 'j', replacedPreviousResult: false }))
      .on('update_data_table_auto_extraction_task', () => null);
    ({ uninstall } = installFakeCore(core));
  });
  afterEach(() => uninstall());

  const input = (over: Partial<TaskRows> = {}): TaskRows => ({
    task, meta: { fields: [{ name: '姓名' }] }, tablePath: 't.xlsx', sourcePath: 'in/a.pdf', sourceName: 'a.pdf', route: 'structured', parseMethod: 'text',
    rows: [[{ fieldName: '姓名', value: '张三' }]], limits: { ipcMs: 1000, commitMs: 1000 }, ...over,
  });
  const ctx = (renewals: boolean[]) => {
    const aborted: string[] = [];
    return {
      aborted,
      ctx: {
        workerId: 'wk',
        signal: new AbortController().signal,
        report: async () => undefined,
        check: async () => undefined,
        renew: async () => renewals.shift() ?? true,
        abort: (r: string) => aborted.push(r),
      },
    };
  };
  const writes = () => core.commands().filter((c) => c === 'create_data_table_confirmation_request' || c === 'commit_data_table_extraction_batch');

  it.each([
    [[false], 'Task lease lost before commit', []],
    [[true, false], 'Task lease lost before data write', ['create_data_table_confirmation_request']],
  ])('renewals %j stop with %s and write no rows', async (renewals, reason, written) => {
    const c = ctx([...renewals]);
    await expect(commitTaskRows(input(), c.ctx)).rejects.toThrow(reason);
    expect(c.aborted).toEqual([reason]);
    expect(writes()).toEqual(written);
  });

  it('tells open views of the table to reload once the rows are committed, and only then', async () => {
    const sent: Array<{ type: string; detail: unknown }> = [];
    (globalThis as unknown as { window: { dispatchEvent: (e: { type: string; detail: unknown }) => boolean } }).window.dispatchEvent = (e) => (sent.push({ type: e.type, detail: e.detail }), true);
    await expect(commitTaskRows(input(), ctx([false]).ctx)).rejects.toThrow();
    expect(sent).toEqual([]);
    await commitTaskRows(input(), ctx([]).ctx);
    expect(sent).toEqual([
      { type: 'velko-data-table-extracted', detail: { workspaceId: task.workspaceId, resourceId: task.dataTableResourceId, fileResourceId: task.sourceFileResourceId, newRow: 2, rowCount: 1, confirmationRequestId: 'q' } },
    ]);
  });

  it('commits under a held lease, ends an identical run without writing, and insists that a re-extraction replaced the old rows', async () => {
    expect(await commitTaskRows(input(), ctx([]).ctx)).toBe('committed');
    expect(writes()).toEqual(['create_data_table_confirmation_request', 'commit_data_table_extraction_batch']);
    // Both writes name the task and its worker, so the core refuses them once the lease is lost.
    for (const command of ['create_data_table_confirmation_request', 'commit_data_table_extraction_batch']) {
      expect(core.calls.find((c) => c.command === command)!.args.params).toMatchObject({ taskId: task.id, workerId: 'wk' });
    }
    const params = core.calls.find((c) => c.command === 'create_data_table_extraction_run')!.args.params as { strategySignature: string };
    expect(JSON.parse(params.strategySignature)).toMatchObject({ recognitionMode: 'layout_ocr', structuringMode: 'llm_full' });
    await expect(commitTaskRows(input({ task: { ...task, manualReextractToken: 'tok' } }), ctx([]).ctx)).rejects.toThrow('按当前策略重抽未覆盖原抽取结果，已阻止将任务标记为成功');
    core.on('create_data_table_extraction_run', () => ({ run: { id: 'r', attemptId: 'a', status: 'succeeded' }, acquired: false }));
    const before = writes().length;
    expect(await commitTaskRows(input(), ctx([]).ctx)).toBe('duplicate');
    expect(writes().length).toBe(before);
  });
});
