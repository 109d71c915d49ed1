// Resolving extracted values against the persisted field mappings: which values may be written
// as they are, which need the user's decision, and which relations were already decided.
import { errorText } from '../../../lib/ipc';
import { callCore } from '../core_calls';
import { labelKey, pairKey } from './labels';
import { fieldKey, fieldType, type FieldMapping, type MetaField } from './meta';
import { normaliseValue } from './types';

export interface ConfirmedMappings {
  mappings: FieldMapping[];
  degraded: boolean;
  errorMessage?: string;
}

// The table's confirmed mappings. Any failure gives none with `degraded` set: callers that must
// not guess stop on it.
export async function loadConfirmedMappings(dataTableResourceId: string): Promise<ConfirmedMappings> {
  try {
    const list = await callCore('list_data_table_field_mappings', { params: { dataTableResourceId, status: 'confirmed' } });
    const mappings = (Array.isArray(list) ? (list as FieldMapping[]) : []).filter((m) => m.status === 'confirmed');
    return { mappings, degraded: false };
  } catch (error) {
    return { mappings: [], degraded: true, errorMessage: errorText(error) };
  }
}

export interface ReuseCandidate {
  fieldKey: string;
  sourceLabel: string;
}

export interface TemplateReuseContext {
  anchorMappingIds: Array<FieldMapping['id']>;
  active: boolean;
}

function confirmedByPair(mappings: readonly FieldMapping[]): Map<string, FieldMapping> {
  const out = new Map<string, FieldMapping>();
  for (const m of mappings) if (m.status === 'confirmed') out.set(pairKey(m.dataTableFieldKey, m.sourceLabel), m);
  return out;
}

function statusByPair(mappings: readonly FieldMapping[], status: string): Set<string> {
  return new Set(mappings.filter((m) => m.status === status).map((m) => pairKey(m.dataTableFieldKey, m.sourceLabel)));
}

// The confirmed mappings the current file matches; two or more make the file a known template.
export function templateReuseContext(candidates: readonly ReuseCandidate[], mappings: readonly FieldMapping[]): TemplateReuseContext {
  const byPair = confirmedByPair(mappings);
  const ids: Array<FieldMapping['id']> = [];
  for (const c of candidates) {
    if (!c.fieldKey?.trim() || !c.sourceLabel?.trim()) continue;
    const hit = byPair.get(pairKey(c.fieldKey, c.sourceLabel.trim()));
    if (hit && !ids.includes(hit.id)) ids.push(hit.id);
  }
  return { anchorMappingIds: ids, active: ids.length >= 2 };
}

export interface ResolvedMapping {
  mapping: FieldMapping;
  mode: 'confirmed' | 'template';
}

// The mapping that decides a suggested (field, label) relation, or none.
export function resolveSuggestion(
  suggestion: ReuseCandidate,
  mappings: readonly FieldMapping[],
  reuse?: TemplateReuseContext,
): ResolvedMapping | undefined {
  const key = suggestion.fieldKey?.trim() ?? '';
  const label = suggestion.sourceLabel?.trim() ?? '';
  if (!key || !label) return undefined;
  const pair = pairKey(key, label);
  if (mappings.some((m) => m.status === 'rejected' && pairKey(m.dataTableFieldKey, m.sourceLabel) === pair)) return undefined;
  const confirmed = confirmedByPair(mappings).get(pair);
  if (confirmed) return { mapping: confirmed, mode: 'confirmed' };
  if (!reuse?.active) return undefined;
  const wanted = labelKey(key);
  const sameField = mappings.filter((m) => m.status === 'confirmed' && labelKey(m.dataTableFieldKey) === wanted);
  if (sameField.length === 1 && (sameField[0]!.mappingType === 'direct' || sameField[0]!.mappingType === 'approximate')) {
    return { mapping: sameField[0]!, mode: 'template' };
  }
  return undefined;
}

export type MappingBasis = 'exact' | 'confirmed' | 'proposed';

export interface ExtractedItem {
  field_name: string;
  value: unknown;
  confidence?: number;
  row_index?: number;
  source_field: string;
  mapping_basis: MappingBasis | string;
  mapping_reason?: string;
}

export interface Suggestion {
  rowIndex: number;
  fieldKey: string;
  fieldName: string;
  column: string;
  fieldType: string;
  suggestedValue: string;
  reason: string;
  confidence: number;
  sourceField?: string;
}

export interface WritableSplit<T extends ExtractedItem = ExtractedItem> {
  writable: T[];
  suggestions: Suggestion[];
  usedMappingIds: Array<FieldMapping['id']>;
  templateReusedCount: number;
}

export const clamp01 = (n: unknown): number => (typeof n === 'number' && Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 0);

