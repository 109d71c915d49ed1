// The three signatures of an extraction run's cache key. The core keys its run records and its
// result cache on these texts, so they must come out byte for byte the same for the same input
// and differ for any change that should give a new run.
import type { FieldMapping, MetaField } from '../rules/meta';
import type { ExtractionProfile, RecognitionMode, StructuringMode } from './profile';

// JSON with object keys sorted; undefined values and functions are left out of objects (and
// are null in arrays, as JSON does), non-finite numbers and array holes are null. One walk
// collects every key and rejects cycles; JSON.stringify with the sorted key list as its
// replacer then writes every object's keys in that order.
export function canonicalText(value: unknown): string {
  const keys = new Set<string>();
  collectKeys(value, keys, new Set<object>());
  return JSON.stringify(value, [...keys].sort()) ?? 'null';
}

function collectKeys(v: unknown, keys: Set<string>, open: Set<object>): void {
  if (typeof v !== 'object' || v === null) return;
  if (open.has(v)) throw new Error('Cannot serialize circular signature input');
  open.add(v);
  if (Array.isArray(v)) {
    for (let i = 0; i < v.length; i++) collectKeys(v[i], keys, open);
  } else {
    for (const key of Object.keys(v)) {
      keys.add(key);
      collectKeys((v as Record<string, unknown>)[key], keys, open);
    }
  }
  open.delete(v);
}

const trimmed = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');

// The same order as localeCompare with the default locale, without building a collator per call.
const collator = new Intl.Collator();

export function metaSignature(fields: readonly MetaField[]): string {
  const rows = fields.map((f) => ({
    key: trimmed(f.semantic_path) || trimmed(f.name),
    name: trimmed(f.name),
    column: trimmed(f.column),
    type: trimmed(f.type),
    comment: trimmed(f.comment),
    groupId: trimmed(f.group_id),
    groupLabel: trimmed(f.group_label),
    required: f.required === true,
    requiresVisualEvidence: f.requires_visual_evidence === true,
  }));
  rows.sort((a, b) => collator.compare(a.key, b.key) || collator.compare(a.column, b.column));
  return canonicalText(rows);
}

export interface BoundModel {
  vendorId: string;
  vendorType: string;
  modelId: string;
}

// The engine part names the model bound to the scene, so a change of model gives a new run.
export function recognitionEngine(mode: RecognitionMode, modelOf: (scene: 'ocr' | 'vision') => BoundModel | undefined): string {
  if (mode === 'native_parse') return 'native-parser';
  const scene = mode === 'vision' ? 'vision' : 'ocr';
  const bound = modelOf(scene);
  return bound ? [scene, bound.vendorId, bound.vendorType, bound.modelId].join(':') : `${scene}:unconfigured`;
}

export function recognitionSignature(mode: RecognitionMode, profile: Pick<ExtractionProfile, 'preprocessingVersion' | 'pipelineVersion'>, engine: string): string {
  return canonicalText({ mode, preprocessingVersion: profile.preprocessingVersion, engine, pipelineVersion: profile.pipelineVersion });
}

function compareIds(a: FieldMapping['id'], b: FieldMapping['id']): number {
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  const x = String(a);
  const y = String(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Every decided mapping, so that confirming or rejecting a relation gives a new strategy.
export function mappingRevision(mappings: readonly FieldMapping[]): string {
  const rows = mappings
    .filter((m) => m.status !== 'pending')
    .map((m) => ({ id: m.id, field: m.dataTableFieldKey, source: m.sourceLabel, status: m.status, rule: m.ruleJson ?? '', updatedAt: m.updatedAt }))
    .sort((a, b) => compareIds(a.id, b.id));
  return JSON.stringify(rows);
}

export interface StrategyInput {
  recognitionMode: RecognitionMode;
  structuringMode: StructuringMode;
  profile: ExtractionProfile;
  mappings: readonly FieldMapping[];
  // ":operation:" + mode + ":" + grant time, for a granted overwrite.
  operationSuffix?: string;
  // The background task's manual re-extraction token.
  manualRevision?: string;
}

export function strategySignature(input: StrategyInput): string {
  const base = canonicalText({
    recognitionMode: input.recognitionMode,
    structuringMode: input.structuringMode,
    allowVisionEscalation: input.profile.allowVisionEscalation,
    preprocessingVersion: input.profile.preprocessingVersion,
    pipelineVersion: input.profile.pipelineVersion,
    autoApply: input.profile.autoApply ?? null,
    mappingRevision: mappingRevision(input.mappings),
  });
  return base + (input.operationSuffix ?? '') + (input.manualRevision ? `:background-reextract:${input.manualRevision}` : '');
}

// 32-bit FNV-1a over the text's UTF-16 code units.
export function fnv1aUtf16(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h;
}
