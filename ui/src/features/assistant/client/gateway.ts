// Chat requests through the core's AI gateway ("/api/ai/…" of the interface's own origin): the
// stream of {type, data} events read piece by piece, and the whole answer of "/ai/chat". Keys stay
// in the core: a request names its vendor by id and carries a key only when the user typed one
// that is not stored yet.
import { failureText, GATEWAY_BASE, gatewayHeaders } from '../../../lib/ipc';
import { AiInferenceError, classifyVendorError } from './errors';

export interface ToolCall {
  id: string;
  type: 'function';
  function: { name: string; arguments: string };
}

export interface GatewayChatRequest {
  vendorType: string;
  vendorId?: string;
  baseUrl: string;
  apiKey?: string;
  model: string;
  messages: unknown[];
  temperature?: number;
  maxTokens?: number;
  tools?: unknown[];
  modelRuntime?: { enableThinking?: boolean; preserveThinking?: boolean };
  // The page's time limits of this request, which the relay keeps to as well.
  timeouts?: { connectMs?: number; firstByteMs?: number; idleMs?: number; totalMs: number };
}

export interface StreamCallbacks {
  onConnected?: () => void;
  // Each sign of the model answering: every delta, the tool calls, and the relay's "progress"
  // while the model sends what is not an event yet. (A host's own keep-alive lines are not.)
  onActivity?: () => void;
  onContentDelta?: (delta: string) => void;
  onReasoningDelta?: (delta: string) => void;
  onToolCalls?: (calls: ToolCall[]) => void;
  onDone?: () => void;
}

export interface ChatResult {
  content: string;
  tool_calls?: ToolCall[];
  reasoning_content?: string;
}

export const ABORTED_TEXT = '已中止本轮对话';

function body(request: GatewayChatRequest): string {
  const { tools, ...rest } = request;
  return JSON.stringify(tools && tools.length > 0 ? { ...rest, tools } : rest);
}

function vendorError(raw: string, cause?: unknown): AiInferenceError {
  const { errorCode, zh } = classifyVendorError(raw);
  return new AiInferenceError(zh, 'vendor', errorCode, cause ?? raw);
}

function abortedError(): AiInferenceError {
  return new AiInferenceError(ABORTED_TEXT, 'aborted', 'aborted');
}

