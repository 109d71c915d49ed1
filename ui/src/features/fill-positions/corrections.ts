// Per-file corrections of recognised fill positions, in local storage under a hash of the path,
// each file's list read once per session and then kept in memory.

import { randomBase36 } from '../../lib/random';
import { readJson, writeJson } from '../../lib/storage';
import type { CorrectionRecord } from './types';

export const correctionsKeyPrefix = 'tm_template_corrections__';
export const correctionsIndexKey = 'tm_template_corrections_index';
const KEEP = 100;

/** The path's 32-bit string hash (h × 31 + code unit, signed wrap), absolute, in base 36. */
export function pathHash(path: string): string {
  let h = 0;
  for (let i = 0; i < path.length; i += 1) h = (Math.imul(h, 31) + path.charCodeAt(i)) | 0;
  return Math.abs(h).toString(36);
}

export const correctionsKey = (filePath: string) => correctionsKeyPrefix + pathHash(filePath);

const lists = new Map<string, CorrectionRecord[]>();

const isRecord = (v: unknown): v is CorrectionRecord =>
  typeof v === 'object' && v !== null && typeof (v as CorrectionRecord).type === 'string';

function listOf(filePath: string): CorrectionRecord[] {
  let list = lists.get(filePath);
  if (!list) {
    const raw = readJson<unknown>(correctionsKey(filePath), []);
    list = Array.isArray(raw) ? raw.filter(isRecord) : [];
    lists.set(filePath, list);
  }
  return list;
}

/** The file's corrections, oldest first; none or an unreadable list gives an empty one. */
export function correctionsOf(filePath: string): CorrectionRecord[] {
  return [...listOf(filePath)];
}

/** Appends the correction to its file's list (keeping the newest 100) and writes it through; storage failures are ignored. */
export function recordCorrection(correction: CorrectionRecord): void {
  const list = [...listOf(correction.filePath), correction].slice(-KEEP);
  lists.set(correction.filePath, list);
  writeJson(correctionsKey(correction.filePath), list);
  const index = readJson<unknown>(correctionsIndexKey, []);
  const paths = Array.isArray(index) ? index.filter((p): p is string => typeof p === 'string') : [];
  if (!paths.includes(correction.filePath)) writeJson(correctionsIndexKey, [...paths, correction.filePath]);
}

/** A new correction id: "corr-" + the time in milliseconds + "-" + 6 random base-36 characters. */
export function correctionId(now = Date.now()): string {
  return `corr-${now}-${randomBase36(6)}`;
}

/** Forgets the in-memory lists so the next read goes to storage again (tests, scope changes). */
export function forgetCorrections(): void {
  lists.clear();
}
