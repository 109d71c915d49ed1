// The user's model configuration in the web view's profile storage: vendors with their models,
// active models per category, scenario bindings, and the agent loop parameters. Keys never live
// here: the core holds them (`ai_vendor_key_set`), and a stored vendor's `apiKey` stays "".
import { invokeCommand, type VendorKeyStatus } from '../../lib/ipc';
import { readScopedJson, writeScopedJson } from '../../lib/storage';
import { isLocalMode } from '../../lib/server';
import { failureText, GATEWAY_BASE } from '../assistant/client/gateway';
import { gatewayHeaders } from '../../lib/ipc';
import { chatRoute, getModelSource, PLATFORM_CATALOG_KEY, readPlatformCatalog, resolvePlatformModel } from './platform';

export { PLATFORM_CATALOG_KEY };

// The scenarios the wizard can bind, in their order, with their labels.
export const BINDABLE_SCENARIOS: readonly (readonly [string, string])[] = [
  ['chat', '对话'], ['vision', '图片'], ['image', '图片生成'], ['tts', '语音合成'], ['asr', '语音'], ['ocr', 'OCR'],
  ['video', '视频识别'], ['video-generation', '视频生成'], ['music', '音乐生成'], ['code-interpreter', '代码解释器'],
];

export const AI_CONFIG_CHANGED_EVENT = 'velko-ai-config-changed';
export const OPEN_WIZARD_EVENT = 'velko-open-ai-wizard';

const VENDORS_KEY = 'velko.aiVendors.v2';
const ACTIVE_KEY = 'velko.aiActiveModels.v1';
const SCENARIOS_KEY = 'velko.aiScenarios.v1';
const LOOP_KEY = 'velko.aiAgentLoopConfig';

export const MODEL_CATEGORIES = ['chat', 'embedding', 'image', 'ocr', 'video', 'video-understanding', 'asr', 'tts', 'music'] as const;
export type ModelCategory = (typeof MODEL_CATEGORIES)[number];

export const SCENARIO_CATEGORY: Readonly<Record<string, ModelCategory>> = {
  chat: 'chat', summary: 'chat', vision: 'chat', image: 'image', tts: 'tts', asr: 'asr', ocr: 'chat', video: 'chat',
  'video-generation': 'video', music: 'music', 'code-interpreter': 'chat',
};

export interface CatalogEntry {
  type: string;
  label: string;
  defaultBaseUrl: string;
  keyRequired: boolean;
}

// The vendor types and their default addresses (local runtimes on loopback).
export const AI_VENDOR_CATALOG: readonly CatalogEntry[] = [
  { type: 'openai', label: 'OpenAI', defaultBaseUrl: 'https://api.openai.com/v1', keyRequired: true },
  { type: 'anthropic', label: 'Anthropic Claude', defaultBaseUrl: 'https://api.anthropic.com/v1', keyRequired: true },
  { type: 'google', label: 'Google Gemini', defaultBaseUrl: 'https://generativelanguage.googleapis.com/v1beta', keyRequired: true },
  { type: 'deepseek', label: 'DeepSeek', defaultBaseUrl: 'https://api.deepseek.com/v1', keyRequired: true },
  { type: 'qwen', label: '通义千问 / 百炼', defaultBaseUrl: 'https://dashscope.aliyuncs.com/compatible-mode/v1', keyRequired: true },
  { type: 'zhipu', label: '智谱 GLM', defaultBaseUrl: 'https://open.bigmodel.cn/api/paas/v4', keyRequired: true },
  { type: 'moonshot', label: '月之暗面 Kimi', defaultBaseUrl: 'https://api.moonshot.cn/v1', keyRequired: true },
  { type: 'baidu', label: '百度千帆 / 文心', defaultBaseUrl: 'https://qianfan.baidubce.com/v2', keyRequired: true },
  { type: 'kling', label: '快手可灵', defaultBaseUrl: 'https://api.klingai.com/v1', keyRequired: true },
  { type: 'bytedance', label: '字节即梦 / 火山引擎', defaultBaseUrl: 'https://ark.cn-beijing.volces.com/api/v3', keyRequired: true },
  { type: 'minimax', label: 'MiniMax 海螺', defaultBaseUrl: 'https://api.minimax.chat/v1', keyRequired: true },
  { type: 'ollama', label: '本地 Ollama', defaultBaseUrl: 'http://127.0.0.1:11434/v1', keyRequired: false },
  { type: 'lmstudio', label: 'LM Studio', defaultBaseUrl: 'http://127.0.0.1:1234/v1', keyRequired: false },
  { type: 'llamacpp', label: 'llama.cpp Server', defaultBaseUrl: 'http://127.0.0.1:8080/v1', keyRequired: false },
  { type: 'localai', label: 'LocalAI', defaultBaseUrl: 'http://127.0.0.1:8080/v1', keyRequired: false },
  { type: 'custom', label: '自定义 (OpenAI 兼容)', defaultBaseUrl: 'https://your-endpoint.example.com/v1', keyRequired: true },
];

