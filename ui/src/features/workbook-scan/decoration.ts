// Framed cells that are layout, not input: banners, side notes, narrow columns, wide strips,
// footer cells and strips along the sheet's edge.

import type { Block } from './blocks';
import { above, height, leftOf, sharedColumns, sharedRows, width } from './geometry';

const gapBeside = (left: Block, right: Block): number => right.left - left.right - 1;
const widest = (blocks: readonly Block[]): Block | undefined =>
  blocks.reduce<Block | undefined>((best, b) => (!best || width(b) > width(best) ? b : best), undefined);

function isEdgeStrip(b: Block, W: number, H: number): boolean {
  const w = width(b);
  const h = height(b);
  return (w === 1 && h >= Math.floor(H * 0.5) && (b.left === 1 || b.left === W)) || (h === 1 && w >= Math.floor(W * 0.5) && (b.top === 1 || b.top === H));
}

function isDecorativeInput(input: Block, labels: readonly Block[], others: readonly Block[], W: number, H: number): boolean {
  const L = labels.filter((l) => leftOf(l, input) && sharedRows(l, input) > 0);
  const U = labels.filter((l) => above(l, input) && sharedColumns(l, input) > 0);
  const w = width(input);
  const h = height(input);
  // The other blocks, tested in place: copying them for every input made this step quadratic in memory.
  const anyFiller = (test: (f: Block) => boolean) => others.some((f) => f !== input && test(f));
  const labelRightOf = (maxGap: number) => labels.some((l) => leftOf(input, l) && gapBeside(input, l) <= maxGap && sharedRows(l, input) > 0);

  const upWidest = widest(U);
  const banner =
    L.length === 0 &&
    upWidest !== undefined &&
    h === 1 &&
    input.top <= 6 &&
    w / W >= 0.85 &&
    (width(upWidest) >= 0.6 * W ||
      (U.some((u) => u.left === input.left || u.right === input.right) &&
        width(upWidest) >= 0.35 * W &&
        w - width(upWidest) >= Math.max(6, Math.floor(W / 5))));
  if (banner) return true;

  const nearLeft = widest(L.filter((l) => gapBeside(l, input) <= 1));
  const sideNote =
    U.length === 0 &&
    L.length > 0 &&
    h === 1 &&
    input.top <= 4 &&
    w <= Math.max(8, Math.floor(W / 8)) &&
    nearLeft !== undefined &&
    width(nearLeft) >= 0.35 * W &&
    (labelRightOf(1) || (W - input.right <= 1 && w <= 2));
  if (sideNote) return true;

  const narrowColumn =
    w <= 2 &&
    h >= 3 &&
    L.some((l) => height(l) >= h) &&
    anyFiller((f) => leftOf(f, input) && sharedRows(f, input) >= Math.max(1, h - 1) && width(f) >= 6) &&
    labelRightOf(Infinity);
  if (narrowColumn) return true;

  const wideStrip =
    U.length === 0 &&
    h <= 2 &&
    w >= 10 &&
    L.some((l) => height(l) >= h + 2) &&
    !L.some((l) => gapBeside(l, input) <= 2) &&
    labels.some((l) => (l.top === input.bottom + 1 || l.top === input.bottom + 2) && l.left >= input.left && l.right <= input.right);
  if (wideStrip) return true;

  const onlyLeft = L.length === 1 ? L[0] : undefined;
  const footer =
    U.length === 0 &&
    h === 1 &&
    w >= 4 &&
    input.top >= Math.max(1, H - 10) &&
    onlyLeft !== undefined &&
    onlyLeft.top === input.top &&
    height(onlyLeft) >= 3 &&
    anyFiller((f) => leftOf(f, input) && sharedRows(f, onlyLeft) >= Math.max(2, height(onlyLeft) - 1) && width(f) >= 5);
  if (footer) return true;

  return isEdgeStrip(input, W, H);
}

/** Turns decorative inputs and edge-strip blanks into decoration blanks; returns how many. */
export function filterDecorationBlanks(blocks: Block[], columnCount: number, rowCount: number): number {
  const labels = blocks.filter((b) => b.kind === 'label');
  const others = blocks.filter((b) => b.kind === 'input' || b.kind === 'blank' || b.kind === 'decoration_blank');
  const turned = blocks.filter(
    (b) => (b.kind === 'input' && isDecorativeInput(b, labels, others, columnCount, rowCount)) || (b.kind === 'blank' && isEdgeStrip(b, columnCount, rowCount)),
  );
  for (const b of turned) b.kind = 'decoration_blank';
  return turned.length;
}
