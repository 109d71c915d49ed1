import { describe, expect, it } from 'vitest';
import { COLUMN_WIDTH, coversView, gridWindow, revealOffset, ROW_HEIGHT, ROWNUM_WIDTH } from './GridBody';

describe('the grid window', () => {
  const HEAD = 33;
  it.each([
    // top, left, height, width → rows [start, end), columns [start, end)
    ['at the top: the rows under the heads, six more below', 0, 0, 600, 1000, [0, 25, 0, 9]],
    ['scrolled down: six rows above the first one in view', 3000, 0, 600, 1000, [92, 125, 0, 9]],
    ['scrolled right: two columns either side', 0, 1400, 600, 1000, [0, 25, 7, 19]],
  ])('%s', (_, top, left, height, width, [rowStart, rowEnd, colStart, colEnd]) => {
    expect(gridWindow(top, left, height, width, HEAD)).toEqual({ rowStart, rowEnd, colStart, colEnd });
  });

  it('every row and column in view is inside the window', () => {
    for (const [top, left] of [[0, 0], [1234, 567], [29_999, 2_000]]) {
      const w = gridWindow(top, left, 600, 1000, HEAD);
      const firstRow = Math.floor(Math.max(0, top - HEAD) / ROW_HEIGHT);
      const lastRow = Math.floor((top + 600 - HEAD - 1) / ROW_HEIGHT);
      expect(w.rowStart).toBeLessThanOrEqual(firstRow);
      expect(w.rowEnd).toBeGreaterThan(lastRow);
      expect(w.colStart).toBeLessThanOrEqual(Math.max(0, Math.floor((left - ROWNUM_WIDTH) / COLUMN_WIDTH)));
      expect(w.colEnd).toBeGreaterThan(Math.floor((left + 1000 - 1 - ROWNUM_WIDTH) / COLUMN_WIDTH));
    }
  });

  // The window rendered at offset 3000 × 0, then the view moved by the given amount.
  it.each([
    ['one wheel step down stays inside the overscan', 3000 + 4 * ROW_HEIGHT, 0, true],
    ['one wheel step up stays inside the overscan', 3000 - 4 * ROW_HEIGHT, 0, true],
    ['a jump of a screen runs past it', 3000 + 600, 0, false],
    ['seven rows down runs past it', 3000 + 7 * ROW_HEIGHT, 0, false],
    ['two columns right stays inside', 3000, 2 * COLUMN_WIDTH, true],
    ['three columns right runs past it', 3000, 3 * COLUMN_WIDTH, false],
  ])('%s', (_, top, left, covered) => {
    expect(coversView(gridWindow(3000, 0, 600, 1000, HEAD), top, left, 600, 1000, HEAD)).toBe(covered);
  });

  it('an unmeasured viewport shows the first rows and every column', () => {
    expect(gridWindow(0, 0, 0, 0, 0)).toEqual({ rowStart: 0, rowEnd: 40, colStart: 0, colEnd: Infinity });
  });

  it.each([
    ['in view: no scroll', 300, 30, 0, 600, null],
    ['above: its start at the top', 90, 30, 300, 600, 90],
    ['below: its end at the bottom', 900, 30, 0, 600, 330],
  ])('a cell %s', (_, start, size, offset, view, expected) => {
    expect(revealOffset(start, size, offset, view)).toBe(expected);
  });
});
