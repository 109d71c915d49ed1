import { beforeEach, describe, expect, it, vi } from 'vitest';
import { PLATFORM_BASE_KEY } from '../../../lib/server';
import { installMemoryStorage } from '../../../testing/memoryStorage';
import type { ResolvedModel } from '../../ai-settings/settings';
import { DEFAULT_RUNTIME_CONFIG } from './runtimeConfig';
import { ModelScheduler } from './scheduler';

vi.mock('../../auth/session', () => ({ getAiAccessToken: async () => 'dev-token' }));
const { generateMusic, scenarioChat } = await import('./media');

beforeEach(() => {
  installMemoryStorage().setItem(PLATFORM_BASE_KEY, 'http://srv.test');
});

const platformMusic: ResolvedModel = {
  scenario: 'music',
  source: 'active',
  vendor: { id: 'tallowmere-platform', vendorType: 'tallowmere-platform', label: 'Tallowmere', apiKey: '', baseUrl: '', models: [], enabled: true, createdAt: '', updatedAt: '' },
  model: { id: 'tm-music-26-free', category: 'music', capabilities: ['music-generation'], enabled: true },
} as unknown as ResolvedModel;

describe('music of a platform model', () => {
  it("goes to the platform's chat stream with the device session, not to the gateway", async () => {
    const fetchImpl = vi.fn(async (_url: RequestInfo | URL, _init?: RequestInit) => new Response('data: {"audioB64":"QUJD","mime":"audio/mpeg","lengthMs":1000}\n\ndata: [DONE]\n\n'));
    const deps = { fetchImpl: fetchImpl as unknown as typeof fetch, scheduler: new ModelScheduler(() => DEFAULT_RUNTIME_CONFIG), resolve: () => platformMusic };
    const answer = await generateMusic('轻快的钢琴', { lyrics: '啦啦', referVoice: 'v1' }, deps);
    expect(answer).toMatchObject({ audioB64: 'QUJD', mime: 'audio/mpeg', lengthMs: 1000, resolved: platformMusic });
    const [url, init] = fetchImpl.mock.calls[0];
    expect(url).toBe('http://srv.test/api/v1/ai/chat-stream');
    expect((init!.headers as Record<string, string>).Authorization).toBe('Bearer dev-token');
    expect(JSON.parse(init!.body as string)).toEqual({ model: 'tm-music-26-free', scene: 'music', prompt: '轻快的钢琴', lyrics: '啦啦', is_instrumental: false, refer_voice: 'v1' });
  });

  it('reports an answer without audio', async () => {
    const fetchImpl = (async () => new Response('data: [DONE]\n\n')) as unknown as typeof fetch;
    const deps = { fetchImpl, scheduler: new ModelScheduler(() => DEFAULT_RUNTIME_CONFIG), resolve: () => platformMusic };
    await expect(generateMusic('歌', {}, deps)).rejects.toMatchObject({ message: '音乐生成响应格式异常:缺少 audioB64' });
  });
});

describe('a scenario chat of a platform model', () => {
  it("is answered on the platform's stream under the scenario, not by the gateway", async () => {
    const fetchImpl = vi.fn(async (_url: RequestInfo | URL, _init?: RequestInit) => new Response('data: {"choices":[{"delta":{"content":"一只猫"}}]}\n\ndata: [DONE]\n\n'));
    const vision = { ...platformMusic, scenario: 'vision', model: { id: 'tm-minicpm-o', category: 'chat', capabilities: ['vision-understanding'], enabled: true } } as unknown as ResolvedModel;
    const deps = { fetchImpl: fetchImpl as unknown as typeof fetch, scheduler: new ModelScheduler(() => DEFAULT_RUNTIME_CONFIG), resolve: () => vision };
    const messages = [{ role: 'user', content: '图里是什么' }];
    expect(await scenarioChat('vision', messages, { maxTokens: 500 }, deps)).toEqual({ content: '一只猫', resolved: vision });
    const [url, init] = fetchImpl.mock.calls[0];
    expect(url).toBe('http://srv.test/api/v1/ai/chat-stream');
    expect(JSON.parse(init!.body as string)).toMatchObject({ model: 'tm-minicpm-o', scene: 'vision', messages, extra: { max_tokens: 500 } });
  });
});
