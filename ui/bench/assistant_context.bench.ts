// Context preparation of a 200,000-token history (one summary, answered at once) and the token
// estimates alone, beside JSON.stringify of the same history, the least a request of it costs.
// Run: cd ui && npx vitest bench --run bench/assistant_context.bench.ts
import { bench, describe } from 'vitest';
import { estimateMessagesTokens, FALLBACK_POLICY } from '../src/features/assistant/context/budget';
import { prepareMessages } from '../src/features/assistant/context/compaction';
import type { WireMessage } from '../src/features/assistant/conversations/types';
import { SUMMARY_SECTIONS } from '../src/features/assistant/prompts/compaction';
import { RuntimeSessions, type Checkpoint, type RuntimeRecord } from '../src/features/assistant/context/runtime';
import { BudgetSnapshots } from '../src/features/assistant/context/snapshots';

// Rounds of a question, a tool call with its result and an answer, mixed Chinese and ASCII text,
// until the estimate reaches 200,000 tokens.
function history(tokens: number): WireMessage[] {
  const out: WireMessage[] = [];
  const text = (n: number) => `第${n}轮：请读取 /docs/报告${n}.docx 并总结要点。` + '内容 content '.repeat(60);
  for (let i = 0; estimateMessagesTokens(out) < tokens; i++) {
    const id = `call_${i}`;
    out.push(
      { role: 'user', content: text(i) },
      { role: 'assistant', content: '', tool_calls: [{ id, type: 'function', function: { name: 'fs_read', arguments: JSON.stringify({ path: `/docs/报告${i}.docx` }) } }] },
      { role: 'tool', tool_call_id: id, content: JSON.stringify({ ok: true, data: text(i).repeat(3) }) },
      { role: 'assistant', content: text(i) },
    );
  }
  return out;
}

const messages = history(200_000);
const summary = SUMMARY_SECTIONS.map(([t]) => (t === '## 进度' ? `${t}\n### 已完成\n- x\n### 当前进行中\n- y\n### 受阻\n(无)` : `${t}\n- x`)).join('\n\n');

describe('a 200,000-token history', () => {
  bench('JSON.stringify (reference)', () => {
    JSON.stringify(messages);
  });
  bench('token estimates', () => {
    estimateMessagesTokens(messages);
  });
  bench('prepareMessages, compacted with an instant summariser', async () => {
    await prepareMessages({
      messages,
      contextWindow: 128_000,
      largestOutput: 8192,
      policy: FALLBACK_POLICY,
      fixedInputTokens: 6000,
      vendorType: 'openai',
      summarise: async () => summary,
    });
  });
});

// The same history through a conversation's runtime session: hydrated from its stored records,
// prepared, committed and accepted (the checkpoint written); and after a restart, hydrated from
// that checkpoint and prepared without summarising again.
const records: RuntimeRecord[] = messages.map((message, i) => ({ id: `m${i}`, message, kind: 'transcript', originMessageIds: [`m${i}`], closed: true, ephemeral: false }));
const model = { vendorType: 'openai', resolvedModelId: 'gpt-4o', maxOutputTokens: 8192 };
const quiet = () => {};
function sessions(saved: Map<string, Checkpoint>) {
  return new RuntimeSessions({
    checkpoints: { read: (id) => saved.get(id), write: (id, cp) => (saved.set(id, cp), true), remove: (id) => void saved.delete(id) },
    snapshots: new BudgetSnapshots({ read: () => [], write: quiet }),
  });
}
const request = { runId: 'r', prefix: { role: 'system' as const, content: '系统' }, tools: [], summarise: async () => summary };
const checkpointed = new Map<string, Checkpoint>();

describe('a 200,000-token history in a runtime session', () => {
  bench('hydrate, prepare (compacted), commit and accept', async () => {
    const s = sessions(checkpointed);
    s.tryStartConversationRun('c', 'r');
    s.hydrateConversation('c', records, model);
    const snapshot = await s.prepareAndCommit('c', request);
    s.markPreparationAccepted(snapshot, 'gpt-4o');
  });
  bench('after a restart: hydrate from the checkpoint and prepare', async () => {
    const s = sessions(checkpointed);
    s.tryStartConversationRun('c', 'r');
    s.hydrateConversation('c', records, model);
    await s.prepareAndCommit('c', { ...request, summarise: async () => { throw new Error('not summarised again'); } });
  });
});
