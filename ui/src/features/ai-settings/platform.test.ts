// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PLATFORM_BASE_KEY } from '../../lib/server';
import { scopedKey, setProfileScope } from '../../lib/storage';

vi.mock('../../lib/ipc', () => ({ invokeCommand: vi.fn(async () => ({})), gatewayHeaders: () => ({}) }));
const aiToken = vi.fn(async (): Promise<string | null> => 'dev-token');
vi.mock('../auth/session', () => ({ getAiAccessToken: () => aiToken(), authenticated: vi.fn() }));

const platform = await import('./platform');
const settings = await import('./settings');
const capabilities = await import('./capabilities');

const catalog = {
  version: 7,
  models: [
    { id: 'tm-main', displayName: '主力', category: 'chat', capabilities: ['chat', 'tool-calling'], enabled: false, sortOrder: 1 },
    { id: 'tm-b', capabilities: ['chat', 'tool-calling'], enabled: true, sortOrder: 5 },
    { id: 'tm-a', capabilities: ['chat', 'tool-calling'], enabled: true, sortOrder: 2, contextWindowTokens: 64000, maxOutputTokens: 4096, contextCapacityLimited: true },
    { id: 'tm-text', capabilities: ['chat'], enabled: true, sortOrder: 0 },
    { id: 'tm-ocr', category: 'ocr', capabilities: ['ocr'], enabled: true },
    { id: 'tm-img', capabilities: ['image-generation'], enabled: true, sortOrder: 3 },
    { id: 'tm-img2', capabilities: ['image-generation'], enabled: true, sortOrder: 1 },
  ],
  scenarioRoutes: [{ scenarioId: 'chat', capabilityCode: '基础:对话', primaryModelId: 'tm-main', fallbackModelIds: ['tm-b', 'tm-a', 'tm-text'] }],
  defaults: { ocr: 'tm-ocr', image: 'tm-gone' },
};

const setPlatform = () => localStorage.setItem(PLATFORM_BASE_KEY, 'http://srv.test');
const store = (key: string, value: unknown) => localStorage.setItem(key, JSON.stringify(value));

beforeEach(() => {
  localStorage.clear();
  setProfileScope('user-1');
  platform.resetCatalogRefreshState();
  capabilities.clearCapabilitiesCache();
  aiToken.mockResolvedValue('dev-token');
});
afterEach(() => vi.unstubAllGlobals());

describe('model source', () => {
  it.each([
    ['no platform address, stored official', false, 'official', 'byok'],
    ['platform, nothing stored', true, undefined, 'official'],
    ['platform, stored byok', true, 'byok', 'byok'],
    ['platform, stored something else', true, 'weird', 'official'],
  ])('%s', (_name, withPlatform, stored, expected) => {
    if (withPlatform) setPlatform();
    if (stored !== undefined) store(platform.MODEL_SOURCE_KEY, stored);
    expect(platform.getModelSource()).toBe(expected);
  });

  it('choosing the official source writes it and raises the source event', () => {
    const seen = vi.fn();
    window.addEventListener(platform.SOURCE_CHANGED_EVENT, seen);
    platform.chooseOfficialSource();
    window.removeEventListener(platform.SOURCE_CHANGED_EVENT, seen);
    expect(localStorage.getItem(platform.MODEL_SOURCE_KEY)).toBe('"official"');
    expect(seen).toHaveBeenCalledOnce();
  });
});

