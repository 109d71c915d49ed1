import { beforeEach, describe, expect, it, vi } from 'vitest';
import { scopedKey, setProfileScope } from '../../lib/storage';
import { installMemoryStorage, type MemoryStorage } from '../../testing/memoryStorage';

const invoke = vi.fn(async (..._args: unknown[]) => ({}));
vi.mock('../../lib/ipc', () => ({ invokeCommand: (...args: unknown[]) => invoke(...args), gatewayHeaders: () => ({}) }));

const settings = await import('./settings');

let storage: MemoryStorage;
beforeEach(() => {
  storage = installMemoryStorage();
  setProfileScope('user-1');
  invoke.mockClear();
});

describe('maskApiKey', () => {
  const cases: [string, string][] = [['', '未设置'], ['  ', '未设置'], ['12345678', '••••••••'], ['sk-abcdefgh1234', 'sk-a••••••••1234']];
  it.each(cases)('%j → %s', (key, masked) => expect(settings.maskApiKey(key)).toBe(masked));
});

describe('agent loop parameters', () => {
  const cases: [unknown, { maxIterations: number; maxConcurrency: number }][] = [
    [null, { maxIterations: 10, maxConcurrency: 3 }],
    [{ maxIterations: 0, maxConcurrency: 99 }, { maxIterations: 1, maxConcurrency: 10 }],
    [{ maxIterations: 12.7, maxConcurrency: 'x' }, { maxIterations: 12, maxConcurrency: 3 }],
  ];
  it.each(cases)('%j', (stored, expected) => {
    if (stored !== null) storage.setItem(scopedKey('velko.aiAgentLoopConfig'), JSON.stringify(stored));
    expect(settings.getAgentLoopConfig()).toEqual(expected);
  });
});

describe('vendors and scenarios', () => {
  it('resolves the chat scenario from its binding, else the active chat model', () => {
    const { createdId } = settings.addVendor('custom');
    settings.addModel(createdId, { id: 'm1', category: 'chat', capabilities: ['tool-calling'] });
    settings.addModel(createdId, { id: 'm2', category: 'chat' });
    expect(settings.getModelForScenario('chat')).toBeUndefined();
    settings.setActiveModel('chat', createdId, 'm2');
    expect(settings.getModelForScenario('chat')).toMatchObject({ source: 'active', model: { id: 'm2' } });
    settings.setScenarioBinding('chat', { vendorId: createdId, modelId: 'm1', category: 'chat' });
    expect(settings.getModelForScenario('chat')).toMatchObject({ source: 'binding', model: { id: 'm1', capabilities: ['chat', 'tool-calling'] } });
    expect(() => settings.setScenarioBinding('nope', { vendorId: createdId, modelId: 'm1', category: 'chat' })).toThrow('unknown scenario: nope');
    expect(() => settings.addModel(createdId, { id: 'm1', category: 'chat' })).toThrow('该模型已存在于「chat」分类下');
    expect(() => settings.addModel(createdId, { id: ' ', category: 'chat' })).toThrow('模型 ID 不能为空');
  });

  it('hands a key found in a stored vendor to the core, for the vendor\'s address, and blanks it in the same read', () => {
    storage.setItem(
      scopedKey('velko.aiVendors.v2'),
      JSON.stringify([
        { id: 'vendor-1', vendorType: 'deepseek', apiKey: 'sk-old', models: [] },
        { id: 'vendor-2', vendorType: 'custom', apiKey: 'sk-own', baseUrl: 'http://10.0.0.5:8000/v1', models: [] },
      ]),
    );
    const vendors = settings.listVendors();
    expect(vendors.map((v) => v.apiKey)).toEqual(['', '']);
    expect(invoke).toHaveBeenCalledWith('ai_vendor_key_set', { vendorId: 'vendor-1', apiKey: 'sk-old', baseUrl: 'https://api.deepseek.com/v1' });
    expect(invoke).toHaveBeenCalledWith('ai_vendor_key_set', { vendorId: 'vendor-2', apiKey: 'sk-own', baseUrl: 'http://10.0.0.5:8000/v1' });
    expect(storage.getItem(scopedKey('velko.aiVendors.v2'))).not.toContain('sk-o');
  });

  it('reads a damaged vendor list as empty and drops unknown types', () => {
    storage.setItem(scopedKey('velko.aiVendors.v2'), '{broken');
    expect(settings.listVendors()).toEqual([]);
    storage.setItem(scopedKey('velko.aiVendors.v2'), JSON.stringify([{ id: 'a', vendorType: 'nope' }, { id: 'b', vendorType: 'ollama' }]));
    expect(settings.listVendors().map((v) => [v.id, v.baseUrl])).toEqual([['b', 'http://127.0.0.1:11434/v1']]);
  });

  it('names custom vendors by count and returns the existing vendor of other types', () => {
    const a = settings.addVendor('custom');
    const b = settings.addVendor('custom');
    expect(b.vendors.map((v) => v.label)).toEqual(['自定义厂家 1', '自定义厂家 2']);
    const o1 = settings.addVendor('ollama').createdId;
    expect(settings.addVendor('ollama').createdId).toBe(o1);
    expect(a.createdId).not.toBe(b.createdId);
    expect(() => settings.addVendor('x')).toThrow('unknown vendor type: x');
  });
});

