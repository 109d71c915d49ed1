// Each input paired with the label just left of it in a row, or just above it in a column.

import type { Block } from './blocks';

export type Direction = 'horizontal' | 'vertical';

export interface Pair {
  label: Block;
  input: Block;
  direction: Direction;
  sources: Direction[];
}

function axisPairs(blocks: readonly Block[], direction: Direction): Pair[] {
  const members = blocks.filter((b) => b.kind === 'label' || b.kind === 'input');
  const pairs: Pair[] = [];
  const seen = new Set<number>();
  for (const block of blocks) {
    const [from, to] = direction === 'horizontal' ? [block.top, block.bottom] : [block.left, block.right];
    for (let line = from; line <= to; line++) {
      if (seen.has(line)) continue;
      seen.add(line);
      const onLine = members
        .filter((b) => (direction === 'horizontal' ? b.top <= line && line <= b.bottom : b.left <= line && line <= b.right))
        .sort((a, b) => (direction === 'horizontal' ? a.left - b.left : a.top - b.top));
      for (let i = 1; i < onLine.length; i++) {
        if (onLine[i].kind === 'input' && onLine[i - 1].kind === 'label') pairs.push({ label: onLine[i - 1], input: onLine[i], direction, sources: [direction] });
      }
    }
  }
  return pairs;
}

/** One pair per input range: the first horizontal one, else the first vertical one. */
export function findPairs(blocks: readonly Block[]): Pair[] {
  const byInput = new Map<string, Pair>();
  for (const pair of [...axisPairs(blocks, 'horizontal'), ...axisPairs(blocks, 'vertical')]) {
    const kept = byInput.get(pair.input.range);
    if (!kept) byInput.set(pair.input.range, { ...pair, sources: [...pair.sources] });
    else if (!kept.sources.includes(pair.direction)) kept.sources.push(pair.direction);
  }
  return [...byInput.values()];
}
