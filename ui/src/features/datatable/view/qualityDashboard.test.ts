import { describe, expect, it } from 'vitest';
import { AUTO_APPLY_DEFAULTS, type CalibrationReport } from '../drafts/auto_apply';
import { NOT_A_REPORT, percent, qualityMetrics, readCalibration, settingsRefusal } from './qualityDashboard';

const draft = (items: Array<{ decision: string; suggestedValue: string; editedValue: string }>) => ({ draftJson: JSON.stringify({ version: 1, items }) });
const REPORT: CalibrationReport = { version: 1, source: 'gold', goldCaseCount: 12, goldSampleCount: 120, overallAccuracy: 0.99, expectedCalibrationError: 0.01, buckets: [] };

describe('the quality dashboard', () => {
  it('counts decisions, edits, runs and mappings and derives the rates', () => {
    const m = qualityMetrics(
      [{ status: 'succeeded', resultJson: JSON.stringify({ quality_status: 'completed_with_warning' }) }, { status: 'succeeded', resultJson: '{}' }, { status: 'failed', resultJson: 'not json' }],
      [
        draft([
          { decision: 'accepted', suggestedValue: 'a', editedValue: 'a' },
          { decision: 'rejected', suggestedValue: 'b', editedValue: 'b' },
          { decision: 'accepted_once', suggestedValue: 'c', editedValue: 'C' },
          { decision: 'pending', suggestedValue: 'd', editedValue: 'd' },
        ]),
        draft([{ decision: 'auto_applied', suggestedValue: 'e', editedValue: 'e' }]),
        { draftJson: '{broken' },
        { draftJson: null },
        { draftJson: null },
      ],
      [{ status: 'confirmed', lastUsedAt: '2026-01-01T00:00:00Z' }, { status: 'confirmed', lastUsedAt: null }, { status: 'rejected', lastUsedAt: '2026-01-01T00:00:00Z' }],
    );
    expect(m).toMatchObject({ candidates: 5, reviewed: 4, accepted: 1, acceptedOnce: 1, autoApplied: 1, rejected: 1, edited: 1, warningRuns: 1, succeededRuns: 2, confirmedMappings: 2, reusedMappings: 1 });
    // Five requests over three runs is capped at one.
    expect([m.confirmationRate, m.mappingReuseRate, m.correctionRate, m.rejectionRate]).toEqual([1, 0.5, 0.5, 0.25]);
    expect(percent(1 / 3)).toBe('33.3%');
  });

  it('answers zero rates with nothing to divide by', () => {
    const m = qualityMetrics([], [], []);
    expect([m.confirmationRate, m.mappingReuseRate, m.correctionRate, m.rejectionRate]).toEqual([0, 0, 0, 0]);
  });

  it.each([
    ['the report itself', JSON.stringify(REPORT), true],
    ['a report under calibration', JSON.stringify({ calibration: REPORT }), true],
    ['another version', JSON.stringify({ ...REPORT, version: 2 }), false],
    ['a report without buckets', JSON.stringify({ ...REPORT, buckets: undefined }), false],
    ['text that is not JSON', 'gold!', false],
  ])('reads %s as a calibration: %s', (_, text, ok) => {
    if (ok) expect(readCalibration(text).goldSampleCount).toBe(120);
    else expect(() => readCalibration(text)).toThrow(NOT_A_REPORT);
  });

  it('refuses to enable automatic apply without enough gold samples', () => {
    const base = { ...AUTO_APPLY_DEFAULTS, enabled: true };
    expect(settingsRefusal(base)).toBe('金标字段样本不足 100，不能开启自动应用');
    expect(settingsRefusal({ ...base, calibration: { ...REPORT, goldSampleCount: 99 } })).toBe('金标字段样本不足 100，不能开启自动应用');
    expect(settingsRefusal({ ...base, calibration: REPORT })).toBeNull();
    expect(settingsRefusal({ ...AUTO_APPLY_DEFAULTS })).toBeNull();
  });
});
