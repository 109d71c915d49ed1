// Rectangles of cells, counted from 1, and their A1 names.
import { address, columnName } from '../../lib/a1';

export interface Rect {
  top: number;
  left: number;
  bottom: number;
  right: number;
}

export const width = (r: Rect): number => r.right - r.left + 1;
export const height = (r: Rect): number => r.bottom - r.top + 1;
export const hCentre = (r: Rect): number => (r.left + r.right) / 2;
export const vCentre = (r: Rect): number => (r.top + r.bottom) / 2;

export function sharedRows(a: Rect, b: Rect): number {
  return Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) + 1);
}

export function sharedColumns(a: Rect, b: Rect): number {
  return Math.max(0, Math.min(a.right, b.right) - Math.max(a.left, b.left) + 1);
}

/** `a` lies entirely left of `b`. */
export const leftOf = (a: Rect, b: Rect): boolean => a.right < b.left;
/** `a` lies entirely above `b`. */
export const above = (a: Rect, b: Rect): boolean => a.bottom < b.top;

export const sameRect = (a: Rect, b: Rect): boolean =>
  a.top === b.top && a.left === b.left && a.bottom === b.bottom && a.right === b.right;

export const covers = (r: Rect, row: number, column: number): boolean =>
  r.top <= row && row <= r.bottom && r.left <= column && column <= r.right;

export const inside = (inner: Rect, outer: Rect): boolean =>
  outer.top <= inner.top && inner.bottom <= outer.bottom && outer.left <= inner.left && inner.right <= outer.right;

export function union(rects: readonly Rect[]): Rect {
  return {
    top: Math.min(...rects.map((r) => r.top)),
    left: Math.min(...rects.map((r) => r.left)),
    bottom: Math.max(...rects.map((r) => r.bottom)),
    right: Math.max(...rects.map((r) => r.right)),
  };
}

export { address, columnName };

/** "A1:C2", or the address alone for a single cell. */
export function rangeName(r: Rect): string {
  const start = address(r.top, r.left);
  return r.top === r.bottom && r.left === r.right ? start : `${start}:${address(r.bottom, r.right)}`;
}

function parseAddress(text: string): { row: number; column: number } | null {
  const match = /^\$?([A-Za-z]{1,3})\$?(\d+)$/.exec(text.trim());
  if (!match) return null;
  let column = 0;
  for (const ch of match[1].toUpperCase()) column = column * 26 + (ch.charCodeAt(0) - 64);
  const row = Number(match[2]);
  return row >= 1 ? { row, column } : null;
}

/** A1 range or address to a rectangle; null for anything else. */
export function parseRange(text: string): Rect | null {
  const [first, second, extra] = text.split(':');
  if (extra !== undefined) return null;
  const a = parseAddress(first);
  const b = second === undefined ? a : parseAddress(second);
  if (!a || !b) return null;
  return {
    top: Math.min(a.row, b.row),
    left: Math.min(a.column, b.column),
    bottom: Math.max(a.row, b.row),
    right: Math.max(a.column, b.column),
  };
}
