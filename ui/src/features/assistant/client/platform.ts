// Model requests to the official platform, reached directly at its base address with the device
// session as bearer token (no key is involved, so the core's gateway is not used): the chat
// stream of data lines with its tool-call fragments, and the media paths.
import { serverBase } from '../../../lib/server';
import { getAiAccessToken } from '../../auth/session';
import { AiInferenceError } from './errors';
import type { ChatResult, StreamCallbacks, ToolCall } from './gateway';

// What users read for the platform's error codes.
export const PLATFORM_ERROR_TEXTS: Readonly<Record<string, string>> = {
  'auth:tm-auth-required': '官方 AI 需要登录，请先注册或登录官方平台',
  'ai:platform-rate-limit': '请求过于频繁，请稍后重试',
  'ai:platform-network-error': '网络连接失败，请检查网络后重试',
  'ai:platform-network-reset': '网络连接被重置，请检查网络或代理设置后重试',
  'ai:platform-gateway-error': '服务器暂时繁忙，请稍后重试',
  'ai:platform-stream-interrupted': '服务器响应中断，请重试',
  TOOL_ARGUMENTS_INVALID_JSON: '模型生成的工具参数不完整，系统已阻止执行，请重试。',
  TOOL_ARGUMENT_STREAM_PROTOCOL_INVALID: '模型工具调用流异常，系统已阻止执行，请重试。',
  CONVERSATION_TOOL_HISTORY_INVALID: '当前对话中的工具调用记录不完整。客户端会在下次发送前自动修复；如仍失败，请新建对话。',
  aborted: '已中止本轮对话',
};

// The text shown for a platform failure: the code's own text, else the message without its code
// prefix, else "未知错误".
export function platformErrorText(code: string | undefined, message: string): string {
  if (code && PLATFORM_ERROR_TEXTS[code]) return PLATFORM_ERROR_TEXTS[code];
  const plain = message.replace(/^[A-Za-z_:-]+:\s*/, '').trim();
  return plain || '未知错误';
}

// A platform failure: its message is what users read; `detail` keeps the platform's own text and
// fields.
export class PlatformError extends AiInferenceError {
  constructor(
    code: string,
    readonly detail: string,
    readonly fields: Record<string, unknown> = {},
  ) {
    super(platformErrorText(code, detail), code === 'auth:tm-auth-required' ? 'no-config' : code === 'CONTEXT_OVERFLOW' ? 'budget-rejected' : 'vendor', code, detail);
  }
}

export interface PlatformChatRequest {
  model: string;
  scene: string;
  messages: unknown[];
  selectionMode?: 'primary' | 'explicit';
  catalogVersion?: number;
  expectedModelId?: string;
  temperature?: number;
  maxTokens?: number;
  tools?: unknown[];
}

export interface RequestMeta {
  estimatedTokens?: number;
  inputLimitTokens?: number;
  contextWindowTokens?: number;
}

export interface PlatformCallbacks extends StreamCallbacks {
  onRequestMeta?: (meta: RequestMeta) => void;
}

export interface PlatformChatResult extends ChatResult {
  usage?: { prompt_tokens?: number; completion_tokens?: number };
  resolvedModelId?: string;
  requestId?: string;
}

export interface PlatformDeps {
  fetchImpl?: typeof fetch;
  token?: () => Promise<string | null>;
}

function chatBody(r: PlatformChatRequest): string {
  const extra: Record<string, unknown> = {};
  if (r.temperature !== undefined) extra.temperature = r.temperature;
  if (r.maxTokens !== undefined) extra.max_tokens = r.maxTokens;
  if (r.tools && r.tools.length > 0) extra.tools = r.tools;
  return JSON.stringify({
    model: r.model,
    modelId: r.model,
    scene: r.scene,
    selectionMode: r.selectionMode ?? 'primary',
    catalogVersion: r.catalogVersion,
    expectedModelId: r.expectedModelId ?? r.model,
    messages: r.messages,
    extra,
  });
}

