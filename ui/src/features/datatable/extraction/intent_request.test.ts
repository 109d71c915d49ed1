import { describe, expect, it } from 'vitest';
import type { FieldMapping } from '../rules/meta';
import { extractIntentMessage, folderExtractMessage, MAPPINGS_FAILED, type CreatedChecklist, type ExtractPayload } from './intent_request';
import { recognitionPlans } from './plans';

const CONFIRMED: FieldMapping = { id: 1, dataTableFieldKey: '姓名', dataTableFieldName: '姓名', sourceLabel: '名字', mappingType: 'approximate', status: 'confirmed' };

function payload(over: Partial<ExtractPayload> = {}): ExtractPayload {
  const files = over.files ?? [{ id: 'f1', name: '申请.txt', workspaceId: 'ws-1' }];
  return {
    workspaceId: 'ws-1',
    dataTableResourceId: 'dt-1',
    dataTableName: '名单.xlsx',
    files,
    metaFields: [{ name: '姓名', type: 'text', comment: '', semantic_path: '' }, { name: '金额', type: 'currency', comment: '', semantic_path: '' }],
    useMultimodal: false,
    recognitionPlans: recognitionPlans(files, {}),
    operationModes: {},
    strategyMode: true,
    ...over,
  };
}

function deps(mappings: FieldMapping[] | 'fail' = [], made: CreatedChecklist[] = []) {
  return {
    loadMappings: async () => (mappings === 'fail' ? { mappings: [], degraded: true, errorMessage: '磁盘已满' } : { mappings, degraded: false }),
    loadProfile: async () => null,
    prefetch: async () => ({ packages: [], context: '' }),
    createChecklist: (spec: { title: string; items: Array<{ id: string; title: string }> }) => {
      const c = { task_id: 'task_1', title: spec.title, items: spec.items.map((i) => ({ item_id: i.id, title: i.title })) };
      made.push(c);
      return c;
    },
  };
}

async function textOf(p: ExtractPayload, mappings: FieldMapping[] = [], made: CreatedChecklist[] = []): Promise<string> {
  const m = await extractIntentMessage(p, deps(mappings, made));
  if (!m.ok) throw new Error(m.warning);
  return m.text;
}

