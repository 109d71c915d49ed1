import { afterEach, describe, expect, it } from 'vitest';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import type { Suggestion } from '../rules/mappings';
import type { FieldMapping, MetaField } from '../rules/meta';
import { calibrationBucket, compositeConfidence, decideAutoApply, rolloutValue, type AutoApplySettings, type AutoApplySignals } from './auto_apply';
import { commitBatch, commitStrategies, NOT_RESULT_STAGE, NOT_STRATEGY_STAGE } from './commit';
import {
  buildDraft,
  decideAllPending,
  loadDraft,
  mappingDecisions,
  readyToSubmit,
  rowsToWrite,
  setRowDecision,
  setRowStrategy,
  undoExclusion,
  type ConfirmationDraft,
  type DraftHeader,
} from './draft';

const calibrated: AutoApplySettings = {
  enabled: true,
  rolloutPercentage: 100,
  minCalibratedConfidence: 0.98,
  minGoldSamples: 100,
  minBucketSamples: 30,
  maxObservedErrorRate: 0.02,
  calibration: {
    version: 1, source: 'gold', goldCaseCount: 10, goldSampleCount: 100, overallAccuracy: 0.99, expectedCalibrationError: 0.01,
    buckets: [
      { min: 0, max: 0.9, sampleCount: 70, accuracy: 0.8, wilsonLowerBound: 0.7 },
      { min: 0.9, max: 1, sampleCount: 30, accuracy: 0.99, wilsonLowerBound: 0.985 },
    ],
  },
};
const strong: AutoApplySignals = { modelConfidence: 1, recognitionQuality: 1, evidenceCompleteness: 1, hasSourceLabel: true, validated: true, highRisk: false };

describe('auto-apply', () => {
  it('weighs the signals and caps high-risk fields at 0.5', () => {
    expect(compositeConfidence(strong)).toBeCloseTo(1);
    expect(compositeConfidence({ ...strong, modelConfidence: 0, evidenceCompleteness: 0.4 })).toBeCloseTo(0.2 + 0.06 + 0.15 + 0.15);
    expect(compositeConfidence({ ...strong, highRisk: true })).toBe(0.5);
  });

  it('picks buckets with an inclusive max only at 1', () => {
    expect(calibrationBucket(calibrated.calibration, 0.9)?.min).toBe(0.9);
    expect(calibrationBucket(calibrated.calibration, 1)?.min).toBe(0.9);
    expect(calibrationBucket(calibrated.calibration, 0.899)?.min).toBe(0);
    expect(calibrationBucket({ ...calibrated.calibration!, buckets: [{ min: 0, max: 0.5, sampleCount: 1, accuracy: 1, wilsonLowerBound: 1 }] }, 0.5)).toBeUndefined();
  });

  const cal = calibrated.calibration!;
  it.each<[string, Partial<AutoApplySettings>, Partial<AutoApplySignals>, string]>([
    ['the gold case of 100 samples', {}, {}, 'eligible'],
    ['settings off', { enabled: false }, {}, 'disabled'],
    ['a high-risk field', {}, { highRisk: true }, 'high_risk'],
    ['a blank value', {}, { validated: false }, 'validation_failed'],
    ['no source label', {}, { hasSourceLabel: false }, 'source_evidence_missing'],
    ['99 gold samples', { calibration: { ...cal, goldSampleCount: 99 } }, {}, 'gold_samples_insufficient'],
    ['a calibration that is not gold', { calibration: { ...cal, source: 'synthetic' } }, {}, 'gold_samples_insufficient'],
    ['no calibration', { calibration: undefined }, {}, 'gold_samples_insufficient'],
    ['a thin bucket', { minBucketSamples: 31 }, {}, 'bucket_samples_insufficient'],
    ['a bucket with 3% errors', { maxObservedErrorRate: 0.005 }, {}, 'error_rate_too_high'],
    ['a lower bound below the minimum', { minCalibratedConfidence: 0.99 }, {}, 'confidence_below_threshold'],
    ['no rollout', { rolloutPercentage: 0 }, {}, 'outside_rollout'],
    ['a rollout over 100 clamps', { rolloutPercentage: 250 }, {}, 'eligible'],
  ])('%s → %s', (_, settings, signals, reason) => {
    expect(decideAutoApply({ ...calibrated, ...settings }, { ...strong, ...signals }, 'w/t/f/0/k/l').reason).toBe(reason);
  });

  it('places a cohort by its FNV-1a hash modulo 100', () => {
    const key = 'w/t/f/0/姓名/名字';
    const v = rolloutValue(key);
    expect(v).toBeGreaterThanOrEqual(0);
    expect(v).toBeLessThan(100);
    expect(decideAutoApply({ ...calibrated, rolloutPercentage: v }, strong, key).reason).toBe('outside_rollout');
    expect(decideAutoApply({ ...calibrated, rolloutPercentage: v + 1 }, strong, key).reason).toBe('eligible');
  });
});