describe('resolving a scenario on the platform', () => {
  beforeEach(setPlatform);
  type Case = [string, string, (() => void) | undefined, string | undefined];
  const cases: Case[] = [
    ['chat without any catalogue has no built-in default', 'chat', undefined, undefined],
    ['ocr without any catalogue takes the built-in default', 'ocr', undefined, 'tm-paddleocr'],
    ['a disabled route primary falls back to the qualifying model of smallest sortOrder', 'chat', () => store(platform.PLATFORM_CATALOG_KEY, catalog), 'tm-a'],
    ['summary shares the basic chat route and takes its chat-only model', 'summary', () => store(platform.PLATFORM_CATALOG_KEY, catalog), 'tm-text'],
    ['the catalogue default names an enabled qualifying model', 'ocr', () => store(platform.PLATFORM_CATALOG_KEY, catalog), 'tm-ocr'],
    ['a default that is not in the catalogue falls to every qualifying model', 'image', () => store(platform.PLATFORM_CATALOG_KEY, catalog), 'tm-img2'],
    ['a scene override wins for other scenarios', 'ocr', () => (store(platform.PLATFORM_CATALOG_KEY, catalog), store(platform.SCENE_OVERRIDES_KEY, { ocr: 'tm-img', chat: 'tm-b' })), 'tm-ocr'],
    ['a scene override never applies to chat', 'chat', () => (store(platform.PLATFORM_CATALOG_KEY, catalog), store(platform.SCENE_OVERRIDES_KEY, { chat: 'tm-b' })), 'tm-a'],
    ['an override without a catalogue is taken as is', 'tts', () => store(platform.SCENE_OVERRIDES_KEY, { tts: 'tm-voice' }), 'tm-voice'],
    ['the capability catalogue primary comes before the built-in default', 'asr', () => store(platform.CAPABILITY_CATALOG_KEY, { version: 1, capabilities: [{ code: '识别:语音', scenarioId: 'asr', primaryModel: { id: 'tm-ears' } }] }), 'tm-ears'],
    ['no route and no qualifying model: none', 'music', () => store(platform.PLATFORM_CATALOG_KEY, catalog), undefined],
    ['routes that are not a list count as none', 'ocr', () => store(platform.PLATFORM_CATALOG_KEY, { ...catalog, scenarioRoutes: { chat: 'tm-a' } }), 'tm-ocr'],
  ];
  it.each(cases)('%s', (_name, scenario, arrange, expected) => {
    arrange?.();
    expect(settings.getModelForScenario(scenario)?.model.id).toBe(expected);
  });

  it('presents a platform model as the platform vendor with the catalogue details', () => {
    store(platform.PLATFORM_CATALOG_KEY, catalog);
    expect(settings.getModelForScenario('chat')).toEqual({
      scenario: 'chat',
      source: 'active',
      vendor: { id: 'tallowmere-platform', vendorType: 'tallowmere-platform', label: 'Tallowmere', enabled: true, apiKey: '', baseUrl: '', models: [], createdAt: '', updatedAt: '' },
      model: { id: 'tm-a', label: 'tm-a', category: 'chat', capabilities: ['chat', 'tool-calling'], enabled: true, contextWindow: 64000, maxOutputTokens: 4096, contextCapacityLimited: true },
    });
  });

  it('an explicit binding serves its scenario under either source; active models only under byok', () => {
    const { createdId } = settings.addVendor('ollama');
    settings.addModel(createdId, { id: 'local-1', category: 'chat', capabilities: ['tool-calling'] });
    settings.addModel(createdId, { id: 'local-v', category: 'video' });
    settings.setActiveModel('chat', createdId, 'local-1');
    settings.setActiveModel('video', createdId, 'local-v');
    expect(settings.getModelForScenario('ocr')?.model.id).toBe('tm-paddleocr');
    expect(settings.getModelForScenario('chat')).toBeUndefined();
    expect(settings.getModelForScenario('video-generation')).toMatchObject({ source: 'active', model: { id: 'local-v' } });
    settings.setScenarioBinding('ocr', { vendorId: createdId, modelId: 'local-1', category: 'chat' });
    expect(settings.getModelForScenario('ocr')).toMatchObject({ source: 'binding', model: { id: 'local-1' } });
    store(platform.MODEL_SOURCE_KEY, 'byok');
    expect(settings.getModelForScenario('chat')).toMatchObject({ source: 'active', model: { id: 'local-1' } });
    expect(settings.getModelForScenario('tts')).toBeUndefined();
  });

  it('without a platform address nothing resolves to the platform', () => {
    localStorage.removeItem(PLATFORM_BASE_KEY);
    expect(settings.getModelForScenario('ocr')).toBeUndefined();
    expect(localStorage.getItem(scopedKey('velko.aiScenarios.v1'))).toBeNull();
  });
});

function envelope(data: unknown, code = 0) {
  return new Response(JSON.stringify({ code, data }), { status: 200, headers: { 'Content-Type': 'application/json' } });
}

