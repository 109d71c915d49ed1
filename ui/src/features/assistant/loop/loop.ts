// One run of the assistant: ask the model, run the tool calls it returns, feed their results
// back, and repeat until it answers in plain text, fails, is stopped, pauses for the user, or
// reaches the round limit. The model and the tools come in as functions, so the loop holds only
// the rules between them.
import { AiInferenceError } from '../client/errors';
import type { ChatResult, StreamCallbacks } from '../client/gateway';
import { deniedResult, needsApproval } from './approval';
import { abridgeForModel, DEFAULT_TOOL_MS, officeLockKey, officeLocks, TOOL_LIMITS_MS, withTimeLimit } from './execution';
import { CONTROL as TEXT, repeatNudge } from '../prompts/control';

export { TEXT };
import {
  dedupeToolCalls,
  INVALID_CALL_SUFFIX,
  isFalsePromise,
  promiseContext,
  RepeatWindow,
  spokenText,
  unknownToolResult,
  validateArguments,
} from './guards';
import type { ApprovalAnswer, ApprovalMode, HandledCall, LoopUpdate, ToolDefinition, ToolPause, ToolResult, WireMessage, WireToolCall } from './types';

export const ABORTED = 'aborted';
export const AVAILABILITY_DELAYS_MS = [1000, 3000, 5000, 7000, 10000] as const;
const STREAM_CUT_LIMIT = 3;


export const INTERRUPTED_RESULT = {
  ok: false,
  code: 'TOOL_CALL_INTERRUPTED',
  reason: 'aborted',
  error: '用户已中止本轮操作，该工具调用未执行完成。',
};

export function skippedForPause(requestId: string) {
  return {
    ok: false,
    code: 'TOOL_CALL_SKIPPED_DUE_TO_PAUSE',
    reason: 'awaiting_user_confirmation',
    requestId,
    error: '前一个工具调用正在等待用户确认，本工具调用未执行。',
  };
}

export interface ModelRequest {
  messages: WireMessage[];
  tools: ToolDefinition[];
  temperature?: number;
  maxTokens?: number;
  streaming: boolean;
}

// Sends one model request; rejects with AiInferenceError (kind "aborted" when stopped).
export type CallModel = (request: ModelRequest, callbacks: StreamCallbacks, signal: AbortSignal) => Promise<ChatResult>;

export interface ToolContext {
  conversationId: string;
  signal: AbortSignal;
}

// Runs one validated call; a throw becomes {ok:false, error}.
export type ExecuteTool = (name: string, args: Record<string, unknown>, ctx: ToolContext) => Promise<ToolResult>;

export interface LoopOptions {
  initialMessages: WireMessage[];
  systemPrompt?: string;
  tools: ToolDefinition[];
  callModel: CallModel;
  executeTool: ExecuteTool;
  conversationId: string;
  signal: AbortSignal;
  maxIterations: number;
  approvalMode?: ApprovalMode;
  onToolApproval?: (call: WireToolCall) => Promise<ApprovalAnswer>;
  streaming?: boolean;
  temperature?: number;
  maxTokens?: number;
  // The system prompt carries a workspace context (a promise is then suspect).
  hasWorkspacePrompt?: boolean;
  onUpdate?: (update: LoopUpdate) => void;
  onModelAvailabilityRetry?: (attempt: number, delayMs: number, error: AiInferenceError) => void;
  onModelAvailabilityRecovered?: () => void;
  // Told of every call that reached a result (not of calls cut short by a stop); must not throw.
  recordToolCall?: (call: HandledCall) => void;
  // The clock call durations are measured with.
  now?: () => number;
  // The messages a model call sends, made from the working list (shrunk when too large); a
  // rejection ends the run with its text.
  prepareMessages?: (messages: WireMessage[], tools: ToolDefinition[], signal: AbortSignal) => Promise<WireMessage[]>;
  // Told once per prepared request whether the model answered it (after the retries), so what
  // the preparation changed is kept or put back; must not throw.
  onModelCallSettled?: (answered: boolean, result?: ChatResult) => void;
  // Context maintenance after every ending but an abort.
  postTurn?: (messages: WireMessage[]) => Promise<void>;
  sleep?: (ms: number, signal: AbortSignal) => Promise<void>;
  toolTimeoutMs?: (name: string) => number;
}

const AVAILABILITY_CODES = new Set(['ai:vendor-rate-limit', 'ai:vendor-gateway-error', 'ai:vendor-network', 'ai:vendor-timeout', 'ai:platform-network-reset']);

function isInterruption(error: unknown): boolean {
  return error instanceof AiInferenceError && /SSE 流意外结束|强制终止|terminated/.test(error.message);
}

export function isAvailabilityError(error: unknown): boolean {
  return error instanceof AiInferenceError && (AVAILABILITY_CODES.has(error.errorCode ?? '') || isInterruption(error));
}