// The catalogue's video-generation models, by vendor type, in the catalogue's order.
export const CATALOG_VIDEO_MODELS: Readonly<Record<string, readonly string[]>> = {
  google: ['veo-3.1', 'veo-3'],
  qwen: ['wan2.6-t2v', 'wan2.2-s2v', 'happyhorse-1.0'],
  zhipu: ['cogvideox-3', 'cogvideox-flash'],
  kling: ['kling-v3.0-pro', 'kling-v3.0-standard', 'kling-v2.1-pro', 'kling-v2.1-standard', 'kling-video-o3'],
  bytedance: ['seedance-2.0-pro', 'seedance-2.0-fast', 'seedance-1.5-pro', 'seedance-1.0-pro'],
  minimax: ['hailuo-2.3-pro', 'hailuo-2.3-fast', 'hailuo-2.1-pro', 'hailuo-2.0-pro'],
};

export const VENDOR_ICONS: Readonly<Record<string, string>> = {
  deepseek: '🐋', qwen: '🌟', zhipu: '🔮', moonshot: '🌙', baidu: '🔍', kling: '🎬', bytedance: '🎵', minimax: '🐚',
  openai: '🤖', anthropic: '🎯', google: '✨', ollama: '💻', lmstudio: '🧪', llamacpp: '⚙️', localai: '🏠', custom: '🔧',
};

export function findCatalogEntry(type: string): CatalogEntry | undefined {
  return AI_VENDOR_CATALOG.find((e) => e.type === type);
}

export interface ModelRecord {
  id: string;
  category: ModelCategory;
  capabilities: string[];
  label?: string;
  enabled: boolean;
  // Platform models only: the catalogue caps their context.
  contextCapacityLimited?: boolean;
  runtime?: { enableThinking?: boolean; preserveThinking?: boolean };
  contextWindow?: number;
  maxOutputTokens?: number;
}

export interface VendorRecord {
  id: string;
  vendorType: string;
  label: string;
  apiKey: string;
  baseUrl: string;
  models: ModelRecord[];
  enabled: boolean;
  createdAt: string;
  updatedAt: string;
}

export interface Binding {
  vendorId: string;
  modelId: string;
  category?: ModelCategory;
}

const isCategory = (c: unknown): c is ModelCategory => (MODEL_CATEGORIES as readonly string[]).includes(c as string);
const positive = (n: unknown) => (typeof n === 'number' && Number.isInteger(n) && n > 0 ? n : undefined);

export function normaliseCapabilities(category: ModelCategory, list: unknown): string[] {
  const base = category === 'image' ? 'image-generation' : category === 'video' ? 'video-generation' : category === 'music' ? 'music-generation' : category === 'video-understanding' ? 'vision-understanding' : category;
  const known = Array.isArray(list) ? [...new Set(list.filter((c): c is string => typeof c === 'string'))] : [];
  return known.includes(base) ? known : [base, ...known];
}

