// The confirmation draft: what an extraction parks in a confirmation request until the user has
// decided every new (field, source label) relation, and what is written once they have.
import { labelKey } from '../rules/labels';
import type { Suggestion } from '../rules/mappings';
import { fieldKey, type FieldMapping, type MetaField } from '../rules/meta';
import {
  autoApplySettings,
  decideAutoApply,
  evidenceCompleteness,
  isHighRiskField,
  recognitionQuality,
  type AutomationReason,
  type RowEvidence,
  type TraceEntry,
} from './auto_apply';

export type Decision = 'pending' | 'accepted' | 'accepted_once' | 'rejected' | 'auto_applied';
export type ReviewStage = 'strategy' | 'result_verification';
export type MappingBasisRow = 'auto_applied' | 'proposed' | 'confirmed' | 'exact' | 'unmatched';

export interface ReviewItem {
  id: string;
  rowIndex: number;
  fieldKey: string;
  fieldName: string;
  sourceField: string;
  suggestedValue: string;
  editedValue: string;
  reason: string;
  confidence: number;
  calibratedConfidence: number;
  compositeConfidence: number;
  automationReason: AutomationReason;
  decision: Decision;
  initialDecision: Decision;
  validationPassed: boolean;
  highRisk: boolean;
  userNote: string;
  strategyText: string;
}

export interface FieldReviewRow {
  id: string;
  fieldKey: string;
  fieldName: string;
  comment: string;
  strategyText: string;
  mappingBasis: MappingBasisRow;
  sourceLabels: string[];
  examples: string[];
  itemIds: string[];
  rowIndexes: number[];
  confidence: number;
  validationPassed: boolean;
  highRisk: boolean;
  readOnly: boolean;
}

export interface DraftCell {
  fieldName: string;
  value: string;
}

export interface ConfirmationDraft {
  version: 1;
  workspaceId: string;
  conversationId?: string;
  runId: string;
  attemptId: string;
  dataTableResourceId: string;
  dataTablePath: string;
  sourceFileResourceId: string;
  sourceFilePath: string;
  sourceFileName: string;
  batchFiles?: Array<{ resourceId: string; name: string; path: string }>;
  operationMode: 'initial' | 'reextract' | 'rerecognize';
  reviewStage: ReviewStage;
  rows: DraftCell[][];
  items: ReviewItem[];
  recordCountEstimate?: number;
  recordCountConfidence?: number;
  qualityWarnings?: unknown[];
  recordEvidence?: Record<string, RowEvidence>;
  recognitionTrace?: TraceEntry[];
  qualityStatus?: string;
  reusedMappingIds: Array<FieldMapping['id']>;
  fieldReviewSnapshot: FieldReviewRow[];
  dirty: boolean;
  updatedAt: string;
}

export type DraftHeader = Omit<ConfirmationDraft, 'version' | 'reviewStage' | 'items' | 'fieldReviewSnapshot' | 'dirty' | 'updatedAt'>;

export interface DraftBuildInput {
  header: DraftHeader;
  suggestions: readonly Suggestion[];
  fields: readonly MetaField[];
  mappings: readonly FieldMapping[];
  autoApply?: unknown;
  strategyOnly?: boolean;
  now?: () => string;
}

const isBlank = (v: string | undefined): boolean => !v || v.trim() === '';

function uniq<T>(list: readonly T[]): T[] {
  return [...new Set(list)];
}

// One item per suggestion, auto-applied where the calibration allows, and the field review rows.
export function buildDraft(input: DraftBuildInput): ConfirmationDraft {
  const { header } = input;
  const settings = input.autoApply === undefined || input.autoApply === null ? undefined : autoApplySettings(input.autoApply);
  const quality = recognitionQuality(header.recognitionTrace);
  const items = input.suggestions.map((s, position): ReviewItem => {
    const label = s.sourceField?.trim() ?? '';
    const validated = !isBlank(s.suggestedValue);
    const highRisk = isHighRiskField(s.fieldName, s.fieldKey);
    const cohort = [header.workspaceId, header.dataTableResourceId, header.sourceFileResourceId, s.rowIndex, s.fieldKey, label].join('/');
    const decided = settings
      ? decideAutoApply(
          settings,
          {
            modelConfidence: s.confidence,
            recognitionQuality: quality,
            evidenceCompleteness: evidenceCompleteness(header.recordEvidence?.[String(s.rowIndex)]),
            hasSourceLabel: label !== '',
            validated,
            highRisk,
          },
          cohort,
        )
      : { composite: 0, calibrated: 0, reason: 'disabled' as const };
    const decision: Decision = decided.reason === 'eligible' ? 'auto_applied' : 'pending';
    return {
      id: [header.attemptId, s.rowIndex, s.fieldKey, position].join(':'),
      rowIndex: s.rowIndex,
      fieldKey: s.fieldKey,
      fieldName: s.fieldName,
      sourceField: label,
      suggestedValue: s.suggestedValue,
      editedValue: s.suggestedValue,
      reason: s.reason,
      confidence: s.confidence,
      calibratedConfidence: decided.calibrated,
      compositeConfidence: decided.composite,
      automationReason: decided.reason,
      decision,
      initialDecision: decision,
      validationPassed: validated,
      highRisk,
      userNote: '',
      strategyText: '',
    };
  });
  const snapshot = fieldReviewSnapshot(input.fields, header.rows, items, input.mappings);
  copyStrategies(items, snapshot);
  return {
    ...header,
    version: 1,
    operationMode: header.operationMode ?? 'initial',
    reviewStage: input.strategyOnly || items.some((i) => i.decision === 'pending') ? 'strategy' : 'result_verification',
    items,
    fieldReviewSnapshot: snapshot,
    dirty: false,
    updatedAt: (input.now ?? (() => new Date().toISOString()))(),
  };
}

