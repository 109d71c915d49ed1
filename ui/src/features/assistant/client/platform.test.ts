import { beforeEach, describe, expect, it, vi } from 'vitest';
import { PLATFORM_BASE_KEY } from '../../../lib/server';
import { installMemoryStorage } from '../../../testing/memoryStorage';

vi.mock('../../auth/session', () => ({ getAiAccessToken: async () => 'dev-token' }));
const { chatPlatformWithRetry, chatStreamPlatform, overflowInputLimit, postPlatformMedia, postPlatformMusic, TOOL_JSON_RETRY_MESSAGE, ToolCallAssembler, withContextOverflowRetry } = await import('./platform');

beforeEach(() => {
  installMemoryStorage().setItem(PLATFORM_BASE_KEY, 'http://srv.test/');
});

// A stream answer cut into the given pieces.
function streamed(pieces: string[], status = 200): Response {
  const enc = new TextEncoder();
  return new Response(new ReadableStream({ start(c) { for (const p of pieces) c.enqueue(enc.encode(p)); c.close(); } }), { status });
}
const fetchOf = (...answers: (() => Response | Promise<Response>)[]) => {
  const f = vi.fn(async (_url: RequestInfo | URL, _init?: RequestInit) => (answers.length > 1 ? answers.shift()! : answers[0])());
  return f;
};
const chunk = (delta: unknown) => `data: ${JSON.stringify({ choices: [{ delta }] })}\n`;
const request = { model: 'tm-chat', scene: 'chat', messages: [{ role: 'user', content: '你好' }], maxTokens: 1000, tools: [{ type: 'function' }] };

describe('the platform chat stream', () => {
  it('sends the request with the device token and assembles content, reasoning, tool calls, usage and meta', async () => {
    const fetchImpl = fetchOf(() =>
      streamed([
        'data: {"tm_event":"request_meta","estimatedTokens":12,"inputLimitTokens":900,"contextWindowTokens":1000}\n',
        ': comment\n' + chunk({ reasoning_content: '想' }),
        chunk({ content: '你' }).slice(0, 9), chunk({ content: '你' }).slice(9) + chunk({ content: '好' }),
        chunk({ tool_calls: [{ index: 0, id: 'c1', type: 'function', function: { name: 'fs_list', arguments: '{"a"' } }] }),
        chunk({ tool_calls: [{ index: 0, function: { arguments: ':1}' } }] }),
        chunk({ tool_calls: [{ index: 1, id: 'c2', function: { name: 'noop' } }] }),
        'data: {"usage":{"prompt_tokens":3,"completion_tokens":4},"resolved_model_id":"tm-real","requestId":"r-1"}\r\n',
        'data: [DONE]\n',
      ]),
    );
    const meta = vi.fn();
    const deltas: string[] = [];
    const result = await chatStreamPlatform(request, { onRequestMeta: meta, onContentDelta: (d) => deltas.push(d) }, undefined, { fetchImpl });
    expect(result).toEqual({
      content: '你好',
      reasoning_content: '想',
      tool_calls: [
        { id: 'c1', type: 'function', function: { name: 'fs_list', arguments: '{"a":1}' } },
        { id: 'c2', type: 'function', function: { name: 'noop', arguments: '{}' } },
      ],
      usage: { prompt_tokens: 3, completion_tokens: 4 },
      resolvedModelId: 'tm-real',
      requestId: 'r-1',
    });
    expect(deltas).toEqual(['你', '好']);
    expect(meta).toHaveBeenCalledWith({ estimatedTokens: 12, inputLimitTokens: 900, contextWindowTokens: 1000 });
    const [url, init] = fetchImpl.mock.calls[0];
    expect(url).toBe('http://srv.test/api/v1/ai/chat-stream');
    expect((init!.headers as Record<string, string>).Authorization).toBe('Bearer dev-token');
    expect(JSON.parse(init!.body as string)).toEqual({
      model: 'tm-chat', modelId: 'tm-chat', scene: 'chat', selectionMode: 'primary', expectedModelId: 'tm-chat',
      messages: request.messages, extra: { max_tokens: 1000, tools: [{ type: 'function' }] },
    });
  });

  it('does not feed request_meta of context compression', async () => {
    const meta = vi.fn();
    await chatStreamPlatform({ ...request, scene: 'context-compression' }, { onRequestMeta: meta }, undefined, {
      fetchImpl: fetchOf(() => streamed(['data: {"tm_event":"request_meta","estimatedTokens":1}\n', 'data: [DONE]\n'])),
    });
    expect(meta).not.toHaveBeenCalled();
  });

  type Failure = [string, () => Response | Promise<Response>, string, string];
  const failures: Failure[] = [
    ['an end without [DONE]', () => streamed([chunk({ content: 'x' })]), 'ai:platform-stream-interrupted', '服务器响应中断，请重试'],
    ['an unparsable data line', () => streamed(['data: {"choices":\n', 'data: [DONE]\n']), 'ai:sse-payload-invalid', '平台返回了无法解析的流数据，本次响应已中止以避免执行不完整工具参数。'],
    ['HTTP 429', () => new Response('', { status: 429 }), 'ai:platform-rate-limit', '请求过于频繁，请稍后重试'],
    ['HTTP 500', () => new Response('', { status: 500, statusText: 'Internal Server Error' }), 'ai:platform-network-error', '网络连接失败，请检查网络后重试'],
    ['a transport failure', () => Promise.reject(new TypeError('Failed to fetch')), 'ai:platform-network-error', '网络连接失败，请检查网络后重试'],
    ['a platform error line', () => streamed(['data: {"error_code":"ai:quota-empty","message":"ai:quota-empty: 额度已用尽"}\n']), 'ai:quota-empty', '额度已用尽'],
    ['fragments without index once two slots exist', () => streamed([chunk({ tool_calls: [{ index: 0, id: 'a', function: { name: 'x' } }, { index: 1, id: 'b', function: { name: 'y' } }] }), chunk({ tool_calls: [{ function: { arguments: '{}' } }] })]), 'TOOL_ARGUMENT_STREAM_PROTOCOL_INVALID', '模型工具调用流异常，系统已阻止执行，请重试。'],
  ];
  it.each(failures)('%s fails with its code and text', async (_name, answer, code, text) => {
    await expect(chatStreamPlatform(request, {}, undefined, { fetchImpl: fetchOf(answer) })).rejects.toMatchObject({ errorCode: code, message: text });
  });

  it('fails before any request without a device session', async () => {
    const fetchImpl = fetchOf(() => streamed(['data: [DONE]\n']));
    await expect(chatStreamPlatform(request, {}, undefined, { fetchImpl, token: async () => null })).rejects.toMatchObject({
      errorCode: 'auth:tm-auth-required', kind: 'no-config', message: '官方 AI 需要登录，请先注册或登录官方平台',
    });
    expect(fetchImpl).not.toHaveBeenCalled();
  });
});

