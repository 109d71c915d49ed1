// The invariants of a runtime session, checked by tests after every step of a sequence: its
// revisions are those of its records, ids are unique, every call in what it sends is answered
// exactly once right after it, no result stands without its call, and at most one summary.
import type { WireMessage } from '../conversations/types';
import { revisionOf, type RuntimeRecord, type RuntimeSessions } from './runtime';

export function wireProblems(messages: readonly WireMessage[]): string[] {
  const problems: string[] = [];
  let open: string[] = [];
  const seen = new Set<string>();
  for (const m of messages) {
    if (m.role === 'tool') {
      const at = open.indexOf(m.tool_call_id ?? '');
      if (at < 0) problems.push(`orphan result ${m.tool_call_id}`);
      else open.splice(at, 1);
      continue;
    }
    if (open.length) problems.push(`unanswered ${open.join(',')}`);
    open = m.role === 'assistant' ? (m.tool_calls ?? []).map((c) => c.id) : [];
    for (const id of open) {
      if (seen.has(id)) problems.push(`call id ${id} used twice`);
      seen.add(id);
    }
  }
  if (open.length) problems.push(`unanswered ${open.join(',')}`);
  return problems;
}

function recordProblems(label: string, records: readonly RuntimeRecord[]): string[] {
  const problems: string[] = [];
  const ids = new Set<string>();
  for (const r of records) {
    if (ids.has(r.id)) problems.push(`${label}: duplicate record id ${r.id}`);
    ids.add(r.id);
  }
  if (records.filter((r) => r.kind === 'summary').length > 1) problems.push(`${label}: more than one summary`);
  return problems;
}

export function sessionProblems(sessions: RuntimeSessions, conversationId: string): string[] {
  const d = sessions.describe(conversationId);
  if (!d) return [];
  const problems = [...recordProblems('runtime', d.records), ...recordProblems('transcript', d.transcript)];
  if (d.llmRevision !== revisionOf(d.records)) problems.push('runtime revision does not match its records');
  if (d.transcriptRevision !== revisionOf(d.transcript)) problems.push('transcript revision does not match its records');
  if (d.transcript.some((r) => r.kind === 'summary')) problems.push('a summary among the transcript records');
  if (d.runId === undefined && d.state !== 'READY' && d.state !== 'INVALIDATED') problems.push(`state ${d.state} without a run`);
  if (d.runId === undefined && d.transcript.some((r) => r.ephemeral)) problems.push('ephemeral records after the run');
  problems.push(...wireProblems(d.records.map((r) => r.message)).map((p) => `sent: ${p}`));
  return problems;
}
