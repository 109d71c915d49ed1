// Whether a suggested value may skip the user's review: only when a gold calibration says that
// values of its composite confidence are almost always right, and only for the rollout share.
import { clamp01 } from '../rules/mappings';
import { fnv1aUtf16 } from '../extraction/signatures';

export interface CalibrationBucket {
  min: number;
  max: number;
  sampleCount: number;
  accuracy: number;
  wilsonLowerBound: number;
}

export interface CalibrationReport {
  version: 1;
  source: string;
  goldCaseCount: number;
  goldSampleCount: number;
  overallAccuracy: number;
  expectedCalibrationError: number;
  buckets: CalibrationBucket[];
}

export interface AutoApplySettings {
  enabled: boolean;
  rolloutPercentage: number;
  minCalibratedConfidence: number;
  minGoldSamples: number;
  minBucketSamples: number;
  maxObservedErrorRate: number;
  calibration?: CalibrationReport;
}

export const AUTO_APPLY_DEFAULTS: Readonly<AutoApplySettings> = {
  enabled: false,
  rolloutPercentage: 0,
  minCalibratedConfidence: 0.98,
  minGoldSamples: 100,
  minBucketSamples: 30,
  maxObservedErrorRate: 0.02,
};

export function autoApplySettings(stored: unknown): AutoApplySettings {
  const s = (stored && typeof stored === 'object' ? stored : {}) as Record<string, unknown>;
  const num = (k: keyof AutoApplySettings): number => (typeof s[k] === 'number' && Number.isFinite(s[k]) ? (s[k] as number) : (AUTO_APPLY_DEFAULTS[k] as number));
  const out: AutoApplySettings = {
    enabled: s.enabled === true,
    rolloutPercentage: num('rolloutPercentage'),
    minCalibratedConfidence: num('minCalibratedConfidence'),
    minGoldSamples: num('minGoldSamples'),
    minBucketSamples: num('minBucketSamples'),
    maxObservedErrorRate: num('maxObservedErrorRate'),
  };
  if (s.calibration && typeof s.calibration === 'object') out.calibration = s.calibration as CalibrationReport;
  return out;
}

const HIGH_RISK_WORDS = ['身份证', '证件', '账号', '卡号', '金额', '余额', '密码', '密钥', '手机号', '电话'];

export function isHighRiskField(fieldName: string, fieldKey: string): boolean {
  const text = fieldName + fieldKey;
  return HIGH_RISK_WORDS.some((w) => text.includes(w));
}

export interface RowEvidence {
  page?: number;
  table?: string;
  sourceRows?: number[];
  sourceRange?: { start: number; end: number };
  excerpt?: string;
}

export interface TraceEntry {
  mode?: string;
  tool?: string;
  quality?: number | { score?: number } | null;
  reason?: string;
  [key: string]: unknown;
}

// The quality of the last trace entry that carries one; 0.5 when none does.
export function recognitionQuality(trace: readonly TraceEntry[] | undefined): number {
  for (let i = (trace?.length ?? 0) - 1; i >= 0; i--) {
    const q = trace![i]!.quality;
    if (typeof q === 'number' && Number.isFinite(q)) return clamp01(q);
    if (q && typeof q === 'object' && typeof q.score === 'number' && Number.isFinite(q.score)) return clamp01(q.score);
  }
  return 0.5;
}

export function evidenceCompleteness(e: RowEvidence | undefined): number {
  if (!e) return 0;
  const present = [e.page !== undefined, !!e.table, !!e.sourceRows?.length, !!e.sourceRange, !!e.excerpt].filter(Boolean).length;
  return present / 5;
}

export interface AutoApplySignals {
  modelConfidence: number;
  recognitionQuality: number;
  evidenceCompleteness: number;
  hasSourceLabel: boolean;
  validated: boolean;
  highRisk: boolean;
}

export function compositeConfidence(s: AutoApplySignals): number {
  const c = 0.35 * clamp01(s.modelConfidence) + 0.2 * clamp01(s.recognitionQuality) + 0.15 * clamp01(s.evidenceCompleteness) + 0.15 * (s.hasSourceLabel ? 1 : 0) + 0.15 * (s.validated ? 1 : 0);
  return s.highRisk ? Math.min(c, 0.5) : c;
}

export function calibrationBucket(report: CalibrationReport | undefined, composite: number): CalibrationBucket | undefined {
  return report?.buckets?.find((b) => composite >= b.min && (composite < b.max || (b.max === 1 && composite === 1)));
}

// The stable 0..99 position of one cell in the rollout.
export function rolloutValue(cohortKey: string): number {
  return fnv1aUtf16(cohortKey) % 100;
}

export type AutomationReason =
  | 'disabled' | 'high_risk' | 'validation_failed' | 'source_evidence_missing' | 'gold_samples_insufficient'
  | 'bucket_samples_insufficient' | 'error_rate_too_high' | 'confidence_below_threshold' | 'outside_rollout' | 'eligible';

export interface AutoApplyDecision {
  composite: number;
  calibrated: number;
  reason: AutomationReason;
}

export function decideAutoApply(settings: AutoApplySettings, signals: AutoApplySignals, cohortKey: string): AutoApplyDecision {
  const composite = compositeConfidence(signals);
  const cal = settings.calibration;
  const bucket = calibrationBucket(cal, composite);
  const calibrated = bucket?.wilsonLowerBound ?? 0;
  const result = (reason: AutomationReason): AutoApplyDecision => ({ composite, calibrated, reason });
  if (!settings.enabled) return result('disabled');
  if (signals.highRisk) return result('high_risk');
  if (!signals.validated) return result('validation_failed');
  if (!signals.hasSourceLabel) return result('source_evidence_missing');
  if (!cal || cal.source !== 'gold' || !(cal.goldSampleCount >= settings.minGoldSamples)) return result('gold_samples_insufficient');
  if (!bucket || !(bucket.sampleCount >= settings.minBucketSamples)) return result('bucket_samples_insufficient');
  if (1 - bucket.accuracy > settings.maxObservedErrorRate) return result('error_rate_too_high');
  if (calibrated < settings.minCalibratedConfidence) return result('confidence_below_threshold');
  const rollout = Math.min(100, Math.max(0, settings.rolloutPercentage));
  if (!(rolloutValue(cohortKey) < rollout)) return result('outside_rollout');
  return result('eligible');
}
