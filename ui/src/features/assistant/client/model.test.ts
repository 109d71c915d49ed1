import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_RUNTIME_CONFIG } from './runtimeConfig';
import { ModelScheduler } from './scheduler';
import { gatewayCallModel, runCallModels, type CallContext, type RunModel } from './model';
import { PLATFORM_BASE_KEY } from '../../../lib/server';
import { installMemoryStorage } from '../../../testing/memoryStorage';

// Platform calls carry the device session's token.
vi.mock('../../auth/session', () => ({ getAiAccessToken: async () => 'device-token' }));

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const run = (vendorId: string, vendorType = 'openai-compatible'): RunModel => ({
  vendor: { id: vendorId, vendorType, label: vendorId, apiKey: '', baseUrl: 'http://127.0.0.1:1/v1', models: [], enabled: true, createdAt: '', updatedAt: '' },
  model: { id: 'm', category: 'chat', capabilities: [], enabled: true },
});

const request = { messages: [{ role: 'user' as const, content: 'hi' }], tools: [], streaming: false };

// A gateway whose answers the test releases one by one, in the order they were asked.
function heldGateway() {
  const pending: { url: string; answer: (status: number) => void }[] = [];
  const impl = ((url: string) =>
    new Promise<Response>((resolve) =>
      pending.push({ url, answer: (status) => resolve(new Response(JSON.stringify(status === 200 ? { content: 'ok' } : { error: 'boom' }), { status })) }),
    )) as unknown as typeof fetch;
  return { impl, pending };
}

describe('gatewayCallModel under the scheduler', () => {
  it('sends a second call to the same model only once the first has ended, failed or not', async () => {
    const scheduler = new ModelScheduler(() => DEFAULT_RUNTIME_CONFIG);
    const gateway = heldGateway();
    const call = gatewayCallModel(run('v1'), { kind: 'interactive', workloadId: 'c1' }, { fetchImpl: gateway.impl, scheduler });
    const other = gatewayCallModel(run('v1'), { kind: 'interactive', workloadId: 'c2' }, { fetchImpl: gateway.impl, scheduler });
    const signal = new AbortController().signal;
    const first = call(request, {}, signal);
    const second = other(request, {}, signal);
    await vi.advanceTimersByTimeAsync(0);
    expect(gateway.pending).toHaveLength(1);
    gateway.pending[0].answer(500);
    await expect(first).rejects.toMatchObject({ kind: 'vendor' });
    await vi.advanceTimersByTimeAsync(0);
    expect(gateway.pending).toHaveLength(2);
    gateway.pending[1].answer(200);
    await expect(second).resolves.toMatchObject({ content: 'ok' });
  });

  it('counts platform models under the platform provider, whatever the vendor id', async () => {
    const scheduler = new ModelScheduler(() => ({
      ...DEFAULT_RUNTIME_CONFIG,
      scheduler: { ...DEFAULT_RUNTIME_CONFIG.scheduler, perModelConcurrency: 9 },
    }));
    const gateway = heldGateway();
    const signal = new AbortController().signal;
    for (const id of ['pa', 'pb']) gatewayCallModel(run(id, 'tallowmere-platform'), { kind: 'interactive' }, { fetchImpl: gateway.impl, scheduler })(request, {}, signal);
    await vi.advanceTimersByTimeAsync(0);
    expect(gateway.pending).toHaveLength(1);
  });

  it("runs a run's sub-agents side by side, while the run's own calls wait for each other", async () => {
    const scheduler = new ModelScheduler(() => ({
      ...DEFAULT_RUNTIME_CONFIG,
      scheduler: { ...DEFAULT_RUNTIME_CONFIG.scheduler, globalConcurrency: 4, perProviderConcurrency: 4, perModelConcurrency: 4 },
    }));
    const gateway = heldGateway();
    const signal = new AbortController().signal;
    const calls = runCallModels(run('v1'), 'c1', { fetchImpl: gateway.impl, scheduler });
    void calls.subAgentModel(0)(request, {}, signal);
    void calls.subAgentModel(1)(request, {}, signal);
    await vi.advanceTimersByTimeAsync(0);
    expect(gateway.pending).toHaveLength(2);
    void calls.callModel(request, {}, signal);
    void calls.callModel(request, {}, signal);
    await vi.advanceTimersByTimeAsync(0);
    expect(gateway.pending).toHaveLength(3);
  });
});

describe("a platform call and its conversation's context", () => {
  const lines = (...data: unknown[]) => new Response(data.map((d) => `data: ${typeof d === 'string' ? d : JSON.stringify(d)}\n`).join(''));
  const overflow = { error_code: 'CONTEXT_OVERFLOW', message: '过长', phase: 'preflight', retryable: true, inputLimitTokens: 900, estimatedTokens: 1000 };

  it.each([
    ['the messages it prepared: counts heard, overflow prepared again', true],
    ["a tool's own question: neither", false],
  ])('%s', async (_name, own) => {
    vi.useRealTimers();
    installMemoryStorage().setItem(PLATFORM_BASE_KEY, 'http://srv.test');
    const prepared = [{ role: 'user' as const, content: '长对话' }];
    const shrunk = [{ role: 'user', content: '短' }];
    const context: CallContext = {
      prepared: (m) => m === prepared,
      onRequestMeta: vi.fn(),
      inputEstimate: () => 1000,
      prepareUnder: vi.fn(async () => shrunk),
    };
    const answers = [() => lines({ tm_event: 'request_meta', estimatedTokens: 1000 }, overflow), () => lines({ choices: [{ delta: { content: '好' } }] }, '[DONE]')];
    const bodies: { messages: unknown[] }[] = [];
    const fetchImpl = (async (_url: string, init: RequestInit) => (bodies.push(JSON.parse(init.body as string)), answers.shift()!())) as unknown as typeof fetch;
    const scheduler = new ModelScheduler(() => DEFAULT_RUNTIME_CONFIG);
    const call = gatewayCallModel(run('tallowmere-platform', 'tallowmere-platform'), { kind: 'interactive', workloadId: 'c1' }, { fetchImpl, scheduler, context: () => context });
    const asked = call({ messages: own ? prepared : [{ role: 'user', content: '工具的提问' }], tools: [], streaming: true }, {}, new AbortController().signal);
    if (own) {
      expect((await asked).content).toBe('好');
      expect(context.prepareUnder).toHaveBeenCalledWith(855, expect.anything());
      expect(bodies.map((b) => b.messages)).toEqual([prepared, shrunk]);
      expect(context.onRequestMeta).toHaveBeenCalledWith({ estimatedTokens: 1000 });
    } else {
      await expect(asked).rejects.toMatchObject({ errorCode: 'CONTEXT_OVERFLOW' });
      expect(bodies).toHaveLength(1);
      expect(context.prepareUnder).not.toHaveBeenCalled();
      expect(context.onRequestMeta).not.toHaveBeenCalled();
    }
  });
});