const header: DraftHeader = {
  workspaceId: 'w', runId: 'r', attemptId: 'a1', dataTableResourceId: 't', dataTablePath: 't.xlsx',
  sourceFileResourceId: 'f', sourceFilePath: 'in/f.pdf', sourceFileName: 'f.pdf', operationMode: 'initial',
  rows: [[{ fieldName: '姓名', value: '张三' }, { fieldName: '备注', value: ' ' }]],
  reusedMappingIds: [5],
  recognitionTrace: [{ mode: 'native_parse', quality: { score: 1 } }],
  recordEvidence: { '0': { page: 1, table: 't1', sourceRows: [2], sourceRange: { start: 1, end: 2 }, excerpt: 'x' } },
};
const fields: MetaField[] = [{ name: '姓名' }, { name: '邮箱', type: 'email' }, { name: '金额' }, { name: '备注', comment: '自由填写' }];
const sug = (fieldKey: string, sourceField: string, suggestedValue: string, rowIndex = 0): Suggestion => ({
  rowIndex, fieldKey, fieldName: fieldKey, column: '', fieldType: 'text', suggestedValue, reason: '近义', confidence: 1, sourceField,
});
const NOW = '2026-12-17T00:00:00Z';

describe('drafts', () => {
  it('auto-applies eligible suggestions and keeps high-risk ones pending', () => {
    const draft = buildDraft({ header, suggestions: [sug('邮箱', '联系方式', '13812345678'), sug('金额', '合计', '12')], fields, mappings: [], autoApply: calibrated, now: () => NOW });
    expect(draft.items.map((i) => [i.id, i.decision, i.automationReason])).toEqual([
      ['a1:0:邮箱:0', 'auto_applied', 'eligible'],
      ['a1:0:金额:1', 'pending', 'high_risk'],
    ]);
    expect(draft.reviewStage).toBe('strategy');
    expect(draft.items[1]!.strategyText).toBe('从来源字段「合计」提取到数据表字段「金额」；示例值：12；判断逻辑：近义');
    const rows = draft.fieldReviewSnapshot.map((r) => [r.id, r.mappingBasis, r.readOnly]);
    expect(rows).toEqual([
      ['field-review:%E5%A7%93%E5%90%8D:exact:-', 'exact', true],
      ['field-review:%E9%82%AE%E7%AE%B1:auto_applied:%E8%81%94%E7%B3%BB%E6%96%B9%E5%BC%8F', 'auto_applied', false],
      ['field-review:%E9%87%91%E9%A2%9D:proposed:%E5%90%88%E8%AE%A1', 'proposed', false],
      ['field-review:%E5%A4%87%E6%B3%A8:unmatched:-', 'unmatched', false],
    ]);
    expect(draft.fieldReviewSnapshot[3]!.strategyText).toBe('自由填写');
  });

  it('goes straight to result verification when nothing is pending, and writes rows with auto-applied values', () => {
    const full = { ...header, recordEvidence: { ...header.recordEvidence, '2': header.recordEvidence!['0']! } };
    const draft = buildDraft({ header: full, suggestions: [sug('邮箱', '联系方式', ' 13812345678 '), sug('邮箱', '联系方式', '139', 2)], fields, mappings: [], autoApply: calibrated, now: () => NOW });
    expect(draft.reviewStage).toBe('result_verification');
    expect(readyToSubmit(draft)).toBe(true);
    expect(rowsToWrite(draft)).toEqual([[{ fieldName: '姓名', value: '张三' }, { fieldName: '邮箱', value: '13812345678' }], [{ fieldName: '邮箱', value: '139' }]]);
    expect(rowsToWrite({ rows: [[{ fieldName: 'a', value: '' }]], items: [] })).toEqual([]);
  });

  it('is ready at the strategy stage only when every kept item has a strategy', () => {
    let draft = buildDraft({ header, suggestions: [sug('金额', '合计', '12'), sug('邮箱', '邮件地址', '1')], fields, mappings: [], now: () => NOW });
    expect(readyToSubmit(draft)).toBe(false);
    draft = decideAllPending(draft, 'accepted', NOW);
    expect(draft.dirty).toBe(true);
    expect(readyToSubmit(draft)).toBe(true);
    const row = draft.fieldReviewSnapshot.find((r) => r.fieldKey === '金额')!;
    draft = setRowStrategy(draft, row.id, '  ', NOW);
    expect(readyToSubmit(draft)).toBe(false);
    draft = setRowDecision(draft, row.id, 'rejected', NOW);
    expect(readyToSubmit(draft)).toBe(true);
    draft = undoExclusion(draft, row.id, NOW);
    expect(draft.items.find((i) => i.fieldKey === '金额')!.decision).toBe('pending');
  });

  it('groups mapping decisions by field and label, refusing conflicts and missing strategies', () => {
    const base = buildDraft({ header, suggestions: [sug('邮箱', '邮件地址', '1'), sug('邮箱', '邮件地址 ', '2', 1), sug('金额', '合计', '3')], fields, mappings: [], now: () => NOW });
    const [a, b, c] = base.items;
    const with_ = (changes: Array<Partial<typeof a>>): ConfirmationDraft => ({ ...base, items: base.items.map((i, n) => ({ ...i, ...changes[n] })) });
    expect(() => mappingDecisions(with_([{ decision: 'accepted' }, { decision: 'rejected' }, {}]))).toThrow('同一映射“邮件地址 → 邮箱”同时存在同意和排除决定，请撤销后重新选择');
    expect(() => mappingDecisions(with_([{ decision: 'accepted', strategyText: 'x' }, { decision: 'accepted', strategyText: 'y' }, {}]))).toThrow('映射“邮件地址 → 邮箱”缺少唯一的抽取策略，请先完成策略编辑');
    const { mappings, summary } = mappingDecisions(with_([{ decision: 'accepted', confidence: 0.4 }, { decision: 'accepted' }, { decision: 'rejected', userNote: '不是金额' }]));
    expect(summary).toEqual({ rowCount: 0, confirmedRuleCount: 1, rejectedRuleCount: 1 });
    expect(mappings[0]).toMatchObject({ dataTableFieldKey: '邮箱', sourceLabel: '邮件地址', status: 'confirmed', confidence: 0.4 });
    expect(JSON.parse(mappings[0]!.ruleJson!)).toEqual({ kind: 'alias', extractionStrategy: a!.strategyText, examples: ['1', '2'] });
    expect(JSON.parse(mappings[0]!.evidenceJson).instances.map((x: { itemId: string }) => x.itemId)).toEqual([a!.id, b!.id]);
    expect(mappings[1]).toMatchObject({ dataTableFieldKey: '金额', status: 'rejected', rejectionReason: '不是金额' });
    expect(c).toBeTruthy();
  });

  it('loads stored drafts: the version, older decisions, labels and a missing snapshot', () => {
    const draft = buildDraft({ header, suggestions: [sug('邮箱', '邮件地址', '1'), sug('金额', '', '2')], fields, mappings: [], now: () => NOW });
    const stored = { ...draft, reviewStage: undefined, fieldReviewSnapshot: undefined, items: [{ ...draft.items[0]!, decision: 'accepted_once' }, draft.items[1]] };
    const loaded = loadDraft(JSON.stringify(stored), fields, []);
    expect(loaded.reviewStage).toBe('strategy');
    expect(loaded.items.map((i) => [i.decision, i.userNote])).toEqual([['accepted', ''], ['rejected', 'source_field_missing']]);
    expect(loaded.fieldReviewSnapshot.length).toBeGreaterThan(0);
    for (const bad of ['{', '{"version":2,"rows":[],"items":[]}', '{"version":1,"rows":[]}']) expect(() => loadDraft(bad, fields, [])).toThrow('确认草稿版本不受支持');
  });
});

