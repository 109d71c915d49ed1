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