const aborted = () => new PlatformError('aborted', '已中止本轮对话');

async function bearer(deps: PlatformDeps): Promise<string> {
  const token = await (deps.token ?? getAiAccessToken)().catch(() => null);
  if (!token) throw new PlatformError('auth:tm-auth-required', '官方 AI 需要登录，请先注册或登录官方平台');
  return token;
}

// ---- tool-call fragments

interface Slot {
  index: number;
  id?: string;
  type?: string;
  name?: string;
  args: string;
}

const protocolError = (text: string) => new PlatformError('TOOL_ARGUMENT_STREAM_PROTOCOL_INVALID', text);

// Joins tool-call fragments into slots; throws the stream-protocol failure for fragments that
// cannot be placed or that contradict their slot.
export class ToolCallAssembler {
  private slots = new Map<number, Slot>();

  add(fragment: { index?: unknown; id?: unknown; type?: unknown; function?: { name?: unknown; arguments?: unknown } }): void {
    const id = typeof fragment.id === 'string' && fragment.id ? fragment.id : undefined;
    let index: number | undefined;
    if (typeof fragment.index === 'number' && Number.isInteger(fragment.index) && fragment.index >= 0) index = fragment.index;
    else if (id !== undefined) index = [...this.slots.values()].find((s) => s.id === id)?.index;
    if (index === undefined) {
      if (this.slots.size === 0) index = 0;
      else if (this.slots.size === 1) index = [...this.slots.keys()][0];
      else throw protocolError('并行工具调用缺少可归属的 index');
    }
    const slot = this.slots.get(index) ?? { index, args: '' };
    if (id !== undefined) {
      if ([...this.slots.values()].some((s) => s.index !== index && s.id === id)) throw protocolError('同一工具调用 ID 出现在不同 index 槽位');
      if (slot.id !== undefined && slot.id !== id) throw protocolError('同一工具调用槽位的 ID 发生变化');
      slot.id = id;
    }
    const name = fragment.function?.name;
    if (typeof name === 'string' && name) {
      if (slot.name !== undefined && slot.name !== name) throw protocolError('同一工具调用槽位的名称发生变化');
      slot.name = name;
    }
    if (typeof fragment.type === 'string') slot.type = fragment.type;
    if (typeof fragment.function?.arguments === 'string') slot.args += fragment.function.arguments;
    this.slots.set(index, slot);
  }

  calls(): ToolCall[] {
    return [...this.slots.values()]
      .sort((a, b) => a.index - b.index)
      .filter((s) => s.id && s.name)
      .map((s) => ({ id: s.id!, type: 'function', function: { name: s.name!, arguments: s.args || '{}' } }));
  }
}

// ---- the chat stream

type Line = 'more' | 'done';

