import { describe, expect, it, vi } from 'vitest';
import { historyProblems } from '../conversations/consistency';
import type { Message, WireMessage } from '../conversations/types';
import { toWireRecords } from '../conversations/wire';
import { SUMMARY_SECTIONS } from '../prompts/compaction';
import type { Summarise } from './compaction';
import { sessionProblems } from './consistency';
import { runRecords, storedRecords } from './records';
import { CONCURRENT_CHANGE_TEXT, revisionOf, RuntimeSessions, type Checkpoint, type CheckpointStore, type RuntimeEvent, type RuntimeRecord, type SessionModel } from './runtime';
import { BudgetSnapshots, type BudgetSnapshot } from './snapshots';

const at = '2026-12-17T00:00:00.000Z';
const userMsg = (id: string, content: string): Message => ({ id, role: 'user', createdAt: at, content });
const answerMsg = (id: string, content: string): Message => ({ id, role: 'assistant', createdAt: at, content });
const callingMsg = (id: string, callId: string): Message => ({
  id,
  role: 'assistant',
  createdAt: at,
  content: '',
  toolCalls: [{ id: callId, name: 'fs_read', arguments: '{"path":"/报告.docx"}' }],
});
const resultMsg = (id: string, callId: string, data: string): Message => ({ id, role: 'tool', createdAt: at, toolCallId: callId, content: JSON.stringify({ ok: true, data }) });

// `rounds` questions, each answered after one tool call, every text `size` CJK characters.
function history(rounds: number, size: number, from = 0): Message[] {
  const out: Message[] = [];
  for (let i = from; i < from + rounds; i++) {
    out.push(
      userMsg(`u${i}`, `问题${i} ` + '问'.repeat(size)),
      callingMsg(`a${i}`, `c${i}`),
      resultMsg(`t${i}`, `c${i}`, '结'.repeat(size)),
      answerMsg(`b${i}`, `回答${i} ` + '答'.repeat(size)),
    );
  }
  return out;
}

const goodSummary = () =>
  SUMMARY_SECTIONS.map(([title]) => (title === '## 进度' ? `${title}\n### 已完成\n- 读了\n### 当前进行中\n- 写\n### 受阻\n(无)` : `${title}\n- 内容`)).join('\n\n');

function memoryCheckpoints(): CheckpointStore & { map: Map<string, Checkpoint>; failWrites: boolean } {
  const map = new Map<string, Checkpoint>();
  const store = {
    map,
    failWrites: false,
    read: (id: string) => map.get(id),
    write: (id: string, cp: Checkpoint) => {
      if (store.failWrites) return false;
      map.set(id, structuredClone(cp));
      return true;
    },
    remove: (id: string) => void map.delete(id),
  };
  return store;
}

const model: SessionModel = { vendorType: 'custom', resolvedModelId: 'm', contextWindow: 10_000, maxOutputTokens: 4096 };
const prefix: WireMessage = { role: 'system', content: '系统' };

// One conversation's messages, its sessions and the stores they keep things in.
function harness(messages: Message[] = history(30, 50)) {
  const checkpoints = memoryCheckpoints();
  let snapshotList: BudgetSnapshot[] = [];
  const snapshots = new BudgetSnapshots({ read: () => snapshotList, write: (l) => (snapshotList = l) });
  const summarise = vi.fn<Summarise>(async () => goodSummary());
  const h = {
    messages,
    checkpoints,
    snapshots,
    summarise,
    sessions: new RuntimeSessions({ checkpoints, snapshots }),
    snapshotList: () => snapshotList,
    hydrate(records = storedRecords(toWireRecords(h.messages))) {
      h.sessions.hydrateConversation('c1', records, model);
    },
    request: (runId: string) => ({ runId, prefix, tools: [], summarise: h.summarise }),
    // Every invariant of the stored history and of the session.
    check() {
      expect(historyProblems(h.messages)).toEqual([]);
      expect(sessionProblems(h.sessions, 'c1')).toEqual([]);
    },
    // The program started again: same stores, no session in memory.
    restart() {
      h.sessions = new RuntimeSessions({ checkpoints, snapshots });
    },
  };
  return h;
}

