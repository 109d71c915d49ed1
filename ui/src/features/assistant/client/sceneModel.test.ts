import { describe, expect, it } from 'vitest';
import type { ModelRequest } from '../loop/loop';
import type { ResolvedModel } from '../../ai-settings/settings';
import { sceneModel } from './sceneModel';

const bound: ResolvedModel = {
  scenario: 'chat',
  vendor: { id: 'v1', vendorType: 'openai-compatible', label: 'v', apiKey: '', baseUrl: 'http://127.0.0.1:1/v1', models: [], enabled: true, createdAt: '', updatedAt: '' },
  model: { id: 'qwen-max', category: 'chat', capabilities: [], enabled: true },
  source: 'binding',
};

describe("the chat scene's model", () => {
  it('fails every question with the configuration hint when none is bound', async () => {
    const model = sceneModel('chat', { resolve: () => undefined });
    expect(model.modelId).toBeUndefined();
    await expect(model.ask({ system: 's', user: 'u', temperature: 0.1 }, new AbortController().signal)).rejects.toThrow(
      '场景「chat」无可用模型,请到右上角齿轮中配置 AI 厂家与活跃模型',
    );
  });

  it('asks the bound model once, without tools and without streaming, and answers its text', async () => {
    const sent: ModelRequest[] = [];
    const scenes: string[] = [];
    const model = sceneModel('chat', {
      resolve: (scene) => (scenes.push(scene), bound),
      callModel: (run) => async (request) => {
        sent.push(request);
        return { content: `答:${run.model.id}` };
      },
    });
    expect(model.modelId).toBe('qwen-max');
    expect(await model.ask({ system: '系统', user: '问题', temperature: 0.1, maxTokens: 2000 }, new AbortController().signal)).toBe('答:qwen-max');
    expect(scenes).toEqual(['chat']);
    expect(sent).toEqual([
      { messages: [{ role: 'system', content: '系统' }, { role: 'user', content: '问题' }], tools: [], temperature: 0.1, maxTokens: 2000, streaming: false },
    ]);
  });
});
