import { afterEach, describe, expect, it, vi } from 'vitest';
import { BudgetSnapshots, replaces, type BudgetSnapshot, type CalculationSource } from './snapshots';

const snap = (source: CalculationSource, updatedAt: string, identity = true, used = 100): BudgetSnapshot => ({
  conversationId: 'c1',
  usedTokens: used,
  contextWindowTokens: 1000,
  updatedAt,
  calculationSource: source,
  ...(identity ? { sourceRevision: 'run1-aaaa', resolvedModelId: 'm', policyHash: 'ctx1-bbbb' } : {}),
});

afterEach(() => vi.useRealTimers());

describe('budget snapshots', () => {
  const t1 = '2026-12-17T00:00:01.000Z';
  const t2 = '2026-12-17T00:00:02.000Z';
  const cases: [string, BudgetSnapshot | undefined, BudgetSnapshot, boolean][] = [
    ['nothing recorded yet', undefined, snap('passive-estimate', t1), true],
    ['a figure with identity is kept over one without', snap('passive-estimate', t1), snap('runtime-final', t2, false), false],
    ['the same identity, a lower rank', snap('prepared-final', t1), snap('passive-estimate', t2), false],
    ['the same identity, an older time', snap('prepared-final', t2), snap('prepared-final', t1), false],
    ['the same identity, an equal rank, later', snap('maintenance-final', t1), snap('runtime-final', t2), true],
    ['another identity replaces whatever its rank', snap('runtime-final', t2), { ...snap('passive-estimate', t1), sourceRevision: 'run1-cccc' }, true],
    ['none had identity', snap('runtime-final', t2, false), snap('passive-estimate', t1, false), true],
  ];
  it.each(cases)('%s', (_name, current, next, expected) => expect(replaces(current, next)).toBe(expected));

  it('keeps the 50 most recently updated conversations, newest first', () => {
    let list: BudgetSnapshot[] = [];
    let now = Date.parse('2026-12-17T00:00:00Z');
    const store = new BudgetSnapshots({ now: () => (now += 1000), read: () => list, write: (l) => (list = l) });
    for (let i = 0; i < 55; i++) store.record({ conversationId: `c${i}`, usedTokens: i, contextWindowTokens: 1000, calculationSource: 'prepared-final' });
    expect(list).toHaveLength(50);
    expect(list[0].conversationId).toBe('c54');
    expect(list.at(-1)!.conversationId).toBe('c5');
  });

  it('ignores a figure without its conversation or numbers, and a stored value that is not a list', () => {
    const list: unknown = { not: 'a list' };
    let written: BudgetSnapshot[] | undefined;
    const store = new BudgetSnapshots({ read: () => list, write: (l) => (written = l) });
    store.record({ conversationId: '', usedTokens: 1, contextWindowTokens: 1, calculationSource: 'prepared-final' });
    store.record({ conversationId: 'c1', usedTokens: Number.NaN, contextWindowTokens: 1, calculationSource: 'prepared-final' });
    expect(written).toBeUndefined();
    store.record({ conversationId: 'c1', usedTokens: 5, contextWindowTokens: 10, calculationSource: 'prepared-final' });
    expect(written).toEqual([expect.objectContaining({ conversationId: 'c1', usedTokens: 5 })]);
  });

  it('writes runtime-final figures at most every 250 ms, and tells listeners at once', () => {
    vi.useFakeTimers();
    let writes = 0;
    let list: BudgetSnapshot[] = [];
    const store = new BudgetSnapshots({ read: () => list, write: (l) => ((list = l), writes++) });
    const heard: number[] = [];
    store.subscribe((s) => heard.push(s.usedTokens));
    for (let i = 1; i <= 3; i++) store.record({ conversationId: 'c1', usedTokens: i, contextWindowTokens: 10, calculationSource: 'runtime-final' });
    expect(writes).toBe(0);
    expect(store.read('c1')?.usedTokens).toBe(3);
    vi.advanceTimersByTime(250);
    expect(writes).toBe(1);
    expect(list[0].usedTokens).toBe(3);
    expect(heard).toEqual([1, 2, 3]);
  });
});