function defaultSleep(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal.aborted) return reject(new Error(ABORTED));
    const timer = setTimeout(() => {
      signal.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    const onAbort = () => {
      clearTimeout(timer);
      reject(new Error(ABORTED));
    };
    signal.addEventListener('abort', onAbort, { once: true });
  });
}

// The working list made valid for a request: invalid calls dropped, incomplete groups removed
// with their partial results, orphan tool messages dropped.
export function sanitiseWorking(messages: readonly WireMessage[]): WireMessage[] {
  const out: WireMessage[] = [];
  let i = 0;
  while (i < messages.length) {
    const m = messages[i];
    if (m.role === 'tool') {
      i++; // a tool message no group claimed
      continue;
    }
    if (m.role !== 'assistant' || !m.tool_calls?.length) {
      out.push(m);
      i++;
      continue;
    }
    const calls = m.tool_calls.filter((c) => c && typeof c.id === 'string' && c.id && c.function?.name);
    const tools: WireMessage[] = [];
    let j = i + 1;
    for (; j < messages.length && messages[j].role === 'tool'; j++) tools.push(messages[j]);
    i = j;
    if (calls.length === 0) {
      const { tool_calls: _dropped, ...rest } = m;
      out.push(rest);
      continue;
    }
    const ids = new Set(calls.map((c) => c.id));
    const answers = tools.filter((t) => ids.has(t.tool_call_id ?? ''));
    const answered = new Set(answers.map((t) => t.tool_call_id));
    if (answered.size !== ids.size) continue; // a partial group goes with its results
    const seen = new Set<string>();
    out.push(calls.length === m.tool_calls.length ? m : { ...m, tool_calls: calls });
    for (const t of answers) {
      if (seen.has(t.tool_call_id!)) continue;
      seen.add(t.tool_call_id!);
      out.push(t);
    }
  }
  return out;
}

function toolMessage(callId: string, result: unknown): WireMessage {
  return { role: 'tool', tool_call_id: callId, content: JSON.stringify(result) };
}

// The loop's own instructions to the model: sent during the run, never stored.
const controls = new WeakSet<WireMessage>();

export function isControlMessage(m: WireMessage): boolean {
  return controls.has(m);
}

// A user message of the loop's own: sent during the run, never stored.
export function controlMessage(text: string): WireMessage {
  const m: WireMessage = { role: 'user', content: text };
  controls.add(m);
  return m;
}

const control = controlMessage;

type CallOutcome = { result: ChatResult } | { again: true } | { aborted: true } | { failed: Partial<LoopUpdate> };

class Run {
  readonly working: WireMessage[];
  readonly raw: Record<string, ToolResult> = {};
  iteration = 0;
  private streamingContent = '';
  private streamingReasoning = '';
  private readonly window = new RepeatWindow();
  private repeatNudged = false;
  private postToolNudged = false;
  private promiseNudges = 0;
  private streamCuts = 0;
  private readonly toolNames: Set<string>;

  constructor(private readonly o: LoopOptions) {
    const initial = o.initialMessages;
    const system = o.systemPrompt && initial[0]?.role !== 'system' ? [{ role: 'system' as const, content: o.systemPrompt }] : [];
    this.working = [...system, ...initial];
    this.toolNames = new Set(o.tools.map((t) => t.function.name));
  }

  private update(status: LoopUpdate['status'], extra: Partial<LoopUpdate> = {}): LoopUpdate {
    const u: LoopUpdate = {
      messages: [...this.working],
      iteration: this.iteration,
      status,
      rawToolResults: { ...this.raw },
      ...extra,
    };
    if (status === 'thinking') {
      u.streamingContent = this.streamingContent;
      u.streamingReasoning = this.streamingReasoning;
    }
    this.o.onUpdate?.(u);
    return u;
  }

  private async end(status: LoopUpdate['status'], extra: Partial<LoopUpdate>): Promise<LoopUpdate> {
    officeLocks.releaseAll(this.o.conversationId);
    // The turn's follow-up (memory, statistics) never changes how the run ended.
    if (extra.error !== ABORTED) await this.o.postTurn?.(this.working).catch(() => {});
    return this.update(status, extra);
  }

  // Closes the open calls of the last assistant message, then ends "error"/"aborted".
  private aborted(): Promise<LoopUpdate> {
    let at = this.working.length - 1;
    while (at >= 0 && this.working[at].role === 'tool') at--;
    const last = this.working[at];
    if (last?.role === 'assistant' && last.tool_calls?.length) {
      const answered = new Set(this.working.slice(at + 1).map((m) => m.tool_call_id));
      for (const c of last.tool_calls) if (!answered.has(c.id)) this.working.push(toolMessage(c.id, INTERRUPTED_RESULT));
    }
    return this.end('error', { error: ABORTED });
  }

