// Shrinking a conversation that is too large for its model before it is sent: old tool outputs and
// reasoning cleared, the middle summarised by a model into the fixed template (or by the client
// when that fails), or, last, dropped; then the request's byte size checked for the vendor.
import type { WireMessage } from '../conversations/types';
import {
  byteRejection,
  COMPRESSOR_SYSTEM_PROMPT,
  ENTITY_APPENDIX_HEADING,
  fallbackSummary,
  IN_PROGRESS_HEADING,
  qualityGateLog,
  REJECTIONS,
  singleMessageRejection,
  SUMMARY_SECTIONS,
  summaryRequest,
  TRIM_TEXTS,
  truncatedArguments,
  unwrapSummary,
  wrapSummary,
} from '../prompts/compaction';
import { computeBudget, estimateMessagesTokens, estimateMessageTokens, estimateTextTokens, jsonByteSize, requestByteLimit, type Budget, type ContextPolicy } from './budget';

export type PrepareAction = 'no-op' | 'pruned-only' | 'truncated' | 'compressed' | 'fallback' | 'byte-truncated';

export class BudgetRejectedError extends Error {
  readonly kind = 'budget-rejected';
  constructor(
    message: string,
    readonly estimatedTokens: number,
    readonly limit: number,
  ) {
    super(message);
  }
}

// Asks a model for a summary: the compressor's system prompt, the one request, the largest output
// and the input limit; rejects when the model fails.
export type Summarise = (system: string, user: string, maxOutput: number, inputLimit: number) => Promise<string>;

export interface CompressorState {
  previousSummary?: string;
  consecutiveLowSavings: number;
}

const PROTECT_FIRST = 3;
const PROTECT_LAST = 20;
const MIN_SAVINGS_RATIO = 0.1;

// One compressor state per conversation, the 50 most recently used.
export class CompressorStates {
  private readonly states = new Map<string, CompressorState>();
  constructor(private readonly capacity = 50) {}

  get(conversationId: string): CompressorState {
    let state = this.states.get(conversationId);
    if (state) this.states.delete(conversationId);
    else state = { consecutiveLowSavings: 0 };
    this.states.set(conversationId, state);
    while (this.states.size > this.capacity) this.states.delete(this.states.keys().next().value as string);
    return state;
  }

  forget(conversationId: string): void {
    this.states.delete(conversationId);
  }
}

export type BudgetEvent =
  | {
      kind: 'status';
      usedTokens: number;
      limitTokens: number;
      contextWindowTokens: number;
      effectiveLimitTokens?: number;
      triggerTokens?: number;
      targetTokens?: number;
      reserveOutputTokens?: number;
      safetyMarginTokens?: number;
    }
  | { kind: 'rejected'; reason: 'too-big' | 'fixed-overhead'; estimatedTokens: number; limit: number }
  | { kind: 'truncated'; droppedCount: number; beforeTokens: number; afterTokens: number }
  | { kind: 'pruned-only'; prunedCount: number; before: number; after: number }
  | { kind: 'compressing' }
  | { kind: 'semantic-compression-started'; compressionOperationId: string; before: number }
  | { kind: 'semantic-compression-completed'; compressionOperationId: string; before: number; after: number }
  | { kind: 'semantic-compression-failed'; compressionOperationId: string; before: number; reason: string }
  | { kind: 'compressed'; before: number; after: number; summarizedCount: number }
  | { kind: 'byte-truncated' | 'byte-rejected'; bytes: number; limitBytes: number; vendorType: string };

export interface PrepareOptions {
  // The conversation without the system prefix, whose size comes in `fixedInputTokens`.
  messages: readonly WireMessage[];
  contextWindow: number;
  largestOutput: number;
  requestedReserve?: number;
  policy: ContextPolicy;
  fixedInputTokens: number;
  vendorType: string;
  // A model marked as not limited by its window is sent as it is.
  capacityLimited?: boolean;
  summarise?: Summarise;
  state?: CompressorState;
  onEvent?: (event: BudgetEvent) => void;
  // Ids parallel to `messages`; with them a compression reports which messages it kept and covered.
  messageIds?: readonly string[];
  // The conversation named in the compression's operation id ("anonymous" without one).
  conversationId?: string;
}

