// Replaying a file's stored corrections over freshly recognised fill positions.

import type { CorrectionRecord, FieldType, FillPosition } from './types';
import { FIELD_TYPES } from './types';

const isFieldType = (v: unknown): v is FieldType => typeof v === 'string' && (FIELD_TYPES as readonly string[]).includes(v);

/**
 * True when every coordinate the correction gives equals the position's (the address only when
 * the position has one). A correction that gives none, or none the position can be compared on,
 * matches nothing by place: it then matches by key alone.
 */
export function matchesCoords(position: FillPosition, c: CorrectionRecord): boolean {
  const given = c.coords ?? {};
  const pairs: Array<[unknown, unknown]> = [];
  if (given.tableIndex !== undefined && given.tableIndex !== null) pairs.push([given.tableIndex, position.tableIndex]);
  if (given.row !== undefined && given.row !== null) pairs.push([given.row, position.row]);
  if (given.col !== undefined && given.col !== null) pairs.push([given.col, position.col]);
  if (given.addr !== undefined && given.addr !== null && position.addr !== undefined) pairs.push([given.addr, position.addr]);
  return pairs.length > 0 && pairs.every(([a, b]) => a === b);
}

const matches = (p: FillPosition, c: CorrectionRecord) =>
  matchesCoords(p, c) || (c.originalKey !== undefined && c.originalKey !== '' && p.key === c.originalKey);

/** One correction over the positions; a type it does not know changes nothing. */
export function replayCorrection(positions: readonly FillPosition[], c: CorrectionRecord, now: () => number = Date.now): FillPosition[] {
  switch (c.type) {
    case 'update_key':
      return positions.map((p) => {
        if (!matches(p, c)) return p;
        const key = c.newKey || p.key;
        return { ...p, key, semanticPath: p.semanticPath.replace(p.key, () => key) };
      });
    case 'remove_mapping':
      return positions.filter((p) => !matches(p, c));
    case 'add_mapping': {
      const key = c.newKey || `新增字段_${now()}`;
      const added: FillPosition = {
        key,
        semanticPath: key,
        addr: c.coords?.addr,
        row: c.coords?.row,
        col: c.coords?.col,
        tableIndex: c.coords?.tableIndex,
        confidence: 1,
        confidenceLevel: 'high',
        fieldType: isFieldType(c.newFieldType) ? c.newFieldType : 'text',
        required: false,
        isFillable: true,
        regionId: 'manual',
        source: 'keyword',
      };
      return [...positions, added];
    }
    case 'change_type': {
      const type = c.newFieldType;
      if (!isFieldType(type)) return [...positions];
      return positions.map((p) => (matches(p, c) ? { ...p, fieldType: type } : p));
    }
    default:
      return [...positions];
  }
}

/** The corrections over the positions, oldest first. */
export function replayCorrections(positions: readonly FillPosition[], corrections: readonly CorrectionRecord[]): FillPosition[] {
  return corrections.reduce<FillPosition[]>((acc, c) => replayCorrection(acc, c), [...positions]);
}