function readModel(raw: unknown): ModelRecord | undefined {
  const m = raw as Partial<ModelRecord> | null;
  if (!m || typeof m !== 'object' || typeof m.id !== 'string' || !m.id || !isCategory(m.category)) return undefined;
  const out: ModelRecord = { id: m.id, category: m.category, capabilities: normaliseCapabilities(m.category, m.capabilities), enabled: m.enabled !== false };
  if (typeof m.label === 'string' && m.label) out.label = m.label;
  const rt = m.runtime;
  if (rt && (typeof rt.enableThinking === 'boolean' || typeof rt.preserveThinking === 'boolean')) out.runtime = rt;
  const cw = positive(m.contextWindow);
  const mo = positive(m.maxOutputTokens);
  if (cw) out.contextWindow = cw;
  if (mo) out.maxOutputTokens = mo;
  return out;
}

// The stored vendors, normalised; anything damaged reads as absent. A vendor record that still
// holds a key hands it to the core and is blanked in the same read.
export function listVendors(): VendorRecord[] {
  const raw = readScopedJson<unknown>(VENDORS_KEY, []);
  if (!Array.isArray(raw)) return [];
  const now = new Date().toISOString();
  let carried = false;
  const vendors = raw.flatMap((v): VendorRecord[] => {
    const r = v as Partial<VendorRecord> | null;
    if (!r || typeof r !== 'object' || typeof r.id !== 'string' || !r.id) return [];
    const entry = findCatalogEntry(String(r.vendorType));
    if (!entry) return [];
    const baseUrl = typeof r.baseUrl === 'string' && r.baseUrl ? r.baseUrl : entry.defaultBaseUrl;
    if (typeof r.apiKey === 'string' && r.apiKey) {
      carried = true;
      void storeVendorKey(r.id, r.apiKey, baseUrl).catch((e) => console.warn('[ai-settings] key hand-over failed:', e));
    }
    return [{
      id: r.id,
      vendorType: entry.type,
      label: typeof r.label === 'string' && r.label ? r.label : entry.label,
      apiKey: '',
      baseUrl,
      models: Array.isArray(r.models) ? r.models.map(readModel).filter((m): m is ModelRecord => !!m) : [],
      enabled: r.enabled !== false,
      createdAt: typeof r.createdAt === 'string' ? r.createdAt : now,
      updatedAt: typeof r.updatedAt === 'string' ? r.updatedAt : now,
    }];
  });
  if (carried) writeScopedJson(VENDORS_KEY, vendors);
  return vendors;
}

function saveVendors(vendors: VendorRecord[]): VendorRecord[] {
  writeScopedJson(VENDORS_KEY, vendors.map((v) => ({ ...v, apiKey: '' })));
  return vendors;
}

function newVendorId(): string {
  return `vendor-${globalThis.crypto?.randomUUID?.() ?? `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`}`;
}

// Adds a vendor of the type (for every type but "custom" the existing one is returned). Throws
// "unknown vendor type: " for a type not in the catalogue.
export function addVendor(type: string, label?: string): { vendors: VendorRecord[]; createdId: string } {
  const entry = findCatalogEntry(type);
  if (!entry) throw new Error(`unknown vendor type: ${type}`);
  const vendors = listVendors();
  const existing = type !== 'custom' ? vendors.find((v) => v.vendorType === type) : undefined;
  if (existing) return { vendors, createdId: existing.id };
  const now = new Date().toISOString();
  const customCount = vendors.filter((v) => v.vendorType === 'custom').length;
  const vendor: VendorRecord = {
    id: newVendorId(),
    vendorType: type,
    label: label?.trim() || (type === 'custom' ? `自定义厂家 ${customCount + 1}` : entry.label),
    apiKey: '',
    baseUrl: entry.defaultBaseUrl,
    models: [],
    enabled: true,
    createdAt: now,
    updatedAt: now,
  };
  return { vendors: saveVendors([...vendors, vendor]), createdId: vendor.id };
}