describe('the catalogue laid over stored models', () => {
  it('widens a default model to the catalogue capabilities and flags, logging the widening on each read until stored', () => {
    storage.setItem(
      scopedKey('velko.aiVendors.v2'),
      JSON.stringify([
        {
          id: 'q',
          vendorType: 'qwen',
          models: [
            { id: 'qwen3-max', category: 'chat', capabilities: ['chat', 'rerank', 'no-such-capability'], runtime: { preserveThinking: false } },
            { id: 'my-model', category: 'chat', capabilities: ['chat'] },
          ],
        },
      ]),
    );
    const [model, own] = settings.listVendors()[0].models;
    expect(model.capabilities).toEqual(['chat', 'rerank', 'tool-calling']);
    expect(model.runtime).toEqual({ enableThinking: true, preserveThinking: false });
    expect(own.capabilities).toEqual(['chat']);
    settings.listVendors();
    const logs = settings.getCapabilityLogs();
    expect(logs).toHaveLength(2);
    expect(logs[0]).toMatchObject({ source: 'catalog-seed', vendorType: 'qwen', modelId: 'qwen3-max', modelCategory: 'chat', before: ['chat', 'rerank'], added: ['tool-calling'], removed: [] });
    expect(logs[0].id).toMatch(/^log-/);
    expect(logs[0].anonymousUserId).toMatch(/^user-/);
    // A write stores the overlaid list; reads after it log nothing more.
    settings.updateModel('q', { id: 'my-model', category: 'chat' }, { label: '自己的' });
    settings.listVendors();
    expect(settings.getCapabilityLogCount()).toBe(3);
  });

  it('keeps at most 1000 log entries, newest first, filtered and cut on request, and exports them', () => {
    const entry = (i: number) => ({ id: `log-${i}`, timestamp: '', anonymousUserId: '', vendorType: 'openai', modelId: `m${i}`, modelCategory: 'chat', before: [], after: ['chat'], added: ['chat'], removed: [], source: i % 2 ? 'odd' : 'even' });
    storage.setItem(scopedKey('velko.aiCapabilityLog.v1'), JSON.stringify(Array.from({ length: 999 }, (_, i) => entry(i))));
    for (let i = 999; i < 1003; i++)
      settings.logCapabilityChange({ vendorType: 'openai', modelId: `m${i}`, modelCategory: 'chat', before: [], after: ['chat'], added: ['chat'], removed: [], source: i % 2 ? 'odd' : 'even' });
    expect(settings.getCapabilityLogCount()).toBe(1000);
    expect(settings.getCapabilityLogs({ limit: 2 }).map((e) => e.modelId)).toEqual(['m1002', 'm1001']);
    expect(settings.getCapabilityLogs({ source: 'odd', limit: 2 }).map((e) => e.modelId)).toEqual(['m1001', 'm999']);
    const exported = settings.exportCapabilityLogsAsJson();
    const parsed = JSON.parse(exported);
    expect(parsed).toMatchObject({ schemaVersion: 1, entryCount: 1000, anonymousUserId: settings.getAnonymousUserId() });
    expect(parsed.entries[0].modelId).toBe('m3');
    expect(exported.split('\n')[1]).toBe('  "schemaVersion": 1,');
    settings.clearCapabilityLogs();
    expect(settings.getCapabilityLogCount()).toBe(0);
  });

  it('gives a new vendor every default model of its type, with its runtime flags', () => {
    const { vendors } = settings.addVendor('deepseek');
    expect(vendors[0].models.map((m) => [m.id, m.capabilities])).toEqual([
      ['deepseek-v4-pro', ['chat', 'tool-calling']],
      ['deepseek-v4-flash', ['chat', 'tool-calling']],
      ['deepseek-chat', ['chat', 'tool-calling']],
      ['deepseek-reasoner', ['chat']],
    ]);
    const qwen = settings.addVendor('qwen').vendors.find((v) => v.vendorType === 'qwen')!;
    expect(qwen.models.filter((m) => m.runtime?.enableThinking).map((m) => m.id)).toEqual([
      'qwen3-max-2026-01-23', 'qwen3-max', 'qwen3.6-flash', 'qwen3.6-27b', 'qwen3-plus', 'qwen3.5-omni', 'qwen3-omni-turbo',
    ]);
    expect(qwen.models.find((m) => m.id === 'multimodal-embedding-v1')!.capabilities).toEqual(['embedding', 'multimodal-input']);
  });
});