describe('the request for files handed over from a data table', () => {
  it.each([
    ['asked, no confirmed mapping', true, [], '2. 首份样本策略建立'],
    ['asked, a confirmed mapping', true, [CONFIRMED], '2. 当前策略已配置'],
    ['not asked', false, [], '2. 当前策略已配置'],
  ] as const)('uses the strategy wording only when asked and nothing is confirmed yet (%s)', async (_, strategyMode, mappings, step) => {
    const text = await textOf(payload({ strategyMode }), [...mappings]);
    expect(text).toContain(step);
    expect(text.startsWith('请从以下文件中抽取信息并写入数据表「名单.xlsx」(resourceId: dt-1)。')).toBe(true);
    expect(text).toContain('- 申请.txt (resourceId: f1, workspaceId: ws-1)');
    if (mappings.length) expect(text).toContain('- 源标签「名字」→ field_name: 姓名（姓名, approximate）');
  });

  it('stops with the warning and its cause when the mappings cannot be read', async () => {
    const m = await extractIntentMessage(payload(), deps('fail'));
    expect(m).toEqual({ ok: false, warning: `${MAPPINGS_FAILED}（磁盘已满）` });
  });

  it('gives several files one checklist whose real ids the request names, and carries their operation modes', async () => {
    const files = [
      { id: 'f1', name: 'a.txt', workspaceId: 'ws-1' },
      { id: 'f2', name: 'b.txt', workspaceId: 'ws-1' },
    ];
    const made: CreatedChecklist[] = [];
    const text = await textOf(payload({ files, recognitionPlans: recognitionPlans(files, {}), strategyMode: false, operationModes: { f2: 'rerecognize' } }), [], made);
    expect(made).toEqual([{ task_id: 'task_1', title: '抽取 2 份文件到「名单.xlsx」', items: [{ item_id: 'extract-f1', title: '抽取 a.txt' }, { item_id: 'extract-f2', title: '抽取 b.txt' }] }]);
    expect(text).toContain('任务清单「抽取 2 份文件到「名单.xlsx」」（task_id: task_1）:\n- 抽取 a.txt（item_id: extract-f1）\n- 抽取 b.txt（item_id: extract-f2）\n先调用 agent_task_get 核对真实任务标识；');
    expect(text).toContain('- b.txt: operation_mode="rerecognize"（从原文件重新读取，忽略已有识别结果，然后替换旧行）');
    expect(text).toContain('     - b.txt: initial_recognition_mode="native_parse", structuring_mode="rules_then_llm", operation_mode="rerecognize"');
  });

  it('makes no checklist for one file', async () => {
    const made: CreatedChecklist[] = [];
    expect(await textOf(payload(), [], made)).not.toContain('task_id');
    expect(made).toEqual([]);
  });

  it('keeps a given plan only while it still belongs to the file', async () => {
    const files = [{ id: 'f1', name: '扫描.png', workspaceId: 'ws-1' }];
    const vision = { ...recognitionPlans(files, {})[0]!, recognitionMode: 'vision' as const, tool: 'vision_describe' as const };
    expect(await textOf(payload({ files, recognitionPlans: [vision] }))).toContain('调用 vision_describe(image_path="f1"');
    const renamed = { ...vision, fileName: '旧名.png' };
    expect(await textOf(payload({ files, recognitionPlans: [renamed] }))).not.toContain('vision_describe(image_path="f1"');
  });

  it('reads the files ahead, a file marked "rerecognize" afresh, and appends what was read', async () => {
    const asked: unknown[] = [];
    const files = [
      { id: 'f1', name: 'a.txt', workspaceId: 'ws-1' },
      { id: 'f2', name: 'b.txt', workspaceId: 'ws-2' },
    ];
    const m = await extractIntentMessage(payload({ files, operationModes: { f2: 'rerecognize' } }), {
      ...deps(),
      prefetch: async (list) => {
        asked.push(list);
        return { packages: [], context: '\n\n<recognition_prefetch version="2">\n…\n</recognition_prefetch>' };
      },
    });
    expect(asked).toEqual([
      [
        { workspaceId: 'ws-1', resourceId: 'f1', fileName: 'a.txt', refresh: false },
        { workspaceId: 'ws-2', resourceId: 'f2', fileName: 'b.txt', refresh: true },
      ],
    ]);
    expect(m.ok && m.text).toContain('已预取的文件识别上下文（优先复用，不限制工具调用）：\n\n\n<recognition_prefetch version="2">');
  });
});

describe('the request for files that landed in bound folders', () => {
  const folder = {
    workspaceId: 'ws-1',
    folderId: 'dir',
    files: [
      { id: 'f1', name: '发票1.pdf' },
      { id: 'f2', name: '发票2.pdf' },
    ],
    bindings: [{ dataTableResourceId: 'dt-1', dataTableName: '台账.xlsx' }, { dataTableResourceId: 'dt-2' }],
  };
  const meta = async (id: string) => ({ fields: [{ name: '金额', type: id === 'dt-1' ? 'currency' : 'number' }] });

  it('names every bound table with its confirmed mappings, and gives several files one checklist', async () => {
    const made: CreatedChecklist[] = [];
    const m = await folderExtractMessage(folder, {
      ...deps([], made),
      loadMappings: async (id) => ({ mappings: id === 'dt-2' ? [{ ...CONFIRMED, dataTableFieldKey: '金额', dataTableFieldName: '金额', sourceLabel: '合计' }] : [], degraded: false }),
      loadMeta: meta,
    });
    if (!m.ok) throw new Error(m.warning);
    expect(m.text).toContain('- 台账.xlsx (resourceId: dt-1)\n- dt-2 (resourceId: dt-2)');
    expect(m.text).toContain('- 数据表「dt-2」: 来源标签「合计」→ field_name: 金额（金额, number）');
    expect(made.map((c) => c.title)).toEqual(['抽取 2 份文件到「台账.xlsx、dt-2」']);
  });

  it('stops with the warning when the mappings of any bound table cannot be read', async () => {
    const m = await folderExtractMessage(folder, {
      ...deps(),
      loadMappings: async (id) => (id === 'dt-2' ? { mappings: [], degraded: true, errorMessage: '库被锁' } : { mappings: [], degraded: false }),
      loadMeta: meta,
    });
    expect(m).toEqual({ ok: false, warning: `${MAPPINGS_FAILED}（库被锁）` });
  });
});
