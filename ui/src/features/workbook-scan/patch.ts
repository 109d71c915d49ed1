// The installation's self-tuning patch, as it changes the fields of a workbook scan.

import { readJson } from '../../lib/storage';
import type { FieldRecord } from './fields';

export interface EvolutionPatch {
  version: number;
  totalCorrections: number;
  lastUpdated: string;
  semanticReplacements: Record<string, string>;
  detectionKindWeights: Record<string, number>;
  fieldTypeOverrides: Record<string, string>;
  [other: string]: unknown;
}

const own = <T>(map: Record<string, T> | undefined, key: string): T | undefined =>
  map && Object.hasOwn(map, key) ? map[key] : undefined;

/** Renames, reweights and retypes fields as the patch says; without a patch the fields stay. */
export function applyPatchToFields(fields: readonly FieldRecord[], patch: EvolutionPatch | null): FieldRecord[] {
  if (!patch) return [...fields];
  return fields.map((field) => {
    const f: FieldRecord = { ...field, notes: [...field.notes] };
    const replacement = own(patch.semanticReplacements, f.label);
    if (typeof replacement === 'string' && replacement !== f.label) {
      const old = f.label;
      f.label = replacement;
      f.semanticPath = f.semanticPath.replace(old, replacement);
      if (f.itemKey === old) f.itemKey = replacement;
      f.detectionKind = 'evolution_adjusted';
      f.source = 'evolution_adjusted';
      f.confidence = Math.max(f.confidence, 0.85);
      f.notes.push(`evolution:semantic_replace:${old}->${replacement}`);
    }
    const weight = own(patch.detectionKindWeights, f.detectionKind);
    if (typeof weight === 'number' && weight < 1) {
      f.confidence = Math.min(1, f.confidence * weight);
      f.notes.push(`evolution:weight:${f.detectionKind}:${weight.toFixed(2)}`);
    }
    const type = own(patch.fieldTypeOverrides, f.label);
    if (typeof type === 'string' && type !== f.semantic_type) {
      f.notes.push(`evolution:type_override:${f.semantic_type}->${type}`);
      f.semantic_type = type;
    }
    return f;
  });
}

export const patchStorageKey = 'template_engine_evolution_patch';

const isMap = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The installation's stored patch; none stored, or one that cannot be read, gives null. */
export function storedPatch(): EvolutionPatch | null {
  const raw = readJson<unknown>(patchStorageKey, null);
  if (!isMap(raw)) return null;
  const map = (v: unknown) => (isMap(v) ? v : {});
  return {
    ...raw,
    version: typeof raw.version === 'number' ? raw.version : 1,
    totalCorrections: typeof raw.totalCorrections === 'number' ? raw.totalCorrections : 0,
    lastUpdated: typeof raw.lastUpdated === 'string' ? raw.lastUpdated : '',
    semanticReplacements: map(raw.semanticReplacements) as Record<string, string>,
    detectionKindWeights: map(raw.detectionKindWeights) as Record<string, number>,
    fieldTypeOverrides: map(raw.fieldTypeOverrides) as Record<string, string>,
  };
}