const summaryIn = (messages: readonly WireMessage[]) => messages.filter((m) => String(m.content).includes('--- BEGIN CONTEXT SUMMARY ---'));

describe('runtime session lease', () => {
  it('lets one run at a time hold a conversation, and only that run prepare or commit', async () => {
    const h = harness();
    expect(h.sessions.tryStartConversationRun('c1', 'r1')).toBe(true);
    expect(h.sessions.tryStartConversationRun('c1', 'r2')).toBe(false);
    expect(h.sessions.tryStartConversationRun('c2', 'r2')).toBe(true);
    h.hydrate();
    await expect(h.sessions.prepareForModelCall('c1', h.request('r2'))).rejects.toThrow('wrong-run');
    const snapshot = await h.sessions.prepareForModelCall('c1', h.request('r1'));
    h.sessions.endConversationRun('c1', 'r2'); // not the holder: nothing happens
    expect(h.sessions.commitRuntimePreparation(snapshot)).toBe('ok');
    h.sessions.endConversationRun('c1', 'r1');
    expect(h.sessions.commitRuntimePreparation(snapshot)).toBe('wrong-run');
    expect(h.sessions.tryStartConversationRun('c1', 'r3')).toBe(true);
    h.check();
  });

  it('refuses a commit once the records changed under the preparation, and prepares again once', async () => {
    const h = harness();
    h.sessions.tryStartConversationRun('c1', 'r1');
    h.hydrate();
    const snapshot = await h.sessions.prepareForModelCall('c1', h.request('r1'));
    h.messages.push(userMsg('late', '又一个问题'));
    h.hydrate();
    expect(h.sessions.commitRuntimePreparation(snapshot)).toBe('stale');
    const again = await h.sessions.prepareAndCommit('c1', h.request('r1'));
    expect(String(again.messages.at(-1)?.content)).toBe('又一个问题');
    h.check();
  });

  it('gives up with the concurrent-change text when every attempt went stale', async () => {
    const h = harness();
    h.sessions.tryStartConversationRun('c1', 'r1');
    h.hydrate();
    let n = 0;
    h.summarise.mockImplementation(async () => {
      h.messages.push(userMsg(`x${n++}`, '插入'));
      h.hydrate();
      return goodSummary();
    });
    await expect(h.sessions.prepareAndCommit('c1', h.request('r1'))).rejects.toThrow(CONCURRENT_CHANGE_TEXT);
  });

  it('shares one preparation between calls made while it runs', async () => {
    const h = harness();
    h.sessions.tryStartConversationRun('c1', 'r1');
    h.hydrate();
    const [a, b] = await Promise.all([h.sessions.prepareForModelCall('c1', h.request('r1')), h.sessions.prepareForModelCall('c1', h.request('r1'))]);
    expect(a).toBe(b);
    expect(h.summarise).toHaveBeenCalledTimes(1);
  });
});

