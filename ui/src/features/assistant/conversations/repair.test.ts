import { describe, expect, it } from 'vitest';
import { historyProblems } from './consistency';
import { checkHistory, repairMessages, REPAIRED_RESULT_LIMIT } from './repair';
import type { Message, StoredToolCall } from './types';

let n = 0;
const user = (content = 'q'): Message => ({ id: `u${n++}`, role: 'user', createdAt: '', content });
const asst = (calls: Partial<StoredToolCall>[] = [], extra: Partial<Message> = {}): Message => ({
  id: `a${n++}`,
  role: 'assistant',
  createdAt: '',
  content: '',
  toolCalls: calls.length ? calls.map((c) => ({ name: 'fs_list', arguments: '{}', ...c }) as StoredToolCall) : undefined,
  ...extra,
});
const tool = (callId: string, content = '{"ok":true}'): Message => ({ id: `t${n++}`, role: 'tool', createdAt: '', content, toolCallId: callId });

describe('checkHistory', () => {
  const cases: [string, Message[], string][] = [
    ['empty', [], 'healthy'],
    ['plain answer', [user(), asst()], 'healthy'],
    ['answered calls', [user(), asst([{ id: 'c1' }]), tool('c1'), asst()], 'healthy'],
    ['trailing excluded note after a plain answer', [user(), asst(), { ...asst(), excludeFromLlm: true }], 'healthy'],
    ['pending approval', [user(), asst([{ id: 'c1', approvalStatus: 'pending' }])], 'awaiting_user'],
    ['call without result', [user(), asst([{ id: 'c1' }, { id: 'c2' }]), tool('c1')], 'protocol_incomplete'],
    ['untrimmed id', [user(), asst([{ id: ' c1' }]), tool(' c1')], 'protocol_incomplete'],
    ['repeated id', [user(), asst([{ id: 'c1' }, { id: 'c1' }]), tool('c1'), tool('c1')], 'protocol_incomplete'],
    ['orphan tool message', [user(), tool('zz'), asst()], 'orphan'],
  ];
  it.each(cases)('%s', (_name, messages, health) => {
    expect(checkHistory(messages).health).toBe(health);
  });
});

describe('repairMessages', () => {
  it('answers the call that has no tool message with the interrupted result', () => {
    const a = asst([{ id: 'c1' }, { id: 'c2' }]);
    const messages = [user(), a, tool('c1')];
    const r = repairMessages(messages, { now: () => 36 });
    expect(r.changed).toBe(true);
    expect(r.addedToolMessages).toBe(1);
    expect(r.repairedToolCallIds).toEqual(['c2']);
    const added = r.messages[3];
    expect(added.id).toBe('tool_repair_c2_10_0');
    expect(JSON.parse(added.content)).toMatchObject({ ok: false, code: 'TOOL_CALL_HISTORY_REPAIRED', reason: 'history-repair' });
    expect(historyProblems(r.messages)).toEqual([]);
  });

  it('uses the stored result, then the orphaned-run text when the run has ended', () => {
    const messages = [user(), asst([{ id: 'c1', result: '{"ok":true,"data":1}' }, { id: 'c2', approvalStatus: 'pending' }])];
    const r = repairMessages(messages, { runEnded: true });
    expect(r.messages[2].content).toBe('{"ok":true,"data":1}');
    expect(JSON.parse(r.messages[3].content).code).toBe('TOOL_CALL_ORPHANED');
    expect(r.messages[1].toolCalls![1].approvalStatus).toBe('denied');
    expect(historyProblems(r.messages)).toEqual([]);
  });

  it('drops invalid and duplicate ids, orphan tool messages and second answers, keeping user messages', () => {
    const messages = [
      user('first'),
      tool('nobody'),
      asst([{ id: '' }, { id: 'c1' }, { id: 'c1' }], { content: 'text' }),
      tool('c1'),
      tool('c1'),
      user('second'),
      asst([{ id: 'bad id ' }], { content: 'only text' }),
    ];
    const r = repairMessages(messages);
    expect(r.removedInvalidToolCalls).toBe(3);
    expect(r.removedOrphanToolMessages).toBe(2);
    expect(r.messages.filter((m) => m.role === 'user').map((m) => m.content)).toEqual(['first', 'second']);
    expect(r.messages.at(-1)).toMatchObject({ content: 'only text' });
    expect(r.messages.at(-1)!.toolCalls).toBeUndefined();
    expect(historyProblems(r.messages)).toEqual([]);
  });

  it('keeps the tool group of an assistant message excluded from the model', () => {
    const messages = [user(), asst([{ id: 'c9' }], { excludeFromLlm: true }), user()];
    const r = repairMessages(messages);
    expect(r.changed).toBe(false);
  });

  it('summarises a result over 64 KiB', () => {
    const big = JSON.stringify({ ok: true, data: 'x'.repeat(REPAIRED_RESULT_LIMIT) });
    const r = repairMessages([user(), asst([{ id: 'c1' }]), tool('c1', big)]);
    expect(JSON.parse(r.messages[2].content)).toEqual({
      ok: true,
      code: 'TOOL_RESULT_SUMMARIZED_DURING_REPAIR',
      originalChars: big.length,
      summary: '工具结果过大，历史修复仅保留摘要。',
    });
  });

  it('makes a safe id part from any call id', () => {
    const r = repairMessages([user(), asst([{ id: 'call/1:ä' + 'z'.repeat(60) }])], { now: () => 0 });
    expect(r.messages[2].id).toMatch(/^tool_repair_call_1__z{40}_0_0$/);
  });
});
