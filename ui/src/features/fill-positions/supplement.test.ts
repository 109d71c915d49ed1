import { beforeEach, describe, expect, it } from 'vitest';
import type { ResolvedModel } from '../ai-settings/settings';
import type { ModelQuestion } from '../assistant/client/sceneModel';
import { installMemoryStorage, type MemoryStorage } from '../../testing/memoryStorage';
import { withTotals } from './extract';
import { applySupplement, cutDocumentText, NO_SUPPLEMENT_MODEL, parseSupplementAnswer, supplementByModel } from './supplement';
import { NO_KNOWN_VALUES, TRUNCATED_MARK } from './prompts';

describe('parseSupplementAnswer', () => {
  const names = ['施工单位', '金额', '日期'];
  const cases: Array<[string, string, Record<string, string>, number]> = [
    ['a fenced json answer', '找到了\n```json\n{"施工单位": " 星河建设 ", "金额": 1200.5, "日期": null, "confidence": 0.9}\n```', { 施工单位: '星河建设', 金额: '1200.5' }, 0.9],
    ['a whole-text answer with blank values', '{"施工单位": "  ", "金额": "", "日期": "2026-01-02"}', { 日期: '2026-01-02' }, 0.7],
    ['a confidence above one', '{"confidence": 1.7}', {}, 1],
    ['a confidence below zero', '{"confidence": -0.2}', {}, 0],
    ['a confidence that is text', '{"confidence": "0.9"}', {}, 0.7],
    ['an answer that is no JSON: quoted pairs, any case of the name', '我找到 "施工单位" : "星河建设"，"金额":"" 以及 "DATE"', { 施工单位: '星河建设' }, 0.7],
  ];
  it.each(cases)('%s', (_, answer, fields, confidence) => {
    expect(parseSupplementAnswer(answer, names)).toEqual({ fields, confidence });
  });

  it('matches a name without case when the answer is no JSON', () => {
    expect(parseSupplementAnswer('结果 "Amount": "12" 完', ['amount']).fields).toEqual({ amount: '12' });
  });
});

describe('cutDocumentText', () => {
  it('keeps a text of the limit and cuts a longer one by characters, marking the cut', () => {
    expect(cutDocumentText('字'.repeat(3000))).toBe('字'.repeat(3000));
    expect(cutDocumentText('😀'.repeat(3001))).toBe(`${'😀'.repeat(3000)}\n${TRUNCATED_MARK}`);
  });
});

describe('supplementByModel', () => {
  let storage: MemoryStorage;
  beforeEach(() => {
    storage = installMemoryStorage();
  });
  const model = (scenario: string, id: string) => ({ scenario, model: { id }, vendor: { id: 'v' } }) as unknown as ResolvedModel;
  const schema = [
    { name: '施工单位', type: 'text' as const },
    { name: '日期', type: 'date' as const, format: 'YYYY-MM-DD' },
  ];
  const request = { filePath: '/blob/a.docx', missing: ['施工单位', '日期'], schema, known: [['工程名称', '星河大厦'] as const] };
  const signal = new AbortController().signal;

  it('asks the summary model, else the chat model, with the fields, the known values and the text', async () => {
    const asked: Array<{ model: string; q: ModelQuestion }> = [];
    for (const [bound, expected] of [[['summary', 'chat'], 'm-sum'], [['chat'], 'm-chat']] as const) {
      const s = await supplementByModel(request, signal, {
        resolve: (sc) => ((bound as readonly string[]).includes(sc) ? model(sc, sc === 'summary' ? 'm-sum' : 'm-chat') : undefined),
        documentText: async () => '施工单位：星河建设',
        ask: (m) => async (q) => (asked.push({ model: m.model.id, q }), '{"施工单位": "星河建设", "confidence": 0.6}'),
      });
      expect(s).toEqual({ fields: { 施工单位: '星河建设' }, confidence: 0.6, modelId: expected, estimatedTokens: 300 });
    }
    expect(asked.map((a) => a.model)).toEqual(['m-sum', 'm-chat']);
    const { q } = asked[0];
    expect(q.temperature).toBe(0.1);
    expect(q.user).toContain('- 施工单位（类型: text）\n- 日期（类型: date, 格式: YYYY-MM-DD）');
    expect(q.user).toContain('工程名称: 星河大厦');
    expect(q.user).toContain('施工单位：星河建设');
    const log = JSON.parse([...storage.map.entries()].find(([k]) => k.startsWith('token_budget_daily_'))![1]) as unknown[];
    expect(log).toEqual([
      expect.objectContaining({ tokens: 300, scenario: 'llm-supplement', modelId: 'm-sum', filePath: '/blob/a.docx', tier: 'tier2' }),
      expect.objectContaining({ modelId: 'm-chat' }),
    ]);
  });

  it('marks that no value is known yet', async () => {
    let user = '';
    await supplementByModel({ ...request, known: [] }, signal, {
      resolve: (sc) => model(sc, 'm'),
      documentText: async () => 't',
      ask: () => async (q) => ((user = q.user), '{}'),
    });
    expect(user).toContain(`\n${NO_KNOWN_VALUES}\n`);
  });

  it('refuses without a model before reading the document', async () => {
    let read = false;
    await expect(supplementByModel(request, signal, { resolve: () => undefined, documentText: async () => ((read = true), '') })).rejects.toThrow(NO_SUPPLEMENT_MODEL);
    expect(read).toBe(false);
  });
});

describe('applySupplement', () => {
  it('fills only the missing fields the model answered and counts again', () => {
    const before = withTotals('f', [
      { fieldName: 'a', value: 'x', confidence: 1, confidenceLevel: 'high', source: 'algorithmic' },
      { fieldName: 'b', value: '', confidence: 0.6, confidenceLevel: 'medium', source: 'algorithmic' },
      { fieldName: 'c', value: null, confidence: 0, confidenceLevel: 'low', source: 'missing' },
      { fieldName: 'd', value: null, confidence: 0, confidenceLevel: 'low', source: 'missing' },
    ]);
    const r = applySupplement(before, { fields: { b: 'ignored', c: '星河' }, confidence: 0.6, modelId: 'm', estimatedTokens: 0 });
    expect(r.fields[1]).toEqual(before.fields[1]);
    expect(r.fields[2]).toEqual({ fieldName: 'c', value: '星河', confidence: 0.6, confidenceLevel: 'medium', source: 'llm', modelId: 'm' });
    expect(r).toMatchObject({ algorithmicHits: 1, llmHits: 1, missingCount: 2, overallConfidence: (1 + 0.6 + 0.6) / 4 });
  });
});