describe('tool-call fragments', () => {
  const cases: [string, object[], string][] = [
    ['an id seen in another slot', [{ index: 0, id: 'a' }, { index: 1, id: 'a' }], '同一工具调用 ID 出现在不同 index 槽位'],
    ['a slot whose id changes', [{ index: 0, id: 'a' }, { index: 0, id: 'b' }], '同一工具调用槽位的 ID 发生变化'],
    ['a slot whose name changes', [{ index: 0, id: 'a', function: { name: 'x' } }, { index: 0, function: { name: 'y' } }], '同一工具调用槽位的名称发生变化'],
  ];
  it.each(cases)('%s fails', (_name, fragments, text) => {
    const a = new ToolCallAssembler();
    expect(() => fragments.forEach((f) => a.add(f))).toThrow(expect.objectContaining({ detail: text, errorCode: 'TOOL_ARGUMENT_STREAM_PROTOCOL_INVALID' }));
  });

  it('a single slot absorbs fragments without index; the id finds its slot; calls without a name drop', () => {
    const a = new ToolCallAssembler();
    a.add({ id: 'a', function: { name: 'x', arguments: '{' } });
    a.add({ function: { arguments: '}' } });
    a.add({ index: 3, id: 'nameless' });
    a.add({ id: 'a', function: { arguments: ' ' } });
    expect(a.calls()).toEqual([{ id: 'a', type: 'function', function: { name: 'x', arguments: '{} ' } }]);
  });
});

