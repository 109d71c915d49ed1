import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ResolvedModel } from '../ai-settings/settings';
import { toolBench, type MemNode, type ToolBench } from '../assistant/tools/testkit';
import type { ToolRunContext } from '../assistant/tools/registry';
import { installMemoryStorage, type MemoryStorage } from '../../testing/memoryStorage';
import { correctionsOf, forgetCorrections } from './corrections';
import { forgetPatch, loadPatch } from './patch';
import { BUDGET_CONFIG_KEY, extractFields, FORM_TEMPLATE_TOOLS, recognizeCorrect, type FormToolDeps } from './formTools';
import { FILL_POSITION_TOOLS } from './tools';
import { sheetText } from './testModels';
import type { DocumentModel, FillPosition } from './types';

let b: ToolBench;
let storage: MemoryStorage;
let ctx: ToolRunContext;
let warn: { mock: { calls: unknown[][] }; mockRestore: () => void };

const blob = (n: MemNode) => `/blob/${n.id}/${n.name}`;

beforeEach(() => {
  storage = installMemoryStorage();
  forgetCorrections();
  forgetPatch();
  b = toolBench({ fillPositions: FILL_POSITION_TOOLS, formTemplates: FORM_TEMPLATE_TOOLS });
  b.core.on('resolve_blob_path', (a) => blob(b.ws.nodes.get(a.resourceId as string)!));
  ctx = { conversationId: 'c1', workspaceId: b.home, signal: new AbortController().signal };
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  b.uninstall();
  warn.mockRestore();
});

const usage = () => [...storage.map.entries()].filter(([k]) => k.startsWith('token_budget_daily_')).flatMap(([, v]) => JSON.parse(v) as Array<Record<string, unknown>>);

describe('argument checks of the registered tools', () => {
  const cases: Array<[string, Record<string, unknown>, string]> = [
    ['fs_office_recognize_correct', { correction_type: 'update_key' }, '缺少 file_path 参数'],
    ['fs_office_recognize_correct', { file_path: 'a.docx', correction_type: '  ' }, '缺少 correction_type 参数'],
    ['fs_office_extract', { template_name: 't' }, '缺少 file_paths 参数或参数为空数组'],
    ['fs_office_extract', { file_paths: [], template_name: 't' }, '缺少 file_paths 参数或参数为空数组'],
    ['fs_office_extract', { file_paths: ['', 3], template_name: 't' }, '缺少 file_paths 参数或参数为空数组'],
    ['fs_office_extract', { file_paths: ['a.docx'] }, '缺少 template_name 参数'],
  ];
  it.each(cases)('%s %j', async (tool, args, error) => {
    expect(await b.run(tool, args)).toEqual({ ok: false, error });
    expect(b.core.calls).toEqual([]);
  });
});

