// A conversation's messages as runtime session records: the stored messages under their ids, and
// during a run the loop's own messages where the loop put them.
import type { WireMessage } from '../conversations/types';
import type { WireRecord } from '../conversations/wire';
import type { RuntimeRecord } from './runtime';

const matches = (stored: WireMessage, sent: WireMessage) => {
  if (stored.role !== sent.role) return false;
  if (stored.role === 'tool') return stored.tool_call_id === sent.tool_call_id;
  if (stored.role === 'assistant')
    return (stored.tool_calls ?? []).map((c) => c.id).join('\n') === (sent.tool_calls ?? []).map((c) => c.id).join('\n') && stored.content === sent.content;
  return JSON.stringify(stored.content) === JSON.stringify(sent.content);
};

// The run's working list as session records: each message the store holds is sent as the loop
// has it, under its stored id and with its stored form beside it where the two differ; the loop's
// control messages, and anything the store does not hold (yet), are ephemeral records of this run.
export function runRecords(working: readonly WireMessage[], isControl: (m: WireMessage) => boolean, stored: readonly WireRecord[]): RuntimeRecord[] {
  const out: RuntimeRecord[] = [];
  let j = 0;
  let controls = 0;
  for (const m of working) {
    if (isControl(m)) {
      out.push({ id: `control-${controls++}`, message: m, kind: 'control', originMessageIds: [], closed: true, ephemeral: true, ephemeralControlKey: 'loop' });
      continue;
    }
    // The loop may have dropped a stored message (an unanswered call): look a little ahead.
    let k = j;
    while (k < stored.length && k < j + 4 && !matches(stored[k].message, m)) k++;
    if (k < stored.length && matches(stored[k].message, m)) {
      const record: RuntimeRecord = { id: stored[k].id, message: m, kind: 'transcript', originMessageIds: [stored[k].originId], closed: true, ephemeral: false };
      if (JSON.stringify(m) !== JSON.stringify(stored[k].message)) record.storedMessage = stored[k].message;
      out.push(record);
      j = k + 1;
    } else {
      out.push({ id: `unstored-${out.length}`, message: m, kind: 'transcript', originMessageIds: [], closed: true, ephemeral: true });
    }
  }
  // Tool groups: the calling assistant's id, closed once every call has its result.
  for (let i = 0; i < out.length; i++) {
    const calls = out[i].message.role === 'assistant' ? (out[i].message.tool_calls ?? []) : [];
    if (calls.length === 0) continue;
    const group = out[i].id;
    const answered = new Set<string>();
    let e = i + 1;
    for (; e < out.length && out[e].message.role === 'tool'; e++) {
      out[e].groupId = group;
      answered.add(out[e].message.tool_call_id ?? '');
    }
    out[i].groupId = group;
    out[i].closed = calls.every((c) => answered.has(c.id));
  }
  return out;
}

// The stored messages alone, as a session is hydrated before a run.
export function storedRecords(stored: readonly WireRecord[]): RuntimeRecord[] {
  return runRecords(
    stored.map((r) => r.message),
    () => false,
    stored,
  );
}