async function post(path: string, request: GatewayChatRequest, accept: string, signal?: AbortSignal, fetchImpl = fetch) {
  if (signal?.aborted) throw abortedError();
  try {
    return await fetchImpl(`${GATEWAY_BASE}${path}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: accept, ...gatewayHeaders() },
      body: body(request),
      signal,
    });
  } catch (error) {
    if (signal?.aborted) throw abortedError();
    throw vendorError(String((error as Error)?.message ?? error), error);
  }
}

// One event's data lines joined, or null for an event without data.
function eventData(block: string): string | null {
  const data: string[] = [];
  for (const raw of block.split('\n')) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ /, ''));
  }
  return data.length === 0 ? null : data.join('\n');
}

type Step = 'more' | 'done';

// Applies one event; throws for "error" and "terminated".
function dispatch(data: string, callbacks: StreamCallbacks, result: ChatResult): Step {
  let event: { type?: unknown; data?: unknown };
  try {
    event = JSON.parse(data) as { type?: unknown; data?: unknown };
  } catch {
    return 'more';
  }
  if (event.type === 'content' || event.type === 'reasoning' || event.type === 'tool_calls' || event.type === 'progress') callbacks.onActivity?.();
  switch (event.type) {
    case 'content':
      if (typeof event.data === 'string') {
        result.content += event.data;
        callbacks.onContentDelta?.(event.data);
      }
      return 'more';
    case 'reasoning':
      if (typeof event.data === 'string') {
        result.reasoning_content = (result.reasoning_content ?? '') + event.data;
        callbacks.onReasoningDelta?.(event.data);
      }
      return 'more';
    case 'tool_calls':
      if (Array.isArray(event.data)) {
        result.tool_calls = event.data as ToolCall[];
        callbacks.onToolCalls?.(result.tool_calls);
      }
      return 'more';
    case 'done':
      callbacks.onDone?.();
      return 'done';
    case 'error':
      throw vendorError(typeof event.data === 'string' ? event.data : JSON.stringify(event.data));
    case 'terminated':
      throw new AiInferenceError(
        typeof event.data === 'string' && event.data ? event.data : 'AI 厂家强制终止了响应流',
        'vendor',
      );
    default:
      return 'more';
  }
}

// Streams one chat answer through the gateway. Rejects with AiInferenceError: kind "aborted" when
// `signal` ends it, else "vendor" (classified) for a failed answer, an "error" or "terminated"
// event, or a stream that ends without "done".
export async function chatStreamGateway(
  request: GatewayChatRequest,
  callbacks: StreamCallbacks = {},
  signal?: AbortSignal,
  fetchImpl: typeof fetch = fetch,
): Promise<ChatResult> {
  const res = await post('/ai/chat-stream', request, 'text/event-stream', signal, fetchImpl);
  if (!res.ok) throw vendorError(await failureText(res));
  if (!res.body) throw new AiInferenceError('response.body 不可读', 'vendor');
  callbacks.onConnected?.();
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  const result: ChatResult = { content: '' };
  let buffer = '';
  try {
    for (;;) {
      if (signal?.aborted) throw abortedError();
      let chunk: ReadableStreamReadResult<Uint8Array>;
      try {
        chunk = await reader.read();
      } catch (error) {
        if (signal?.aborted) throw abortedError();
        throw vendorError(String((error as Error)?.message ?? error), error);
      }
      if (chunk.done) {
        buffer += decoder.decode();
        const last = eventData(buffer.replace(/\r\n/g, '\n'));
        if (last !== null && dispatch(last, callbacks, result) === 'done') return finish(result);
        throw new AiInferenceError('SSE 流意外结束,未收到 done', 'vendor');
      }
      buffer += decoder.decode(chunk.value, { stream: true });
      buffer = buffer.replace(/\r\n/g, '\n');
      let end: number;
      while ((end = buffer.indexOf('\n\n')) >= 0) {
        const data = eventData(buffer.slice(0, end));
        buffer = buffer.slice(end + 2);
        if (data !== null && dispatch(data, callbacks, result) === 'done') return finish(result);
      }
    }
  } finally {
    // The stream is done with either way; its end or failure is reported above.
    reader.cancel().catch(() => {});
  }
}

function finish(result: ChatResult): ChatResult {
  if (result.tool_calls && result.tool_calls.length === 0) delete result.tool_calls;
  if (!result.reasoning_content) delete result.reasoning_content;
  return result;
}

// One whole chat answer through "/ai/chat". Rejects as chatStreamGateway does.
export async function chatOnceGateway(
  request: GatewayChatRequest,
  signal?: AbortSignal,
  fetchImpl: typeof fetch = fetch,
): Promise<ChatResult> {
  const res = await post('/ai/chat', request, 'application/json', signal, fetchImpl);
  if (!res.ok) throw vendorError(await failureText(res));
  const answer = (await res.json().catch(() => null)) as {
    content?: unknown;
    tool_calls?: unknown;
    reasoning_content?: unknown;
  } | null;
  if (!answer) throw vendorError('invalid answer');
  return finish({
    content: typeof answer.content === 'string' ? answer.content : '',
    tool_calls: Array.isArray(answer.tool_calls) ? (answer.tool_calls as ToolCall[]) : undefined,
    reasoning_content: typeof answer.reasoning_content === 'string' ? answer.reasoning_content : undefined,
  });
}

// Delays of the rate-limit retry, in milliseconds.
export const RATE_LIMIT_DELAYS = [2000, 4000, 8000] as const;

// Runs `attempt`, repeating it after 2, 4 and 8 seconds while it fails with the vendor's rate
// limit; every other failure, and the fourth rate limit, is final. `sleep` may reject on abort.
export async function withRateLimitRetry<T>(
  attempt: () => Promise<T>,
  sleep: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms)),
): Promise<T> {
  for (let i = 0; ; i++) {
    try {
      return await attempt();
    } catch (error) {
      const rateLimited = error instanceof AiInferenceError && error.errorCode === 'ai:vendor-rate-limit';
      if (!rateLimited || i >= RATE_LIMIT_DELAYS.length) throw error;
      await sleep(RATE_LIMIT_DELAYS[i]);
    }
  }
}