// Where a compression cut the messages (by the ids given), and the summary between the parts.
export interface CompressionAnchors {
  summary: string;
  // The summary passed the quality gate (not the client's own fallback).
  modelSummary: boolean;
  headIds: string[];
  coveredThroughId: string;
  tailStartId?: string;
}

export interface Prepared {
  messages: WireMessage[];
  budget: Budget;
  action: PrepareAction;
  compression?: CompressionAnchors;
}

let compressionSeq = 0;

export function compressionOperationId(conversationId: string | undefined, now = Date.now()): string {
  compressionSeq += 1;
  return `semantic-compression-${conversationId || 'anonymous'}-${now.toString(36)}-${compressionSeq.toString(36)}`;
}

// ---- pieces

export function textOf(content: WireMessage['content']): string {
  if (typeof content === 'string') return content;
  if (!Array.isArray(content)) return '';
  return (content as { type?: string; text?: unknown }[])
    .map((p) => (p && p.type === 'text' && typeof p.text === 'string' ? p.text : `[${p?.type ?? 'part'}]`))
    .join(' ');
}

const hasCalls = (m: WireMessage | undefined) => m?.role === 'assistant' && (m.tool_calls?.length ?? 0) > 0;

// A cut at `at` moved back so that it never falls between a call and its results.
function groupStartAt(messages: readonly WireMessage[], at: number): number {
  let i = at;
  while (i > 0 && i < messages.length && messages[i].role === 'tool') i--;
  return i < messages.length && messages[i].role === 'tool' ? at : i;
}

// A head end moved forward past the results of its last call.
function pastResults(messages: readonly WireMessage[], at: number): number {
  let i = at;
  while (i < messages.length && messages[i].role === 'tool') i++;
  return i;
}

// Clears old tool outputs, reasoning and long call arguments before the recent part: the cut is
// where, counting back from the newest message, at least 20 messages and the tail budget are in.
export function pruneTail(messages: readonly WireMessage[], tailBudget: number): { messages: WireMessage[]; prunedCount: number } {
  let cut = -1;
  let sum = 0;
  for (let i = messages.length - 1, count = 1; i >= 0; i--, count++) {
    sum += estimateMessageTokens(messages[i]);
    if (count >= PROTECT_LAST && sum >= tailBudget) {
      cut = i;
      break;
    }
  }
  if (cut <= 0) return { messages: [...messages], prunedCount: 0 };
  let prunedCount = 0;
  const out = messages.map((m, i) => {
    if (i >= cut) return m;
    let changed: WireMessage | undefined;
    if (m.role === 'tool' && m.content !== TRIM_TEXTS.toolOutput) changed = { ...m, content: TRIM_TEXTS.toolOutput };
    if (m.role === 'assistant') {
      if (m.reasoning_content && m.reasoning_content !== TRIM_TEXTS.reasoning) changed = { ...m, reasoning_content: TRIM_TEXTS.reasoning };
      if (m.tool_calls?.some((c) => c.function.arguments.length > 500)) {
        changed = {
          ...(changed ?? m),
          tool_calls: m.tool_calls.map((c) =>
            c.function.arguments.length > 500 ? { ...c, function: { ...c.function, arguments: truncatedArguments(c.function.arguments.length) } } : c,
          ),
        };
      }
    }
    if (!changed) return m;
    prunedCount++;
    return changed;
  });
  return { messages: out, prunedCount };
}

// Every call followed by exactly one result (a stub where its result was dropped), no result
// without its call.
export function withStubResults(messages: readonly WireMessage[]): WireMessage[] {
  const out: WireMessage[] = [];
  let i = 0;
  while (i < messages.length) {
    const m = messages[i++];
    if (m.role === 'tool') continue; // a result whose call is gone
    out.push(m);
    if (!hasCalls(m)) continue;
    const results = new Map<string, WireMessage>();
    for (; i < messages.length && messages[i].role === 'tool'; i++) {
      const id = messages[i].tool_call_id ?? '';
      if (!results.has(id)) results.set(id, messages[i]);
    }
    for (const c of m.tool_calls!) out.push(results.get(c.id) ?? { role: 'tool', tool_call_id: c.id, content: TRIM_TEXTS.stubResult });
  }
  return out;
}

