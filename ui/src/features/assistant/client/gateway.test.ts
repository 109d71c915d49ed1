import { describe, expect, it } from 'vitest';
import { AiInferenceError } from './errors';
import { failureText } from '../../../lib/ipc';
import { chatOnceGateway, chatStreamGateway, withRateLimitRetry, type GatewayChatRequest } from './gateway';

const request: GatewayChatRequest = {
  vendorType: 'custom',
  vendorId: 'v1',
  baseUrl: 'http://127.0.0.1:1/v1',
  model: 'm',
  messages: [{ role: 'user', content: 'hi' }],
  tools: [],
};

// A fetch that answers `pieces` as a streamed body and records what it was asked.
function fakeFetch(pieces: string[], init: ResponseInit = { status: 200 }) {
  const seen: { url: string; init: RequestInit }[] = [];
  const impl = (async (url: string, requestInit: RequestInit) => {
    seen.push({ url, init: requestInit });
    const encoder = new TextEncoder();
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        for (const p of pieces) controller.enqueue(encoder.encode(p));
        controller.close();
      },
    });
    return new Response(body, init);
  }) as unknown as typeof fetch;
  return { impl, seen };
}

async function failure(p: Promise<unknown>): Promise<AiInferenceError> {
  try {
    await p;
  } catch (error) {
    return error as AiInferenceError;
  }
  throw new Error('did not fail');
}

describe('chatStreamGateway', () => {
  it('assembles deltas, reasoning and tool calls from events cut anywhere', async () => {
    const events =
      'data: {"type":"reasoning","data":"think"}\n\n' +
      'data: not json\n\n' +
      ': comment\n\n' +
      'data: {"type":"content","data":"你"}\r\n\r\n' +
      'data: {"type":"content","data":"好"}\n\n' +
      'data: {"type":"tool_calls","data":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}}]}\n\n' +
      'data: {"type":"done"}\n\n';
    // Cut in the middle of a multi-byte character and of a line.
    const bytes = new TextEncoder().encode(events);
    const { impl, seen } = fakeFetch([]);
    const chunks = [bytes.slice(0, 50), bytes.slice(50, 101), bytes.slice(101)];
    const streamed = (async (url: string, init: RequestInit) => {
      await impl(url, init);
      return new Response(
        new ReadableStream<Uint8Array>({
          start(c) {
            for (const ch of chunks) c.enqueue(ch);
            c.close();
          },
        }),
      );
    }) as unknown as typeof fetch;
    const deltas: string[] = [];
    const result = await chatStreamGateway(request, { onContentDelta: (d) => deltas.push(d) }, undefined, streamed);
    expect(result).toEqual({
      content: '你好',
      reasoning_content: 'think',
      tool_calls: [{ id: 'c1', type: 'function', function: { name: 'f', arguments: '{}' } }],
    });
    expect(deltas).toEqual(['你', '好']);
    expect(seen[0].url).toBe('/api/ai/chat-stream');
    const sent = JSON.parse(seen[0].init.body as string);
    expect(sent.tools).toBeUndefined(); // empty tool lists are not sent
    expect(sent.vendorId).toBe('v1');
    expect(sent.apiKey).toBeUndefined();
  });

  it.each([
    ['a last event without its blank line still counts', ['data: {"type":"content","data":"a"}\n\ndata: {"type":"done"}'], null],
    ['the end without done', ['data: {"type":"content","data":"a"}\n\n'], 'SSE 流意外结束,未收到 done'],
    ['an error event', ['data: {"type":"error","data":"HTTP 429: slow"}\n\n'], '触发厂家速率限制(短时间请求过多)。请等待 10–30 秒后重试,或在 AI 配置中切换到其它厂家。'],
    ['a terminated event without text', ['data: {"type":"terminated","data":""}\n\n'], 'AI 厂家强制终止了响应流'],
    ['a terminated event with text', ['data: {"type":"terminated","data":"cut"}\n\n'], 'cut'],
  ])('%s', async (_, pieces, error) => {
    const run = chatStreamGateway(request, {}, undefined, fakeFetch(pieces).impl);
    if (error === null) await expect(run).resolves.toEqual({ content: 'a' });
    else expect((await failure(run)).message).toBe(error);
  });

  it('classifies a refused request and reports an abort as aborted', async () => {
    const refused = fakeFetch(['{"error":"HTTP 401: invalid api key"}'], { status: 401 });
    const error = await failure(chatStreamGateway(request, {}, undefined, refused.impl));
    expect(error.errorCode).toBe('ai:vendor-auth-invalid');
    const controller = new AbortController();
    controller.abort();
    const aborted = await failure(chatStreamGateway(request, {}, controller.signal, fakeFetch([]).impl));
    expect([aborted.kind, aborted.message]).toEqual(['aborted', '已中止本轮对话']);
  });
});

describe('chatOnceGateway and failure texts', () => {
  it('reads a whole answer', async () => {
    const { impl } = fakeFetch(['{"content":null,"tool_calls":[{"id":"c","type":"function","function":{"name":"f","arguments":"{}"}}]}']);
    expect(await chatOnceGateway(request, undefined, impl)).toEqual({
      content: '',
      tool_calls: [{ id: 'c', type: 'function', function: { name: 'f', arguments: '{}' } }],
    });
  });

  it.each([
    ['{"error":"e1"}', 400, '', 'e1'],
    ['{"message":"m1"}', 400, '', 'm1'],
    ['{"error":{"message":"n1"}}', 400, '', 'n1'],
    ['plain', 500, '', 'plain'],
    ['', 503, 'Service Unavailable', 'Service Unavailable'],
    ['', 503, '', 'HTTP 503'],
  ])('%s %d → %s', async (text, status, statusText, expected) => {
    expect(await failureText(new Response(text, { status, statusText }))).toBe(expected);
  });
});

describe('withRateLimitRetry', () => {
  it('waits 2, 4 and 8 seconds between rate-limited attempts, then gives up', async () => {
    const waits: number[] = [];
    let attempts = 0;
    const limited = () => {
      attempts++;
      return Promise.reject(new AiInferenceError('slow', 'vendor', 'ai:vendor-rate-limit'));
    };
    const error = await failure(withRateLimitRetry(limited, async (ms) => void waits.push(ms)));
    expect(error.errorCode).toBe('ai:vendor-rate-limit');
    expect(attempts).toBe(4);
    expect(waits).toEqual([2000, 4000, 8000]);
  });

  it('repeats nothing else and returns the first success', async () => {
    let attempts = 0;
    const other = () => {
      attempts++;
      return Promise.reject(new AiInferenceError('x', 'vendor', 'ai:vendor-timeout'));
    };
    await failure(withRateLimitRetry(other, async () => {}));
    expect(attempts).toBe(1);
    let n = 0;
    const once = () => (n++ === 0 ? Promise.reject(new AiInferenceError('x', 'vendor', 'ai:vendor-rate-limit')) : Promise.resolve('ok'));
    expect(await withRateLimitRetry(once, async () => {})).toBe('ok');
  });
});
