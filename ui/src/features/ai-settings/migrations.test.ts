// The stored state of earlier versions, as a page load that finds it brings it over: each case
// lays out storage, loads the settings afresh and reads.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { scopedKey, setProfileScope } from '../../lib/storage';
import { installMemoryStorage, type MemoryStorage } from '../../testing/memoryStorage';

const invoke = vi.fn(async (..._args: unknown[]) => ({}));
vi.mock('../../lib/ipc', () => ({ invokeCommand: (...args: unknown[]) => invoke(...args), gatewayHeaders: () => ({}) }));

let storage: MemoryStorage;

// A new page load: the module's once-per-load guard starts over.
async function loadSettings() {
  vi.resetModules();
  (await import('../../lib/storage')).setProfileScope('user-7');
  return import('./settings');
}

const put = (name: string, value: unknown, scoped = true) => storage.setItem(scoped ? scopedKey(name) : name, typeof value === 'string' ? value : JSON.stringify(value));
const get = (name: string, scoped = true) => {
  const text = storage.getItem(scoped ? scopedKey(name) : name);
  return text === null ? null : JSON.parse(text);
};
const FLAGS = ['velko.aiCleanupV3.applied', 'velko.aiCleanupDeepseekV4.applied', 'velko.aiCleanupTallowmereFree.applied'];

beforeEach(() => {
  storage = installMemoryStorage();
  setProfileScope('user-7');
  invoke.mockClear();
});

describe('the legacy providers', () => {
  it('become vendors with their chat model, the active one the active chat model; keys go to the core', async () => {
    put('velko.aiProviders.v1', [
      { id: 'p1', providerType: 'deepseek', label: '我的 DeepSeek', apiKey: 'sk-legacy-1', baseUrl: '', model: 'deepseek-chat', enabled: true, createdAt: '2024-01-01T00:00:00.000Z' },
      { id: 'p2', providerType: 'ollama', model: 'qwen3:8b', enabled: false },
      { id: 'p3', providerType: 'tallowmere-free' },
      { providerType: 'openai' },
      { id: 'bad id/with slash', providerType: 'custom', apiKey: 'sk-custom', baseUrl: 'http://10.0.0.2:9000/v1' },
    ], false);
    put('velko.aiProviders.activeId.v1', 'p1', false);
    const settings = await loadSettings();
    const vendors = settings.listVendors();
    expect(vendors.map((v) => [v.vendorType, v.label, v.baseUrl, v.enabled, v.models.map((m) => [m.id, m.capabilities])])).toEqual([
      ['deepseek', '我的 DeepSeek', 'https://api.deepseek.com/v1', true, [['deepseek-chat', ['chat', 'tool-calling']]]],
      ['ollama', '本地 Ollama', 'http://127.0.0.1:11434/v1', false, [['qwen3:8b', ['chat', 'tool-calling']]]],
      ['custom', '自定义 (OpenAI 兼容)', 'http://10.0.0.2:9000/v1', true, []],
    ]);
    expect(vendors[0]).toMatchObject({ id: 'p1', createdAt: '2024-01-01T00:00:00.000Z', apiKey: '' });
    // An id the core would refuse gets a new one, so its key is kept.
    expect(vendors[2].id).toMatch(/^vendor-/);
    expect(settings.getActiveModels()).toEqual({ chat: { vendorId: 'p1', modelId: 'deepseek-chat' } });
    expect(invoke).toHaveBeenCalledWith('ai_vendor_key_set', { vendorId: 'p1', apiKey: 'sk-legacy-1', baseUrl: 'https://api.deepseek.com/v1' });
    expect(invoke).toHaveBeenCalledWith('ai_vendor_key_set', { vendorId: vendors[2].id, apiKey: 'sk-custom', baseUrl: 'http://10.0.0.2:9000/v1' });
    expect(storage.getItem('velko.aiProviders.v1')).toBeNull();
    expect(storage.getItem('velko.aiProviders.activeId.v1')).toBeNull();
    expect([...storage.map.values()].join('\n')).not.toContain('sk-legacy');
  });

  it('a value that is not a JSON array is removed and changes nothing else', async () => {
    put('velko.aiProviders.v1', '{"id":"p1"}', false);
    put('velko.aiProviders.activeId.v1', 'p1', false);
    put('velko.aiVendors.v2', [{ id: 'v1', vendorType: 'lmstudio', models: [] }]);
    const settings = await loadSettings();
    expect(settings.listVendors().map((v) => v.id)).toEqual(['v1']);
    expect(storage.getItem('velko.aiProviders.v1')).toBeNull();
    expect(storage.getItem('velko.aiProviders.activeId.v1')).toBe('p1');
  });
});