export function updateVendor(vendorId: string, patch: { label?: string; baseUrl?: string; enabled?: boolean }): VendorRecord[] {
  return saveVendors(
    listVendors().map((v) =>
      v.id !== vendorId
        ? v
        : {
            ...v,
            label: patch.label?.trim() || v.label,
            baseUrl: patch.baseUrl?.trim() || v.baseUrl,
            enabled: patch.enabled ?? v.enabled,
            updatedAt: new Date().toISOString(),
          },
    ),
  );
}

// Adds a model; throws the settings' texts for a blank id, an unknown category or a duplicate.
export function addModel(vendorId: string, model: { id: string; category: string; capabilities?: string[]; label?: string; enabled?: boolean }): VendorRecord[] {
  const id = model.id.trim();
  if (!id) throw new Error('模型 ID 不能为空');
  if (!isCategory(model.category)) throw new Error(`unknown category: ${model.category}`);
  const category = model.category;
  return saveVendors(
    listVendors().map((v) => {
      if (v.id !== vendorId) return v;
      if (v.models.some((m) => m.id === id && m.category === category)) throw new Error(`该模型已存在于「${category}」分类下`);
      const record: ModelRecord = { id, category, capabilities: normaliseCapabilities(category, model.capabilities), enabled: model.enabled !== false };
      if (model.label?.trim()) record.label = model.label.trim();
      return { ...v, models: [...v.models, record], updatedAt: new Date().toISOString() };
    }),
  );
}

// ---- active models and scenarios

function readBindings(key: string, valid: (id: string) => boolean): Record<string, Binding> {
  const raw = readScopedJson<unknown>(key, {});
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return {};
  const out: Record<string, Binding> = {};
  for (const [id, b] of Object.entries(raw as Record<string, Partial<Binding>>))
    if (valid(id) && b && typeof b.vendorId === 'string' && typeof b.modelId === 'string') out[id] = { vendorId: b.vendorId, modelId: b.modelId, category: b.category };
  return out;
}

export function getActiveModels(): Record<string, Binding> {
  return readBindings(ACTIVE_KEY, isCategory);
}

export function getScenarioMap(): Record<string, Binding> {
  const map = readBindings(SCENARIOS_KEY, (id) => id in SCENARIO_CATEGORY);
  for (const [id, b] of Object.entries(map)) if (!isCategory(b.category)) delete map[id];
  return map;
}

// Binds a scenario; throws "unknown scenario: " for an id that is not one.
export function setScenarioBinding(scenarioId: string, binding: Required<Binding>): void {
  if (!(scenarioId in SCENARIO_CATEGORY)) throw new Error(`unknown scenario: ${scenarioId}`);
  writeScopedJson(SCENARIOS_KEY, { ...getScenarioMap(), [scenarioId]: binding });
}

export function clearScenarioBinding(scenarioId: string): void {
  const map = getScenarioMap();
  delete map[scenarioId];
  writeScopedJson(SCENARIOS_KEY, map);
}

// Makes the model the active one of its category; throws "unknown category: " for another id.
export function setActiveModel(category: string, vendorId: string, modelId: string): void {
  if (!isCategory(category)) throw new Error(`unknown category: ${category}`);
  writeScopedJson(ACTIVE_KEY, { ...getActiveModels(), [category]: { vendorId, modelId } });
}

export interface ResolvedModel {
  scenario: string;
  vendor: VendorRecord;
  model: ModelRecord;
  source: 'binding' | 'active';
}

function resolveBinding(b: Binding | undefined, vendors: VendorRecord[]) {
  if (!b) return undefined;
  const vendor = vendors.find((v) => v.id === b.vendorId && v.enabled);
  const model = vendor?.models.find((m) => m.id === b.modelId && m.enabled);
  return vendor && model ? { vendor, model } : undefined;
}

