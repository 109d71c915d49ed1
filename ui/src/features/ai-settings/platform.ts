// The official model platform's side of the model settings: the model source, the scene
// overrides, the two cached catalogues and their refresh, and which platform model serves a
// scenario. Nothing here asks the server while no platform address is set.
import { isLocalMode, requestEnvelope } from '../../lib/server';
import { readJson, writeJson } from '../../lib/storage';
import { getAiAccessToken } from '../auth/session';
import { setCapabilitiesFromCatalog, type CatalogCapability } from './capabilities';
import { capabilitiesServe } from './catalog';

export const MODEL_SOURCE_KEY = 'tallowmere.ai.source';
export const SCENE_OVERRIDES_KEY = 'tallowmere.ai.sceneOverrides';
export const PLATFORM_CATALOG_KEY = 'tallowmere.ai.platformCatalog';
export const CAPABILITY_CATALOG_KEY = 'tallowmere.ai.capabilityCatalog';
export const CATALOG_UPDATED_EVENT = 'tallowmere-ai-catalog-updated';
export const SOURCE_CHANGED_EVENT = 'velko-ai-source-changed';
export const PLATFORM_VENDOR_TYPE = 'tallowmere-platform';
export const CHAT_CAPABILITY_CODE = '基础:对话';

export type ModelSource = 'byok' | 'official';

// "byok" while no platform address is set, whatever is stored; else anything but "byok" is official.
export function getModelSource(): ModelSource {
  if (isLocalMode()) return 'byok';
  return readJson<unknown>(MODEL_SOURCE_KEY, null) === 'byok' ? 'byok' : 'official';
}

export function chooseOfficialSource(): void {
  writeJson(MODEL_SOURCE_KEY, 'official');
  window.dispatchEvent(new CustomEvent(SOURCE_CHANGED_EVENT));
}

export function getSceneOverrides(): Record<string, string> {
  const raw = readJson<unknown>(SCENE_OVERRIDES_KEY, {});
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return {};
  return Object.fromEntries(Object.entries(raw).filter((e): e is [string, string] => typeof e[1] === 'string' && e[1] !== ''));
}

// ---- the catalogues

export interface PlatformModel {
  id: string;
  displayName?: string;
  category?: string;
  capabilities?: string[];
  enabled?: boolean;
  sortOrder?: number;
  contextWindowTokens?: number;
  maxOutputTokens?: number;
  contextCapacityLimited?: boolean;
  contextPolicy?: unknown;
}

export interface ScenarioRoute {
  scenarioId?: string;
  capabilityCode?: string;
  primaryModelId?: string;
  fallbackModelIds?: string[];
}

export interface PlatformCatalog {
  version?: number;
  models: PlatformModel[];
  scenarioRoutes?: ScenarioRoute[];
  defaults?: Record<string, string>;
  contextDefaults?: unknown;
}