function copyStrategies(items: ReviewItem[], rows: readonly FieldReviewRow[]): void {
  const byId = new Map(items.map((i) => [i.id, i]));
  for (const row of rows) for (const id of row.itemIds) {
    const item = byId.get(id);
    if (item && isBlank(item.strategyText)) item.strategyText = row.strategyText;
  }
}

const DEFAULT_STRATEGY = '按字段名、类型和上下文抽取；无明确值留空。';

function generatedStrategy(labels: string[], key: string, examples: string[], reasons: string[]): string {
  const parts = [`从来源字段「${labels.length ? labels.join('、') : '未标注来源（不可建立长期策略）'}」提取到数据表字段「${key}」`];
  if (examples.length) parts.push(`示例值：${examples.slice(0, 3).join('、')}`);
  if (reasons.length) parts.push(`判断逻辑：${reasons.join('；')}`);
  return parts.join('；');
}

function reviewRowId(key: string, basis: string, group: string): string {
  return `field-review:${encodeURIComponent(key)}:${basis}:${group === '' ? '-' : encodeURIComponent(group)}`;
}

// The review rows per field: one per group of items with the same source label, else a read-only
// row for what is already decided, else an editable row for a field nothing filled.
export function fieldReviewSnapshot(
  fields: readonly MetaField[],
  rows: readonly DraftCell[][],
  items: readonly ReviewItem[],
  mappings: readonly FieldMapping[],
): FieldReviewRow[] {
  const all: MetaField[] = [...fields];
  const known = new Set(fields.map(fieldKey));
  for (const item of items) {
    if (!known.has(item.fieldKey)) {
      known.add(item.fieldKey);
      all.push({ name: item.fieldName || item.fieldKey, semantic_path: item.fieldKey, type: 'text' });
    }
  }
  const out: FieldReviewRow[] = [];
  for (const field of all) {
    const key = fieldKey(field);
    const mine = items.filter((i) => i.fieldKey === key);
    const groups = new Map<string, ReviewItem[]>();
    for (const i of mine) {
      const g = isBlank(i.sourceField) ? '' : labelKey(i.sourceField);
      groups.set(g, [...(groups.get(g) ?? []), i]);
    }
    for (const [group, list] of groups) {
      const basis: MappingBasisRow = list.every((i) => i.decision === 'auto_applied' && i.initialDecision === 'auto_applied') ? 'auto_applied' : 'proposed';
      const labels = uniq(list.map((i) => i.sourceField.trim()).filter((l) => l !== ''));
      const examples = uniq(list.map((i) => (isBlank(i.editedValue) ? i.suggestedValue : i.editedValue)).filter((v) => !isBlank(v)));
      const given = list.find((i) => !isBlank(i.strategyText))?.strategyText;
      out.push({
        id: reviewRowId(key, basis, group),
        fieldKey: key,
        fieldName: field.name,
        comment: field.comment ?? '',
        strategyText: given ?? generatedStrategy(labels, key, examples, uniq(list.map((i) => i.reason.trim()).filter((r) => r !== ''))),
        mappingBasis: basis,
        sourceLabels: labels,
        examples,
        itemIds: list.map((i) => i.id),
        rowIndexes: uniq(list.map((i) => i.rowIndex)),
        confidence: Math.min(...list.map((i) => i.calibratedConfidence || i.confidence)),
        validationPassed: list.every((i) => i.validationPassed),
        highRisk: list.some((i) => i.highRisk),
        readOnly: false,
      });
    }
    const confirmed = mappings.filter((m) => m.status === 'confirmed' && (m.dataTableFieldKey === key || m.dataTableFieldKey === field.name));
    const base = { fieldKey: key, fieldName: field.name, comment: field.comment ?? '', examples: [], itemIds: [], rowIndexes: [], confidence: 1, validationPassed: true, highRisk: false };
    if (confirmed.length) {
      out.push({ ...base, id: reviewRowId(key, 'confirmed', ''), strategyText: field.comment ?? '', mappingBasis: 'confirmed', sourceLabels: uniq(confirmed.map((m) => m.sourceLabel)), readOnly: true });
    } else if (rows.some((r) => r.some((c) => (c.fieldName === key || c.fieldName === field.name) && !isBlank(c.value)))) {
      out.push({ ...base, id: reviewRowId(key, 'exact', ''), strategyText: field.comment ?? '', mappingBasis: 'exact', sourceLabels: [field.name], readOnly: true });
    } else if (mine.length === 0) {
      out.push({ ...base, id: reviewRowId(key, 'unmatched', ''), strategyText: isBlank(field.comment) ? DEFAULT_STRATEGY : field.comment!, mappingBasis: 'unmatched', sourceLabels: [], readOnly: false });
    }
  }
  return out;
}