describe('commit, rollback and checkpoints along a conversation', () => {
  it('keeps every invariant after each step of a turn, a failed call, a reload, a cut and a repair', async () => {
    const h = harness();
    let sent: WireMessage[] = [];
    const steps: [string, () => Promise<void> | void][] = [
      ['a run starts', () => void h.sessions.tryStartConversationRun('c1', 'r1')],
      ['the history is hydrated', () => h.hydrate()],
      [
        'a compacting call is committed and answered',
        async () => {
          const s = await h.sessions.prepareAndCommit('c1', h.request('r1'));
          expect(s.action).toBe('compressed');
          expect(h.sessions.markPreparationAccepted(s, 'm')).toBe(true);
          expect(h.checkpoints.map.get('c1')?.parentSummaryId).toBeUndefined();
          sent = s.messages;
        },
      ],
      [
        'a tool round and a control message are added',
        () => {
          h.messages.push(userMsg('u-new', '再读一次'), callingMsg('a-new', 'c-new'), resultMsg('t-new', 'c-new', '新结果'));
          const wire = toWireRecords(h.messages);
          const control: WireMessage = { role: 'user', content: '请继续' };
          h.sessions.hydrateConversation('c1', runRecords([...wire.map((r) => r.message), control], (m) => m === control, wire), model);
        },
      ],
      [
        'a call fails and is rolled back',
        async () => {
          const before = h.sessions.describe('c1')!;
          const s = await h.sessions.prepareAndCommit('c1', h.request('r1'));
          expect(summaryIn(s.messages)).toHaveLength(1);
          expect(s.messages.at(-1)?.content).toBe('请继续');
          h.sessions.rollbackRuntimePreparation(s);
          const after = h.sessions.describe('c1')!;
          expect(after.llmRevision).toBe(before.llmRevision);
          expect(after.generation).toBe(before.generation);
        },
      ],
      ['the run ends', () => h.sessions.endConversationRun('c1', 'r1')],
      [
        'the program starts again and the checkpoint is used',
        async () => {
          h.restart();
          const calls = h.summarise.mock.calls.length;
          h.hydrate();
          h.sessions.tryStartConversationRun('c1', 'r2');
          const s = await h.sessions.prepareAndCommit('c1', h.request('r2'));
          expect(h.summarise.mock.calls.length).toBe(calls);
          expect(summaryIn(s.messages)).toHaveLength(1);
          expect(s.messages.at(-1)?.content).toBe(JSON.stringify({ ok: true, data: '新结果' }));
          expect(sent.length).toBeGreaterThan(0);
          h.sessions.markPreparationAccepted(s, 'm');
          h.sessions.endConversationRun('c1', 'r2');
        },
      ],
      [
        'the history is cut',
        () => {
          h.messages.splice(h.messages.length - 3, 3);
          h.sessions.invalidateConversation('c1', 'truncate');
          expect(h.checkpoints.map.has('c1')).toBe(false);
          expect(h.sessions.inspectEffectiveRuntime('c1')).toEqual([]);
        },
      ],
      ['the cut history is hydrated', () => h.hydrate()],
      ['the history is repaired', () => h.sessions.invalidateConversation('c1', 'repair')],
      ['and hydrated once more', () => h.hydrate()],
    ];
    for (const [name, step] of steps) {
      await step();
      try {
        h.check();
      } catch (error) {
        throw new Error(`after "${name}": ${(error as Error).message}`);
      }
    }
  });

  it('leaves the summary of a rolled-back call out of the next one, and keeps an accepted one', async () => {
    for (const accepted of [false, true]) {
      const h = harness();
      h.sessions.tryStartConversationRun('c1', 'r1');
      h.hydrate();
      const first = await h.sessions.prepareAndCommit('c1', h.request('r1'));
      if (accepted) h.sessions.markPreparationAccepted(first, 'm');
      else h.sessions.rollbackRuntimePreparation(first);
      h.messages.push(...history(30, 50, 100));
      h.hydrate();
      await h.sessions.prepareAndCommit('c1', h.request('r1'));
      const secondRequest = h.summarise.mock.calls[1][1];
      expect(secondRequest.includes('# 上次摘要'), `accepted=${accepted}`).toBe(accepted);
      h.check();
    }
  });

  it('chains checkpoints by parent and never replaces one it does not descend from', async () => {
    const h = harness();
    h.sessions.tryStartConversationRun('c1', 'r1');
    h.hydrate();
    const first = await h.sessions.prepareAndCommit('c1', h.request('r1'));
    h.sessions.markPreparationAccepted(first, 'm');
    const root = h.checkpoints.map.get('c1')!;
    h.messages.push(...history(30, 50, 100));
    h.hydrate();
    const second = await h.sessions.prepareAndCommit('c1', h.request('r1'));
    h.sessions.markPreparationAccepted(second, 'm');
    const child = h.checkpoints.map.get('c1')!;
    expect(child.parentSummaryId).toBe(root.summaryId);
    expect(child.compressionCount).toBe(2);

    // Another writer's checkpoint stands: a candidate descending from ours is not saved over it.
    h.messages.push(...history(30, 50, 200));
    h.hydrate();
    const third = await h.sessions.prepareAndCommit('c1', h.request('r1'));
    const foreign = { ...child, summaryId: 'summary-foreign' };
    h.checkpoints.map.set('c1', foreign);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    h.sessions.markPreparationAccepted(third, 'm');
    expect(h.checkpoints.map.get('c1')).toEqual(foreign);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('parent-mismatch'));
    warn.mockRestore();
  });

  it('keeps the session working when the checkpoint cannot be written', async () => {
    const h = harness();
    h.checkpoints.failWrites = true;
    h.sessions.tryStartConversationRun('c1', 'r1');
    h.hydrate();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const s = await h.sessions.prepareAndCommit('c1', h.request('r1'));
    expect(h.sessions.markPreparationAccepted(s, 'm')).toBe(true);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('storage-write-failed'));
    warn.mockRestore();
    expect(h.checkpoints.map.size).toBe(0);
    expect(summaryIn(h.sessions.inspectEffectiveRuntime('c1'))).toHaveLength(1);
  });

  it('saves no checkpoint for the client-made summary, and keeps it for the run', async () => {
    const h = harness();
    h.summarise.mockRejectedValue(new Error('厂家故障'));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    h.sessions.tryStartConversationRun('c1', 'r1');
    h.hydrate();
    const s = await h.sessions.prepareAndCommit('c1', h.request('r1'));
    vi.restoreAllMocks();
    expect(s.action).toBe('fallback');
    expect(s.skipReason).toBe('action-fallback-is-not-durable');
    h.sessions.markPreparationAccepted(s, 'm');
    expect(h.checkpoints.map.size).toBe(0);
    const again = await h.sessions.prepareAndCommit('c1', h.request('r1'));
    expect(again.action).toBe('no-op');
    expect(h.summarise).toHaveBeenCalledTimes(1);
    h.check();
  });

  it('invalidates the session when another model answered', async () => {
    const h = harness();
    h.sessions.tryStartConversationRun('c1', 'r1');
    h.hydrate();
    const s = await h.sessions.prepareAndCommit('c1', h.request('r1'));
    expect(h.sessions.markPreparationAccepted(s, 'other-model')).toBe(false);
    expect(h.sessions.describe('c1')?.state).toBe('INVALIDATED');
    expect(h.checkpoints.map.size).toBe(0);
  });
});

