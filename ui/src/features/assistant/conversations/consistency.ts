// The invariants of a stored tool-call history, checked by tests after every step of a sequence:
// each call answered exactly once, no orphan tool message, unique ids.
import type { Message } from './types';

export function historyProblems(messages: readonly Message[]): string[] {
  const problems: string[] = [];
  const ids = new Set<string>();
  const callIds = new Set<string>();
  let open = new Map<string, boolean>();
  let required = true;
  const closeGroup = (at: number) => {
    if (required) for (const [id, answered] of open) if (!answered) problems.push(`call ${id} unanswered before ${at}`);
    open = new Map();
  };
  messages.forEach((m, i) => {
    if (ids.has(m.id)) problems.push(`duplicate message id ${m.id}`);
    ids.add(m.id);
    if (m.role === 'tool') {
      const id = m.toolCallId ?? '';
      if (!open.has(id)) problems.push(`orphan tool message ${m.id}`);
      else if (open.get(id)) problems.push(`call ${id} answered twice`);
      else open.set(id, true);
      return;
    }
    closeGroup(i);
    // A group shown but never sent keeps what it had.
    required = !m.excludeFromLlm;
    if (m.role === 'assistant')
      for (const c of m.toolCalls ?? []) {
        if (!c.id || c.id.trim() !== c.id || callIds.has(c.id)) problems.push(`bad call id "${c.id}"`);
        callIds.add(c.id);
        open.set(c.id, false);
      }
  });
  closeGroup(messages.length);
  return problems;
}
