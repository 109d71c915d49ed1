import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMemoryStorage } from '../../../testing/memoryStorage';
import { ConversationStore } from '../conversations/store';
import { AiIntentQueue, INTENT_TEXT, setConfirmationResumer, takeNextIntent, type IntentEvent, type IntentEventDetail } from './intents';

let clock = 1_000_000;
const now = () => clock;

describe('the intent queue', () => {
  it('queues per workspace in order, makes ids of the time and a running number, and knows an id once', () => {
    const q = new AiIntentQueue(now);
    const a = q.enqueue({ workspaceId: 'w1', type: 't', payload: 1 });
    const b = q.enqueue({ workspaceId: 'w1', type: 't', payload: 2 });
    expect(a).toBe(`ai-intent-${clock.toString(36)}-1`);
    expect(b).toBe(`ai-intent-${clock.toString(36)}-2`);
    expect(q.enqueue({ taskId: a, workspaceId: 'w1', type: 'other' })).toBe(a);
    q.enqueue({ taskId: 'given', workspaceId: 'w2', type: 't' });
    expect(q.list('w1').queued.map((i) => [i.taskId, i.type])).toEqual([[a, 't'], [b, 't']]);
    expect(q.peek('w2')?.taskId).toBe('given');
  });

  it('claims the head once, counting the attempt, and acknowledging removes it', () => {
    const q = new AiIntentQueue(now);
    const a = q.enqueue({ workspaceId: 'w', type: 't' });
    const b = q.enqueue({ workspaceId: 'w', type: 't' });
    expect(q.claim('w')).toMatchObject({ taskId: a, status: 'claimed', attempts: 1 });
    expect(q.claim('w')).toBeUndefined();
    expect(q.ack(a)).toBe(true);
    expect(q.ack(a)).toBe(false);
    expect(q.peek('w')).toMatchObject({ taskId: b, status: 'queued' });
  });

  it('a failed task blocks its workspace until it is retried at the front or discarded', () => {
    const q = new AiIntentQueue(now);
    const a = q.enqueue({ workspaceId: 'w', type: 't' });
    const b = q.enqueue({ workspaceId: 'w', type: 't' });
    q.claim('w');
    clock += 5;
    expect(q.fail(a, new TypeError('坏了'))).toBe(true);
    expect(q.peek('w')).toMatchObject({ taskId: a, status: 'failed', lastError: { message: '坏了', name: 'TypeError', failedAt: clock } });
    expect(q.claim('w')).toBeUndefined();
    expect(q.list('w')).toMatchObject({ queued: [{ taskId: b }], failed: [{ taskId: a }] });
    expect(q.retry(a)).toBe(true);
    expect(q.claim('w')).toMatchObject({ taskId: a, attempts: 2 });
    q.fail(a, 'again');
    expect(q.discard(a)).toBe(true);
    expect(q.discard(a)).toBe(false);
    expect(q.claim('w')?.taskId).toBe(b);
  });

  it('tells a workspace only of its own tasks, and a listener for all of every one', () => {
    const q = new AiIntentQueue(now);
    const mine: string[] = [];
    const every: string[] = [];
    q.subscribe((e: IntentEvent) => mine.push(e.kind), 'w1');
    q.subscribe((e: IntentEvent) => every.push(`${e.intent.workspaceId}:${e.kind}`));
    const a = q.enqueue({ workspaceId: 'w1', type: 't' });
    q.enqueue({ workspaceId: 'w2', type: 't' });
    q.claim('w1');
    q.ack(a);
    const c = q.enqueue({ workspaceId: 'w1', type: 't' });
    q.fail(c, 'x');
    expect(mine).toEqual(['enqueued', 'claimed', 'acknowledged', 'enqueued', 'failed']);
    expect(every).toEqual(['w1:enqueued', 'w2:enqueued', 'w1:claimed', 'w1:acknowledged', 'w1:enqueued', 'w1:failed']);
  });
});