describe('retries of broken tool arguments', () => {
  it('asks once more with the corrective message after invalid JSON, then gives up', async () => {
    const bad = () => streamed(['data: {"error_code":"TOOL_ARGUMENTS_INVALID_JSON","message":"bad"}\n']);
    const fetchImpl = fetchOf(bad, () => streamed([chunk({ content: 'ok' }), 'data: [DONE]\n']));
    expect((await chatPlatformWithRetry(request, undefined, {}, undefined, { fetchImpl })).content).toBe('ok');
    expect(JSON.parse(fetchImpl.mock.calls[1][1]!.body as string).messages.at(-1)).toEqual({ role: 'user', content: TOOL_JSON_RETRY_MESSAGE });
    await expect(chatPlatformWithRetry(request, undefined, {}, undefined, { fetchImpl: fetchOf(bad) })).rejects.toMatchObject({ errorCode: 'TOOL_ARGUMENTS_INVALID_JSON' });
  });

  it.each([
    ['raises the output limit up to the model', 1000, 3048, 2],
    ['keeps the error when the model allows no more', 1000, 1000, 1],
  ])('truncated arguments: %s', async (_name, maxTokens, modelMax, calls) => {
    const truncated = () => streamed(['data: {"error_code":"TOOL_ARGUMENTS_TRUNCATED","message":"cut","retryable":true}\n']);
    const fetchImpl = fetchOf(truncated, () => streamed(['data: [DONE]\n']));
    const run = chatPlatformWithRetry({ ...request, maxTokens }, modelMax, {}, undefined, { fetchImpl });
    if (calls === 2) await run;
    else await expect(run).rejects.toMatchObject({ errorCode: 'TOOL_ARGUMENTS_TRUNCATED' });
    expect(fetchImpl).toHaveBeenCalledTimes(calls);
    if (calls === 2) expect(JSON.parse(fetchImpl.mock.calls[1][1]!.body as string).extra.max_tokens).toBe(3048);
  });
});

describe('platform media', () => {
  it.each([
    [401, '登录已过期，请重新登录'],
    [404, 'OCR 接口不存在'],
    [503, '服务器繁忙，请稍后重试'],
  ])('HTTP %i: %s', async (status, text) => {
    await expect(postPlatformMedia('ocr', {}, undefined, { fetchImpl: fetchOf(() => new Response('', { status })) })).rejects.toMatchObject({ message: text });
  });

  it('an HTML answer is a network text; OCR retries a network failure once', async () => {
    await expect(postPlatformMedia('tts', {}, undefined, { fetchImpl: fetchOf(() => new Response('<html>', { status: 200 })) })).rejects.toMatchObject({ message: '网络连接异常，请检查网络后重试' });
    const fetchImpl = fetchOf(() => Promise.reject(new TypeError('Failed to fetch')), () => new Response('{"text":"字"}'));
    const sleep = vi.fn(async () => undefined);
    expect(await postPlatformMedia('ocr', { imageB64: 'x' }, undefined, { fetchImpl, sleep })).toEqual({ text: '字' });
    expect(sleep).toHaveBeenCalledWith(1000);
    expect(fetchImpl.mock.calls[0][0]).toBe('http://srv.test/api/v1/ai/ocr');
  });
});

