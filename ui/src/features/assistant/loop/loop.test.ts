import { describe, expect, it, vi } from 'vitest';
import { AiInferenceError } from '../client/errors';
import type { ChatResult } from '../client/gateway';
import { agentLoop, isControlMessage, sanitiseWorking, TEXT, type CallModel, type LoopOptions } from './loop';
import type { ToolDefinition, ToolResult, WireMessage } from './types';

const def = (name: string, required: string[] = [], properties: ToolDefinition['function']['parameters']['properties'] = {}): ToolDefinition => ({
  type: 'function',
  function: { name, description: name, parameters: { type: 'object', properties, required } },
});
const TOOLS = [def('fs_list'), def('fs_read', ['path'], { path: { type: 'string' } }), def('fs_delete', ['path'], { path: { type: 'string' } }), def('canvas_create'), def('pause_tool')];

let callSeq = 0;
const call = (name: string, args: unknown = {}, id = `c${callSeq++}`) => ({ id, type: 'function' as const, function: { name, arguments: typeof args === 'string' ? args : JSON.stringify(args) } });

// A model that answers the scripted replies in turn (a function reply may throw or stream).
function scripted(replies: (ChatResult | ((cb: Parameters<CallModel>[1]) => ChatResult | Promise<ChatResult>))[]) {
  const requests: WireMessage[][] = [];
  const model: CallModel = async (request, callbacks) => {
    requests.push(request.messages);
    const next = replies.shift();
    if (!next) throw new Error('no more replies');
    return typeof next === 'function' ? next(callbacks) : next;
  };
  return { model, requests };
}

function run(replies: Parameters<typeof scripted>[0], extra: Partial<LoopOptions> = {}) {
  const { model, requests } = scripted(replies);
  const executed: { name: string; args: Record<string, unknown> }[] = [];
  const executeTool = vi.fn(async (name: string, args: Record<string, unknown>): Promise<ToolResult> => {
    executed.push({ name, args });
    if (name === 'pause_tool') return { ok: true, pause: { kind: 'data_table_confirmation', requestId: 'req1' } };
    return { ok: true, data: { name } };
  });
  const promise = agentLoop({
    initialMessages: [{ role: 'user', content: '列出文件' }],
    tools: TOOLS,
    callModel: model,
    executeTool,
    conversationId: 'conv1',
    signal: new AbortController().signal,
    maxIterations: 10,
    sleep: async () => {},
    ...extra,
  });
  return { promise, requests, executed };
}

const toolResults = (messages: WireMessage[]) => messages.filter((m) => m.role === 'tool').map((m) => JSON.parse(m.content as string));