export function rowDecision(row: FieldReviewRow, items: readonly ReviewItem[]): Decision | 'readonly' | 'mixed' {
  const mine = items.filter((i) => row.itemIds.includes(i.id));
  if (mine.length === 0) return 'readonly';
  const first = mine[0]!.decision;
  return mine.every((i) => i.decision === first) ? first : 'mixed';
}

export const UNSUPPORTED_DRAFT = '确认草稿版本不受支持';

// Reads a stored draft, bringing older decisions to today's; throws the version text otherwise.
export function loadDraft(json: string, fields: readonly MetaField[], mappings: readonly FieldMapping[]): ConfirmationDraft {
  let raw: unknown;
  try {
    raw = JSON.parse(json);
  } catch {
    throw new Error(UNSUPPORTED_DRAFT);
  }
  const d = raw as ConfirmationDraft;
  if (!d || typeof d !== 'object' || d.version !== 1 || !Array.isArray(d.rows) || !Array.isArray(d.items)) throw new Error(UNSUPPORTED_DRAFT);
  const items = d.items.map((i): ReviewItem => {
    const item = { ...i, decision: i.decision === 'accepted_once' ? ('accepted' as const) : i.decision, userNote: i.userNote ?? '' };
    return isBlank(item.sourceField) ? { ...item, decision: 'rejected', userNote: 'source_field_missing' } : item;
  });
  const draft: ConfirmationDraft = { ...d, items, reviewStage: d.reviewStage ?? 'strategy', reusedMappingIds: d.reusedMappingIds ?? [] };
  const snap = d.fieldReviewSnapshot;
  if (!Array.isArray(snap) || snap.length === 0 || snap.some((r) => typeof r.strategyText !== 'string')) {
    draft.fieldReviewSnapshot = fieldReviewSnapshot(fields, draft.rows, items, mappings);
    copyStrategies(draft.items, draft.fieldReviewSnapshot);
  }
  return draft;
}

// ---- review operations: each returns the edited draft, marked dirty and stamped.

function edited(draft: ConfirmationDraft, items: ReviewItem[], now: string, snapshot = draft.fieldReviewSnapshot): ConfirmationDraft {
  return { ...draft, items, fieldReviewSnapshot: snapshot, dirty: true, updatedAt: now };
}

export function setRowDecision(draft: ConfirmationDraft, rowId: string, decision: Decision, now: string): ConfirmationDraft {
  const ids = new Set(draft.fieldReviewSnapshot.find((r) => r.id === rowId)?.itemIds ?? []);
  return edited(draft, draft.items.map((i) => (ids.has(i.id) ? { ...i, decision } : i)), now);
}

export function setRowStrategy(draft: ConfirmationDraft, rowId: string, text: string, now: string): ConfirmationDraft {
  const ids = new Set(draft.fieldReviewSnapshot.find((r) => r.id === rowId)?.itemIds ?? []);
  return edited(
    draft,
    draft.items.map((i) => (ids.has(i.id) ? { ...i, strategyText: text } : i)),
    now,
    draft.fieldReviewSnapshot.map((r) => (r.id === rowId ? { ...r, strategyText: text } : r)),
  );
}

export function undoExclusion(draft: ConfirmationDraft, rowId: string, now: string): ConfirmationDraft {
  const ids = new Set(draft.fieldReviewSnapshot.find((r) => r.id === rowId)?.itemIds ?? []);
  return edited(
    draft,
    draft.items.map((i) => (ids.has(i.id) && i.decision === 'rejected' ? { ...i, decision: i.initialDecision === 'auto_applied' ? 'auto_applied' : 'pending' } : i)),
    now,
  );
}

