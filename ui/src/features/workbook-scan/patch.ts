// The installation's self-tuning patch, as it changes the fields of a workbook scan.

import { own, patchStorageKey, readStoredPatch } from '../fill-positions/patch';
import type { EvolutionPatch } from '../fill-positions/types';
import type { FieldRecord } from './fields';

export type { EvolutionPatch };
export { patchStorageKey };

// The part of a patch that changes scanned fields; the rest may be left out.
export type FieldsPatch = Pick<EvolutionPatch, 'semanticReplacements' | 'detectionKindWeights' | 'fieldTypeOverrides'> & Partial<EvolutionPatch>;

/** Renames, reweights and retypes fields as the patch says; without a patch the fields stay. */
export function applyPatchToFields(
  fields: readonly FieldRecord[],
  patch: FieldsPatch | null,
): FieldRecord[] {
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

/** The installation's stored patch, read afresh; none stored, or one that cannot be read, gives null. */
export function storedPatch(): EvolutionPatch | null {
  return readStoredPatch();
}