describe('agentLoop endings', () => {
  it('answers plainly and ends "done"', async () => {
    const { promise } = run([{ content: '你好！' }]);
    const end = await promise;
    expect(end).toMatchObject({ status: 'done', finalContent: '你好！', iteration: 1 });
  });

  it('executes two identical calls of one reply once', async () => {
    const { promise, executed } = run([{ content: '', tool_calls: [call('fs_list', { a: 1, b: 2 }), call('fs_list', { b: 2, a: 1 })] }, { content: '共 2 个文件' }]);
    await promise;
    expect(executed).toHaveLength(1);
  });

  it('ends with the text of a call to a non-existent tool', async () => {
    const { promise } = run([{ content: '', tool_calls: [call('reply', { text: '这是答案' })] }]);
    expect(await promise).toMatchObject({ status: 'done', finalContent: '这是答案' });
  });

  it('nudges once when only an unknown tool is called with nothing to say', async () => {
    const { promise, requests } = run([{ content: '', tool_calls: [call('reply', {})] }, { content: '好了，共 3 项' }]);
    expect((await promise).status).toBe('done');
    expect(requests[1].at(-1)).toEqual({ role: 'user', content: TEXT.unknownToolOnly });
  });

  it('answers an unknown call beside valid ones with the not-found result', async () => {
    const { promise } = run([{ content: '', tool_calls: [call('fs_list'), call('nope')] }, { content: '共 1 项' }]);
    const end = await promise;
    expect(toolResults(end.messages)).toContainEqual({ ok: false, error: '工具 "nope" 不存在,请检查工具名或直接用自然语言回答' });
  });

  it('refuses fs_read without path with the required-field message and runs nothing', async () => {
    const { promise, executed } = run([{ content: '', tool_calls: [call('fs_read', {})] }, { content: '没找到' }]);
    const end = await promise;
    expect(executed).toHaveLength(0);
    const [result] = toolResults(end.messages);
    expect(result.errorCode).toBe('TOOL_ARGUMENTS_REQUIRED_MISSING');
    expect(result.error).toContain('工具 fs_read 缺少必填字段：path 必填。 收到字段：（无）。 最小正确示例：{"path":"<path>"}。');
  });

  it('pauses on the first call and skips the other two', async () => {
    const { promise, executed } = run([{ content: '', tool_calls: [call('pause_tool'), call('fs_list'), call('fs_read', { path: 'a' })] }]);
    const end = await promise;
    expect(end.status).toBe('awaiting_user');
    expect(end.pause?.requestId).toBe('req1');
    expect(executed).toHaveLength(1);
    expect(toolResults(end.messages).slice(1).map((r) => r.code)).toEqual(['TOOL_CALL_SKIPPED_DUE_TO_PAUSE', 'TOOL_CALL_SKIPPED_DUE_TO_PAUSE']);
  });

  it('nudges after three identical calls and stops after three more', async () => {
    const list = () => ({ content: '', tool_calls: [call('fs_list', { path: '/' })] });
    const { promise, requests } = run([list(), list(), list(), list(), list(), list(), { content: 'x' }]);
    const end = await promise;
    expect(end).toMatchObject({ status: 'error', error: 'repeat_loop_detected: fs_list:{"path":"/"}' });
    expect(requests[3].at(-1)!.content).toMatch(/^系统检测到你在反复调用 `fs_list` 且参数几乎一样 — 这通常意味着:/);
  });

  it('ends "max_iterations" at the round limit', async () => {
    const replies = Array.from({ length: 3 }, (_, i) => ({ content: '', tool_calls: [call('fs_read', { path: `p${i}` })] }));
    const end = await run(replies, { maxIterations: 3 }).promise;
    expect(end).toMatchObject({ status: 'max_iterations', iteration: 3 });
  });

  it('asks once for a final answer after tools, then fails', async () => {
    const { promise } = run([{ content: '', tool_calls: [call('fs_list')] }, { content: '' }, { content: ' ' }]);
    expect(await promise).toMatchObject({ status: 'error', error: TEXT.postToolEmptyError });
  });

  it('pushes back twice on a false promise, then stops', async () => {
    const { promise, requests } = run([{ content: '', tool_calls: [call('fs_list')] }, { content: '好的，我马上写入' }, { content: '我来处理' }, { content: '稍等' }]);
    expect(await promise).toMatchObject({ status: 'error', error: TEXT.promiseError });
    expect(requests[2].at(-1)).toEqual({ role: 'user', content: TEXT.promise });
  });
});

describe('agentLoop approvals', () => {
  const cases: [LoopOptions['approvalMode'], string, boolean][] = [
    ['auto_all', 'fs_list', false],
    ['auto_all', 'canvas_create', true],
    ['auto_all', 'fs_delete', true],
    ['auto_safe', 'fs_list', false],
    ['auto_safe', 'fs_read', false],
    ['ask_each', 'fs_list', true],
  ];
  it.each(cases)('%s asks for %s: %s', async (mode, name, asks) => {
    const onToolApproval = vi.fn(async () => 'approve' as const);
    const args = name === 'fs_list' || name === 'canvas_create' ? {} : { path: 'a' };
    await run([{ content: '', tool_calls: [call(name, args)] }, { content: '已完成' }], { approvalMode: mode, onToolApproval }).promise;
    expect(onToolApproval).toHaveBeenCalledTimes(asks ? 1 : 0);
  });

  it('does not run a denied call, nor one whose approval callback throws', async () => {
    const answers = [async () => 'deny' as const, async () => Promise.reject(new Error('closed'))];
    for (const onToolApproval of answers) {
      const { promise, executed } = run([{ content: '', tool_calls: [call('fs_delete', { path: 'a' })] }, { content: '已取消' }], { onToolApproval });
      const end = await promise;
      expect(executed).toHaveLength(0);
      expect(toolResults(end.messages)[0].error).toBe('用户拒绝了此次工具调用。请询问用户具体哪里有问题,或换一种方案。');
    }
  });
});