function fieldIndex(fields: readonly MetaField[]): (name: string) => MetaField | undefined {
  const byName = new Map<string, MetaField>();
  const byPath = new Map<string, MetaField>();
  for (const f of fields) {
    if (!byName.has(f.name)) byName.set(f.name, f);
    const path = f.semantic_path?.trim();
    if (path && !byPath.has(path)) byPath.set(path, f);
  }
  return (name) => byPath.get(name) ?? byName.get(name);
}

function pushOnce<T>(list: T[], value: T): void {
  if (!list.includes(value)) list.push(value);
}

// Splits extracted items into those that may be written now and those that need a decision.
export function splitWritable<T extends ExtractedItem>(
  items: readonly T[],
  fields: readonly MetaField[],
  mappings: readonly FieldMapping[],
  reuse?: TemplateReuseContext,
): WritableSplit<T> {
  const find = fieldIndex(fields);
  const confirmed = confirmedByPair(mappings);
  const out: WritableSplit<T> = { writable: [], suggestions: [], usedMappingIds: [], templateReusedCount: 0 };
  for (const item of items) {
    const field = find(item.field_name);
    if (!field) {
      out.writable.push(item);
      continue;
    }
    const key = fieldKey(field);
    const label = typeof item.source_field === 'string' ? item.source_field.trim() : '';
    const labelNorm = labelKey(label);
    const labelMatches = label !== '' && (labelNorm === labelKey(field.name) || labelNorm === labelKey(key));
    const pairMapping = label ? confirmed.get(pairKey(key, label)) : undefined;
    const basis = item.mapping_basis;
    if (((basis === 'confirmed' || basis === 'proposed') && pairMapping) || (basis === 'exact' && (labelMatches || pairMapping))) {
      out.writable.push(item);
      if (pairMapping) pushOnce(out.usedMappingIds, pairMapping.id);
      continue;
    }
    const template = reuse ? resolveSuggestion({ fieldKey: key, sourceLabel: label }, mappings, reuse) : undefined;
    if (template?.mode === 'template') {
      out.writable.push(item);
      pushOnce(out.usedMappingIds, template.mapping.id);
      out.templateReusedCount += 1;
      continue;
    }
    out.suggestions.push({
      rowIndex: item.row_index ?? 0,
      fieldKey: key,
      fieldName: field.name,
      column: field.column ?? '',
      fieldType: fieldType(field),
      suggestedValue: item.value === undefined || item.value === null ? '' : String(item.value),
      reason: item.mapping_reason?.trim() || `源标签「${label || '未标注'}」与目标表头关系尚未确认`,
      confidence: clamp01(item.confidence),
      ...(label ? { sourceField: label } : {}),
    });
  }
  return out;
}

export interface OcrPair {
  label: string;
  value: unknown;
}

export interface OcrAnchorMatch {
  field: MetaField;
  value: unknown;
  sourceLabel: string;
  confidence: number;
}

export function levenshtein(a: string, b: string): number {
  const x = [...a];
  const y = [...b];
  let prev = Array.from({ length: y.length + 1 }, (_, j) => j);
  for (let i = 1; i <= x.length; i++) {
    const cur = [i];
    for (let j = 1; j <= y.length; j++) {
      cur[j] = Math.min(prev[j]! + 1, cur[j - 1]! + 1, prev[j - 1]! + (x[i - 1] === y[j - 1] ? 0 : 1));
    }
    prev = cur;
  }
  return prev[y.length]!;
}

function commentAliases(comment: string | undefined): string[] {
  if (!comment) return [];
  const sep = /[:：=]/.exec(comment);
  const text = sep ? comment.slice(sep.index + 1).split(/\r?\n/)[0]! : comment;
  return text
    .split(/[、,;；|]/)
    .map((a) => a.trim())
    .filter((a) => [...a].length >= 1 && [...a].length <= 30);
}

function anchorScore(field: MetaField, rawLabel: string): number {
  const label = rawLabel.trim().toLowerCase();
  const name = field.name.trim().toLowerCase();
  let best = 0;
  const offer = (score: number): void => {
    if (score > best) best = score;
  };
  if (name && label && name === label) offer(1);
  if (commentAliases(field.comment).some((a) => a.toLowerCase() === label)) offer(0.95);
  const path = field.semantic_path?.trim();
  if (path) {
    const last = path.split('/').pop()!.trim().toLowerCase();
    if (last && last === label) offer(0.9);
    else if (last && label && (last.includes(label) || label.includes(last))) offer(0.85);
  }
  if (name && label) {
    const longer = Math.max([...name].length, [...label].length);
    const distance = levenshtein(name, label);
    if (distance <= 2 && distance < 0.3 * longer) offer(0.7);
    else if ([...name].length >= 2 && [...label].length >= 2 && (name.includes(label) || label.includes(name))) offer(0.65);
  }
  return best;
}