describe('checkpoint restore', () => {
  // A conversation compacted and checkpointed in an earlier start of the program.
  async function checkpointed() {
    const h = harness();
    h.sessions.tryStartConversationRun('c1', 'r1');
    h.hydrate();
    h.sessions.markPreparationAccepted(await h.sessions.prepareAndCommit('c1', h.request('r1')), 'm');
    h.sessions.endConversationRun('c1', 'r1');
    h.restart();
    return h;
  }

  const cases: [string, (h: Awaited<ReturnType<typeof checkpointed>>) => SessionModel, boolean][] = [
    ['the same history, extended', (h) => (h.messages.push(userMsg('u-next', '下一个')), model), true],
    ['a message before the covered one changed', (h) => ((h.messages[5] = { ...h.messages[5], content: '改过的结果' }), model), false],
    ['a protected head message gone', (h) => (h.messages.shift(), model), false],
    ['another model', () => ({ ...model, resolvedModelId: 'm2' }), false],
    ['another context window', () => ({ ...model, contextWindow: 12_000 }), false],
  ];

  it.each(cases)('%s', async (_name, change, restored) => {
    const h = await checkpointed();
    const events: RuntimeEvent[] = [];
    h.sessions.onEvent((e) => events.push(e));
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const m = change(h);
    h.sessions.hydrateConversation('c1', storedRecords(toWireRecords(h.messages)), m);
    info.mockRestore();
    expect(summaryIn(h.sessions.inspectEffectiveRuntime('c1')).length).toBe(restored ? 1 : 0);
    expect(h.checkpoints.map.has('c1')).toBe(restored);
    expect(events.some((e) => e.calculationSource === 'checkpoint-restore')).toBe(restored);
    h.check();
  });
});