describe('fs_office_recognize_correct', () => {
  let doc: MemNode;
  beforeEach(() => {
    doc = b.ws.add(b.home, null, '合同.docx', 'file');
  });
  const args = { file_path: '合同.docx', correction_type: 'update_key', original_key: '名称', new_key: '工程名称', coords: { table_index: 0, row: '2', col: 1, addr: '' }, reason: '标签不完整' };

  it('records the correction before the model is asked, merges the suggestion and stores the patch', async () => {
    let seenBefore: unknown[] = [];
    const deps: FormToolDeps = {
      now: () => new Date('2026-05-06T07:08:09.000Z'),
      tuningModel: () => ({
        modelId: 'm-chat',
        ask: async () => {
          seenBefore = correctionsOf(blob(doc));
          return '```json\n{"reason": "加入关键词", "addKeywords": ["工程名称"], "adjustFieldTypes": {"工程名称": "text"}}\n```';
        },
      }),
    };
    const r = await recognizeCorrect(args, ctx, deps);
    const [stored] = correctionsOf(blob(doc));
    expect(stored).toEqual({
      id: expect.stringMatching(/^corr-1778051289000-[0-9a-z]{6}$/),
      type: 'update_key',
      filePath: blob(doc),
      coords: { tableIndex: 0, row: 2, col: 1 },
      timestamp: '2026-05-06T07:08:09.000Z',
      originalKey: '名称',
      newKey: '工程名称',
      reason: '标签不完整',
    });
    expect(seenBefore).toEqual([stored]);
    expect(r).toEqual({
      ok: true,
      data: {
        correction_applied: true,
        correction_id: stored.id,
        correction_type: 'update_key',
        tuner_suggestion: { reason: '加入关键词', addKeywords: ['工程名称'], adjustFieldTypes: { 工程名称: 'text' } },
        evolution_patch_version: 2,
        evolution_patch_total_corrections: 1,
        message: '纠错已生效，下次识别同文档将自动修正。LLM 调参建议: 加入关键词',
      },
    });
    forgetPatch();
    expect(loadPatch()).toMatchObject({ version: 2, semanticReplacements: { 工程名称: '工程名称' }, fieldTypeOverrides: { 工程名称: 'text' } });
    expect(usage()).toEqual([expect.objectContaining({ scenario: 'recognize_correct', tokens: 500, modelId: 'm-chat', filePath: blob(doc) })]);
  });

  it('still corrects when the model fails, and every correction raises the patch', async () => {
    const deps: FormToolDeps = { tuningModel: () => ({ ask: async () => Promise.reject(new Error('场景「chat」无可用模型')) }) };
    const first = await recognizeCorrect({ file_path: '合同.docx', correction_type: 'odd_type' }, ctx, deps);
    const second = await recognizeCorrect({ file_path: '合同.docx', correction_type: 'remove_mapping', original_key: '备注' }, ctx, deps);
    expect(first).toMatchObject({ ok: true, data: { evolution_patch_version: 2, tuner_suggestion: { reason: 'LLM 调用失败，使用默认建议（纠错类型: odd_type，错误: 场景「chat」无可用模型）' } } });
    expect(second).toMatchObject({ ok: true, data: { evolution_patch_version: 3, evolution_patch_total_corrections: 2 } });
    expect(correctionsOf(blob(doc)).map((c) => c.type)).toEqual(['odd_type', 'remove_mapping']);
    expect(usage()).toEqual([]);
  });

  it('refuses a path of the computer without recording anything or asking the model', async () => {
    let asked = false;
    const r = await recognizeCorrect({ file_path: 'C:\\docs\\a.docx', correction_type: 'update_key' }, ctx, { tuningModel: () => ({ ask: async () => ((asked = true), '{}') }) });
    expect(r).toEqual({ ok: false, error: expect.stringMatching(/^纠错失败: 只接受工作空间路径或资源 ID/) });
    expect(asked).toBe(false);
    expect(storage.map.size).toBe(0);
  });
});

