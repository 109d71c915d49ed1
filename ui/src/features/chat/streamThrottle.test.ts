import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StreamThrottle } from './streamThrottle';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('streamed text to the panel', () => {
  it('shows the first piece at once, then at most every 50 ms, and always the latest', () => {
    const shown: string[] = [];
    const t = new StreamThrottle((s) => shown.push(s), 50);
    t.push('a');
    expect(shown).toEqual(['a']);
    vi.advanceTimersByTime(10);
    t.push('ab');
    t.push('abc');
    expect(shown).toEqual(['a']);
    vi.advanceTimersByTime(39);
    expect(shown).toEqual(['a']);
    vi.advanceTimersByTime(1);
    expect(shown).toEqual(['a', 'abc']);
    vi.advanceTimersByTime(200);
    t.push('abcd'); // after a quiet spell: at once again
    expect(shown).toEqual(['a', 'abc', 'abcd']);
  });

  it('shows nothing more once cancelled', () => {
    const shown: string[] = [];
    const t = new StreamThrottle((s) => shown.push(s), 50);
    t.push('a');
    t.push('ab');
    t.cancel();
    vi.advanceTimersByTime(100);
    expect(shown).toEqual(['a']);
  });
});