describe('post-turn maintenance', () => {
  it('drops the run\'s control messages, checkpoints the grown history and records its size', async () => {
    const h = harness();
    h.sessions.tryStartConversationRun('c1', 'r1');
    const wire = toWireRecords(h.messages);
    const control: WireMessage = { role: 'user', content: '请立即开始执行' };
    h.sessions.hydrateConversation('c1', runRecords([...wire.map((r) => r.message), control], (m) => m === control, wire), model);
    const events: RuntimeEvent[] = [];
    h.sessions.onEvent((e) => events.push(e));
    await h.sessions.postTurnMaintenance('c1', h.request('r1'));
    const d = h.sessions.describe('c1')!;
    expect(events.at(-1)).toMatchObject({ calculationSource: 'maintenance-final', runId: 'r1', event: { kind: 'status' } });
    expect(h.summarise.mock.calls[0][1]).not.toContain('请立即开始执行');
    expect(d.records.some((r) => r.kind === 'control')).toBe(false);
    expect(h.checkpoints.map.has('c1')).toBe(true);
    expect(h.snapshotList()[0]).toMatchObject({ conversationId: 'c1', calculationSource: 'maintenance-final', resolvedModelId: 'm', sourceRevision: d.llmRevision });
    h.sessions.endConversationRun('c1', 'r1');
    h.check();
  });
});

describe('budget events of a session', () => {
  it('carry the conversation, run, model, policy and source; a compression is announced under one id', async () => {
    const h = harness();
    const events: RuntimeEvent[] = [];
    h.sessions.onEvent((e) => events.push(e));
    h.sessions.tryStartConversationRun('c1', 'r1');
    h.hydrate();
    await h.sessions.prepareAndCommit('c1', h.request('r1'));
    const kinds = events.map((e) => e.event.kind);
    expect(kinds).toEqual(['status', 'compressing', 'semantic-compression-started', 'semantic-compression-completed', 'compressed']);
    expect(events.every((e) => e.conversationId === 'c1' && e.runId === 'r1' && e.resolvedModelId === 'm' && e.policyHash.startsWith('ctx1-'))).toBe(true);
    const ids = events.flatMap((e) => ('compressionOperationId' in e.event ? [e.event.compressionOperationId] : []));
    expect(new Set(ids).size).toBe(1);
    expect(ids[0]).toMatch(/^semantic-compression-c1-[0-9a-z]+-[0-9a-z]+$/);
    const status = events[0].event;
    expect(status).toMatchObject({ kind: 'status', contextWindowTokens: 10_000, effectiveLimitTokens: 5404, triggerTokens: 5000, targetTokens: 3500, reserveOutputTokens: 4096, safetyMarginTokens: 500 });
  });
});

describe("the platform's own counts", () => {
  it('are published as the status of the request, and kept only where no better figure of the same state exists', async () => {
    const h = harness(history(2, 10));
    const events: RuntimeEvent[] = [];
    h.sessions.onEvent((e) => events.push(e));
    h.sessions.tryStartConversationRun('c1', 'r1');
    h.hydrate();
    // Before any preparation the platform's figure is the best there is.
    h.sessions.reportServerCounts('c1', 'r1', { estimatedTokens: 700, inputLimitTokens: 6000 });
    expect(h.snapshots.read('c1')).toMatchObject({ calculationSource: 'server-preflight', usedTokens: 700, contextWindowTokens: 10_000, effectiveLimitTokens: 6000 });
    const snapshot = await h.sessions.prepareAndCommit('c1', h.request('r1'));
    events.length = 0;
    h.sessions.reportServerCounts('c1', 'r1', { estimatedTokens: 800, inputLimitTokens: 6000, contextWindowTokens: 8000 });
    expect(events).toEqual([
      expect.objectContaining({
        conversationId: 'c1', runId: 'r1', calculationSource: 'server-preflight', resolvedModelId: 'm', sourceRevision: h.snapshots.read('c1')!.sourceRevision,
        event: { kind: 'status', usedTokens: 800, limitTokens: 6000, contextWindowTokens: 8000, effectiveLimitTokens: 6000 },
      }),
    ]);
    expect(h.snapshots.read('c1')).toMatchObject({ calculationSource: 'prepared-final', usedTokens: snapshot.finalInputTokens });
    // Counts without an estimate, or of a conversation without a session, are dropped.
    h.sessions.reportServerCounts('c1', 'r1', { inputLimitTokens: 6000 });
    h.sessions.reportServerCounts('c2', 'r1', { estimatedTokens: 5 });
    expect(events).toHaveLength(1);
    expect(h.snapshots.read('c2')).toBeUndefined();
  });
});

