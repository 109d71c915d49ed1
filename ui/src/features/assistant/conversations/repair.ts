// The health of a conversation's tool-call history before a new turn, and its repair: every
// remaining call answered by exactly one tool message, no orphan tool message, no bad call id.
import { nowIso } from './ids';
import type { Message, StoredToolCall } from './types';

export type HistoryHealth = 'healthy' | 'awaiting_user' | 'protocol_incomplete' | 'orphan';

export interface HealthReport {
  health: HistoryHealth;
  // Where a repair starts: the last assistant message with tool calls, or the first orphan.
  startIndex: number;
}

const LOOK_BACK = 128;
export const REPAIRED_RESULT_LIMIT = 64 * 1024;

export const ORPHANED_RESULT = {
  ok: false,
  code: 'TOOL_CALL_ORPHANED',
  reason: 'inactive_run',
  error: '对应运行已经结束或不存在，该工具调用未执行完成。',
};

export function interruptedResult(reason = 'history-repair') {
  return {
    ok: false,
    code: 'TOOL_CALL_HISTORY_REPAIRED',
    reason,
    error: '历史中的工具调用未完整结束，系统已自动标记为中断。请基于现有上下文继续，必要时重新调用该工具。',
  };
}

function validId(id: unknown): id is string {
  return typeof id === 'string' && id !== '' && id.trim() === id;
}

function hasCalls(m: Message): boolean {
  return m.role === 'assistant' && (m.toolCalls?.length ?? 0) > 0;
}

// The tool messages right after index i.
function followingTools(messages: readonly Message[], i: number): Message[] {
  const out: Message[] = [];
  for (let j = i + 1; j < messages.length && messages[j].role === 'tool'; j++) out.push(messages[j]);
  return out;
}

function groupIncomplete(calls: readonly StoredToolCall[], tools: readonly Message[]): boolean {
  const ids = calls.map((c) => c.id);
  if (!ids.every(validId) || new Set(ids).size !== ids.length) return true;
  const answered = tools.map((t) => t.toolCallId ?? '');
  if (answered.length !== ids.length || new Set(answered).size !== answered.length) return true;
  return ids.some((id) => !answered.includes(id));
}

function firstOrphan(messages: readonly Message[]): number {
  let open = new Set<string>();
  for (let i = 0; i < messages.length; i++) {
    const m = messages[i];
    if (m.role === 'assistant') open = new Set((m.toolCalls ?? []).map((c) => c.id));
    else if (m.role === 'tool') {
      if (!open.has(m.toolCallId ?? '')) return i;
      open.delete(m.toolCallId ?? '');
    } else open = new Set();
  }
  return -1;
}

export function checkHistory(messages: readonly Message[]): HealthReport {
  const orphan = firstOrphan(messages);
  let end = messages.length;
  while (end > 0 && messages[end - 1].excludeFromLlm) end--;
  const last = messages[end - 1];
  const orphanReport = (): HealthReport =>
    orphan >= 0 ? { health: 'orphan', startIndex: orphan } : { health: 'healthy', startIndex: messages.length };
  if (!last || (last.role === 'assistant' && !hasCalls(last))) return orphanReport();
  for (let i = end - 1; i >= Math.max(0, end - LOOK_BACK); i--) {
    const m = messages[i];
    if (!hasCalls(m) || m.excludeFromLlm) continue;
    const calls = m.toolCalls!;
    // A repair starts early enough to also drop an earlier orphan.
    const from = orphan >= 0 ? Math.min(orphan, i) : i;
    if (calls.some((c) => c.approvalStatus === 'pending')) return { health: 'awaiting_user', startIndex: from };
    if (groupIncomplete(calls, followingTools(messages, i))) return { health: 'protocol_incomplete', startIndex: from };
    break;
  }
  return orphanReport();
}

export interface RepairResult {
  changed: boolean;
  messages: Message[];
  addedToolMessages: number;
  removedOrphanToolMessages: number;
  removedInvalidToolCalls: number;
  repairedToolCallIds: string[];
}