// Pairs the label/value pairs read from a form by OCR with the table's fields, each pair used once.
export function matchOcrAnchors(fields: readonly MetaField[], pairs: readonly OcrPair[]): { matched: OcrAnchorMatch[]; unmatched: MetaField[] } {
  const used = new Set<number>();
  const matched: OcrAnchorMatch[] = [];
  const unmatched: MetaField[] = [];
  for (const field of fields) {
    let bestIndex = -1;
    let bestScore = 0;
    pairs.forEach((pair, i) => {
      if (used.has(i) || typeof pair.label !== 'string') return;
      const score = anchorScore(field, pair.label);
      if (score > bestScore) {
        bestScore = score;
        bestIndex = i;
      }
    });
    if (bestIndex < 0) {
      unmatched.push(field);
      continue;
    }
    used.add(bestIndex);
    const pair = pairs[bestIndex]!;
    matched.push({ field, value: pair.value, sourceLabel: pair.label, confidence: bestScore });
  }
  return { matched, unmatched };
}

// The OCR pairs of a file's stored recognition result; unreadable results give none.
export function ocrPairsOf(recognition: unknown): OcrPair[] {
  try {
    const raw = (recognition as { structured_data?: unknown } | null)?.structured_data;
    const data = typeof raw === 'string' ? (JSON.parse(raw) as unknown) : raw;
    const pairs = (data as { ocr_parsed_pairs?: unknown } | null)?.ocr_parsed_pairs;
    return Array.isArray(pairs) ? pairs.filter((p): p is OcrPair => typeof p === 'object' && p !== null && typeof (p as OcrPair).label === 'string') : [];
  } catch (error) {
    console.warn('[loadOcrTemplateAnchorFields] OCR anchor lookup failed:', error);
    return [];
  }
}

export interface RowCell {
  field_name: string;
  value: string;
  confidence: number;
  source: string;
}

export interface SuggestionResolution {
  unresolved: Suggestion[];
  usedMappingIds: Array<FieldMapping['id']>;
  templateReusedCount: number;
}

// Puts the suggestions that a mapping decides into their rows (after structuring).
export function resolveSuggestionsIntoRows(
  suggestions: readonly Suggestion[],
  rows: ReadonlyMap<number, RowCell[]>,
  fields: readonly MetaField[],
  mappings: readonly FieldMapping[],
  reuse?: TemplateReuseContext,
): SuggestionResolution {
  const find = fieldIndex(fields);
  const out: SuggestionResolution = { unresolved: [], usedMappingIds: [], templateReusedCount: 0 };
  for (const s of suggestions) {
    const resolved = resolveSuggestion({ fieldKey: s.fieldKey, sourceLabel: s.sourceField ?? '' }, mappings, reuse);
    const row = rows.get(s.rowIndex);
    if (!resolved || !row) {
      out.unresolved.push(s);
      continue;
    }
    const field = find(s.fieldKey) ?? find(s.fieldName);
    const target = field ? fieldKey(field) : s.fieldKey;
    const names = new Set([target, s.fieldKey, s.fieldName, field?.name].filter((n): n is string => !!n));
    if (row.some((c) => names.has(c.field_name))) {
      out.unresolved.push(s);
      continue;
    }
    row.push({ field_name: target, value: normaliseValue(field?.type ?? s.fieldType, s.suggestedValue), confidence: s.confidence, source: 'ai' });
    pushOnce(out.usedMappingIds, resolved.mapping.id);
    if (resolved.mode === 'template') out.templateReusedCount += 1;
  }
  return out;
}

// Drops suggestions that cannot or need not be asked again; those already confirmed are reported
// as reused.
export function filterSuggestions(suggestions: readonly Suggestion[], mappings: readonly FieldMapping[]): { kept: Suggestion[]; reusedMappingIds: Array<FieldMapping['id']> } {
  const rejected = statusByPair(mappings, 'rejected');
  const confirmed = confirmedByPair(mappings);
  const kept: Suggestion[] = [];
  const reusedMappingIds: Array<FieldMapping['id']> = [];
  for (const s of suggestions) {
    const label = s.sourceField?.trim() ?? '';
    if (!label) continue;
    const pair = pairKey(s.fieldKey, label);
    if (rejected.has(pair)) continue;
    const hit = confirmed.get(pair);
    if (hit) {
      pushOnce(reusedMappingIds, hit.id);
      continue;
    }
    kept.push(s);
  }
  return { kept, reusedMappingIds };
}