  async run(): Promise<LoopUpdate> {
    while (this.iteration < this.o.maxIterations) {
      const clean = sanitiseWorking(this.working);
      this.working.splice(0, this.working.length, ...clean);
      if (this.o.signal.aborted) return this.aborted();
      this.iteration++;
      this.streamingContent = '';
      this.streamingReasoning = '';
      this.update('thinking');
      const answer = await this.ask();
      if ('ending' in answer) return answer.ending;
      if ('again' in answer) continue;
      const next = await this.handle(answer.result);
      if (next) return next;
    }
    return this.end('max_iterations', { stopReason: 'max_iterations' });
  }

  // The model's answer, a round to run again (a stream cut kept), or the run's ending.
  private async ask(): Promise<{ result: ChatResult } | { again: true } | { ending: LoopUpdate }> {
    const o = this.o;
    const streaming = o.streaming ?? true;
    const sleep = o.sleep ?? defaultSleep;
    let messages: WireMessage[];
    try {
      messages = o.prepareMessages ? await o.prepareMessages([...this.working], o.tools, o.signal) : [...this.working];
    } catch (error) {
      if (o.signal.aborted) return { ending: await this.aborted() };
      return { ending: await this.end('error', { error: error instanceof Error ? error.message : String(error) }) };
    }
    const outcome = await this.call(messages, streaming, sleep);
    try {
      o.onModelCallSettled?.('result' in outcome, 'result' in outcome ? outcome.result : undefined);
    } catch {
      // what the preparation changed is the session's concern, never the run's
    }
    if ('aborted' in outcome) return { ending: await this.aborted() };
    if ('failed' in outcome) return { ending: await this.end('error', outcome.failed) };
    return outcome;
  }

  private async call(
    messages: WireMessage[],
    streaming: boolean,
    sleep: (ms: number, signal: AbortSignal) => Promise<void>,
  ): Promise<CallOutcome> {
    const o = this.o;
    for (let attempt = 0; ; attempt++) {
      let received = false;
      this.streamingContent = '';
      this.streamingReasoning = '';
      const callbacks: StreamCallbacks = {
        onContentDelta: (d) => {
          received = true;
          this.streamingContent += d;
          this.update('thinking');
        },
        onReasoningDelta: (d) => {
          received = true;
          this.streamingReasoning += d;
          this.update('thinking');
        },
      };
      try {
        const result = await o.callModel(
          { messages, tools: o.tools, temperature: o.temperature, maxTokens: o.maxTokens, streaming },
          callbacks,
          o.signal,
        );
        if (attempt > 0) o.onModelAvailabilityRecovered?.();
        return { result };
      } catch (error) {
        if (o.signal.aborted || (error instanceof AiInferenceError && error.kind === 'aborted')) return { aborted: true };
        const available = isAvailabilityError(error);
        if (available && (!streaming || !received) && attempt < AVAILABILITY_DELAYS_MS.length) {
          const delay = AVAILABILITY_DELAYS_MS[attempt];
          o.onModelAvailabilityRetry?.(attempt + 1, delay, error as AiInferenceError);
          try {
            await sleep(delay, o.signal);
          } catch {
            return { aborted: true };
          }
          continue;
        }
        if (streaming && received && available) {
          this.streamCuts++;
          const partial: WireMessage = { role: 'assistant', content: this.streamingContent };
          if (this.streamingReasoning) partial.reasoning_content = this.streamingReasoning;
          this.working.push(partial);
          if (this.streamCuts > STREAM_CUT_LIMIT)
            return { failed: { error: TEXT.streamCutFinal, finalContent: this.streamingContent } };
          this.working.push(control(TEXT.streamCut));
          return { again: true };
        }
        const text = available ? TEXT.busy : error instanceof Error ? error.message : String(error);
        return { failed: { error: text } };
      }
    }
  }

  private answer(content: string, reasoning?: string, calls?: WireToolCall[]): void {
    const m: WireMessage = { role: 'assistant', content };
    if (calls?.length) m.tool_calls = calls;
    if (reasoning) m.reasoning_content = reasoning;
    this.working.push(m);
  }