export interface CapabilityCatalog {
  version: number;
  capabilities: (CatalogCapability & { primaryModel?: { id?: unknown }; fallbackModels?: unknown })[];
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const acceptPlatform = (v: unknown): v is PlatformCatalog => isObject(v) && Array.isArray(v.models);
const acceptCapabilities = (v: unknown): v is CapabilityCatalog => isObject(v) && typeof v.version === 'number' && Array.isArray(v.capabilities);

export function readPlatformCatalog(): PlatformCatalog | undefined {
  const v = readJson<unknown>(PLATFORM_CATALOG_KEY, null);
  return acceptPlatform(v) ? v : undefined;
}

export function readCapabilityCatalog(): CapabilityCatalog | undefined {
  const v = readJson<unknown>(CAPABILITY_CATALOG_KEY, null);
  return acceptCapabilities(v) ? v : undefined;
}

// The data of a code-0 reply, else undefined; never throws.
async function fetchData(path: string, token?: string): Promise<unknown> {
  try {
    const env = await requestEnvelope<unknown>(path, token ? { headers: { Authorization: `Bearer ${token}` } } : {});
    return env.code === 0 ? env.data : undefined;
  } catch (error) {
    console.warn('[ai-catalog] fetch failed:', path, error);
    return undefined;
  }
}

async function refreshPlatformCatalog(): Promise<PlatformCatalog | undefined> {
  const token = await getAiAccessToken().catch(() => null);
  if (!token) return undefined;
  const data = await fetchData('/api/v1/ai/catalog', token);
  if (!acceptPlatform(data)) return undefined;
  writeJson(PLATFORM_CATALOG_KEY, data);
  window.dispatchEvent(new CustomEvent(CATALOG_UPDATED_EVENT, { detail: { version: data.version } }));
  return data;
}

async function refreshCapabilityCatalog(): Promise<CapabilityCatalog | undefined> {
  const data = await fetchData('/api/v1/ai/capability-catalog');
  if (!acceptCapabilities(data)) return undefined;
  writeJson(CAPABILITY_CATALOG_KEY, data);
  setCapabilitiesFromCatalog(data.capabilities);
  return data;
}

export interface CatalogRefresh {
  platform?: PlatformCatalog;
  capabilities?: CapabilityCatalog;
}

let inFlight: Promise<CatalogRefresh> | undefined;
let lastSuccessAt = 0;

export function lastCatalogRefreshAt(): number {
  return lastSuccessAt;
}

// Fetches both catalogues at once; concurrent calls share one refresh. Without `force` the cached
// copies are answered when a refresh succeeded in the last 15 minutes. Never rejects: a failed
// fetch leaves its cache and yields nothing for it.
export function refreshOfficialCatalogs(options: { force?: boolean; now?: () => number } = {}): Promise<CatalogRefresh> {
  if (isLocalMode()) return Promise.resolve({});
  const now = options.now ?? Date.now;
  if (!options.force && lastSuccessAt > 0 && now() - lastSuccessAt < STALE_MS)
    return Promise.resolve({ platform: readPlatformCatalog(), capabilities: readCapabilityCatalog() });
  inFlight ??= (async () => {
    const [platform, capabilities] = await Promise.all([refreshPlatformCatalog(), refreshCapabilityCatalog()]);
    if (platform || capabilities) lastSuccessAt = now();
    return { platform, capabilities };
  })().finally(() => {
    inFlight = undefined;
  });
  return inFlight;
}

export const STALE_MS = 15 * 60_000;
const HOUR_MS = 60 * 60_000;
const JITTER_MS = 5 * 60_000;

export interface SchedulerEnv {
  now: () => number;
  random: () => number;
  setTimer: (fn: () => void, ms: number) => unknown;
  visible: () => boolean;
  on: (target: 'document' | 'window', event: string, fn: () => void) => void;
  refresh: (force: boolean) => Promise<unknown>;
}

const browserEnv = (): SchedulerEnv => ({
  now: Date.now,
  random: Math.random,
  setTimer: (fn, ms) => setTimeout(fn, ms),
  visible: () => document.visibilityState === 'visible',
  on: (target, event, fn) => (target === 'document' ? document : window).addEventListener(event, fn),
  refresh: (force) => refreshOfficialCatalogs({ force }),
});

let schedulerStarted = false;

// Started once: refreshes at start when the last success is stale, then every hour plus 0–5
// random minutes while the page is visible, when it becomes visible with a stale cache, and
// whenever the network comes back.
export function startOfficialCatalogRefreshScheduler(env: SchedulerEnv = browserEnv()): void {
  if (schedulerStarted || isLocalMode()) return;
  schedulerStarted = true;
  const stale = () => env.now() - lastSuccessAt >= STALE_MS;
  const run = () => void env.refresh(true).catch(() => undefined);
  if (stale()) run();
  const tick = () => {
    if (env.visible()) run();
    env.setTimer(tick, HOUR_MS + Math.floor(env.random() * JITTER_MS));
  };
  env.setTimer(tick, HOUR_MS + Math.floor(env.random() * JITTER_MS));
  env.on('document', 'visibilitychange', () => {
    if (env.visible() && stale()) run();
  });
  env.on('window', 'online', run);
}

// For tests: forget the scheduler and the last refresh.
export function resetCatalogRefreshState(): void {
  schedulerStarted = false;
  lastSuccessAt = 0;
  inFlight = undefined;
}

// ---- which platform model serves a scenario

// Built-in choices when neither catalogue names a model; chat has none.
export const PLATFORM_DEFAULT_MODELS: Readonly<Record<string, string>> = {
  summary: 'tm-deepseek-v4', vision: 'tm-minicpm-o', image: 'tm-zimage-turbo', tts: 'tm-qwen-tts', asr: 'tm-qwen-asr',
  ocr: 'tm-paddleocr', video: 'tm-qwen36-flash', 'video-generation': 'tm-wan-video', music: 'tm-music-26-free',
};

const CHAT_LIKE = new Set(['default', 'chat', 'summary', 'context-compression']);

export interface PlatformResolution {
  vendor: {
    id: string; vendorType: string; label: string; apiKey: string; baseUrl: string; models: never[]; enabled: boolean; createdAt: string; updatedAt: string;
  };
  model: {
    id: string; label: string; category: string; capabilities: string[]; enabled: boolean;
    contextWindow?: number; maxOutputTokens?: number; contextCapacityLimited?: boolean;
  };
}

export function platformVendor(): PlatformResolution['vendor'] {
  return { id: PLATFORM_VENDOR_TYPE, vendorType: PLATFORM_VENDOR_TYPE, label: 'Tallowmere', apiKey: '', baseUrl: '', models: [], enabled: true, createdAt: '', updatedAt: '' };
}

// The catalogue's routes that are objects; none when it holds no list of them.
function routesOf(catalog: PlatformCatalog | undefined): ScenarioRoute[] {
  return Array.isArray(catalog?.scenarioRoutes) ? (catalog.scenarioRoutes.filter(isObject) as ScenarioRoute[]) : [];
}

// The route of the chat-like scenarios: the one whose capability is the basic chat one, else the
// "chat" scenario's own.
export function chatRoute(catalog: PlatformCatalog | undefined): ScenarioRoute | undefined {
  const routes = routesOf(catalog);
  return routes.find((r) => r.capabilityCode === CHAT_CAPABILITY_CODE) ?? routes.find((r) => r.scenarioId === 'chat');
}

function qualifies(m: PlatformModel, scenarioId: string): boolean {
  return capabilitiesServe(Array.isArray(m.capabilities) ? m.capabilities : [], scenarioId);
}

function present(id: string, m: PlatformModel | undefined, category: string): PlatformResolution {
  const caps = m && Array.isArray(m.capabilities) && m.capabilities.length > 0 ? m.capabilities : ['tool-calling', 'chat'];
  const model: PlatformResolution['model'] = { id, label: m?.displayName || id, category: m?.category || category, capabilities: caps, enabled: true };
  if (typeof m?.contextWindowTokens === 'number') model.contextWindow = m.contextWindowTokens;
  if (typeof m?.maxOutputTokens === 'number') model.maxOutputTokens = m.maxOutputTokens;
  if (typeof m?.contextCapacityLimited === 'boolean') model.contextCapacityLimited = m.contextCapacityLimited;
  return { vendor: platformVendor(), model };
}

// The platform model for the scenario under the official source, or undefined. `category` is the
// scenario's default category, used when the catalogue gives none.
export function resolvePlatformModel(scenarioId: string, category: string): PlatformResolution | undefined {
  const catalog = readPlatformCatalog();
  const routes = routesOf(catalog);
  const chatLike = CHAT_LIKE.has(scenarioId);
  const firstRoute = routes.find((r) => r.scenarioId === scenarioId || (chatLike && r.capabilityCode === CHAT_CAPABILITY_CODE));
  const capability = readCapabilityCatalog()?.capabilities.find((c) => c?.scenarioId === scenarioId);
  const capabilityPrimary = typeof capability?.primaryModel?.id === 'string' ? capability.primaryModel.id : undefined;
  const override = scenarioId === 'chat' ? undefined : getSceneOverrides()[scenarioId];
  const candidate =
    override || firstRoute?.primaryModelId || capabilityPrimary || (isObject(catalog?.defaults) ? catalog.defaults[scenarioId] : undefined) || PLATFORM_DEFAULT_MODELS[scenarioId];
  if (!candidate || typeof candidate !== 'string') return undefined;
  if (!catalog) return present(candidate, undefined, category);
  const models = catalog.models.filter((m) => isObject(m) && typeof m.id === 'string');
  const usable = (m: PlatformModel | undefined): m is PlatformModel => !!m && m.enabled !== false && qualifies(m, scenarioId);
  const own = models.find((m) => m.id === candidate);
  if (usable(own)) return present(candidate, own, category);
  const route = chatLike ? chatRoute(catalog) : routes.find((r) => r.scenarioId === scenarioId);
  let eligible: PlatformModel[];
  if (route) {
    const ids = new Set([route.primaryModelId, ...(Array.isArray(route.fallbackModelIds) ? route.fallbackModelIds : [])].filter((id): id is string => typeof id === 'string'));
    eligible = models.filter((m) => ids.has(m.id));
  } else eligible = scenarioId === 'chat' ? models.filter((m) => m.id === candidate) : models;
  const ranked = eligible.filter(usable).map((m, i) => ({ m, i })).sort((a, b) => (a.m.sortOrder ?? 0) - (b.m.sortOrder ?? 0) || a.i - b.i);
  if (ranked.length > 0) return present(ranked[0].m.id, ranked[0].m, category);
  return firstRoute?.primaryModelId === candidate ? present(candidate, undefined, category) : undefined;
}

// A platform model's context capacity from the cached catalogue, for the assistant's budget.
export function platformModelCapacity(modelId: string): { contextWindow?: number; maxOutputTokens?: number; capacityLimited?: boolean; contextPolicy?: unknown; catalogVersion?: number } | undefined {
  const catalog = readPlatformCatalog();
  const m = catalog?.models.find((x) => isObject(x) && x.id === modelId);
  if (!m) return undefined;
  return { contextWindow: m.contextWindowTokens, maxOutputTokens: m.maxOutputTokens, capacityLimited: m.contextCapacityLimited, contextPolicy: m.contextPolicy, catalogVersion: catalog?.version };
}