export interface RepairOptions {
  startIndex?: number;
  reason?: string;
  // The run that made the calls has ended (or never existed): pending approvals are denied.
  runEnded?: boolean;
  now?: () => number;
}

function safeIdPart(callId: string): string {
  const cleaned = callId.replace(/[^A-Za-z0-9_-]/g, '_').slice(0, 48);
  return cleaned || 'unknown';
}

function limitResult(content: string): string {
  if (content.length <= REPAIRED_RESULT_LIMIT) return content;
  let ok: unknown = false;
  try {
    ok = (JSON.parse(content) as { ok?: unknown })?.ok ?? false;
  } catch {
    // not JSON: not ok
  }
  return JSON.stringify({
    ok,
    code: 'TOOL_RESULT_SUMMARIZED_DURING_REPAIR',
    originalChars: content.length,
    summary: '工具结果过大，历史修复仅保留摘要。',
  });
}

export function repairMessages(messages: readonly Message[], options: RepairOptions = {}): RepairResult {
  const start = Math.max(0, Math.min(options.startIndex ?? 0, messages.length));
  const now = options.now ?? Date.now;
  const out: Message[] = messages.slice(0, start);
  const result: RepairResult = {
    changed: false,
    messages: out,
    addedToolMessages: 0,
    removedOrphanToolMessages: 0,
    removedInvalidToolCalls: 0,
    repairedToolCallIds: [],
  };
  let serial = 0;
  const seenIds = new Set<string>();
  for (const m of out) for (const c of m.toolCalls ?? []) seenIds.add(c.id);
  let i = start;
  while (i < messages.length) {
    const m = messages[i];
    if (m.role === 'tool') {
      result.removedOrphanToolMessages++;
      i++;
      continue;
    }
    if (!hasCalls(m)) {
      out.push(m);
      i++;
      continue;
    }
    const tools = followingTools(messages, i);
    const next = i + 1 + tools.length;
    if (m.excludeFromLlm) {
      out.push(m, ...tools);
      i = next;
      continue;
    }
    const calls: StoredToolCall[] = [];
    for (const c of m.toolCalls!) {
      if (!validId(c.id) || seenIds.has(c.id)) {
        result.removedInvalidToolCalls++;
        continue;
      }
      seenIds.add(c.id);
      calls.push(options.runEnded && c.approvalStatus === 'pending' ? { ...c, approvalStatus: 'denied' } : c);
    }
    const byCall = new Map<string, Message>();
    for (const t of tools) if (!byCall.has(t.toolCallId ?? '')) byCall.set(t.toolCallId ?? '', t);
    const changedCalls = calls.length !== m.toolCalls!.length || calls.some((c, k) => c !== m.toolCalls![k]);
    const head: Message = changedCalls ? { ...m } : m;
    if (changedCalls) {
      if (calls.length > 0) head.toolCalls = calls;
      else delete head.toolCalls;
    }
    out.push(head);
    let used = 0;
    for (const call of calls) {
      const existing = byCall.get(call.id);
      if (existing) {
        used++;
        const content = limitResult(existing.content);
        out.push(content === existing.content ? existing : { ...existing, content });
        continue;
      }
      const content =
        call.result !== undefined
          ? call.result
          : JSON.stringify(options.runEnded ? ORPHANED_RESULT : interruptedResult(options.reason));
      out.push({
        id: `tool_repair_${safeIdPart(call.id)}_${now().toString(36)}_${serial++}`,
        role: 'tool',
        createdAt: nowIso(),
        toolCallId: call.id,
        content: limitResult(content),
      });
      result.addedToolMessages++;
      result.repairedToolCallIds.push(call.id);
    }
    result.removedOrphanToolMessages += tools.length - used;
    i = next;
  }
  result.changed =
    out.length !== messages.length || out.some((m, k) => m !== messages[k]);
  return result;
}