export function decideAllPending(draft: ConfirmationDraft, decision: 'accepted' | 'rejected', now: string): ConfirmationDraft {
  return edited(draft, draft.items.map((i) => (i.decision === 'pending' ? { ...i, decision } : i)), now);
}

// ---- what a submit writes.

const WRITES = new Set<Decision>(['accepted', 'accepted_once', 'auto_applied']);

// The draft's writable rows plus every accepted or auto-applied value; empty rows are dropped.
export function rowsToWrite(draft: Pick<ConfirmationDraft, 'rows' | 'items'>): DraftCell[][] {
  const rows: DraftCell[][] = draft.rows.map((r) => r.filter((c) => !isBlank(c.value)).map((c) => ({ ...c })));
  for (const item of draft.items) {
    if (!WRITES.has(item.decision) || isBlank(item.editedValue)) continue;
    while (rows.length <= item.rowIndex) rows.push([]);
    const row = rows[item.rowIndex]!;
    const value = item.editedValue.trim();
    const cell = row.find((c) => c.fieldName === item.fieldKey);
    if (cell) cell.value = value;
    else row.push({ fieldName: item.fieldKey, value });
  }
  return rows.filter((r) => r.length > 0);
}

export function readyToSubmit(draft: ConfirmationDraft): boolean {
  if (draft.items.some((i) => i.decision === 'pending')) return false;
  if (draft.reviewStage === 'strategy') return draft.items.every((i) => i.decision === 'rejected' || !isBlank(i.strategyText));
  return rowsToWrite(draft).length > 0;
}

export interface MappingDecision {
  dataTableFieldKey: string;
  dataTableFieldName: string;
  sourceLabel: string;
  confidence: number;
  status: 'confirmed' | 'rejected';
  evidenceJson: string;
  ruleJson?: string;
  rejectionReason?: string;
}

// The persistent relations a submit creates: one per (field, label) group of decided items.
// Throws the conflict or missing-strategy text; nothing is written then.
export function mappingDecisions(draft: ConfirmationDraft): { mappings: MappingDecision[]; summary: { rowCount: number; confirmedRuleCount: number; rejectedRuleCount: number } } {
  const groups = new Map<string, ReviewItem[]>();
  for (const i of draft.items) {
    if (isBlank(i.sourceField) || (i.decision !== 'accepted' && i.decision !== 'rejected')) continue;
    const k = `${i.fieldKey.toLowerCase()}\u0000${labelKey(i.sourceField)}`;
    groups.set(k, [...(groups.get(k) ?? []), i]);
  }
  const mappings: MappingDecision[] = [];
  for (const list of groups.values()) {
    const first = list[0]!;
    const label = first.sourceField.trim();
    const decisions = new Set(list.map((i) => i.decision));
    if (decisions.size > 1) throw new Error(`同一映射“${label} → ${first.fieldKey}”同时存在同意和排除决定，请撤销后重新选择`);
    const confirmed = first.decision === 'accepted';
    const evidenceJson = JSON.stringify({ instances: list.map((i) => ({ itemId: i.id, rowIndex: i.rowIndex, reason: i.reason, value: i.editedValue, userNote: i.userNote })) });
    const base = { dataTableFieldKey: first.fieldKey, dataTableFieldName: first.fieldName, sourceLabel: label, confidence: Math.min(...list.map((i) => i.confidence)), evidenceJson };
    if (confirmed) {
      const strategies = uniq(list.map((i) => i.strategyText.trim()).filter((s) => s !== ''));
      if (strategies.length !== 1) throw new Error(`映射“${label} → ${first.fieldKey}”缺少唯一的抽取策略，请先完成策略编辑`);
      const examples = uniq(list.map((i) => i.editedValue.trim()).filter((v) => v !== '')).slice(0, 3);
      mappings.push({ ...base, status: 'confirmed', ruleJson: JSON.stringify({ kind: 'alias', extractionStrategy: strategies[0], examples }) });
    } else {
      const notes = uniq(list.map((i) => i.userNote.trim()).filter((n) => n !== ''));
      mappings.push({ ...base, status: 'rejected', rejectionReason: notes.length ? notes.join('；') : 'user_rejected' });
    }
  }
  return {
    mappings,
    summary: {
      rowCount: draft.reviewStage === 'strategy' ? 0 : rowsToWrite(draft).length,
      confirmedRuleCount: mappings.filter((m) => m.status === 'confirmed').length,
      rejectedRuleCount: mappings.filter((m) => m.status === 'rejected').length,
    },
  };
}