function applyLine(line: string, scene: string, callbacks: PlatformCallbacks, result: PlatformChatResult, tools: ToolCallAssembler): Line {
  if (!line.startsWith('data:')) return 'more';
  const data = line.slice(5).trim();
  if (data === '') return 'more';
  if (data === '[DONE]') return 'done';
  let event: Record<string, unknown>;
  try {
    const parsed = JSON.parse(data) as unknown;
    if (!parsed || typeof parsed !== 'object') throw new Error('not an object');
    event = parsed as Record<string, unknown>;
  } catch {
    throw new PlatformError('ai:sse-payload-invalid', '平台返回了无法解析的流数据，本次响应已中止以避免执行不完整工具参数。');
  }
  const text = (a: string, b: string) => (typeof event[a] === 'string' ? (event[a] as string) : typeof event[b] === 'string' ? (event[b] as string) : undefined);
  result.resolvedModelId = text('resolvedModelId', 'resolved_model_id') ?? result.resolvedModelId;
  result.requestId = text('requestId', 'request_id') ?? result.requestId;
  if (typeof event.error_code === 'string' && event.error_code) {
    const { error_code: code, message, ...fields } = event;
    throw new PlatformError(code as string, typeof message === 'string' ? message : String(code), fields);
  }
  if (event.tm_event === 'request_meta') {
    if (scene !== 'context-compression') {
      const num = (k: string) => (typeof event[k] === 'number' ? (event[k] as number) : undefined);
      callbacks.onRequestMeta?.({ estimatedTokens: num('estimatedTokens'), inputLimitTokens: num('inputLimitTokens'), contextWindowTokens: num('contextWindowTokens') });
    }
    return 'more';
  }
  if (event.tm_event) return 'more';
  const usage = event.usage as PlatformChatResult['usage'] | undefined;
  if (usage && typeof usage === 'object') result.usage = { prompt_tokens: usage.prompt_tokens, completion_tokens: usage.completion_tokens };
  const choice = Array.isArray(event.choices) ? (event.choices[0] as { delta?: Record<string, unknown> } | undefined) : undefined;
  const delta = choice?.delta;
  if (!delta) return 'more';
  if (typeof delta.content === 'string' && delta.content) {
    result.content += delta.content;
    callbacks.onContentDelta?.(delta.content);
  }
  if (typeof delta.reasoning_content === 'string' && delta.reasoning_content) {
    result.reasoning_content = (result.reasoning_content ?? '') + delta.reasoning_content;
    callbacks.onReasoningDelta?.(delta.reasoning_content);
  }
  if (Array.isArray(delta.tool_calls)) for (const f of delta.tool_calls) tools.add(f as Parameters<ToolCallAssembler['add']>[0]);
  return 'more';
}

function httpFailure(res: Response): PlatformError {
  if (res.status === 429) return new PlatformError('ai:platform-rate-limit', '官方平台请求过于频繁，请稍后重试');
  return new PlatformError('ai:platform-network-error', `HTTP ${res.status} ${res.statusText}`.trim());
}

interface PostOptions {
  accept: string;
  token: string;
  // The caller's signal: its end is reported as "aborted".
  signal?: AbortSignal;
  // What the request itself is ended by (the caller's signal merged with a time limit).
  requestSignal?: AbortSignal;
  failure: (res: Response) => Error;
}