describe('changing models and vendors', () => {
  const setUp = () => {
    const { createdId } = settings.addVendor('custom');
    settings.addModel(createdId, { id: 'a', category: 'chat', capabilities: ['tool-calling'] });
    settings.addModel(createdId, { id: 'b', category: 'chat' });
    settings.addModel(createdId, { id: 'a', category: 'embedding' });
    settings.setActiveModel('chat', createdId, 'a');
    settings.setActiveModel('embedding', createdId, 'a');
    return createdId;
  };

  it('a renamed active model stays active under its new id; a name taken in the category is refused', () => {
    const v = setUp();
    expect(() => settings.updateModel(v, { id: 'a', category: 'chat' }, { newId: 'b' })).toThrow('「chat」分类下已存在同名模型 b');
    const vendors = settings.updateModel(v, { id: 'a', category: 'chat' }, { newId: ' a2 ', label: '新名', contextWindow: 32000, maxOutputTokens: 0 });
    expect(vendors[0].models.map((m) => [m.id, m.category, m.label])).toEqual([['a2', 'chat', '新名'], ['b', 'chat', undefined], ['a', 'embedding', undefined]]);
    expect(vendors[0].models[0].contextWindow).toBe(32000);
    expect(settings.getActiveModels()).toEqual({ chat: { vendorId: v, modelId: 'a2' }, embedding: { vendorId: v, modelId: 'a' } });
    const cleared = settings.updateModel(v, { id: 'a2', category: 'chat' }, { label: '  ', capabilities: ['vision-understanding', 'nope'] });
    expect(cleared[0].models[0]).toMatchObject({ id: 'a2', capabilities: ['chat', 'vision-understanding'] });
    expect(cleared[0].models[0].label).toBeUndefined();
  });

  it('removing the active model clears its category; removing the vendor clears what points at it and its key', () => {
    const v = setUp();
    settings.removeModel(v, { id: 'a', category: 'chat' });
    expect(settings.getActiveModels()).toEqual({ embedding: { vendorId: v, modelId: 'a' } });
    settings.clearActiveModel('no-such-category');
    settings.clearActiveModel('embedding');
    expect(settings.getActiveModels()).toEqual({});
    settings.setActiveModel('chat', v, 'b');
    expect(settings.removeVendor(v)).toEqual([]);
    expect(settings.getActiveModels()).toEqual({});
    expect(invoke).toHaveBeenCalledWith('ai_vendor_key_set', { vendorId: v, apiKey: '', baseUrl: 'https://your-endpoint.example.com/v1' });
    expect(settings.hasAnyActiveModel()).toBe(false);
  });

  const firstKeyCases: [string, string[], string | undefined][] = [
    ['a light model first', ['big-pro', 'fast-preview', 'gemini-exp flash', 'mini-chat'], 'mini-chat'],
    ['the first when none is light', ['big-pro', 'other'], 'big-pro'],
    ['a thinking flash is not light', ['flash-thinking', 'plain'], 'flash-thinking'],
    ['nothing without tool calling', [], undefined],
  ];
  it.each(firstKeyCases)('the first key picks the chat model: %s', async (_name, toolModels, expected) => {
    const { createdId } = settings.addVendor('custom');
    settings.addModel(createdId, { id: 'flash-no-tools', category: 'chat' });
    for (const id of toolModels) settings.addModel(createdId, { id, category: 'chat', capabilities: ['tool-calling'] });
    await settings.updateVendor(createdId, { apiKey: 'sk-first' });
    expect(settings.getActiveModels().chat?.modelId).toBe(expected);
  });

  it('a key on a vendor that had one, or with a chat model already active, picks nothing', async () => {
    const { createdId } = settings.addVendor('deepseek');
    invoke.mockImplementation(async (command) => (command === 'ai_vendor_key_status' ? [{ vendorId: createdId, hasKey: true, masked: '' }] : {}));
    await settings.updateVendor(createdId, { apiKey: 'sk-second' });
    expect(settings.getActiveModels()).toEqual({});
    invoke.mockImplementation(async () => ({}));
    settings.setActiveModel('chat', createdId, 'deepseek-chat');
    await settings.updateVendor(createdId, { apiKey: 'sk-again' });
    expect(settings.getActiveModels().chat?.modelId).toBe('deepseek-chat');
    await settings.updateVendor(createdId, { label: '  ', baseUrl: ' ' });
    expect(settings.listVendors()[0]).toMatchObject({ label: 'DeepSeek', baseUrl: 'https://api.deepseek.com/v1' });
  });
});