describe('runtime records of a run', () => {
  it('sends stored messages as the run has them, keeps their stored form, and marks control and unstored messages as the run\'s own', () => {
    const stored = toWireRecords([userMsg('u1', '问'), callingMsg('a1', 'c1'), resultMsg('t1', 'c1', '存下的')]);
    const control: WireMessage = { role: 'user', content: '控制' };
    const working: WireMessage[] = [
      { role: 'user', content: '问' },
      { role: 'assistant', content: '', tool_calls: [{ id: 'c1', type: 'function', function: { name: 'fs_read', arguments: '{"path":"/报告.docx"}' } }] },
      { role: 'tool', tool_call_id: 'c1', content: '{"ok":true,"data":"发给模型的"}' },
      control,
      { role: 'assistant', content: '还没存' },
    ];
    const records = runRecords(working, (m) => m === control, stored);
    expect(records.map((r) => [r.id, r.kind, r.ephemeral, r.groupId ?? null, r.closed])).toEqual([
      ['u1', 'transcript', false, null, true],
      ['a1', 'transcript', false, 'a1', true],
      ['t1', 'transcript', false, 'a1', true],
      ['control-0', 'control', true, null, true],
      ['unstored-4', 'transcript', true, null, true],
    ]);
    expect(records[2].message.content).toBe('{"ok":true,"data":"发给模型的"}');
    expect(records[2].storedMessage?.content).toBe(JSON.stringify({ ok: true, data: '存下的' }));
    expect(records[0].storedMessage).toBeUndefined();
  });

  it('checkpoints what the store holds, so a summary over results sent in another form survives a restart', async () => {
    const h = harness();
    h.sessions.tryStartConversationRun('c1', 'r1');
    const stored = toWireRecords(h.messages);
    // This run sent every tool result in a longer form than the store keeps.
    const sent = stored.map((r) => (r.message.role === 'tool' ? { ...r.message, content: `${String(r.message.content)} ` } : r.message));
    h.sessions.hydrateConversation('c1', runRecords(sent, () => false, stored), model);
    const s = await h.sessions.prepareAndCommit('c1', h.request('r1'));
    expect(s.messages.some((m) => m.role === 'tool' && String(m.content).endsWith(' '))).toBe(true);
    h.sessions.markPreparationAccepted(s, 'm');
    h.sessions.endConversationRun('c1', 'r1');
    h.restart();
    h.hydrate();
    expect(summaryIn(h.sessions.inspectEffectiveRuntime('c1'))).toHaveLength(1);
    h.check();
  });

  it('marks a call whose results are not all in as an open group', () => {
    const stored = toWireRecords([{ ...callingMsg('a1', 'c1'), toolCalls: [{ id: 'c1', name: 'x', arguments: '{}' }, { id: 'c2', name: 'x', arguments: '{}' }] }]);
    const records = storedRecords(stored);
    expect(records[0].closed).toBe(false);
  });
});

