import { describe, expect, it, vi } from 'vitest';
import { LOCK_TIMEOUT_MS, ToolLocks } from './locks';

describe('tool locks', () => {
  it('belong to one conversation until released', () => {
    const locks = new ToolLocks(() => 0);
    expect(locks.acquire('editor:stream', 'c1')).toBe(true);
    expect(locks.acquire('editor:stream', 'c2')).toBe(false);
    expect(locks.acquire('editor:stream', 'c1')).toBe(true);
    locks.release('editor:stream', 'c2'); // not the holder: nothing happens
    expect(locks.holder('editor:stream')).toBe('c1');
    expect(locks.releaseAllOf('c1')).toEqual(['editor:stream']);
    expect(locks.acquire('editor:stream', 'c2')).toBe(true);
    locks.releaseAllOf('c2');
  });

  it('are released by force only after 300 s without use, counted from the last use', () => {
    let now = 0;
    const locks = new ToolLocks(() => now);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    locks.acquire('editor:stream', 'c1');
    now = LOCK_TIMEOUT_MS - 1000;
    locks.touch('editor:stream', 'c1'); // a chunk arrived
    now = LOCK_TIMEOUT_MS + 1000;
    expect(locks.sweep()).toEqual([]);
    now = 2 * LOCK_TIMEOUT_MS;
    expect(locks.sweep()).toEqual(['editor:stream']);
    expect(warn.mock.calls[0][0]).toContain('c1');
    warn.mockRestore();
  });
});