describe('fs_office_extract', () => {
  const SCHEMA = { 工程名称: { type: 'text' }, 施工单位: { type: 'text' }, 监理单位: { type: 'text' } };
  const docFor = (name: string, unit: string): DocumentModel => ({
    docType: 'excel',
    filePath: name,
    sheets: [
      {
        name: 'S',
        cells: [
          { row: 1, col: 2, addr: 'B1', value: name, isMergeOrigin: false },
          { row: 2, col: 2, addr: 'B2', value: unit, isMergeOrigin: false },
        ],
        maxRow: 2,
        maxCol: 2,
        mergedRanges: [],
      },
    ],
  });
  const position = (key: string, row: number, confidence: number): FillPosition => ({
    key,
    semanticPath: key,
    tableIndex: 0,
    row,
    col: 2,
    confidence,
    confidenceLevel: confidence >= 0.8 ? 'high' : 'medium',
    fieldType: 'text',
    required: false,
    isFillable: true,
    regionId: 'r',
    source: 'keyword',
  });
  let files: MemNode[];
  let puts: Array<Record<string, unknown>>;
  let asked: string[];
  let resolved: string[];

  const model = (scenario: string) => ({ scenario, model: { id: `m-${scenario}` }, vendor: { id: 'v' } }) as unknown as ResolvedModel;
  const deps = (failing: Set<string> = new Set()): FormToolDeps => ({
    extract: {
      recognize: async (p) => {
        if (failing.has(p)) throw new Error('Ploverkit view annotated 失败: 文件已损坏');
        return [position('工程名称', 1, 1), position('施工单位', 2, 0.6)];
      },
      readModel: async (p) => docFor(p.split('/').pop()!, p.includes('乙') ? '' : '星河建设'),
    },
    supplement: {
      resolve: (sc) => (resolved.push(sc), model(sc)),
      documentText: async () => '监理单位：远望监理',
      ask: () => async (q) => (asked.push(q.user), '{"监理单位": "远望监理", "施工单位": "不会被采用", "confidence": 0.9}'),
    },
  });

  beforeEach(() => {
    files = ['甲.xlsx', '乙.xlsx', '丙.xlsx'].map((n) => b.ws.add(b.home, null, n, 'file'));
    puts = [];
    asked = [];
    resolved = [];
    b.core
      .on('etl_get_template_by_name', (a) => (a.name === '验收记录' ? { id: 't-1', name: '验收记录', schemaJson: JSON.stringify(SCHEMA) } : null))
      .on('etl_list_templates', () => [
        { id: 't-0', name: '日志', schemaJson: '{}' },
        { id: 't-2', name: '隐蔽工程验收记录表', schemaJson: JSON.stringify(SCHEMA) },
        { id: 't-3', name: '空模板', schemaJson: '[]' },
      ])
      .on('etl_put_extraction', (a) => {
        puts.push(a.params as Record<string, unknown>);
        return {};
      });
  });
  const allowCloud = () => storage.setItem(BUDGET_CONFIG_KEY, JSON.stringify({ batchExtractCloudApi: true }));

  it('extracts one file without storing it', async () => {
    const r = await extractFields({ file_paths: ['甲.xlsx'], template_name: '验收记录', force: true }, ctx, deps());
    expect(r).toEqual({
      ok: true,
      data: {
        template_name: '验收记录',
        template_id: 't-1',
        file_count: 1,
        results: [
          {
            file_path: '甲.xlsx',
            fields: {
              工程名称: { value: '甲.xlsx', confidence: 1, level: 'high', source: 'algorithmic' },
              施工单位: { value: '星河建设', confidence: 0.6, level: 'medium', source: 'algorithmic' },
              监理单位: { value: null, confidence: 0, level: 'low', source: 'missing' },
            },
          },
        ],
        summary: { total_fields: 3, algorithmic_hits: 2, llm_hits: 0, missing: 1, overall_confidence: 0.533, tokens_used: 0 },
      },
    });
    expect(puts).toEqual([]);
  });

  it('goes on past a failing file of a batch and stores each result', async () => {
    const r = await extractFields({ file_paths: ['甲.xlsx', '乙.xlsx', '丙.xlsx'], template_name: '验收记录' }, ctx, deps(new Set([blob(files[1])])));
    expect(r.ok).toBe(true);
    const data = r.data as { results: Array<{ file_path: string }>; summary: unknown };
    expect(data.results.map((e) => e.file_path)).toEqual(['甲.xlsx', '丙.xlsx']);
    expect(data.summary).toEqual({
      total_files: 3,
      succeeded: 2,
      failed: 1,
      estimated_tokens: 0,
      total_algorithmic_hits: 4,
      total_llm_hits: 0,
      total_missing: 2,
      avg_confidence: 0.533,
    });
    expect(puts).toEqual(
      [files[0], files[2]].map((f) => ({
        resourceId: f.id,
        templateId: 't-1',
        fieldsJson: JSON.stringify({ 工程名称: f.name, 施工单位: '星河建设', 监理单位: null }),
        source: 'extracted',
        confidence: 1.6 / 3,
        modelId: null,
      })),
    );
  });

  it('runs one file with the supplement as a batch of one, asking the model only with the cloud permission', async () => {
    const args = { file_paths: ['乙.xlsx'], template_name: '验收记录', enable_llm_supplement: true, allow_cloud_api: true };
    const without = await extractFields(args, ctx, deps());
    expect(without).toMatchObject({ ok: true, data: { file_count: 1, summary: { total_files: 1, succeeded: 1, total_llm_hits: 0, estimated_tokens: 200 + 50 } } });
    expect([resolved, asked]).toEqual([[], []]);
    expect(puts).toHaveLength(1);

    allowCloud();
    const denied = await extractFields({ ...args, allow_cloud_api: false }, ctx, deps());
    expect(denied.ok).toBe(true);
    expect([resolved, asked]).toEqual([[], []]);

    const r = await extractFields(args, ctx, deps());
    expect(asked).toHaveLength(1);
    expect(asked[0]).toContain('- 监理单位（类型: text）');
    expect(asked[0]).not.toContain('- 施工单位');
    const entry = (r.data as { results: Array<{ fields: Record<string, unknown> }> }).results[0];
    expect(entry.fields).toEqual({
      工程名称: { value: '乙.xlsx', confidence: 1, level: 'high', source: 'algorithmic' },
      施工单位: { value: '', confidence: 0.6, level: 'medium', source: 'algorithmic' },
      监理单位: { value: '远望监理', confidence: 0.9, level: 'high', source: 'llm' },
    });
    expect(r).toMatchObject({ data: { summary: { total_llm_hits: 1, total_missing: 1, total_algorithmic_hits: 1, avg_confidence: 0.833 } } });
    expect(puts.at(-1)).toMatchObject({ modelId: 'm-summary', fieldsJson: JSON.stringify({ 工程名称: '乙.xlsx', 施工单位: '', 监理单位: '远望监理' }) });
  });

  it('keeps a file succeeded when the supplement or the store fails', async () => {
    allowCloud();
    b.core.on('etl_put_extraction', () => {
      throw 'resource not found';
    });
    const d = deps();
    d.supplement!.documentText = async () => Promise.reject(new Error('获取文档文本失败: boom'));
    const r = await extractFields({ file_paths: ['甲.xlsx'], template_name: '验收记录', enable_llm_supplement: true, allow_cloud_api: true }, ctx, d);
    expect(r).toMatchObject({ ok: true, data: { summary: { succeeded: 1, failed: 0, total_llm_hits: 0 } } });
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['[batchExtract] LLM 补充失败: 获取文档文本失败: boom', '[batchExtract] 写 ext_generic 失败: resource not found']);
  });

  const lookups: Array<[string, string, unknown]> = [
    ['a template whose name holds the given one', '隐蔽工程验收', { ok: true, data: { template_id: 't-2', template_name: '隐蔽工程验收记录表' } }],
    ['a template whose name is held in the given one', '隐蔽工程验收记录表（新）', { ok: true, data: { template_id: 't-2' } }],
    ['no template', '安全交底', { ok: false, error: '未找到模板「安全交底」，请先在模板库中创建' }],
    ['a template without fields', '空模板', { ok: false, error: '模板「空模板」没有字段定义' }],
  ];
  it.each(lookups)('finds %s', async (_, name, expected) => {
    expect(await extractFields({ file_paths: ['甲.xlsx'], template_name: name }, ctx, deps())).toMatchObject(expected as object);
  });

  it('wraps a failure of the single file', async () => {
    expect(await extractFields({ file_paths: ['丢失.xlsx'], template_name: '验收记录' }, ctx, deps())).toEqual({ ok: false, error: '抽取失败: 文件路径 "丢失.xlsx" 不存在' });
    expect(await extractFields({ file_paths: ['甲.xlsx'], template_name: '验收记录' }, ctx, deps(new Set([blob(files[0])])))).toEqual({ ok: false, error: '抽取失败: Ploverkit view annotated 失败: 文件已损坏' });
  });
});

