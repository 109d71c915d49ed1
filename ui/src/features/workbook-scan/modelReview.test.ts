import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore, installFakeCore } from '../../lib/ipc/testing';
import { reviewDocumentText, reviewFieldLine, reviewSystem, reviewUser } from './modelPrompts';
import type { TemplateField } from './modelRecognition';
import { mergeReview, parseReview, reviewAndMerge, reviewFields, reviewSummary } from './modelReview';
import type { AskModel, ModelQuestion } from '../assistant/client/sceneModel';

function field(id: string, sheet: string, extra: Partial<TemplateField> = {}): TemplateField {
  return {
    id,
    sheet,
    range: 'B2:D2',
    master: 'B2',
    label_range: 'A2',
    label: '名称',
    semanticPath: '基本信息/名称',
    itemKey: '名称',
    rowContext: [],
    columnContext: [],
    semantic_type: 'text',
    unit: null,
    format_hint: null,
    description: null,
    examples: [],
    alias: [],
    detectionKind: 'merged_pair',
    source: 'merged_pair',
    source_type: 'label_text',
    direction: 'horizontal',
    fillMode: 'optional',
    required: false,
    default: null,
    placeholder: null,
    candidates: null,
    confidence: 0.857,
    groupId: '',
    notes: ['detection:merged_pair'],
    is_merged: true,
    style: { bold: false, italic: false, fill: null, border: true },
    ...extra,
  };
}

const reviewed = new Set(['f1', 'f2']);

describe('reading the review answer', () => {
  it('keeps only entries about fields under review', () => {
    const answer = JSON.stringify({
      remove: ['f1', 'other', 7],
      update: [{ id: 'f2', name: ' 水泥规格及型号 ' }, { id: 'other', name: '外' }, { name: '无 id' }],
      add: [],
      confidence: 0.9,
    });
    expect(parseReview(answer, reviewed)).toEqual({ removeIds: ['f1'], updates: [{ id: 'f2', name: '水泥规格及型号' }], additions: [], confidence: 0.9 });
  });

  const updates: Array<[string, unknown, unknown]> = [
    ['every value kept', { id: 'f1', name: '甲', semanticPath: ' 工程/甲 ', fieldType: 'date', confidence: 0.5 }, { id: 'f1', name: '甲', semanticPath: '工程/甲', fieldType: 'date', confidence: 0.5 }],
    ['confidence above 1 clamped', { id: 'f1', confidence: 1.5 }, { id: 'f1', confidence: 1 }],
    ['confidence below 0 clamped', { id: 'f1', confidence: -2 }, { id: 'f1', confidence: 0 }],
    ['an unknown type left out', { id: 'f1', name: '甲', fieldType: 'longtext' }, { id: 'f1', name: '甲' }],
    ['nothing usable: dropped', { id: 'f1', name: '  ', semanticPath: '', fieldType: 'enum', confidence: '0.8' }, undefined],
  ];
  it.each(updates)('update: %s', (_, raw, kept) => {
    expect(parseReview(JSON.stringify({ update: [raw] }), reviewed).updates[0]).toEqual(kept);
  });

  const additions: Array<[string, Record<string, unknown>, unknown]> = [
    ['complete', { addr: 'B5', row: 5, col: 2, name: '日期', semanticPath: '工程/日期', fieldType: 'date', required: true }, { fieldType: 'date', required: true }],
    ['"longtext" becomes text', { addr: 'B6', row: 6, col: 2, name: '备注', semanticPath: '备注', fieldType: 'longtext' }, { fieldType: 'text', required: false }],
    ['a required flag that is no Boolean is false', { addr: 'B7', row: 7, col: 2, name: '甲', semanticPath: '甲', required: 'true' }, { required: false }],
    ['a row given as text: dropped', { addr: 'B8', row: '8', col: 2, name: '乙', semanticPath: '乙' }, undefined],
    ['no semantic path: dropped', { addr: 'B9', row: 9, col: 2, name: '丙' }, undefined],
  ];
  it.each(additions)('addition: %s', (_, raw, kept) => {
    const got = parseReview(JSON.stringify({ add: [raw] }), reviewed).additions[0];
    if (kept === undefined) expect(got).toBeUndefined();
    else expect(got).toMatchObject({ addr: raw.addr, ...(kept as object) });
  });

  const whole: Array<[string, string, number, number]> = [
    ['a json fence inside prose', '审查结果：\n```json\n{"remove":["f1"],"confidence":0.6}\n```\n完毕', 1, 0.6],
    ['the whole text as JSON', '{"remove":["f2"]}', 1, 0.7],
    ['prose without a fence changes nothing', '移除 f1 {"remove":["f1"]}', 0, 0.7],
    ['a list instead of an object changes nothing', '["f1"]', 0, 0.7],
    ['confidence clamped', '{"confidence": 3}', 0, 1],
  ];
  it.each(whole)('%s', (_, answer, removed, confidence) => {
    const parsed = parseReview(answer, reviewed);
    expect([parsed.removeIds.length, parsed.confidence]).toEqual([removed, confidence]);
  });
});