describe('agentLoop model failures', () => {
  const rateLimit = () => {
    throw new AiInferenceError('触发厂家速率限制', 'vendor', 'ai:vendor-rate-limit');
  };

  it('retries availability failures before any output with the 1, 3, 5 s delays', async () => {
    const delays: number[] = [];
    const { promise } = run([rateLimit, rateLimit, rateLimit, { content: '好了，共 1 项' }], { sleep: async (ms) => void delays.push(ms) });
    expect((await promise).status).toBe('done');
    expect(delays).toEqual([1000, 3000, 5000]);
  });

  it('gives the busy text after five retries', async () => {
    const { promise } = run(Array.from({ length: 6 }, () => rateLimit));
    expect(await promise).toMatchObject({ status: 'error', error: TEXT.busy });
  });

  it('keeps a stream cut after output and continues; the fourth cut ends the run', async () => {
    const cut = (cb: Parameters<CallModel>[1]) => {
      cb.onContentDelta?.('部分');
      throw new AiInferenceError('SSE 流意外结束,未收到 done', 'vendor');
    };
    const once = run([cut, { content: '完成，共 1 项' }]);
    const end = await once.promise;
    expect(end.status).toBe('done');
    expect(once.requests[1].slice(-2)).toEqual([{ role: 'assistant', content: '部分' }, { role: 'user', content: TEXT.streamCut }]);
    expect(await run([cut, cut, cut, cut]).promise).toMatchObject({ status: 'error', error: TEXT.streamCutFinal });
  });

  it('ends with the error text of other failures', async () => {
    const { promise } = run([() => { throw new AiInferenceError('所选模型不存在', 'vendor', 'ai:vendor-model-not-found'); }]);
    expect(await promise).toMatchObject({ status: 'error', error: '所选模型不存在' });
  });
});

describe('agentLoop context preparation', () => {
  it('sends what the preparation made of the working list, and keeps the working list whole', async () => {
    const prepareMessages = vi.fn(async (messages: WireMessage[]) => [{ role: 'user' as const, content: '摘要' }, messages.at(-1)!]);
    const { promise, requests } = run([{ content: '', tool_calls: [call('fs_list')] }, { content: '完成' }], { prepareMessages });
    const end = await promise;
    expect(end.status).toBe('done');
    expect(requests.map((r) => r[0].content)).toEqual(['摘要', '摘要']);
    expect(requests[1].at(-1)?.role).toBe('tool');
    expect(end.messages[0]).toEqual({ role: 'user', content: '列出文件' });
  });

  it('ends the run with the text of a rejected preparation and calls no model', async () => {
    const prepareMessages = async () => {
      throw new Error('当前上下文压缩后仍超过模型可用输入窗口，请减少本轮输入或启用更大上下文模型。');
    };
    const { promise, requests } = run([{ content: '不会用到' }], { prepareMessages });
    expect(await promise).toMatchObject({ status: 'error', error: '当前上下文压缩后仍超过模型可用输入窗口，请减少本轮输入或启用更大上下文模型。' });
    expect(requests).toEqual([]);
  });
});