describe('the flagged migrations', () => {
  const cases: {
    name: string;
    vendors: unknown[];
    active?: Record<string, unknown>;
    scenarios?: Record<string, unknown>;
    flags?: string[];
    models: [string, string[]][];
    activeAfter?: Record<string, unknown>;
    scenariosAfter?: Record<string, unknown>;
  }[] = [
    {
      name: 'the cleanup keeps only the catalogue models of catalogue vendors, and all of a custom one',
      vendors: [
        { id: 'd', vendorType: 'deepseek', models: [{ id: 'deepseek-chat', category: 'chat' }, { id: 'my-old-model', category: 'chat' }] },
        { id: 'c', vendorType: 'custom', models: [{ id: 'anything', category: 'chat' }] },
        { id: 'l', vendorType: 'lmstudio', models: [{ id: 'loaded-model', category: 'chat' }] },
      ],
      models: [['d', ['deepseek-chat']], ['c', ['anything']], ['l', ['loaded-model']]],
    },
    {
      name: 'the cleanup does not run again once its flag is set',
      vendors: [{ id: 'd', vendorType: 'deepseek', models: [{ id: 'my-old-model', category: 'chat' }] }],
      flags: ['velko.aiCleanupV3.applied'],
      models: [['d', ['my-old-model']]],
    },
    {
      name: 'DeepSeek V3 models are switched off and an active one moves to V4 Flash',
      vendors: [{ id: 'd', vendorType: 'deepseek', models: [{ id: 'deepseek-v3.2', category: 'chat' }, { id: 'deepseek-v4-flash', category: 'chat' }] }],
      active: { chat: { vendorId: 'd', modelId: 'deepseek-v3.2' }, embedding: { vendorId: 'x', modelId: 'deepseek-v3.2' } },
      flags: ['velko.aiCleanupV3.applied'],
      models: [['d', ['deepseek-v3.2:off', 'deepseek-v4-flash']]],
      activeAfter: { chat: { vendorId: 'd', modelId: 'deepseek-v4-flash' }, embedding: { vendorId: 'x', modelId: 'deepseek-v3.2' } },
    },
    {
      name: 'the free platform vendor goes, with what pointed at it',
      vendors: [{ id: 'free', vendorType: 'tallowmere-free', models: [{ id: 'tm-free', category: 'chat' }] }, { id: 'o', vendorType: 'ollama', models: [] }],
      active: { chat: { vendorId: 'free', modelId: 'tm-free' }, embedding: { vendorId: 'o', modelId: 'nomic-embed-text' } },
      scenarios: { chat: { vendorId: 'free', modelId: 'tm-free', category: 'chat' }, vision: { vendorId: 'o', modelId: 'gemma3:12b', category: 'chat' } },
      models: [['o', []]],
      activeAfter: { embedding: { vendorId: 'o', modelId: 'nomic-embed-text' } },
      scenariosAfter: { vision: { vendorId: 'o', modelId: 'gemma3:12b', category: 'chat' } },
    },
  ];
  it.each(cases)('$name', async (c) => {
    put('velko.aiVendors.v2', c.vendors);
    if (c.active) put('velko.aiActiveModels.v1', c.active);
    if (c.scenarios) put('velko.aiScenarios.v1', c.scenarios);
    for (const f of c.flags ?? []) storage.setItem(f, '1');
    const settings = await loadSettings();
    const shown = settings.listVendors().map((v) => [v.id, v.models.map((m) => (m.enabled ? m.id : `${m.id}:off`))]);
    expect(shown).toEqual(c.models);
    if (c.activeAfter) expect(get('velko.aiActiveModels.v1')).toEqual(c.activeAfter);
    if (c.scenariosAfter) expect(get('velko.aiScenarios.v1')).toEqual(c.scenariosAfter);
    for (const f of FLAGS) expect(storage.getItem(f)).toBe('1');
  });

  it('set their flags with nothing to change, and run once per page load', async () => {
    const settings = await loadSettings();
    expect(settings.listVendors()).toEqual([]);
    for (const f of FLAGS) expect(storage.getItem(f)).toBe('1');
    // Flags gone, but within the same load nothing runs again.
    for (const f of FLAGS) storage.removeItem(f);
    put('velko.aiVendors.v2', [{ id: 'd', vendorType: 'deepseek', models: [{ id: 'my-old-model', category: 'chat' }] }]);
    expect(settings.listVendors()[0].models.map((m) => m.id)).toEqual(['my-old-model']);
  });
});