describe('review summary', () => {
  const some = (n: number) => Array.from({ length: n }, () => ({}) as never);
  const cases: Array<[number, number, number, string]> = [
    [0, 0, 0, 'AI 审查：未发现需要调整的字段'],
    [2, 0, 0, 'AI 审查：移除 2 个误判'],
    [1, 3, 0, 'AI 审查：移除 1 个误判，修正 3 个字段'],
    [0, 1, 4, 'AI 审查：修正 1 个字段，补充 4 个漏识别'],
  ];
  it.each(cases)('%i removed, %i updated, %i added', (r, u, a, text) => {
    expect(reviewSummary({ removeIds: some(r), updates: some(u), additions: some(a) })).toBe(text);
  });
});

describe('review prompt assembly', () => {
  it('describes each field by its top-left cell and two-decimal confidence', () => {
    expect(reviewFieldLine(field('f1', '一'), 3)).toBe('3. [id=f1] 名称="名称" 地址=B2 语义路径="基本信息/名称" 类型=text 置信度=0.86 检测=merged_pair');
  });

  it('cuts long documents at 4000 characters with a mark, and names the sheet only when given', () => {
    expect(reviewDocumentText('字'.repeat(4000))).toBe('字'.repeat(4000));
    expect(reviewDocumentText('字'.repeat(4001))).toBe(`${'字'.repeat(4000)}\n...(文档内容已截断)`);
    expect(reviewUser('表一', 'doc', ['l1']).split('\n').slice(0, 2)).toEqual([expect.any(String), '当前审查工作表: 表一']);
    expect(reviewUser(undefined, 'doc', ['l1']).split('\n')[1]).toBe('');
  });
});