describe('agentLoop abort', () => {
  it('closes the open calls with the interrupted result when stopped during a tool', async () => {
    const ctrl = new AbortController();
    const { model } = scripted([{ content: '', tool_calls: [call('fs_list'), call('fs_read', { path: 'a' })] }]);
    const end = await agentLoop({
      initialMessages: [{ role: 'user', content: 'go' }],
      tools: TOOLS,
      callModel: model,
      executeTool: async (_n, _a, ctx) => {
        ctrl.abort();
        return new Promise((_, reject) => ctx.signal.addEventListener('abort', () => reject(new Error('stopped'))));
      },
      conversationId: 'c',
      signal: ctrl.signal,
      maxIterations: 5,
    });
    expect(end).toMatchObject({ status: 'error', error: 'aborted' });
    expect(toolResults(end.messages).map((r) => r.code)).toEqual(['TOOL_CALL_INTERRUPTED', 'TOOL_CALL_INTERRUPTED']);
  });
});

describe('sanitiseWorking', () => {
  it('drops incomplete groups with their results, orphans and all-invalid calls', () => {
    const out = sanitiseWorking([
      { role: 'user', content: 'q' },
      { role: 'tool', tool_call_id: 'x', content: '{}' },
      { role: 'assistant', content: 'a', tool_calls: [call('fs_list', {}, 'k1'), call('fs_list', { p: 1 }, 'k2')] },
      { role: 'tool', tool_call_id: 'k1', content: '{}' },
      { role: 'assistant', content: 'b', tool_calls: [{ id: '', type: 'function', function: { name: 'fs_list', arguments: '{}' } }] },
    ]);
    expect(out).toEqual([{ role: 'user', content: 'q' }, { role: 'assistant', content: 'b' }]);
  });
});

describe('withTimeLimit', () => {
  it('fails a tool past its limit with the limit text, and aborts its signal', async () => {
    const { withTimeLimit } = await import('./execution');
    vi.useFakeTimers();
    try {
      let seen: AbortSignal | undefined;
      const p = withTimeLimit(120_500, undefined, (signal) => {
        seen = signal;
        return new Promise(() => {});
      });
      const expectation = expect(p).rejects.toThrow('操作执行超过 121 秒，已自动中止');
      await vi.advanceTimersByTimeAsync(120_500);
      await expectation;
      expect(seen?.aborted).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('agentLoop and the prepared context', () => {
  // What the session hears, in order: each prepared request, its outcome, the maintenance.
  function observed(replies: Parameters<typeof scripted>[0]) {
    const log: string[] = [];
    const { promise } = run(replies, {
      prepareMessages: async (messages) => (log.push('prepare'), messages),
      onModelCallSettled: (answered) => log.push(answered ? 'answered' : 'failed'),
      postTurn: async () => void log.push('maintenance'),
    });
    return { promise, log };
  }

  it.each([
    ['an answer', [{ content: '共 2 个文件' }], ['prepare', 'answered', 'maintenance']],
    ['a tool round, then an answer', [{ content: '', tool_calls: [call('fs_list')] }, { content: '共 2 个文件' }], ['prepare', 'answered', 'prepare', 'answered', 'maintenance']],
    [
      'a failure that ends the run: put back before the maintenance',
      [() => { throw new AiInferenceError('invalid request', 'vendor', 'ai:vendor-unknown'); }],
      ['prepare', 'failed', 'maintenance'],
    ],
    [
      'availability failures retried, then an answer: settled once',
      [() => { throw new AiInferenceError('HTTP 503: busy', 'vendor', 'ai:vendor-gateway-error'); }, { content: '共 2 个文件' }],
      ['prepare', 'answered', 'maintenance'],
    ],
  ] as const)('%s', async (_name, replies, expected) => {
    const { promise, log } = observed([...replies] as Parameters<typeof scripted>[0]);
    await promise;
    expect(log).toEqual(expected);
  });

  it('marks its own instructions as control messages, never the conversation\'s', async () => {
    const { promise } = run([{ content: '好的，我马上处理' }, { content: '已完成，共 2 个文件' }], { hasWorkspacePrompt: true });
    const end = await promise;
    const controls = end.messages.filter(isControlMessage);
    expect(controls.map((m) => m.content)).toEqual([TEXT.promise]);
    expect(isControlMessage(end.messages[0])).toBe(false);
  });
});