// Keeps the first 3 and the last 20 messages and drops the fewest oldest ones between them that
// bring the estimate to `targetTokens`; the whole middle when that is not enough.
export function truncateMiddle(messages: readonly WireMessage[], targetTokens: number): { messages: WireMessage[]; droppedCount: number } {
  const headEnd = pastResults(messages, Math.min(PROTECT_FIRST, messages.length));
  const tailStart = Math.max(headEnd, groupStartAt(messages, Math.max(headEnd, messages.length - PROTECT_LAST)));
  if (tailStart <= headEnd) return { messages: [...messages], droppedCount: 0 };
  let total = estimateMessagesTokens(messages);
  let drop = headEnd;
  while (drop < tailStart && total > targetTokens) {
    total -= estimateMessageTokens(messages[drop]);
    drop++;
    // Never leave results without their call at the front of what stays.
    while (drop < tailStart && messages[drop].role === 'tool') total -= estimateMessageTokens(messages[drop++]);
  }
  return { messages: withStubResults([...messages.slice(0, headEnd), ...messages.slice(drop)]), droppedCount: drop - headEnd };
}

const ENTITY_PATTERNS: readonly RegExp[] = [
  /[A-Za-z]:\\(?:[^\\\s:*?"<>|`'，。]+\\)*[^\\\s:*?"<>|`'，。]+/g,
  /(?<![\w:/.])\.{0,2}\/(?:[\w.\-\u3400-\u9fff]+\/)*[\w.\-\u3400-\u9fff]+|(?<![\w:/.])(?:[\w\-\u3400-\u9fff]+\/)+[\w\-\u3400-\u9fff]+\.[A-Za-z0-9]{1,6}\b/g,
  /\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b/g,
  /resource_?[iI]d["'`]?\s*[:=]\s*["'`]?([\w-]+)/g,
  /\b(?:ERR_[A-Z0-9_]+|ERROR-[A-Z0-9-]+|[A-Z][A-Z0-9]+-\d{3,})\b/g,
];
const MAX_ENTITIES = 24;

// Up to 24 distinct paths, UUIDs, resource ids and error codes, in the order of their patterns.
export function stableEntities(texts: readonly string[]): string[] {
  const found: string[] = [];
  for (const pattern of ENTITY_PATTERNS) {
    for (const text of texts) {
      for (const match of text.matchAll(pattern)) {
        const value = match[1] ?? match[0];
        if (!found.includes(value)) found.push(value);
        if (found.length >= MAX_ENTITIES) return found;
      }
    }
  }
  return found;
}

export function withEntities(summary: string, entities: readonly string[]): string {
  const missing = entities.filter((e) => !summary.includes(e));
  if (missing.length === 0) return summary;
  return `${summary.trimEnd()}\n\n${ENTITY_APPENDIX_HEADING}\n${missing.map((e) => `- ${e}`).join('\n')}`;
}

const WRAPPER_HINTS = [/^(好的|以下是|下面是|这是).{0,20}摘要/, /```/];

// Why a summary may not be used, or undefined when it passes.
export function summaryProblem(summary: string, entities: readonly string[]): string | undefined {
  if (!summary.trim()) return 'empty';
  if (summary.length > 32000) return 'too-long';
  if (WRAPPER_HINTS.some((p) => p.test(summary.trim()))) return 'wrapper-text';
  let at = -1;
  for (const [title] of SUMMARY_SECTIONS) {
    const next = summary.indexOf(title);
    if (next < 0) return `missing-section:${title}`;
    if (next < at) return `section-order:${title}`;
    at = next;
  }
  if (!summary.includes(IN_PROGRESS_HEADING)) return `missing-section:${IN_PROGRESS_HEADING}`;
  const lost = entities.find((e) => !summary.includes(e));
  return lost ? `missing-entity:${lost}` : undefined;
}

const cut = (text: string, limit: number) => {
  if (text.length <= limit) return text;
  let end = limit;
  const c = text.charCodeAt(end - 1);
  if (c >= 0xd800 && c <= 0xdbff) end--; // never split a surrogate pair
  return `${text.slice(0, end)}... <truncated ${text.length - end} 字符>`;
};

// The middle as the summariser reads it: one paragraph per message.
export function renderMiddle(messages: readonly WireMessage[]): string {
  return messages
    .map((m) => {
      const text = cut(textOf(m.content), 2000);
      if (m.role === 'tool') return `[tool:${m.tool_call_id ?? ''}] ${text}`;
      if (hasCalls(m)) {
        const calls = m.tool_calls!.map((c) => `${c.function.name}(${c.function.arguments.slice(0, 120)})`).join(', ');
        return `[assistant] ${text}\n  → tool_calls: ${calls}`;
      }
      return `[${m.role}] ${text}`;
    })
    .join('\n\n');
}

// Head, summary and tail joined so that roles still alternate sensibly.
export function mergeSummary(head: readonly WireMessage[], summary: string, tail: readonly WireMessage[]): WireMessage[] {
  const wrapped = wrapSummary(summary);
  const a = head.at(-1)?.role;
  const b = tail[0]?.role;
  const asUser: WireMessage = { role: 'user', content: wrapped };
  const asAssistant: WireMessage = { role: 'assistant', content: wrapped };
  if (b !== 'tool') {
    if (a !== 'user' && b !== 'user') return [...head, asUser, ...tail];
    if (a !== 'assistant' && b !== 'assistant') return [...head, asAssistant, ...tail];
  }
  if (tail.length === 0) return [...head, asUser];
  if (b === 'tool') return [...head, asAssistant, ...tail];
  const first = tail[0];
  const content = typeof first.content === 'string' ? `${wrapped}\n\n${first.content}` : [{ type: 'text', text: `${wrapped}\n\n` }, ...first.content];
  return [...head, { ...first, content }, ...tail.slice(1)];
}

// ---- the compressor

interface Compressed {
  status: 'no-op' | 'pruned-only' | 'compressed' | 'fallback';
  messages: WireMessage[];
  summarizedCount: number;
  anchors?: CompressionAnchors;
}

// The messages with an earlier summary taken out (a merged message keeps its own text), and
// where that summary was.
function withoutOldSummary(messages: readonly WireMessage[]): { messages: WireMessage[]; kept: number[] } {
  const out: WireMessage[] = [];
  const kept: number[] = [];
  messages.forEach((m, i) => {
    const unwrapped = typeof m.content === 'string' ? unwrapSummary(m.content) : undefined;
    if (!unwrapped) {
      out.push(m);
      kept.push(i);
      return;
    }
    if (unwrapped.rest.trim() || hasCalls(m)) {
      out.push({ ...m, content: unwrapped.rest });
      kept.push(i);
    }
  });
  return { messages: out, kept };
}

function tailStartFor(messages: readonly WireMessage[], headEnd: number, keepRecent: number): number {
  if (keepRecent <= 0) return groupStartAt(messages, Math.max(0, messages.length - PROTECT_LAST));
  let start = messages.length;
  let sum = 0;
  while (start > 0) {
    const groupStart = groupStartAt(messages, start - 1);
    const cost = estimateMessagesTokens(messages.slice(groupStart, start));
    if (sum + cost > keepRecent && start < messages.length) break;
    sum += cost;
    start = groupStart;
    if (sum > keepRecent) break; // the first group alone exceeds the budget
  }
  return Math.max(start, headEnd);
}

async function compress(
  messages: readonly WireMessage[],
  budget: Budget,
  state: CompressorState,
  summarise: Summarise,
  ids?: readonly string[],
): Promise<Compressed> {
  const pruned = pruneTail(messages, budget.tailBudget).messages;
  if (estimateMessagesTokens(pruned) <= budget.targetConversationTokens) return { status: 'pruned-only', messages: pruned, summarizedCount: 0 };
  const { messages: list, kept } = withoutOldSummary(pruned);
  let headEnd = pastResults(list, Math.min(PROTECT_FIRST, list.length));
  let tailStart = tailStartFor(list, headEnd, budget.keepRecentTokens);
  if (tailStart <= headEnd) {
    headEnd = list[0]?.role === 'system' ? 1 : 0;
    tailStart = Math.max(headEnd, groupStartAt(list, list.length - 1));
  }
  const middle = list.slice(headEnd, tailStart);
  if (middle.length === 0) return { status: 'no-op', messages: pruned, summarizedCount: 0 };

  const entities = stableEntities([state.previousSummary ?? '', ...middle.map((m) => textOf(m.content))]);
  const maxOutput = Math.max(256, Math.min(2048, Math.floor(budget.targetConversationTokens * 0.1)));
  let summary: string | undefined;
  try {
    const raw = await summarise(COMPRESSOR_SYSTEM_PROMPT, summaryRequest(state.previousSummary, renderMiddle(middle)), maxOutput, budget.effectiveLimit);
    const candidate = withEntities(raw.trim(), entities);
    const problem = summaryProblem(candidate, entities);
    if (problem) console.warn(qualityGateLog(problem));
    else summary = candidate;
  } catch (error) {
    console.warn(qualityGateLog(error instanceof Error ? error.message : String(error)));
  }
  const status = summary ? 'compressed' : 'fallback';
  summary ??= fallbackSummary({
    previousSummary: state.previousSummary,
    entities,
    recent: middle.slice(-8).map((m) => ({ role: m.role, text: textOf(m.content) })),
  });
  const merged = withStubResults(mergeSummary(list.slice(0, headEnd), summary, list.slice(tailStart)));
  const before = estimateMessagesTokens(messages);
  const after = estimateMessagesTokens(merged);
  state.previousSummary = summary;
  state.consecutiveLowSavings = before > 0 && (before - after) / before < MIN_SAVINGS_RATIO ? state.consecutiveLowSavings + 1 : 0;
  const idAt = (at: number) => ids?.[kept[at]];
  const anchors: CompressionAnchors | undefined =
    ids && idAt(tailStart - 1) !== undefined
      ? {
          summary,
          modelSummary: status === 'compressed',
          headIds: list.slice(0, headEnd).map((_, i) => idAt(i)!),
          coveredThroughId: idAt(tailStart - 1)!,
          tailStartId: tailStart < list.length ? idAt(tailStart) : undefined,
        }
      : undefined;
  return { status, messages: merged, summarizedCount: middle.length, anchors };
}

// ---- preparation

function reject(o: PrepareOptions, reason: 'too-big' | 'fixed-overhead', text: string, estimated: number, limit: number): never {
  o.onEvent?.({ kind: 'rejected', reason, estimatedTokens: estimated, limit });
  throw new BudgetRejectedError(text, estimated, limit);
}

// Drops the oldest middle messages one by one until the request's JSON fits the vendor's body.
function fitBytes(o: PrepareOptions, messages: WireMessage[], action: PrepareAction, budget: Budget): Prepared {
  const limit = requestByteLimit(o.vendorType);
  let bytes = jsonByteSize(messages);
  if (bytes <= limit) return { messages, budget, action };
  let list = messages;
  const headEnd = () => pastResults(list, Math.min(PROTECT_FIRST, list.length));
  while (bytes > limit && list.length - headEnd() > PROTECT_LAST) {
    const at = headEnd();
    const next = [...list.slice(0, at), ...list.slice(at + 1)];
    list = withStubResults(next);
    bytes = jsonByteSize(list);
  }
  if (bytes > limit) {
    o.onEvent?.({ kind: 'byte-rejected', bytes, limitBytes: limit, vendorType: o.vendorType });
    throw new BudgetRejectedError(byteRejection(bytes, limit, o.vendorType), budget.totalInputTokens, budget.effectiveLimit);
  }
  o.onEvent?.({ kind: 'byte-truncated', bytes, limitBytes: limit, vendorType: o.vendorType });
  return { messages: list, budget, action: 'byte-truncated' };
}

// Sends as they are when they fit, else truncated; rejects when even that stays over the limit.
function finish(o: PrepareOptions, messages: WireMessage[], action: PrepareAction, budget: Budget): Prepared {
  if (estimateMessagesTokens(messages) + o.fixedInputTokens <= budget.target) return fitBytes(o, messages, action, budget);
  const before = estimateMessagesTokens(messages);
  const { messages: kept, droppedCount } = truncateMiddle(messages, budget.targetConversationTokens);
  const after = estimateMessagesTokens(kept);
  if (after + o.fixedInputTokens >= budget.effectiveLimit) reject(o, 'too-big', REJECTIONS.stillOverLimit, after + o.fixedInputTokens, budget.effectiveLimit);
  o.onEvent?.({ kind: 'truncated', droppedCount, beforeTokens: before, afterTokens: after });
  return fitBytes(o, kept, 'truncated', budget);
}

// The messages to send for the model, shrunk when the conversation is over its trigger. Rejects
// with BudgetRejectedError (its text the user's explanation) when they cannot be made to fit.
export async function prepareMessages(o: PrepareOptions): Promise<Prepared> {
  const messages = [...o.messages];
  const budget = computeBudget({
    contextWindow: o.contextWindow,
    largestOutput: o.largestOutput,
    requestedReserve: o.requestedReserve,
    policy: o.policy,
    fixedInputTokens: o.fixedInputTokens,
    estimatedTokens: estimateMessagesTokens(messages),
  });
  if (o.capacityLimited === false) return { messages, budget, action: 'no-op' };
  o.onEvent?.({
    kind: 'status',
    usedTokens: budget.totalInputTokens,
    limitTokens: budget.threshold,
    contextWindowTokens: budget.contextWindow,
    effectiveLimitTokens: budget.effectiveLimit,
    triggerTokens: budget.threshold,
    targetTokens: budget.target,
    reserveOutputTokens: budget.reserveOutput,
    safetyMarginTokens: budget.safetyMargin,
  });
  if (!budget.exceeded) return fitBytes(o, messages, 'no-op', budget);
  if (o.fixedInputTokens >= budget.effectiveLimit) reject(o, 'fixed-overhead', REJECTIONS.fixedOverhead, o.fixedInputTokens, budget.effectiveLimit);
  for (const m of messages) {
    if (m.role !== 'user' && m.role !== 'system') continue;
    const estimate = estimateMessageTokens(m);
    if (estimate >= budget.effectiveLimit * 0.9) reject(o, 'too-big', singleMessageRejection(estimate, budget.effectiveLimit), estimate, budget.effectiveLimit);
  }
  if (!o.policy.summaryEnabled || !o.summarise) {
    const { messages: pruned, prunedCount } = pruneTail(messages, budget.tailBudget);
    const after = estimateMessagesTokens(pruned);
    if (after <= budget.targetConversationTokens) {
      o.onEvent?.({ kind: 'pruned-only', prunedCount, before: budget.estimatedTokens, after });
      return fitBytes(o, pruned, 'pruned-only', budget);
    }
    return finish(o, pruned, 'truncated', budget);
  }
  o.onEvent?.({ kind: 'compressing' });
  const state = o.state ?? { consecutiveLowSavings: 0 };
  const result = await compress(messages, budget, state, observedSummariser(o, budget), o.messageIds);
  if (result.status === 'pruned-only') return fitBytes(o, result.messages, 'pruned-only', budget);
  if (result.status === 'no-op' && budget.overLimit) reject(o, 'too-big', REJECTIONS.necessaryOverLimit, budget.totalInputTokens, budget.effectiveLimit);
  if (result.status !== 'no-op')
    o.onEvent?.({ kind: 'compressed', before: budget.estimatedTokens, after: estimateMessagesTokens(result.messages), summarizedCount: result.summarizedCount });
  const prepared = await finish(o, result.messages, result.status, budget);
  return { ...prepared, compression: result.anchors };
}

// The summariser with its first call announced and its outcome published, under one operation id.
function observedSummariser(o: PrepareOptions, budget: Budget): Summarise {
  const summarise = o.summarise!;
  let operationId: string | undefined;
  return async (system, user, maxOutput, inputLimit) => {
    const before = budget.estimatedTokens;
    if (!operationId) {
      operationId = compressionOperationId(o.conversationId);
      o.onEvent?.({ kind: 'semantic-compression-started', compressionOperationId: operationId, before });
    }
    try {
      const summary = await summarise(system, user, maxOutput, inputLimit);
      o.onEvent?.({ kind: 'semantic-compression-completed', compressionOperationId: operationId, before, after: estimateTextTokens(summary) });
      return summary;
    } catch (error) {
      o.onEvent?.({ kind: 'semantic-compression-failed', compressionOperationId: operationId, before, reason: error instanceof Error ? error.message : String(error) });
      throw error;
    }
  };
}
