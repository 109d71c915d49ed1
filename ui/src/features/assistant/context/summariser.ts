// The compressor's summariser over a chat model: one request when the history fits the model's
// input, else consecutive chunks summarised one by one and their summaries merged, all under a cap
// of model calls and of total time so that a compaction can never run on without end.
import { CHUNK_MERGE_PREFIX, CHUNK_PREFIX, chunkSummaries, SUMMARISER_FAILURES, summaryTemplate } from '../prompts/compaction';
import { estimateTextTokens } from './budget';
import type { Summarise } from './compaction';

// One model call: the system prompt, the user message and the largest output; the signal ends it.
export type AskModel = (system: string, user: string, maxOutput: number, signal: AbortSignal) => Promise<string>;

export interface SummariserLimits {
  maxCalls: number;
  totalMs: number;
  maxChunks: number;
  mergeRounds: number;
  now: () => number;
}

export const SUMMARISER_LIMITS: SummariserLimits = { maxCalls: 12, totalMs: 120_000, maxChunks: 8, mergeRounds: 3, now: () => Date.now() };
const MAX_INPUT = 250_000;

export function summariserInputLimit(requested?: number): number {
  return Math.min(Math.max(1024, requested && requested > 0 ? requested : MAX_INPUT), MAX_INPUT);
}

// The longest slice of `text` from `from` whose request still fits `limit`, found by bisection.
function sliceEnd(text: string, from: number, fits: (piece: string) => boolean): number {
  let lo = from + 1;
  let hi = text.length;
  if (fits(text.slice(from))) return text.length;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (fits(text.slice(from, mid))) lo = mid;
    else hi = mid - 1;
  }
  const c = text.charCodeAt(lo - 1);
  return c >= 0xd800 && c <= 0xdbff && lo - 1 > from ? lo - 1 : lo;
}

export function chunkedSummariser(ask: AskModel, signal?: AbortSignal, limits: SummariserLimits = SUMMARISER_LIMITS): Summarise {
  return async (system, user, maxOutput, requestedLimit) => {
    const started = limits.now();
    const inputLimit = summariserInputLimit(requestedLimit);
    let calls = 0;
    const call = async (text: string): Promise<string> => {
      if (++calls > limits.maxCalls) throw new Error(SUMMARISER_FAILURES.calls);
      const left = limits.totalMs - (limits.now() - started);
      if (left <= 0) throw new Error(SUMMARISER_FAILURES.time);
      const ctrl = new AbortController();
      const timer = setTimeout(() => ctrl.abort(), left);
      const onAbort = () => ctrl.abort();
      signal?.addEventListener('abort', onAbort, { once: true });
      try {
        return await ask(system, text, maxOutput, ctrl.signal);
      } catch (error) {
        if (ctrl.signal.aborted && !signal?.aborted) throw new Error(SUMMARISER_FAILURES.time);
        throw error;
      } finally {
        clearTimeout(timer);
        signal?.removeEventListener('abort', onAbort);
      }
    };
    const fits = (text: string) => estimateTextTokens(system) + estimateTextTokens(text) <= inputLimit;
    if (fits(user)) return call(user);

    const wrapChunk = (piece: string) => `${CHUNK_PREFIX}\n\n${piece}\n\n# 输出要求\n\n${summaryTemplate()}`;
    if (!fits(wrapChunk(''))) throw new Error(SUMMARISER_FAILURES.prefix);
    const pieces: string[] = [];
    for (let from = 0; from < user.length; ) {
      if (pieces.length >= limits.maxChunks) throw new Error(SUMMARISER_FAILURES.chunks);
      const end = sliceEnd(user, from, (p) => fits(wrapChunk(p)));
      pieces.push(user.slice(from, end));
      from = end;
    }
    let summaries: string[] = [];
    for (const piece of pieces) summaries.push(await call(wrapChunk(piece)));
    const wrapMerge = (group: readonly string[]) => `${CHUNK_MERGE_PREFIX}\n\n${chunkSummaries(group)}`;
    for (let round = 0; round < limits.mergeRounds && summaries.length > 1; round++) {
      const groups: string[][] = [];
      for (const s of summaries) {
        const last = groups.at(-1);
        if (last && fits(wrapMerge([...last, s]))) last.push(s);
        else groups.push([s]);
      }
      const next: string[] = [];
      for (const g of groups) next.push(await call(wrapMerge(g)));
      summaries = next;
    }
    if (summaries.length > 1) throw new Error(SUMMARISER_FAILURES.converge);
    return summaries[0];
  };
}