  // Applies one answer; resolves to the run's ending, or undefined for another round.
  private async handle(result: ChatResult): Promise<LoopUpdate | undefined> {
    const content = result.content ?? '';
    const calls = dedupeToolCalls(result.tool_calls ?? []);
    if (calls.length === 0) return this.plainAnswer(content, result.reasoning_content);

    const valid = calls.filter((c) => this.toolNames.has(c.function.name));
    const unknown = calls.filter((c) => !this.toolNames.has(c.function.name));
    if (valid.length === 0) {
      const said = unknown.map(spokenText).filter(Boolean).join('\n') || content;
      if (said.trim()) {
        this.answer(said, result.reasoning_content);
        return this.end('done', { finalContent: said });
      }
      this.working.push(control(TEXT.unknownToolOnly));
      return undefined;
    }
    this.answer(content, result.reasoning_content, calls);
    for (const c of unknown) this.working.push(toolMessage(c.id, unknownToolResult(c.function.name)));

    let repeated: string | undefined;
    for (let k = 0; k < valid.length; k++) {
      const call = valid[k];
      if (this.o.signal.aborted) return this.aborted();
      const result = await this.runCall(call);
      if (this.o.signal.aborted && (result as { code?: string }).code === INTERRUPTED_RESULT.code) return this.aborted();
      this.working.push(toolMessage(call.id, abridgeForModel(result, call.function.name)));
      this.raw[call.id] = result;
      if (call.function.name !== 'delegate_task') {
        const key = `${call.function.name}:${call.function.arguments}`;
        if (this.window.record(key) && !repeated) repeated = key;
      }
      this.update('tool_running');
      if (result.pause) {
        for (const rest of valid.slice(k + 1)) this.working.push(toolMessage(rest.id, skippedForPause(result.pause.requestId)));
        return this.end('awaiting_user', { pause: result.pause as ToolPause });
      }
    }
    if (repeated) {
      if (this.repeatNudged) return this.end('error', { error: TEXT.repeatError + repeated });
      this.repeatNudged = true;
      this.window.clear();
      this.working.push(control(repeatNudge(repeated.slice(0, repeated.indexOf(':')))));
    }
    return undefined;
  }

  private async plainAnswer(content: string, reasoning?: string): Promise<LoopUpdate | undefined> {
    if (!content.trim() && this.working.slice(-5).some((m) => m.role === 'tool')) {
      if (this.postToolNudged) return this.end('error', { error: TEXT.postToolEmptyError });
      this.postToolNudged = true;
      this.working.push(control(TEXT.postToolEmpty));
      return undefined;
    }
    if (isFalsePromise(content) && promiseContext(this.working, content, this.o.hasWorkspacePrompt ?? false)) {
      if (this.promiseNudges >= 2) return this.end('error', { error: TEXT.promiseError });
      this.promiseNudges++;
      this.answer(content, reasoning);
      this.working.push(control(TEXT.promise));
      return undefined;
    }
    this.answer(content, reasoning);
    return this.end('done', { finalContent: content });
  }

  private async runCall(call: WireToolCall): Promise<ToolResult> {
    const now = this.o.now ?? Date.now;
    const started = now();
    const { result, denied } = await this.handleCall(call);
    if (result !== INTERRUPTED_RESULT) {
      try {
        this.o.recordToolCall?.({ name: call.function.name, argumentsText: call.function.arguments, result, denied, durationMs: denied ? null : now() - started });
      } catch {
        // statistics never fail a run
      }
    }
    return result;
  }

  private async handleCall(call: WireToolCall): Promise<{ result: ToolResult; denied: boolean }> {
    const done = (result: ToolResult) => ({ result, denied: false });
    const o = this.o;
    const name = call.function.name;
    const tool = o.tools.find((t) => t.function.name === name)!;
    const checked = validateArguments(tool, call.function.arguments);
    if (!checked.ok) return done({ ok: false, error: checked.problem.error + INVALID_CALL_SUFFIX, errorCode: checked.problem.code });
    if (needsApproval(o.approvalMode ?? 'auto_all', name) && o.onToolApproval) {
      let verdict: ApprovalAnswer;
      try {
        verdict = await o.onToolApproval(call);
      } catch {
        verdict = 'deny';
      }
      if (o.signal.aborted) return done(INTERRUPTED_RESULT);
      if (verdict !== 'approve') return { result: deniedResult(name), denied: true };
    }
    const lock = officeLockKey(name, checked.args);
    if (lock) {
      const refusal = officeLocks.acquire(lock, o.conversationId);
      if (refusal) return done({ ok: false, error: refusal });
    }
    try {
      const ms = o.toolTimeoutMs?.(name) ?? TOOL_LIMITS_MS[name] ?? DEFAULT_TOOL_MS;
      return done(await withTimeLimit(ms, o.signal, (signal) => o.executeTool(name, checked.args, { conversationId: o.conversationId, signal })));
    } catch (error) {
      if (o.signal.aborted) return done(INTERRUPTED_RESULT);
      return done({ ok: false, error: error instanceof Error ? error.message : String(error) });
    } finally {
      if (lock) officeLocks.release(lock, o.conversationId);
    }
  }
}

// Runs the loop to its end; never rejects (failures end the run with status "error").
export function agentLoop(options: LoopOptions): Promise<LoopUpdate> {
  return new Run(options).run();
}