describe('scenarios by capability and by file', () => {
  it('finds the models that qualify, and the model for a file by its extension', () => {
    const { createdId: o } = settings.addVendor('ollama');
    const { createdId: g } = settings.addVendor('google');
    settings.updateModel(g, { id: 'gemini-3-pro', category: 'chat' }, { enabled: false });
    const video = settings.findCapableModelsForScenario('video').map((r) => `${r.vendor.vendorType}:${r.model.id}`);
    expect(video).toContain('google:gemini-3-flash');
    expect(video).not.toContain('google:gemini-3-pro');
    expect(video.some((id) => id.startsWith('ollama:'))).toBe(false);
    expect(settings.findCapableModelsForScenario('chat').map((r) => r.model.id)).not.toContain('deepseek-r1:14b');
    settings.setActiveModel('chat', o, 'gemma3:12b');
    expect(settings.getModelForFile('照片.JPG')).toMatchObject({ scenario: 'vision', model: { id: 'gemma3:12b' } });
    expect(settings.getModelForFile('录音.mp3')).toBeUndefined();
    settings.setActiveModel('asr', g, 'gemini-3-flash');
    expect(settings.getModelForFile('录音.mp3')).toMatchObject({ scenario: 'asr', model: { id: 'gemini-3-flash' } });
  });

  const extensionCases: [string, string | undefined][] = [
    ['a.png', 'vision'], ['b.TIF', 'vision'], ['c.wav', 'asr'], ['clip.webm', 'video'], ['notes.txt', undefined],
    ['mp4', 'video'], ['archive.tar.gz', undefined], ['bad.mp 4', undefined], ['trailing.', undefined],
  ];
  it.each(extensionCases)('%s → %s', (name, scenario) => expect(settings.getScenarioForFileExtension(name)?.id).toBe(scenario));
});

describe('the first-run offer of the wizard', () => {
  const cases: [string, string | null, boolean, boolean][] = [
    ['first time, nothing configured', null, false, true],
    ['first time, a model active', null, true, false],
    ['offered before', '1', false, false],
  ];
  it.each(cases)('%s', (_name, marker, configured, offered) => {
    if (marker !== null) storage.setItem(scopedKey('velko.aiOnboardingShown'), marker);
    if (configured) settings.setActiveModel('chat', 'v', 'm');
    expect(settings.takeFirstRunOffer()).toBe(offered);
    expect(storage.getItem(scopedKey('velko.aiOnboardingShown'))).toBe('1');
    expect(settings.takeFirstRunOffer()).toBe(false);
  });
});