describe('corrections between the registered tools', () => {
  it('keys a correction by the stored file, so the next recognition of the workspace path replays it', async () => {
    const book = b.ws.add(b.home, null, '表.xlsx', 'file');
    const content = sheetText({ S: { A1: '工程名称', B1: '', A5: '施工单位', B5: '' } });
    b.core.on('ploverkit_run', () => ({ success: true, exitCode: 0, stdout: JSON.stringify({ success: true, data: { content } }), stderr: '' }));
    const keys = async () => ((await b.run('fs_office_recognize', { file_path: '表.xlsx' })).data as { positions: Array<{ key: string }> }).positions.map((p) => p.key);
    expect(await keys()).toEqual(['工程名称', '施工单位']);
    const corrected = await b.run('fs_office_recognize_correct', { file_path: '/表.xlsx', correction_type: 'remove_mapping', original_key: '工程名称' });
    expect(corrected).toMatchObject({ ok: true, data: { correction_applied: true } });
    expect(await keys()).toEqual(['施工单位']);
    const reads = b.core.calls.filter((c) => c.command === 'ploverkit_run').map((c) => (c.args.args as string[])[0]);
    expect(new Set(reads)).toEqual(new Set([blob(book)]));
  });

  it('refuses a path of the computer before the office tool runs', async () => {
    const r = await b.run('fs_office_recognize', { file_path: 'C:\\docs\\表.xlsx' });
    expect(r).toEqual({ ok: false, error: expect.stringMatching(/^识别失败: 只接受工作空间路径或资源 ID/) });
    expect(b.core.commands()).not.toContain('ploverkit_run');
  });
});