describe('the scenario ids of earlier versions', () => {
  const cases: [string, Record<string, unknown>, Record<string, unknown>][] = [
    ['summary-image becomes vision', { 'summary-image': { vendorId: 'a', modelId: 'm1', category: 'chat' } }, { vision: { vendorId: 'a', modelId: 'm1', category: 'chat' } }],
    [
      'a legacy entry is dropped where the new id is bound',
      { 'summary-image': { vendorId: 'a', modelId: 'old', category: 'chat' }, vision: { vendorId: 'a', modelId: 'new', category: 'chat' } },
      { vision: { vendorId: 'a', modelId: 'new', category: 'chat' } },
    ],
    [
      'the first of several legacy ids of one scenario wins',
      { 'chat-assistant': { vendorId: 'a', modelId: 'm1', category: 'chat' }, 'text-generate': { vendorId: 'a', modelId: 'm2', category: 'chat' } },
      { chat: { vendorId: 'a', modelId: 'm1', category: 'chat' } },
    ],
    [
      'every renamed id',
      Object.fromEntries(
        ['image-generate', 'audio-generate', 'audio-recognize', 'video-recognize', 'system-suggest'].map((id) => [id, { vendorId: 'a', modelId: id, category: 'chat' }]),
      ),
      {
        image: { vendorId: 'a', modelId: 'image-generate', category: 'chat' },
        tts: { vendorId: 'a', modelId: 'audio-generate', category: 'chat' },
        asr: { vendorId: 'a', modelId: 'audio-recognize', category: 'chat' },
        video: { vendorId: 'a', modelId: 'video-recognize', category: 'chat' },
        chat: { vendorId: 'a', modelId: 'system-suggest', category: 'chat' },
      },
    ],
  ];
  it.each(cases)('%s, and the renamed map is stored', async (_name, stored, expected) => {
    put('velko.aiScenarios.v1', stored);
    const settings = await loadSettings();
    expect(settings.getScenarioMap()).toEqual(expected);
    expect(get('velko.aiScenarios.v1')).toEqual(expected);
  });

  it('drops unknown scenarios and bindings without their three fields or with a bad category', async () => {
    put('velko.aiScenarios.v1', {
      nope: { vendorId: 'a', modelId: 'm', category: 'chat' },
      chat: { vendorId: 'a', modelId: 'm' },
      vision: { vendorId: 'a', modelId: 'm', category: 'colour' },
      ocr: { vendorId: 'a', modelId: 'm', category: 'ocr' },
    });
    const settings = await loadSettings();
    expect(settings.getScenarioMap()).toEqual({ ocr: { vendorId: 'a', modelId: 'm', category: 'ocr' } });
  });
});