// The model that serves the scenario, or undefined. An explicit binding whose vendor and model
// exist and are enabled comes first under either source; then, under "byok", the active model of
// the scenario's category; under "official" the platform's choice ("video-generation" tries the
// active video model before the platform).
export function getModelForScenario(scenarioId: string): ResolvedModel | undefined {
  const category = SCENARIO_CATEGORY[scenarioId];
  if (!category) return undefined;
  const vendors = listVendors();
  const bound = resolveBinding(getScenarioMap()[scenarioId], vendors);
  if (bound) return { scenario: scenarioId, ...bound, source: 'binding' };
  const official = getModelSource() === 'official';
  if (!official || scenarioId === 'video-generation') {
    const active = resolveBinding(getActiveModels()[category], vendors);
    if (active) return { scenario: scenarioId, ...active, source: 'active' };
  }
  if (!official) return undefined;
  const platform = resolvePlatformModel(scenarioId, category);
  return platform ? { scenario: scenarioId, vendor: platform.vendor, model: platform.model as ModelRecord, source: 'active' } : undefined;
}

// ---- agent loop parameters

export interface AgentLoopConfig {
  maxIterations: number;
  maxConcurrency: number;
}

export const DEFAULT_AGENT_LOOP_CONFIG: AgentLoopConfig = { maxIterations: 10, maxConcurrency: 3 };

const clampInt = (v: unknown, lo: number, hi: number, fallback: number) =>
  typeof v === 'number' && Number.isFinite(v) ? Math.max(lo, Math.min(hi, Math.floor(v))) : fallback;

export function getAgentLoopConfig(): AgentLoopConfig {
  const raw = readScopedJson<Partial<AgentLoopConfig> | null>(LOOP_KEY, null) ?? {};
  return {
    maxIterations: clampInt(raw.maxIterations, 1, 100, DEFAULT_AGENT_LOOP_CONFIG.maxIterations),
    maxConcurrency: clampInt(raw.maxConcurrency, 1, 10, DEFAULT_AGENT_LOOP_CONFIG.maxConcurrency),
  };
}

export function setAgentLoopConfig(partial: Partial<AgentLoopConfig>): AgentLoopConfig {
  const merged = { ...getAgentLoopConfig(), ...partial };
  const next = {
    maxIterations: clampInt(merged.maxIterations, 1, 100, DEFAULT_AGENT_LOOP_CONFIG.maxIterations),
    maxConcurrency: clampInt(merged.maxConcurrency, 1, 10, DEFAULT_AGENT_LOOP_CONFIG.maxConcurrency),
  };
  writeScopedJson(LOOP_KEY, next);
  return next;
}

// ---- OCR preprocessing

export const OCR_PREPROCESS_KEY = 'velko.ocrPreprocess.v1';

export interface OcrPreprocess {
  autoOrient: boolean;
  unwarp: boolean;
}

// Both switches are off unless stored as true.
export function getOcrPreprocess(): OcrPreprocess {
  const v = readScopedJson<Partial<OcrPreprocess> | null>(OCR_PREPROCESS_KEY, null);
  return { autoOrient: v?.autoOrient === true, unwarp: v?.unwarp === true };
}

// ---- keys and the vendor's own model list

// "未设置" without a key; up to 8 characters all masked; else the first and last 4 around the mask.
export function maskApiKey(key: string): string {
  const k = key.trim();
  if (!k) return '未设置';
  if (k.length <= 8) return '••••••••';
  return `${k.slice(0, 4)}••••••••${k.slice(-4)}`;
}

// Stores the key in the core (an empty key removes it) for the vendor's address: the core sends
// it to that address's origin only. Rejects with the core's text.
export function storeVendorKey(vendorId: string, apiKey: string, baseUrl: string): Promise<VendorKeyStatus> {
  return invokeCommand('ai_vendor_key_set', { vendorId, apiKey, baseUrl });
}