describe('taking the head of the queue', () => {
  let store: ConversationStore;
  let queue: AiIntentQueue;
  let raised: { name: string; detail: IntentEventDetail }[];
  let current: string;

  beforeEach(async () => {
    installMemoryStorage();
    (globalThis as { indexedDB?: unknown }).indexedDB = new IDBFactory();
    store = new ConversationStore('user-1');
    await store.ready;
    queue = new AiIntentQueue(now);
    raised = [];
    current = store.createConversation('w');
  });
  afterEach(() => setConfirmationResumer(undefined));

  const take = () => takeNextIntent({ queue, store, workspaceId: 'w', currentConversationId: current, raise: (name, detail) => raised.push({ name, detail }) });

  it.each([
    ['data-table-extract', 'velko-data-table-fill-extract'],
    ['recognize-as-data-table', 'velko-recognize-as-data-table'],
    ['browser-send-to-ai', 'velko-browser-send-to-ai'],
    ['folder-extract', 'velko-auto-extract-accept'],
  ])('hands "%s" on as "%s", claimed until its handler answers', async (type, event) => {
    const presentation = { kind: 'action', label: 'x' };
    const id = queue.enqueue({ workspaceId: 'w', type, payload: { a: 1 }, presentation });
    await take();
    expect(raised).toEqual([{ name: event, detail: { payload: { a: 1 }, aiIntentTaskId: id, presentation } }]);
    expect(queue.peek('w')).toMatchObject({ taskId: id, status: 'claimed' });
    expect(await take()).toBeUndefined();
  });

  it('fails a type it does not know, which then blocks the next', async () => {
    queue.enqueue({ workspaceId: 'w', type: 'nope' });
    queue.enqueue({ workspaceId: 'w', type: 'browser-send-to-ai' });
    await take();
    expect(queue.peek('w')).toMatchObject({ status: 'failed', lastError: { message: `${INTENT_TEXT.unsupported}nope` } });
    expect(await take()).toBeUndefined();
    expect(raised).toEqual([]);
  });

  describe('resuming a confirmation', () => {
    const resume = vi.fn(async (..._: unknown[]) => {});
    beforeEach(() => {
      resume.mockReset();
      setConfirmationResumer(resume);
    });

    it('switches to the conversation named, resumes the request and acknowledges', async () => {
      const other = store.createConversation('w');
      store.selectConversation('w', current);
      queue.enqueue({ workspaceId: 'w', type: 'resume-confirmation', payload: { requestId: 'req-1', conversationId: other } });
      await take();
      expect(store.currentId('w')).toBe(other);
      expect(resume).toHaveBeenCalledWith('req-1', other);
      expect(queue.list('w')).toEqual({ queued: [], failed: [] });
    });

    it.each([
      ['a conversation that is gone', { requestId: 'r', conversationId: 'conv-gone' }, INTENT_TEXT.missingConversation],
      ['no request id', {}, INTENT_TEXT.missingRequestId],
    ])('fails for %s', async (_, payload, message) => {
      queue.enqueue({ workspaceId: 'w', type: 'resume-confirmation', payload });
      await take();
      expect(queue.peek('w')).toMatchObject({ status: 'failed', lastError: { message } });
      expect(resume).not.toHaveBeenCalled();
    });

    it('fails with the reason when the resumption throws', async () => {
      resume.mockRejectedValueOnce(new Error('请求已处理'));
      queue.enqueue({ workspaceId: 'w', type: 'resume-confirmation', payload: { requestId: 'r' } });
      await take();
      expect(queue.peek('w')?.lastError?.message).toBe('请求已处理');
    });

    it('is not supported while nothing can resume a request', async () => {
      setConfirmationResumer(undefined);
      queue.enqueue({ workspaceId: 'w', type: 'resume-confirmation', payload: { requestId: 'r' } });
      await take();
      expect(queue.peek('w')?.lastError?.message).toBe(`${INTENT_TEXT.unsupported}resume-confirmation`);
    });
  });
});
