// The installation's one self-tuning patch: its store (local storage, kept in memory once read)
// and its effect on recognised fill positions.

import { readJson, writeJson } from '../../lib/storage';
import type { EvolutionPatch, FieldType, FillPosition } from './types';
import { FIELD_TYPES } from './types';

export const patchStorageKey = 'template_engine_evolution_patch';

const isMap = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** An empty patch of version 1. */
export function newPatch(now = new Date()): EvolutionPatch {
  return {
    version: 1,
    totalCorrections: 0,
    lastUpdated: now.toISOString(),
    thresholdOverrides: {},
    strategyPriorities: {},
    semanticReplacements: {},
    detectionKindWeights: {},
    positionOffsets: {},
    visualRuleOverrides: {},
    fieldTypeOverrides: {},
  };
}

/** A patch from its stored JSON value; anything but an object gives null, a missing map is empty. */
export function patchFrom(raw: unknown): EvolutionPatch | null {
  if (!isMap(raw)) return null;
  const map = <T>(v: unknown) => (isMap(v) ? v : {}) as Record<string, T>;
  return {
    ...raw,
    version: typeof raw.version === 'number' ? raw.version : 1,
    totalCorrections: typeof raw.totalCorrections === 'number' ? raw.totalCorrections : 0,
    lastUpdated: typeof raw.lastUpdated === 'string' ? raw.lastUpdated : '',
    thresholdOverrides: map(raw.thresholdOverrides),
    strategyPriorities: map(raw.strategyPriorities),
    semanticReplacements: map(raw.semanticReplacements),
    detectionKindWeights: map(raw.detectionKindWeights),
    positionOffsets: map(raw.positionOffsets),
    visualRuleOverrides: map(raw.visualRuleOverrides),
    fieldTypeOverrides: map(raw.fieldTypeOverrides),
  };
}

/** The stored patch read afresh from storage; none stored, or unreadable, gives null. */
export function readStoredPatch(): EvolutionPatch | null {
  return patchFrom(readJson<unknown>(patchStorageKey, null));
}

let cached: { patch: EvolutionPatch | null } | undefined;

/** The stored patch, read once and then kept in memory; none or an unreadable one gives null. */
export function loadPatch(): EvolutionPatch | null {
  cached ??= { patch: readStoredPatch() };
  return cached.patch;
}

/** Keeps the patch in memory and writes it through; a failed write is ignored. */
export function storePatch(patch: EvolutionPatch): void {
  cached = { patch };
  writeJson(patchStorageKey, patch);
}

/** Forgets the in-memory copy so the next load reads storage again (tests, scope changes). */
export function forgetPatch(): void {
  cached = undefined;
}

export const own = <T>(map: Record<string, T> | undefined, key: string): T | undefined =>
  map && Object.hasOwn(map, key) ? map[key] : undefined;

const isFieldType = (v: unknown): v is FieldType => typeof v === 'string' && (FIELD_TYPES as readonly string[]).includes(v);

/** Renames and retypes positions as the patch says; without a patch the positions stay. */
export function applyPatchToPositions(positions: readonly FillPosition[], patch: EvolutionPatch | null | undefined): FillPosition[] {
  if (!patch) return [...positions];
  return positions.map((position) => {
    const p: FillPosition = { ...position };
    const replacement = own(patch.semanticReplacements, p.key);
    if (typeof replacement === 'string') {
      p.semanticPath = p.semanticPath.replace(p.key, () => replacement);
      p.key = replacement;
    }
    const type = own(patch.fieldTypeOverrides, p.key);
    if (isFieldType(type)) p.fieldType = type;
    return p;
  });
}