describe('a conversation prepared across calls', () => {
  it('sends the compacted history plus what came after it, without summarising again', async () => {
    const h = harness();
    h.sessions.tryStartConversationRun('c1', 'r1');
    h.hydrate();
    const first = await h.sessions.prepareAndCommit('c1', h.request('r1'));
    h.sessions.markPreparationAccepted(first, 'm');
    expect(first.action).toBe('compressed');
    expect(first.messages[0]).toEqual(prefix);
    h.messages.push(userMsg('u-next', '下一个问题'));
    h.hydrate();
    const second = await h.sessions.prepareAndCommit('c1', h.request('r1'));
    expect(second.action).toBe('no-op');
    expect(second.messages.at(-1)).toEqual({ role: 'user', content: '下一个问题' });
    expect(summaryIn(second.messages)).toHaveLength(1);
    expect(h.summarise).toHaveBeenCalledTimes(1);

    // Another history (a repaired or cut one) is prepared from itself, the earlier summary as reference.
    h.messages.splice(0, 4);
    h.hydrate();
    const third = await h.sessions.prepareAndCommit('c1', h.request('r1'));
    expect(third.action).toBe('compressed');
    expect(h.summarise).toHaveBeenCalledTimes(2);

    // Once the conversation is invalidated, no earlier summary reaches the next one.
    h.sessions.invalidateConversation('c1', 'clear');
    h.hydrate();
    await h.sessions.prepareAndCommit('c1', h.request('r1'));
    expect(h.summarise.mock.calls[2][1]).not.toContain('# 上次摘要');
    h.check();
  });
});

describe('revisions of records', () => {
  // The revision as written down (checkpoints saved earlier carry it): FNV-1a over the whole JSON.
  const written = (records: readonly RuntimeRecord[]) => {
    let hash = 0x811c9dc5;
    const text = JSON.stringify(records.map((r) => [r.id, r.kind, r.groupId ?? null, r.closed, r.message]));
    for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193) >>> 0;
    return `run1-${hash.toString(16).padStart(8, '0')}`;
  };
  const base = () => storedRecords(toWireRecords(history(3, 20)));
  const edited = (m: WireMessage): WireMessage => ({ ...m, content: String(m.content).replace(/.$/, '改') });

  it.each<[string, (records: RuntimeRecord[]) => RuntimeRecord[]]>([
    ['a record replaced by one whose message has the same length and one unit changed', (rs) => rs.map((r, i) => (i === 2 ? { ...r, message: edited(r.message) } : r))],
    ['the last message replaced, the others the same objects', (rs) => rs.map((r, i) => (i === rs.length - 1 ? { ...r, message: edited(r.message) } : r))],
    ['a record\'s closed flag changed in place', (rs) => ((rs[1].closed = false), rs)],
    ['a record\'s group changed in place', (rs) => ((rs[2].groupId = 'other'), rs)],
    ['a record appended', (rs) => [...rs, { ...rs[0], id: 'u-next' }]],
    ['the first record gone, the same message objects at other places', (rs) => rs.slice(1)],
    ['a summary put in front of the same records', (rs) => [{ id: 'summary:s', kind: 'summary', message: { role: 'system', content: '摘要' }, originMessageIds: [], closed: true, ephemeral: false }, ...rs]],
  ])('changes with the records once their revision was taken: %s', (_name, change) => {
    const records = base();
    const before = revisionOf(records);
    expect(revisionOf(records)).toBe(before);
    expect(before).toBe(written(records));
    const after = change(records);
    expect(revisionOf(after)).not.toBe(before);
    expect(revisionOf(after)).toBe(written(after));
    expect(revisionOf(base())).toBe(before);
  });

  it('lets a run send an edited message even though the rest of its working list is the same objects', () => {
    const h = harness(history(3, 20));
    h.sessions.tryStartConversationRun('c1', 'r1');
    const stored = toWireRecords(h.messages);
    const working = stored.map((r) => r.message);
    h.sessions.hydrateConversation('c1', runRecords(working, () => false, stored), model);
    working[2] = edited(working[2]);
    h.sessions.hydrateConversation('c1', runRecords(working, () => false, stored), model);
    expect(h.sessions.inspectEffectiveRuntime('c1')[2]).toBe(working[2]);
    expect(sessionProblems(h.sessions, 'c1')).toEqual([]);
  });
});