describe('official catalogue refresh', () => {
  beforeEach(setPlatform);
  const capabilityCatalog = { version: 2, capabilities: [{ code: '基础:对话', isCore: true }, { code: '生成:图片', scenarioId: 'image', defaultEnabled: false }] };

  function serve(answers: Record<string, () => Response | Promise<Response>>) {
    const fetchMock = vi.fn(async (url: string, _init?: RequestInit) => {
      const path = new URL(url).pathname;
      const answer = answers[path];
      if (!answer) throw new TypeError('Failed to fetch');
      return answer();
    });
    vi.stubGlobal('fetch', fetchMock);
    return fetchMock;
  }

  it('fetches both catalogues, the platform one under the device session, and caches them', async () => {
    const fetchMock = serve({ '/api/v1/ai/catalog': () => envelope(catalog), '/api/v1/ai/capability-catalog': () => envelope(capabilityCatalog) });
    const updated = vi.fn();
    window.addEventListener(platform.CATALOG_UPDATED_EVENT, updated);
    const result = await platform.refreshOfficialCatalogs({ force: true });
    window.removeEventListener(platform.CATALOG_UPDATED_EVENT, updated);
    expect(result.platform?.version).toBe(7);
    expect(result.capabilities?.version).toBe(2);
    expect(platform.readPlatformCatalog()?.version).toBe(7);
    expect((updated.mock.calls[0][0] as CustomEvent).detail).toEqual({ version: 7 });
    const auth = (path: string) => (fetchMock.mock.calls.find(([u]) => u.endsWith(path))![1]?.headers as Record<string, string> | undefined)?.Authorization;
    expect(auth('/api/v1/ai/catalog')).toBe('Bearer dev-token');
    expect(auth('/api/v1/ai/capability-catalog')).toBeUndefined();
    expect(capabilities.getCapabilitiesAsRecord()).toEqual({ '基础:对话': true, '生成:图片': false });
  });

  it('concurrent refreshes share one request each', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const fetchMock = serve({
      '/api/v1/ai/catalog': async () => (await gate, envelope(catalog)),
      '/api/v1/ai/capability-catalog': async () => (await gate, envelope(capabilityCatalog)),
    });
    const a = platform.refreshOfficialCatalogs({ force: true });
    const b = platform.refreshOfficialCatalogs({ force: true });
    await vi.waitFor(() => expect(fetchMock).toHaveBeenCalledTimes(2));
    release();
    expect(await a).toBe(await b);
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['a transport failure', () => Promise.reject(new TypeError('Failed to fetch'))],
    ['a reply whose code is not 0', () => envelope(catalog, 500)],
    ['a catalogue without a models array', () => envelope({ version: 8, models: 'x' })],
  ])('%s leaves the cache as it was', async (_name, answer) => {
    store(platform.PLATFORM_CATALOG_KEY, catalog);
    serve({ '/api/v1/ai/catalog': answer as () => Promise<Response>, '/api/v1/ai/capability-catalog': () => envelope({ version: 'x', capabilities: [] }) });
    expect(await platform.refreshOfficialCatalogs({ force: true })).toEqual({ platform: undefined, capabilities: undefined });
    expect(platform.readPlatformCatalog()?.version).toBe(7);
    expect(platform.lastCatalogRefreshAt()).toBe(0);
  });

  it('without a device session only the capability catalogue is fetched', async () => {
    aiToken.mockResolvedValue(null);
    const fetchMock = serve({ '/api/v1/ai/capability-catalog': () => envelope(capabilityCatalog) });
    await platform.refreshOfficialCatalogs({ force: true });
    expect(fetchMock.mock.calls.map(([u]) => new URL(u).pathname)).toEqual(['/api/v1/ai/capability-catalog']);
  });

  it('asks nothing without a platform address', async () => {
    localStorage.removeItem(PLATFORM_BASE_KEY);
    const fetchMock = serve({});
    expect(await platform.refreshOfficialCatalogs({ force: true })).toEqual({});
    expect(fetchMock).not.toHaveBeenCalled();
  });
});

describe('refresh scheduler', () => {
  beforeEach(setPlatform);

  function fakeEnv(start: number) {
    let now = start;
    let visible = true;
    const timers: { at: number; fn: () => void }[] = [];
    const listeners = new Map<string, () => void>();
    const refresh = vi.fn(async () => undefined);
    const env = {
      now: () => now,
      random: () => 0.5,
      setTimer: (fn: () => void, ms: number) => timers.push({ at: now + ms, fn }),
      visible: () => visible,
      on: (_t: 'document' | 'window', event: string, fn: () => void) => listeners.set(event, fn),
      refresh,
    };
    const advance = (ms: number) => {
      now += ms;
      for (let t = timers.findIndex((x) => x.at <= now); t >= 0; t = timers.findIndex((x) => x.at <= now)) timers.splice(t, 1)[0].fn();
    };
    return { env, refresh, advance, listeners, setVisible: (v: boolean) => (visible = v) };
  }

  it('refreshes at start, hourly with jitter while visible, on becoming visible when stale, and online', () => {
    const { env, refresh, advance, listeners, setVisible } = fakeEnv(10 * 3600_000);
    platform.startOfficialCatalogRefreshScheduler(env);
    platform.startOfficialCatalogRefreshScheduler(env);
    expect(refresh).toHaveBeenCalledTimes(1);
    advance(3600_000 + 149_000);
    expect(refresh).toHaveBeenCalledTimes(1);
    advance(1000);
    expect(refresh).toHaveBeenCalledTimes(2);
    setVisible(false);
    advance(3600_000 + 150_000);
    expect(refresh).toHaveBeenCalledTimes(2);
    setVisible(true);
    listeners.get('visibilitychange')!();
    expect(refresh).toHaveBeenCalledTimes(3);
    listeners.get('online')!();
    expect(refresh).toHaveBeenCalledTimes(4);
  });

  it('does not refresh at start or on becoming visible within 15 minutes of a success', async () => {
    const start = Date.now();
    vi.stubGlobal('fetch', vi.fn(async (url: string) => (url.endsWith('/catalog') ? envelope(catalog) : envelope({ version: 1, capabilities: [] }))));
    await platform.refreshOfficialCatalogs({ force: true });
    const { env, refresh, listeners } = fakeEnv(start + 14 * 60_000);
    platform.startOfficialCatalogRefreshScheduler(env);
    listeners.get('visibilitychange')!();
    expect(refresh).not.toHaveBeenCalled();
  });
});