describe('context overflow before the answer', () => {
  it.each([
    // client estimate, platform limit, platform estimate, new limit
    ['scaled to the platform count', 1500, 1000, 2000, 712],
    ['without a platform count: 90% of ours', 1500, 1000, undefined, 1000],
    ['never above the platform limit', 1500, 1000, 1000, 1000],
    ['always below what was sent', 800, 1000, 500, 799],
    ['at least 1', 1, 1000, 900, 1],
    ['a zero platform count counts as none', 100, 1000, 0, 90],
  ])('the new hard limit: %s', (_name, client, limit, server, expected) => {
    expect(overflowInputLimit(client, limit, server)).toBe(expected);
  });

  const overflow = (fields: Record<string, unknown>) => () =>
    streamed([`data: ${JSON.stringify({ error_code: 'CONTEXT_OVERFLOW', message: '输入过长', ...fields })}\n`]);
  const preflight = { phase: 'preflight', retryable: true, inputLimitTokens: 1000, estimatedTokens: 2000 };

  it('prepares the messages again under the new limit and sends them once more', async () => {
    const fetchImpl = fetchOf(overflow(preflight), () => streamed([chunk({ content: '好' }), 'data: [DONE]\n']));
    const shrunk = [{ role: 'user', content: '短' }];
    const context = { inputEstimate: () => 1500, prepareUnder: vi.fn(async () => shrunk) };
    const send = (messages?: unknown[]) => chatPlatformWithRetry(messages ? { ...request, messages } : request, undefined, {}, undefined, { fetchImpl });
    expect((await withContextOverflowRetry(send, context, new AbortController().signal)).content).toBe('好');
    expect(context.prepareUnder).toHaveBeenCalledWith(712, expect.anything());
    expect(JSON.parse(fetchImpl.mock.calls[1][1]!.body as string).messages).toEqual(shrunk);
  });

  it.each([
    ['a refusal during the answer', { ...preflight, phase: 'generation' }, true],
    ['a refusal not marked retryable', { ...preflight, retryable: false }, true],
    ['a refusal without the limit', { phase: 'preflight', retryable: true }, true],
    ['messages the caller prepared (no context)', preflight, false],
  ])('%s stands', async (_name, fields, withContext) => {
    const fetchImpl = fetchOf(overflow(fields), () => streamed(['data: [DONE]\n']));
    const context = { inputEstimate: () => 1500, prepareUnder: vi.fn(async () => []) };
    const send = () => chatStreamPlatform(request, {}, undefined, { fetchImpl });
    await expect(withContextOverflowRetry(send, withContext ? context : undefined, new AbortController().signal)).rejects.toMatchObject({
      errorCode: 'CONTEXT_OVERFLOW', kind: 'budget-rejected',
    });
    expect(fetchImpl).toHaveBeenCalledTimes(1);
    expect(context.prepareUnder).not.toHaveBeenCalled();
  });

  it('a second refusal is final', async () => {
    const fetchImpl = fetchOf(overflow(preflight));
    const context = { inputEstimate: () => 1500, prepareUnder: vi.fn(async () => []) };
    const send = () => chatStreamPlatform(request, {}, undefined, { fetchImpl });
    await expect(withContextOverflowRetry(send, context, new AbortController().signal)).rejects.toMatchObject({ errorCode: 'CONTEXT_OVERFLOW' });
    expect(fetchImpl).toHaveBeenCalledTimes(2);
  });
});

describe('platform music', () => {
  const fields = { model: 'tm-music-26-free', scene: 'music', prompt: '轻快', is_instrumental: true };

  it('is asked of the chat stream under the scene and answered by the line carrying the audio', async () => {
    const fetchImpl = fetchOf(() =>
      streamed([
        'data: {"tm_event":"request_meta","estimatedTokens":3}\n',
        'data: {"audioB64":"QUJD","mime":"audio/mpeg","lengthMs":30000,"resolvedModelId":"tm-music"}\n',
        'data: [DONE]\n',
      ]),
    );
    expect(await postPlatformMusic(fields, undefined, { fetchImpl })).toMatchObject({ audioB64: 'QUJD', mime: 'audio/mpeg', lengthMs: 30000 });
    const [url, init] = fetchImpl.mock.calls[0];
    expect(url).toBe('http://srv.test/api/v1/ai/chat-stream');
    expect((init!.headers as Record<string, string>).Authorization).toBe('Bearer dev-token');
    expect(JSON.parse(init!.body as string)).toEqual(fields);
  });

  it.each([
    ['a JSON envelope', () => new Response(JSON.stringify({ code: 0, data: { audioB64: 'QQ==' } })), { audioB64: 'QQ==' }],
    ['lines without audio', () => streamed(['data: {"choices":[]}\n', 'data: [DONE]\n']), {}],
  ])('takes %s', async (_name, answer, expected) => {
    expect(await postPlatformMusic(fields, undefined, { fetchImpl: fetchOf(answer) })).toEqual(expected);
  });

  it.each([
    ['an error line', () => streamed(['data: {"error_code":"ai:platform-music-error","message":"ai:platform-music-error: 音乐生成上游超时"}\n']), '音乐生成上游超时'],
    ['HTTP 404', () => new Response('', { status: 404 }), '音乐生成 接口不存在'],
    ['an HTML page', () => new Response('<html>'), '网络连接异常，请检查网络后重试'],
  ])('fails on %s', async (_name, answer, text) => {
    await expect(postPlatformMusic(fields, undefined, { fetchImpl: fetchOf(answer) })).rejects.toMatchObject({ message: text });
  });
});