export function vendorKeyStatus(vendorIds: string[]): Promise<VendorKeyStatus[]> {
  return invokeCommand('ai_vendor_key_status', { vendorIds });
}

// The models the vendor's service reports, through the gateway; a typed key goes along when
// the user has not saved it yet. Rejects with the gateway's error text.
export async function listModelsFromVendor(vendor: { id?: string; vendorType: string; baseUrl: string }, typedKey = '', fetchImpl: typeof fetch = fetch): Promise<{ id: string; label?: string }[]> {
  const res = await fetchImpl(`${GATEWAY_BASE}/ai/models`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...gatewayHeaders() },
    body: JSON.stringify({ vendorType: vendor.vendorType, vendorId: vendor.id, baseUrl: vendor.baseUrl, apiKey: typedKey }),
  });
  if (!res.ok) throw new Error(await failureText(res));
  const body = (await res.json().catch(() => null)) as unknown;
  const list = Array.isArray(body) ? body : Array.isArray((body as { models?: unknown })?.models) ? (body as { models: unknown[] }).models : [];
  return list
    .map((m) => m as { id?: unknown; label?: unknown })
    .filter((m) => typeof m.id === 'string' && m.id)
    .map((m) => ({ id: m.id as string, ...(typeof m.label === 'string' && m.label ? { label: m.label } : {}) }));
}

// Binds the vendor's model to the scenario and makes it the active model of the scenario's
// category: a typed key goes to the core first, and the model is added when the vendor lacks it.
// Rejects with the core's text, before anything is written.
export async function bindVendorModel(
  vendorId: string,
  scenarioId: string,
  model: { id: string; category: ModelCategory; capabilities: string[] },
  typedKey: string,
): Promise<void> {
  const key = typedKey.trim();
  const vendor = listVendors().find((v) => v.id === vendorId);
  if (key) await storeVendorKey(vendorId, key, vendor?.baseUrl ?? '');
  if (!vendor?.models.some((m) => m.id === model.id && m.category === model.category))
    addModel(vendorId, { ...model, enabled: true });
  setScenarioBinding(scenarioId, { vendorId, modelId: model.id, category: model.category });
  setActiveModel(SCENARIO_CATEGORY[scenarioId] ?? model.category, vendorId, model.id);
  announceConfigChanged();
}

export function announceConfigChanged(): void {
  window.dispatchEvent(new CustomEvent(AI_CONFIG_CHANGED_EVENT));
}

// ---- the chat scenario's fallback models

export interface RouteModel {
  id: string;
  displayName?: string;
}


// The primary and fallback models of the chat route in the cached platform catalogue: the route
// whose capability is the basic chat one, else the "chat" scenario's own; fallbacks that are not
// enabled catalogue models are left out. Nothing while no platform address is set (the models are
// then the user's own, which have no fallbacks) or no catalogue is cached.
export function chatRouteModels(): { primary?: RouteModel; fallbacks: RouteModel[] } {
  if (isLocalMode()) return { fallbacks: [] };
  const catalog = readPlatformCatalog();
  const route = chatRoute(catalog);
  if (!catalog || !route) return { fallbacks: [] };
  const models = new Map<string, { displayName?: unknown; enabled?: unknown }>();
  for (const m of catalog.models as { id?: unknown; displayName?: unknown; enabled?: unknown }[]) if (m && typeof m.id === 'string') models.set(m.id, m);
  const named = (id: string): RouteModel => {
    const name = models.get(id)?.displayName;
    return typeof name === 'string' && name ? { id, displayName: name } : { id };
  };
  const primary = typeof route.primaryModelId === 'string' ? named(route.primaryModelId) : undefined;
  const ids = Array.isArray(route.fallbackModelIds) ? route.fallbackModelIds.filter((id): id is string => typeof id === 'string') : [];
  const fallbacks = [...new Set(ids)].filter((id) => id !== primary?.id && models.get(id)?.enabled !== false && models.has(id)).map(named);
  return { primary, fallbacks };
}
