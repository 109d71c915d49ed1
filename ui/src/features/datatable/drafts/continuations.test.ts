import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { CONTINUATIONS_KEY, currentStatus, LEGACY_JOBS_KEY, loadContinuations, newContinuation, queueContinuation } from './continuations';

class MemoryStorage {
  private m = new Map<string, string>();
  getItem(k: string) {
    return this.m.has(k) ? this.m.get(k)! : null;
  }
  setItem(k: string, v: string) {
    this.m.set(k, v);
  }
  removeItem(k: string) {
    this.m.delete(k);
  }
}

describe('confirmation continuations', () => {
  const g = globalThis as { localStorage?: unknown };
  let previous: unknown;
  beforeEach(() => {
    previous = g.localStorage;
    g.localStorage = new MemoryStorage();
  });
  afterEach(() => {
    g.localStorage = previous;
  });

  it.each([
    ['queued', 'queued'], ['continuation_queued', 'queued'], ['reextracting', 'running'], ['summarizing', 'running'],
    ['manual_required', 'awaiting_resume'], ['completed', 'completed'], ['exploded', undefined], [3, undefined],
  ])('stored status %j reads as %j', (stored, status) => expect(currentStatus(stored)).toBe(status));

  it('drops records of unknown status and moves complete legacy jobs in once', () => {
    const ls = g.localStorage as MemoryStorage;
    const base = newContinuation({ requestId: 'r1', workspaceId: 'w', conversationId: 'c', dataTableResourceId: 't', dataTablePath: 't.xlsx', sourceFileResourceId: 'f', status: 'awaiting_confirmation' }, 'T0');
    ls.setItem(CONTINUATIONS_KEY, JSON.stringify([{ ...base, status: 'manual_required' }, { ...base, requestId: 'r2', status: 'weird' }]));
    ls.setItem(LEGACY_JOBS_KEY, JSON.stringify([
      { requestId: 'r3', workspaceId: 'w', conversationId: 'c', dataTableResourceId: 't', dataTablePath: 't.xlsx', sourceFileResourceId: 'f' },
      { requestId: 'r4', workspaceId: 'w' },
    ]));
    const list = loadContinuations(() => 'T1');
    expect(list.map((c) => [c.requestId, c.status])).toEqual([['r1', 'awaiting_resume'], ['r3', 'awaiting_resume']]);
    expect(list[1]).toMatchObject({ idempotencyKey: 'confirmation-continuation:r3', lastError: '旧版本的策略续跑未自动恢复；请在原聊天中确认后继续。', createdAt: 'T1' });
    expect(ls.getItem(LEGACY_JOBS_KEY)).toBeNull();
    expect(loadContinuations()).toHaveLength(2);
  });

  it('queues a record once per request', () => {
    const rec = newContinuation({ requestId: 'r1', workspaceId: 'w', conversationId: 'c', dataTableResourceId: 't', dataTablePath: 'p', sourceFileResourceId: 'f', status: 'awaiting_confirmation' }, 'T0');
    queueContinuation(rec, 'T1');
    const list = queueContinuation(rec, 'T2');
    expect(list.map((c) => [c.requestId, c.status, c.updatedAt])).toEqual([['r1', 'queued', 'T2']]);
  });
});