// POSTs `body` to "/api/v1/ai/" + `path` with the device token and answers the OK response.
// Rejects with "aborted" when the caller's signal ended it, "ai:platform-network-error" on a
// transport failure, and `failure`'s error for any other status.
async function platformPost(path: string, body: string, o: PostOptions, deps: PlatformDeps): Promise<Response> {
  let res: Response;
  try {
    res = await (deps.fetchImpl ?? fetch)(`${serverBase()}/api/v1/ai/${path}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: o.accept, Authorization: `Bearer ${o.token}` },
      body,
      signal: o.requestSignal ?? o.signal,
    });
  } catch (error) {
    if (o.signal?.aborted) throw aborted();
    throw new PlatformError('ai:platform-network-error', String((error as Error)?.message ?? error));
  }
  if (!res.ok) throw o.failure(res);
  return res;
}

// Streams one chat answer from the platform. Rejects with PlatformError: "auth:tm-auth-required"
// without a device session (nothing is sent), the HTTP and stream failures, a platform error
// line, or "aborted" when `signal` ends it.
export async function chatStreamPlatform(
  request: PlatformChatRequest,
  callbacks: PlatformCallbacks = {},
  signal?: AbortSignal,
  deps: PlatformDeps = {},
): Promise<PlatformChatResult> {
  const token = await bearer(deps);
  if (signal?.aborted) throw aborted();
  const res = await platformPost('chat-stream', chatBody(request), { accept: 'text/event-stream', token, signal, failure: httpFailure }, deps);
  if (!res.body) throw new PlatformError('ai:platform-network-error', 'HTTP 响应体为空');
  callbacks.onConnected?.();
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  const result: PlatformChatResult = { content: '' };
  const tools = new ToolCallAssembler();
  let buffer = '';
  const finish = (): PlatformChatResult => {
    const calls = tools.calls();
    if (calls.length > 0) {
      result.tool_calls = calls;
      callbacks.onToolCalls?.(calls);
    }
    if (!result.reasoning_content) delete result.reasoning_content;
    callbacks.onDone?.();
    return result;
  };
  try {
    for (;;) {
      if (signal?.aborted) throw aborted();
      let chunk: ReadableStreamReadResult<Uint8Array>;
      try {
        chunk = await reader.read();
      } catch (error) {
        if (signal?.aborted) throw aborted();
        throw new PlatformError('ai:platform-stream-interrupted', String((error as Error)?.message ?? error));
      }
      // The platform speaks to the page directly: every piece it sends is its answering.
      if (!chunk.done) callbacks.onActivity?.();
      buffer += chunk.done ? decoder.decode() : decoder.decode(chunk.value, { stream: true });
      const lines = buffer.split('\n');
      buffer = chunk.done ? '' : lines.pop()!;
      for (const raw of lines) {
        const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
        if (applyLine(line, request.scene, callbacks, result, tools) === 'done') return finish();
      }
      if (chunk.done) throw new PlatformError('ai:platform-stream-interrupted', 'SSE 流意外结束，未收到完成标记');
    }
  } finally {
    // The stream is done with either way; its end or failure is reported above.
    reader.cancel().catch(() => {});
  }
}

export const TOOL_JSON_RETRY_MESSAGE = '上一轮工具调用未执行：工具参数不是完整 JSON。请仅重新生成该工具的完整 JSON 参数，不要输出说明文字，也不要重复其他工具调用。';

// One platform chat with the retries of broken tool arguments: invalid JSON or a broken fragment
// stream is asked once more with a corrective user message; truncated arguments once more with a
// larger output limit (up to the model's own). A second failure is final.
export async function chatPlatformWithRetry(
  request: PlatformChatRequest,
  modelMaxOutput: number | undefined,
  callbacks: PlatformCallbacks,
  signal?: AbortSignal,
  deps: PlatformDeps = {},
): Promise<PlatformChatResult> {
  try {
    return await chatStreamPlatform(request, callbacks, signal, deps);
  } catch (error) {
    if (!(error instanceof PlatformError)) throw error;
    if (error.errorCode === 'TOOL_ARGUMENTS_INVALID_JSON' || error.errorCode === 'TOOL_ARGUMENT_STREAM_PROTOCOL_INVALID')
      return chatStreamPlatform({ ...request, messages: [...request.messages, { role: 'user', content: TOOL_JSON_RETRY_MESSAGE }] }, callbacks, signal, deps);
    if (error.errorCode === 'TOOL_ARGUMENTS_TRUNCATED' && error.fields.retryable === true) {
      const n = request.maxTokens ?? 8192;
      const raised = Math.min(modelMaxOutput ?? Number.POSITIVE_INFINITY, Math.max(n + 2048, 2 * n));
      if (raised > n) return chatStreamPlatform({ ...request, maxTokens: raised }, callbacks, signal, deps);
    }
    throw error;
  }
}

// The hard input limit after the platform refused an input as too large before answering: within
// its limit and below what was sent; when the platform gave its own count, our estimate scaled to
// the platform's counting, with 5% room.
export function overflowInputLimit(clientEstimate: number, inputLimit: number, serverEstimate?: number): number {
  const r =
    serverEstimate !== undefined && serverEstimate > 0
      ? Math.floor(((clientEstimate * inputLimit) / serverEstimate) * 0.95)
      : Math.floor(clientEstimate * 0.9);
  return Math.max(1, Math.min(inputLimit, clientEstimate - 1, r));
}

// What prepared the messages of a call, so they can be prepared again under a smaller limit.
export interface OverflowContext {
  // Our estimate of the input last sent (system prefix, tools and messages), if known.
  inputEstimate(): number | undefined;
  // The messages prepared again to fit `limit`; rejects when they cannot be made to fit.
  prepareUnder(limit: number, signal: AbortSignal): Promise<unknown[]>;
}

function retryableOverflow(error: unknown): error is PlatformError {
  if (!(error instanceof PlatformError) || error.errorCode !== 'CONTEXT_OVERFLOW') return false;
  const { phase, retryable, inputLimitTokens } = error.fields;
  return phase === 'preflight' && retryable === true && typeof inputLimitTokens === 'number' && inputLimitTokens > 0;
}

// Sends once (`send()` sends the request as it is). When the platform refuses the input as too
// large before answering (preflight, retryable, with its input limit) and `context` prepared it,
// the messages are prepared again under the new hard limit and sent once more through
// `send(messages)`. Without a context, or for any other failure, the failure stands; so does a
// failure of the second send or of the new preparation.
export async function withContextOverflowRetry<T>(
  send: (messages?: unknown[]) => Promise<T>,
  context: OverflowContext | undefined,
  signal: AbortSignal,
): Promise<T> {
  try {
    return await send();
  } catch (error) {
    const estimate = context?.inputEstimate();
    if (!context || !retryableOverflow(error) || !estimate || estimate <= 0) throw error;
    const { inputLimitTokens, estimatedTokens } = error.fields as { inputLimitTokens: number; estimatedTokens?: unknown };
    const limit = overflowInputLimit(estimate, inputLimitTokens, typeof estimatedTokens === 'number' ? estimatedTokens : undefined);
    return send(await context.prepareUnder(limit, signal));
  }
}

// ---- media

const MEDIA_NAMES: Readonly<Record<string, string>> = { ocr: 'OCR', 'image-generate': '图片生成', tts: '语音合成', asr: '语音识别', 'video-generate': '视频生成', music: '音乐生成' };

function mediaFailure(status: number, endpoint: string): PlatformError {
  if (status === 401) return new PlatformError('auth:tm-auth-required', '登录已过期，请重新登录');
  if (status === 404) return new PlatformError('ai:platform-network-error', `${MEDIA_NAMES[endpoint] ?? endpoint} 接口不存在`);
  if (status === 429) return new PlatformError('ai:platform-rate-limit', '官方平台请求过于频繁，请稍后重试');
  if (status >= 500) return new PlatformError('ai:platform-gateway-error', '服务器繁忙，请稍后重试');
  return new PlatformError('ai:platform-network-error', `HTTP ${status}`);
}

// The messages of media failures are the platform's own texts, shown as they are.
class MediaError extends AiInferenceError {}

function mediaError(status: number, endpoint: string): MediaError {
  const failure = mediaFailure(status, endpoint);
  return new MediaError(failure.detail, failure.kind, failure.errorCode, failure);
}

// A JSON answer's payload: the envelope's data when the body is one, else the body.
function payloadOf(body: object): Record<string, unknown> {
  const env = body as { code?: unknown; data?: unknown };
  return (typeof env.code === 'number' && env.data && typeof env.data === 'object' ? env.data : body) as Record<string, unknown>;
}

const OCR_TIME_LIMIT_MS = 60_000;
const OCR_RETRY_DELAY_MS = 1000;

// POSTs one media request ("ocr", "image-generate", "tts", "asr", "video-generate") and answers
// its JSON body. Rejects with the account service's texts: 401 "登录已过期，请重新登录",
// 404 "… 接口不存在", 5xx "服务器繁忙，请稍后重试", a non-JSON answer "网络连接异常，请检查网络后重试". OCR has a
// 60-second limit and one retry after a second on a network failure.
export async function postPlatformMedia(
  endpoint: string,
  fields: Record<string, unknown>,
  signal?: AbortSignal,
  deps: PlatformDeps & { sleep?: (ms: number) => Promise<void> } = {},
): Promise<Record<string, unknown>> {
  const token = await bearer(deps);
  const ocr = endpoint === 'ocr';
  const once = async (): Promise<Record<string, unknown>> => {
    const limit = ocr ? AbortSignal.timeout(OCR_TIME_LIMIT_MS) : undefined;
    const merged = signal && limit ? AbortSignal.any([signal, limit]) : (signal ?? limit);
    const res = await platformPost(endpoint, JSON.stringify(fields), { accept: 'application/json', token, signal, requestSignal: merged, failure: (r) => mediaError(r.status, endpoint) }, deps);
    const text = await res.text();
    try {
      const body = JSON.parse(text) as unknown;
      if (body && typeof body === 'object') return payloadOf(body);
    } catch {
      // falls through to the network text
    }
    throw new MediaError('网络连接异常，请检查网络后重试', 'vendor', 'ai:platform-network-error');
  };
  try {
    return await once();
  } catch (error) {
    const network = error instanceof PlatformError && error.errorCode === 'ai:platform-network-error';
    if (!ocr || !network || signal?.aborted) throw error;
    await (deps.sleep ?? ((ms) => new Promise((r) => setTimeout(r, ms))))(OCR_RETRY_DELAY_MS);
    return once();
  }
}

// The music answer from the chat stream's body: one JSON object, or data lines of which the one
// carrying `audioB64` is the answer (none: an empty answer, which the caller reports). An error
// line fails as it does in chat; a body that is neither is the network text.
function musicAnswer(text: string): Record<string, unknown> {
  const whole = text.trim();
  if (whole.startsWith('{')) {
    try {
      return payloadOf(JSON.parse(whole) as object);
    } catch {
      throw new MediaError('网络连接异常，请检查网络后重试', 'vendor', 'ai:platform-network-error');
    }
  }
  if (!/^data:/m.test(whole)) throw new MediaError('网络连接异常，请检查网络后重试', 'vendor', 'ai:platform-network-error');
  let answer: Record<string, unknown> = {};
  for (const raw of whole.split('\n')) {
    const line = raw.trim();
    if (!line.startsWith('data:')) continue;
    const data = line.slice(5).trim();
    if (data === '[DONE]') break;
    if (data === '') continue;
    let event: Record<string, unknown>;
    try {
      event = JSON.parse(data) as Record<string, unknown>;
    } catch {
      throw new PlatformError('ai:sse-payload-invalid', '平台返回了无法解析的流数据，本次响应已中止以避免执行不完整工具参数。');
    }
    if (!event || typeof event !== 'object') continue;
    if (typeof event.error_code === 'string' && event.error_code) {
      const { error_code: code, message, ...fields } = event;
      throw new PlatformError(code as string, typeof message === 'string' ? message : String(code), fields);
    }
    if (typeof event.audioB64 === 'string') answer = event;
  }
  return answer;
}

// Music is asked of the platform's chat stream under the scene "music" (`fields` hold the model
// and the music fields). Answers the object carrying `audioB64`, or an empty object when there is
// none. Rejects as the other media requests do for a missing session and HTTP failures ("音乐生成
// 接口不存在" for 404), with "aborted" when `signal` ends it, and with a platform error line's
// code and text.
export async function postPlatformMusic(fields: Record<string, unknown>, signal?: AbortSignal, deps: PlatformDeps = {}): Promise<Record<string, unknown>> {
  const token = await bearer(deps);
  if (signal?.aborted) throw aborted();
  const res = await platformPost('chat-stream', JSON.stringify(fields), { accept: 'text/event-stream', token, signal, failure: (r) => mediaError(r.status, 'music') }, deps);
  let text: string;
  try {
    text = await res.text();
  } catch (error) {
    if (signal?.aborted) throw aborted();
    throw new PlatformError('ai:platform-stream-interrupted', String((error as Error)?.message ?? error));
  }
  return musicAnswer(text);
}
