import { beforeEach, describe, expect, it } from 'vitest';
import { installMemoryStorage, type MemoryStorage } from '../../testing/memoryStorage';
import { newPatch } from './patch';
import { tuningUser } from './prompts';
import { mergeSuggestion, parseSuggestion, tuneByModel } from './tuning';
import type { CorrectionRecord, TuningSuggestion } from './types';

describe('parseSuggestion', () => {
  const full = { reason: '标签应加入关键词', addKeywords: ['工程负责人'], adjustWeights: { keyword_weight: 0.4 } };
  const cases: Array<[string, string, TuningSuggestion]> = [
    ['a fence marked json', `好的：\n\`\`\`json\n${JSON.stringify(full)}\n\`\`\`\n以上`, full],
    ['a bare fence', `\`\`\`\n${JSON.stringify(full)}\n\`\`\``, full],
    ['braces inside prose', `建议如下 ${JSON.stringify(full)} 谢谢`, full],
    ['no JSON at all', '我无法判断', { reason: 'LLM 返回内容无法解析为 JSON，使用默认建议（纠错类型: update_key）' }],
    ['braces that are no JSON', '{reason: 没有引号}', { reason: 'LLM 响应 JSON 解析失败，使用默认建议（纠错类型: update_key）' }],
    ['a closing brace before the opening one', '} 然后 {', { reason: 'LLM 返回内容无法解析为 JSON，使用默认建议（纠错类型: update_key）' }],
    ['an answer without a reason', '{"removeKeywords": ["备注"]}', { reason: '基于纠错 update_key 的 LLM 建议', removeKeywords: ['备注'] }],
    [
      'members of the wrong shape',
      JSON.stringify({
        reason: '过滤',
        addKeywords: ['甲', 3],
        removeKeywords: 'x',
        adjustWeights: { a: 0.5, b: '0.7', c: null },
        adjustVisualRules: [0.3],
        adjustFieldTypes: { 金额: 'money', 日期: 'date' },
      }),
      { reason: '过滤', adjustWeights: { a: 0.5 }, adjustFieldTypes: { 日期: 'date' } },
    ],
    ['field types none of which is known', '{"reason": "r", "adjustFieldTypes": {"a": "money"}}', { reason: 'r' }],
  ];
  it.each(cases)('%s', (_, answer, expected) => {
    expect(parseSuggestion(answer, 'update_key')).toEqual(expected);
  });
});

describe('mergeSuggestion', () => {
  it('starts a new patch when none is stored and counts the correction', () => {
    const p = mergeSuggestion(null, { reason: 'r' }, new Date('2026-03-04T05:06:07.000Z'));
    expect(p).toMatchObject({ version: 2, totalCorrections: 1, lastUpdated: '2026-03-04T05:06:07.000Z', semanticReplacements: {} });
  });

  it('lays the suggestion over the patch, maps new keywords to themselves and leaves the old patch alone', () => {
    const old = { ...newPatch(new Date(0)), version: 4, totalCorrections: 3 };
    old.semanticReplacements = { 负责人: '项目负责人' };
    old.detectionKindWeights = { keyword_weight: 0.2, visual_weight: 0.9 };
    old.fieldTypeOverrides = { 金额: 'text' };
    const before = structuredClone(old);
    const p = mergeSuggestion(old, {
      reason: 'r',
      addKeywords: ['负责人', '监理工程师'],
      removeKeywords: ['项目'],
      adjustWeights: { keyword_weight: 0.35 },
      adjustVisualRules: { underline_weight: 0.7 },
      adjustFieldTypes: { 金额: 'number' },
    });
    expect(p).toMatchObject({
      version: 5,
      totalCorrections: 4,
      semanticReplacements: { 负责人: '项目负责人', 监理工程师: '监理工程师' },
      detectionKindWeights: { keyword_weight: 0.35, visual_weight: 0.9 },
      visualRuleOverrides: { underline_weight: 0.7 },
      fieldTypeOverrides: { 金额: 'number' },
    });
    expect(old).toEqual(before);
  });
});

describe('tuningUser', () => {
  it('names only what the correction gives, the label falling back to the new key', () => {
    const lines = tuningUser({ type: 'add_mapping', filePath: '/f.docx', newKey: '联系人' }).split('\n');
    expect(lines.slice(0, 2)).toEqual(['纠错类型: add_mapping', '文件: /f.docx']);
    expect(lines.filter((l) => l.startsWith('原字段名') || l.startsWith('新字段类型') || l.startsWith('用户纠错原因'))).toEqual([]);
    expect(lines).toContain('新字段名: 联系人');
    expect(lines).toContain('标签文本: 联系人');
    expect(lines.at(-2)).toBe('');
  });

  it('takes the original key as the label when both keys are given', () => {
    const user = tuningUser({ type: 'update_key', filePath: 'f', originalKey: '名称', newKey: '工程名称', newFieldType: 'text', reason: '不完整' });
    expect(user.split('\n').slice(2, 7)).toEqual(['原字段名: 名称', '新字段名: 工程名称', '新字段类型: text', '用户纠错原因: 不完整', '标签文本: 名称']);
  });
});

describe('tuneByModel', () => {
  let storage: MemoryStorage;
  const correction: CorrectionRecord = { id: 'corr-1', type: 'change_type', filePath: '/w/a.xlsx', coords: {}, timestamp: '', originalKey: '金额', newFieldType: 'number' };
  const signal = new AbortController().signal;
  const usage = () => [...storage.map.entries()].filter(([k]) => k.startsWith('token_budget_daily_')).flatMap(([, v]) => JSON.parse(v) as unknown[]);
  beforeEach(() => {
    storage = installMemoryStorage();
  });

  it('asks with the tuning settings and logs the answered request', async () => {
    const asked: unknown[] = [];
    const s = await tuneByModel(correction, signal, {
      modelId: 'm-chat',
      ask: async (q) => {
        asked.push(q);
        return '{"reason": "ok"}';
      },
    });
    expect(s).toEqual({ reason: 'ok' });
    expect(asked).toEqual([expect.objectContaining({ temperature: 0.2, maxTokens: 600, user: expect.stringContaining('原字段名: 金额') })]);
    expect(usage()).toEqual([expect.objectContaining({ tier: 'tier2', tokens: 500, scenario: 'recognize_correct', filePath: '/w/a.xlsx', modelId: 'm-chat' })]);
  });

  it('turns a failed call into the default suggestion and logs nothing', async () => {
    const s = await tuneByModel(correction, signal, { ask: async () => Promise.reject(new Error('429 too many')) });
    expect(s).toEqual({ reason: 'LLM 调用失败，使用默认建议（纠错类型: change_type，错误: 429 too many）' });
    expect(usage()).toEqual([]);
  });
});