describe('reviewing with the model', () => {
  let core: FakeCore;
  let uninstall: () => void;
  let asked: ModelQuestion[];
  beforeEach(() => {
    ({ core, uninstall } = installFakeCore());
    asked = [];
  });
  afterEach(() => uninstall());

  const answering =
    (answer: string): AskModel =>
    async (question) => {
      asked.push(question);
      return answer;
    };
  const fields = [field('f1', '一'), field('f2', '一', { range: 'C4', label: '部位' }), field('g1', '二')];

  it("reviews the given sheet's fields over the document's text", async () => {
    core.on('ploverkit_run', () => ({ success: true, exitCode: 0, stdout: '文档正文' }));
    const review = await reviewFields({ filePath: '/t/表.xlsx', scannedFields: fields, sheetName: '一' }, { ask: answering('{"remove":["f2","g1"]}'), modelId: 'qwen' });
    expect(core.calls).toEqual([{ command: 'ploverkit_run', args: { subcommand: 'view', args: ['/t/表.xlsx', 'text'] } }]);
    expect(asked).toEqual([
      { system: reviewSystem, user: reviewUser('一', '文档正文', [reviewFieldLine(fields[0], 1), reviewFieldLine(fields[1], 2)]), temperature: 0.1, maxTokens: 2000 },
    ]);
    expect(review).toMatchObject({ removeIds: ['f2'], modelId: 'qwen', tokensUsed: 80 * 2 + 400, summary: 'AI 审查：移除 1 个误判', confidence: 0.7 });
  });

  it('asks nothing when no field is under review', async () => {
    const review = await reviewFields({ filePath: '/t/表.xlsx', scannedFields: fields, sheetName: '三' }, { ask: answering('{}') });
    expect(review).toMatchObject({ removeIds: [], updates: [], additions: [], confidence: 0, summary: '无字段可审查' });
    expect([core.calls, asked]).toEqual([[], []]);
  });

  const failures: Array<[string, () => unknown, string]> = [
    ['the error output', () => ({ success: false, exitCode: 2, stderr: '无法打开', stdout: 'x' }), '获取文档文本失败: 无法打开'],
    ['the output when no error output', () => ({ success: false, exitCode: 2, stdout: '格式不支持' }), '获取文档文本失败: 格式不支持'],
    ['the call failure', () => Promise.reject('Command ploverkit_run not found'), '获取文档文本失败: Command ploverkit_run not found'],
  ];
  it.each(failures)("a text view failure gives %s and keeps the scan's fields", async (_, reply, text) => {
    core.on('ploverkit_run', reply);
    const request = { filePath: '/t/表.xlsx', scannedFields: fields };
    await expect(reviewFields(request, { ask: answering('{}') })).rejects.toThrow(text);
    const outcome = await reviewAndMerge(request, { ask: answering('{}') });
    expect(outcome).toEqual({ fields, message: `AI 审查失败（已降级为纯算法结果）: ${text}`, review: null });
    expect(asked).toEqual([]);
  });

  it('merges a successful review and shows its summary', async () => {
    core.on('ploverkit_run', () => ({ success: true, exitCode: 0, stdout: '正文' }));
    const answer = '```json\n{"remove":["g1"],"update":[{"id":"f2","name":"施工部位"}],"add":[],"confidence":0.8}\n```';
    const outcome = await reviewAndMerge({ filePath: '/t/表.xlsx', scannedFields: fields }, { ask: answering(answer), modelId: 'm1', now: () => new Date('2026-12-17T01:02:03Z') });
    expect(outcome.message).toBe('AI 审查：移除 1 个误判，修正 1 个字段');
    expect(outcome.fields.map((f) => [f.id, f.label])).toEqual([['f1', '名称'], ['f2', '施工部位']]);
  });
});

describe('merging a review', () => {
  const now = new Date('2026-12-17T01:02:03.000Z');
  const fields = [field('f1', '一'), field('f2', '一'), field('f3', '一')];

  it('drops removals, applies updates with a note, and appends additions', () => {
    const merged = mergeReview(
      fields,
      {
        removeIds: ['f1'],
        updates: [{ id: 'f2', name: '水泥规格', semanticPath: '材料/水泥规格', fieldType: 'choice', confidence: 0.95 }],
        additions: [
          { addr: 'E5', row: 5, col: 5, name: '签字', semanticPath: '签字/施工员', fieldType: 'signature', required: true },
          { addr: 'E6', row: 6, col: 5, name: '备注', semanticPath: '备注', fieldType: 'text', required: false },
        ],
        modelId: null,
      },
      now,
    );
    expect(merged.map((f) => f.id)).toEqual(['f2', 'f3', `fld_llm_${now.getTime().toString(36)}_0`, `fld_llm_${now.getTime().toString(36)}_1`]);
    expect(merged[0]).toMatchObject({ label: '水泥规格', semanticPath: '材料/水泥规格', semantic_type: 'choice', confidence: 0.95, itemKey: '名称' });
    expect(merged[0].notes).toEqual(['detection:merged_pair', 'llm_reviewed:unknown@2026-12-17T01:02:03.000Z']);
    expect(merged[1]).toBe(fields[2]);
    expect(merged[2]).toMatchObject({
      sheet: '',
      range: 'E5',
      master: 'E5',
      label: '签字',
      itemKey: '签字',
      semanticPath: '签字/施工员',
      semantic_type: 'signature',
      detectionKind: 'llm_reviewed',
      source: 'llm_reviewed',
      source_type: 'llm',
      fillMode: 'required',
      required: true,
      placeholder: null,
      confidence: 0.75,
      notes: ['llm_added:unknown@2026-12-17T01:02:03.000Z'],
      is_merged: false,
      style: { bold: false, italic: false, fill: null, border: false },
    });
    expect(merged[3]).toMatchObject({ fillMode: 'optional', required: false });
  });

  it('leaves fields without an update as they were', () => {
    expect(mergeReview(fields, { removeIds: [], updates: [{ id: 'f2', confidence: 0.4 }], additions: [], modelId: 'm' }, now)[0]).toBe(fields[0]);
  });
});
