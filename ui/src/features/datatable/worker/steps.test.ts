import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import { workerLimits } from './settings';
import { acquireContent, runTaskSteps, type StepDeps } from './steps';
import type { AutoExtractionTask, TaskContext } from './worker';

const task: AutoExtractionTask = { id: 't1', workspaceId: 'w', dataTableResourceId: 'dt', sourceFileResourceId: 'f', sourceFileHash: 'h', status: 'running', attemptCount: 2, strategyMode: 'generic' };
const ctx = (stages: string[]): TaskContext => ({
  workerId: 'wk',
  signal: new AbortController().signal,
  report: async (stage) => void stages.push(stage),
  check: async () => undefined,
  renew: async () => true,
  abort: () => undefined,
});

describe('background task steps', () => {
  let core: FakeCore;
  let uninstall = (): void => {};
  const prompts: string[] = [];
  const deps = (answers: string[], models = ['summary']): StepDeps => ({
    limits: workerLimits({}),
    media: {},
    hasModel: (scene) => models.includes(scene),
    model: async (_scene, messages, o) => {
      prompts.push(`${o.stage}|${o.attemptId}|${String(messages[1]!.content).slice(0, 20)}`);
      return { content: answers.shift() ?? '', providerId: 'v1', modelId: 'm1', promptTokens: 12, completionTokens: 3 };
    },
  });
  beforeEach(() => {
    prompts.length = 0;
    core = new FakeCore()
      .on('get_recognition_result', () => ({ summary: '字'.repeat(50) }))
      .on('get_file_summary', () => null)
      .on('compute_file_hash', () => 'h')
      .on('read_resource_text', () => '姓名：张三')
      .on('get_data_table_meta', () => ({ fields: [{ name: '姓名' }, { name: '日期', type: 'date' }] }))
      .on('get_resource_node', (a) => ({ id: a.resourceId, name: a.resourceId === 'f' ? 'a.txt' : 't.xlsx', relPath: a.resourceId === 'f' ? 'in/a.txt' : 't.xlsx' }))
      .on('create_data_table_extraction_run', () => ({ run: { id: 'r', attemptId: 'a', status: 'running' }, acquired: true }))
      .on('create_data_table_confirmation_request', () => ({ id: 'q' }))
      .on('commit_data_table_extraction_batch', () => ({ firstNewRow: 2, rowCount: 1, syncedAt: 's', journalId: 'j', replacedPreviousResult: false }));
    ({ uninstall } = installFakeCore(core));
  });
  afterEach(() => uninstall());

  it('reuses a stored summary only above 50 characters', async () => {
    const node = { id: 'f', name: 'a.txt' };
    expect((await acquireContent(task, node, deps([]), ctx([]))).parseMethod).toBe('text');
    core.on('get_recognition_result', () => ({ summary: `[OCR识别结果]\n${'字'.repeat(44)}` }));
    expect(await acquireContent(task, node, deps([]), ctx([]))).toEqual({ text: '字'.repeat(44), parseMethod: 'cached' });
  });

  it('refuses images without an OCR model', async () => {
    core.on('read_resource_text', () => '').on('get_recognition_result', () => null);
    await expect(acquireContent(task, { id: 'f', name: 'scan.PNG' }, deps([]), ctx([]))).rejects.toThrow('未配置 OCR 模型，无法处理图片或 PDF 文件');
  });

  it('routes, extracts, keeps valid values and commits through a request', async () => {
    const stages: string[] = [];
    await runTaskSteps(task, ctx(stages), deps(['我觉得是 structured', '```json\n[{"fields":{"姓名":" 张三 ","日期":"明天"}}]\n```']));
    expect(stages).toEqual(['acquiring_content', 'route_decision', 'structured_extract', 'validating', 'committing']);
    expect(prompts.map((p) => p.split('|').slice(0, 2).join('|'))).toEqual(['route_decision|t1:2:route_decision', 'structured_extract|t1:2:structured_extract']);
    const commit = core.calls.find((c) => c.command === 'commit_data_table_extraction_batch')!;
    expect((commit.args.params as { rows: unknown }).rows).toEqual([[{ fieldName: '姓名', value: '张三' }]]);
    const usage = core.calls.filter((c) => c.command === 'record_data_table_auto_extraction_task_usage').map((c) => c.args.params);
    const cost = { taskId: 't1', workerId: 'wk', attemptCount: 2, providerId: 'v1', modelId: 'm1', promptTokens: 12, completionTokens: 3, requestId: null };
    expect(usage).toEqual([{ ...cost, phase: 'route_decision' }, { ...cost, phase: 'structured_extract' }]);
  });

  it('a usage record the core refuses is only logged; the task goes on', async () => {
    core.on('record_data_table_auto_extraction_task_usage', () => {
      throw new Error('auto extraction task lease was lost or task was cancelled');
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      await runTaskSteps(task, ctx([]), deps(['structured', '[{"fields":{"姓名":"张三"}}]']));
      expect(core.commands()).toContain('commit_data_table_extraction_batch');
      expect(warn).toHaveBeenCalledWith('[auto-extraction] record usage failed:', expect.any(Error));
    } finally {
      warn.mockRestore();
    }
  });

  it.each([
    ['no text model', [], ['summary'], '未配置后台抽取所需的文本模型', []],
    ['no records', ['{}', 'nothing'], ['summary'], '结构化抽取未返回符合字段约束的记录', ['summary']],
    ['no valid values', ['{}', '[{"日期":"明天"}]'], ['summary'], '抽取结果未通过字段格式校验', ['summary']],
  ])('%s fails with its text and writes nothing', async (_, answers, _m, error, models) => {
    await expect(runTaskSteps(task, ctx([]), deps(answers as string[], models as string[]))).rejects.toThrow(error as string);
    expect(core.commands()).not.toContain('create_data_table_confirmation_request');
  });
});
