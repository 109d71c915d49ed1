import { describe, expect, it, vi } from 'vitest';
import { startRunLoaded } from './runLoader';
import { activeRuns } from './runState';
import type { RunRequest } from './runs';

const load = vi.hoisted(() => ({ failures: 1, startRun: vi.fn(async () => {}) }));
vi.mock('./runs', () => {
  if (load.failures > 0) {
    load.failures--;
    throw new Error('Failed to fetch dynamically imported module: /assets/runs.js');
  }
  return { startRun: load.startRun };
});

describe('starting a run before the runs are loaded', () => {
  it('shows why a load failed, starts nothing, and loads again for the next send', async () => {
    const req = { conversationId: 'c-1' } as RunRequest;
    await startRunLoaded(req);
    expect(activeRuns.state['c-1']).toMatchObject({ running: false, error: expect.stringMatching(/./) });
    expect(load.startRun).not.toHaveBeenCalled();
    await startRunLoaded(req);
    expect(load.startRun).toHaveBeenCalledWith(req);
  });
});
