import { describe, expect, it } from 'vitest';
import { ModelScheduler } from '../../assistant/client/scheduler';
import { WorkerRuntime } from './runtime';
import type { AutoExtractionWorker } from './worker';

function fakeWorkers() {
  const log: string[] = [];
  let n = 0;
  const make = () => {
    const id = ++n;
    log.push(`new ${id}`);
    return { start: () => log.push(`start ${id}`), stop: async () => void log.push(`stop ${id}`) } as unknown as AutoExtractionWorker;
  };
  return { log, make };
}

describe('worker runtime', () => {
  it('keeps one worker across a quick unmount and remount, and stops it after the last release', async () => {
    const { log, make } = fakeWorkers();
    const rt = new WorkerRuntime(make);
    const first = rt.acquire();
    first();
    const second = rt.acquire();
    first();
    await Promise.resolve();
    await rt.settled();
    expect(log).toEqual(['new 1', 'start 1']);
    second();
    await Promise.resolve();
    await rt.settled();
    expect(log).toEqual(['new 1', 'start 1', 'stop 1']);
    rt.acquire();
    await rt.settled();
    expect(log.at(-2)).toBe('new 2');
  });
});

describe('scheduler queries the worker relies on', () => {
  it('reports an open assistant session and workloads by id prefix', async () => {
    const s = new ModelScheduler();
    expect(s.foregroundActive()).toBe(false);
    const close = s.openForegroundSession();
    expect(s.foregroundActive()).toBe(true);
    close();
    expect(s.foregroundActive()).toBe(false);
    let finish = (): void => {};
    const running = s.run({ kind: 'background', workloadId: 'task-7', providerKey: 'p', modelId: 'm' }, undefined, () => new Promise<void>((r) => (finish = r)));
    await Promise.resolve();
    await Promise.resolve();
    expect(s.hasWorkload('task-7')).toBe(true);
    expect(s.hasWorkload('task-8')).toBe(false);
    finish();
    await running;
    expect(s.hasWorkload('task-7')).toBe(false);
  });
});