describe('commits', () => {
  let uninstall = (): void => {};
  afterEach(() => uninstall());
  const mapping: FieldMapping = { id: 5, dataTableFieldKey: '姓名', dataTableFieldName: '姓名', sourceLabel: '名字', mappingType: 'direct', status: 'confirmed' };

  it('refuses the wrong stage before calling the core, and sends each commit its own payload', async () => {
    const core = new FakeCore()
      .on('commit_data_table_extraction_strategies', () => ({ requestId: 'q' }))
      .on('commit_data_table_extraction_batch', () => ({ firstNewRow: 3, rowCount: 2, syncedAt: NOW, journalId: 'j', replacedPreviousResult: false }));
    ({ uninstall } = installFakeCore(core));
    const strategy = decideAllPending(buildDraft({ header, suggestions: [sug('邮箱', '邮件地址', '1')], fields, mappings: [mapping], now: () => NOW }), 'accepted', NOW);
    await expect(commitBatch('q', strategy)).rejects.toThrow(NOT_RESULT_STAGE);
    await commitStrategies('q', strategy, NOW);
    const sp = core.calls[0]!.args.params as Record<string, unknown>;
    expect(sp.attemptId).toBe('a1');
    expect(sp.reusedMappingIds).toEqual([5]);
    expect(JSON.parse(sp.resultJson as string)).toMatchObject({ type: 'data_table_extraction_strategy', row_count: 0, reextract_required: true, confirmation_request_id: 'q' });

    const result = { ...strategy, reviewStage: 'result_verification' as const };
    await expect(commitStrategies('q', result)).rejects.toThrow(NOT_STRATEGY_STAGE);
    expect((await commitBatch('q', result, NOW)).journalId).toBe('j');
    const bp = core.calls[1]!.args.params as Record<string, unknown>;
    expect(bp.rows).toEqual([[{ fieldName: '姓名', value: '张三' }, { fieldName: '邮箱', value: '1' }]]);
    expect(JSON.parse(bp.resultJson as string)).toMatchObject({ type: 'data_table_extraction', row_count: 1, auto_applied_count: 0 });
    expect(core.commands()).toEqual(['commit_data_table_extraction_strategies', 'commit_data_table_extraction_batch']);
  });
});
