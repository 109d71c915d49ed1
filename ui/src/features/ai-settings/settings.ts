// The user's model configuration in the web view's profile storage: vendors with their models,
// active models per category, scenario bindings, the capability log and the agent loop
// parameters, with the stored state of earlier versions brought over once per page load. Keys
// never live here: the core holds them (`ai_vendor_key_set`), and a stored vendor's `apiKey`
// stays "".
import { failureText, GATEWAY_BASE, gatewayHeaders, invokeCommand, type VendorKeyStatus } from '../../lib/ipc';
import { readJson, readScopedJson, readScopedText, readText, removeKey, writeJson, writeScopedJson, writeScopedText, writeText } from '../../lib/storage';
import { isLocalMode } from '../../lib/server';
import {
  AI_VENDOR_CATALOG,
  BUSINESS_SCENARIOS,
  capabilitiesServe,
  catalogModel,
  findCatalogEntry,
  getScenarioForFileExtension,
  isBusinessScenario,
  isModelCategory,
  normaliseCapabilities,
  type BusinessScenario,
  type CatalogEntry,
  type ModelCategory,
  type RuntimeFlags,
} from './catalog';
import { chatRoute, getModelSource, PLATFORM_CATALOG_KEY, readPlatformCatalog, resolvePlatformModel } from './platform';

export { PLATFORM_CATALOG_KEY };
export {
  AI_VENDOR_CATALOG,
  BUSINESS_SCENARIOS,
  findCatalogEntry,
  getScenarioForFileExtension,
  isBusinessScenario,
  isModelCategory,
  normaliseCapabilities,
  type CatalogEntry,
  type ModelCategory,
};
export { isAiVendorType, isCategorySupported, isModelCapability, MODEL_CAPABILITIES, MODEL_CATEGORIES } from './catalog';

// The scenarios the dialogs can bind (every scenario that is not hidden), in their order.
export const BINDABLE_SCENARIOS: readonly BusinessScenario[] = BUSINESS_SCENARIOS.filter((s) => !s.hidden);

export const AI_CONFIG_CHANGED_EVENT = 'velko-ai-config-changed';
export const OPEN_WIZARD_EVENT = 'velko-open-ai-wizard';

const VENDORS_KEY = 'velko.aiVendors.v2';
const ACTIVE_KEY = 'velko.aiActiveModels.v1';
const SCENARIOS_KEY = 'velko.aiScenarios.v1';
const LOOP_KEY = 'velko.aiAgentLoopConfig';
const CAPABILITY_LOG_KEY = 'velko.aiCapabilityLog.v1';
const ANONYMOUS_ID_KEY = 'velko.anonymousUserId';
const LEGACY_PROVIDERS_KEY = 'velko.aiProviders.v1';
const LEGACY_ACTIVE_PROVIDER_KEY = 'velko.aiProviders.activeId.v1';
const CLEANUP_V3_FLAG = 'velko.aiCleanupV3.applied';
const DEEPSEEK_V4_FLAG = 'velko.aiCleanupDeepseekV4.applied';
const FREE_VENDOR_FLAG = 'velko.aiCleanupTallowmereFree.applied';

export const SCENARIO_CATEGORY: Readonly<Record<string, ModelCategory>> = Object.fromEntries(BUSINESS_SCENARIOS.map((s) => [s.id, s.defaultCategory]));

// The catalogue's video-generation models, by vendor type, in the catalogue's order.
export const CATALOG_VIDEO_MODELS: Readonly<Record<string, readonly string[]>> = Object.fromEntries(
  AI_VENDOR_CATALOG.map((e) => [e.type, e.defaultModels.filter((m) => m.category === 'video').map((m) => m.id)] as const).filter(([, ids]) => ids.length > 0),
);

export const VENDOR_ICONS: Readonly<Record<string, string>> = {
  deepseek: '🐋', qwen: '🌟', zhipu: '🔮', moonshot: '🌙', baidu: '🔍', kling: '🎬', bytedance: '🎵', minimax: '🐚',
  openai: '🤖', anthropic: '🎯', google: '✨', ollama: '💻', lmstudio: '🧪', llamacpp: '⚙️', localai: '🏠', custom: '🔧',
};

export interface ModelRecord {
  id: string;
  category: ModelCategory;
  capabilities: string[];
  label?: string;
  enabled: boolean;
  // Platform models only: the catalogue caps their context.
  contextCapacityLimited?: boolean;
  runtime?: RuntimeFlags;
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

const positive = (n: unknown) => (typeof n === 'number' && Number.isInteger(n) && n > 0 ? n : undefined);
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const nowIso = () => new Date().toISOString();

// ---- identifiers

function randomBase36(n: number): string {
  let out = '';
  while (out.length < n) out += Math.random().toString(36).slice(2);
  return out.slice(0, n);
}

// `prefix` + "-" + a random UUID, or, without a UUID source, the time in base 36 and 8 random
// base-36 characters.
export function createId(prefix = 'aiv'): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  return uuid ? `${prefix}-${uuid}` : `${prefix}-${Date.now().toString(36)}-${randomBase36(8)}`;
}

// Made on first use and kept, installation-wide.
export function getAnonymousUserId(): string {
  const stored = readJson<unknown>(ANONYMOUS_ID_KEY, null);
  if (typeof stored === 'string' && stored) return stored;
  const id = createId('user');
  writeJson(ANONYMOUS_ID_KEY, id);
  return id;
}

// ---- the capability log

export interface CapabilityChange {
  vendorType: string;
  modelId: string;
  modelCategory: string;
  before: string[];
  after: string[];
  added: string[];
  removed: string[];
  source: string;
}

export interface CapabilityLogEntry extends CapabilityChange {
  id: string;
  timestamp: string;
  anonymousUserId: string;
}

export const CAPABILITY_LOG_LIMIT = 1000;

function readCapabilityLog(): CapabilityLogEntry[] {
  const raw = readScopedJson<unknown>(CAPABILITY_LOG_KEY, []);
  return Array.isArray(raw) ? (raw.filter(isObject) as unknown as CapabilityLogEntry[]) : [];
}

// Appends an entry; past the limit the oldest go first.
export function logCapabilityChange(change: CapabilityChange): void {
  const entry: CapabilityLogEntry = { id: createId('log'), timestamp: nowIso(), anonymousUserId: getAnonymousUserId(), ...change };
  writeScopedJson(CAPABILITY_LOG_KEY, [...readCapabilityLog(), entry].slice(-CAPABILITY_LOG_LIMIT));
}

// Newest first, of one source when given, at most `limit`.
export function getCapabilityLogs(options: { source?: string; limit?: number } = {}): CapabilityLogEntry[] {
  const list = readCapabilityLog().reverse().filter((e) => options.source === undefined || e.source === options.source);
  return options.limit !== undefined ? list.slice(0, Math.max(0, options.limit)) : list;
}

export function getCapabilityLogCount(): number {
  return readCapabilityLog().length;
}

export function clearCapabilityLogs(): void {
  writeScopedJson(CAPABILITY_LOG_KEY, []);
}

export function exportCapabilityLogsAsJson(): string {
  const entries = readCapabilityLog();
  return JSON.stringify({ schemaVersion: 1, anonymousUserId: getAnonymousUserId(), exportedAt: nowIso(), entryCount: entries.length, entries }, null, 2);
}

// ---- the stored state of earlier versions, brought over once per page load

let migrated = false;

const flagSet = (key: string) => {
  const v = readText(key);
  return v === '1' || v === '"1"';
};

function runOnce(flag: string, migration: () => void): void {
  if (flagSet(flag)) return;
  migration();
  writeText(flag, '1');
}

const rawVendors = (): Record<string, unknown>[] => {
  const raw = readScopedJson<unknown>(VENDORS_KEY, []);
  return Array.isArray(raw) ? raw.filter(isObject) : [];
};

const rawMap = (key: string): Record<string, unknown> => {
  const raw = readScopedJson<unknown>(key, {});
  return isObject(raw) ? raw : {};
};

const VENDOR_ID = /^[A-Za-z0-9_-]{1,128}$/;

// The providers of the first version become vendors, each with its one chat model; the active
// provider's model becomes the active chat model. Keys go to the core.
function migrateLegacyProviders(): void {
  const text = readText(LEGACY_PROVIDERS_KEY);
  if (text === null) return;
  let list: unknown;
  try {
    list = JSON.parse(text);
  } catch {
    list = undefined;
  }
  if (!Array.isArray(list)) {
    removeKey(LEGACY_PROVIDERS_KEY);
    return;
  }
  const now = nowIso();
  const ids = new Map<string, string>();
  const vendors: VendorRecord[] = [];
  for (const item of list) {
    if (!isObject(item) || typeof item.id !== 'string' || !item.id) continue;
    const entry = typeof item.providerType === 'string' ? findCatalogEntry(item.providerType) : undefined;
    if (!entry) continue;
    // The core keeps keys only under ids it accepts.
    const id = VENDOR_ID.test(item.id) ? item.id : createId('vendor');
    ids.set(item.id, id);
    const baseUrl = typeof item.baseUrl === 'string' && item.baseUrl ? item.baseUrl : entry.defaultBaseUrl;
    if (typeof item.apiKey === 'string' && item.apiKey) handOverKey(id, item.apiKey, baseUrl);
    const model = typeof item.model === 'string' && item.model.trim() ? item.model.trim() : undefined;
    vendors.push({
      id,
      vendorType: entry.type,
      label: typeof item.label === 'string' && item.label ? item.label : entry.label,
      apiKey: '',
      baseUrl,
      models: model ? [{ id: model, category: 'chat', capabilities: ['chat'], enabled: true }] : [],
      enabled: item.enabled !== false,
      createdAt: typeof item.createdAt === 'string' && item.createdAt ? item.createdAt : now,
      updatedAt: now,
    });
  }
  writeScopedJson(VENDORS_KEY, vendors);
  const activeText = readText(LEGACY_ACTIVE_PROVIDER_KEY);
  let activeId: unknown = activeText;
  try {
    if (activeText !== null) activeId = JSON.parse(activeText);
  } catch {
    // stored as bare text
  }
  const active = typeof activeId === 'string' ? vendors.find((v) => v.id === ids.get(activeId as string)) : undefined;
  if (active && active.models[0]) writeScopedJson(ACTIVE_KEY, { ...rawMap(ACTIVE_KEY), chat: { vendorId: active.id, modelId: active.models[0].id } });
  removeKey(LEGACY_PROVIDERS_KEY);
  removeKey(LEGACY_ACTIVE_PROVIDER_KEY);
}

// Vendors with catalogue defaults keep only those models (custom vendors keep theirs).
function cleanupCatalogueModels(): void {
  let changed = false;
  const vendors = rawVendors().map((v) => {
    const entry = typeof v.vendorType === 'string' && v.vendorType !== 'custom' ? findCatalogEntry(v.vendorType) : undefined;
    if (!entry || entry.defaultModels.length === 0 || !Array.isArray(v.models)) return v;
    const defaults = new Set(entry.defaultModels.map((m) => m.id));
    const models = v.models.filter((m) => isObject(m) && defaults.has(m.id as string));
    if (models.length === v.models.length) return v;
    changed = true;
    return { ...v, models };
  });
  if (changed) writeScopedJson(VENDORS_KEY, vendors);
}

const RETIRED_DEEPSEEK = new Set(['deepseek-v3.2', 'deepseek-v3.1-terminus']);

// DeepSeek's retired models are switched off and active ones move to its V4 Flash.
function retireDeepseekV3(): void {
  const deepseek = new Set<string>();
  let changed = false;
  const vendors = rawVendors().map((v) => {
    if (v.vendorType !== 'deepseek') return v;
    if (typeof v.id === 'string') deepseek.add(v.id);
    if (!Array.isArray(v.models)) return v;
    const models = v.models.map((m) => {
      if (!isObject(m) || !RETIRED_DEEPSEEK.has(m.id as string) || m.enabled === false) return m;
      changed = true;
      return { ...m, enabled: false };
    });
    return { ...v, models };
  });
  if (changed) writeScopedJson(VENDORS_KEY, vendors);
  const active = rawMap(ACTIVE_KEY);
  let moved = false;
  for (const b of Object.values(active)) {
    if (isObject(b) && deepseek.has(b.vendorId as string) && RETIRED_DEEPSEEK.has(b.modelId as string)) {
      b.modelId = 'deepseek-v4-flash';
      moved = true;
    }
  }
  if (moved) writeScopedJson(ACTIVE_KEY, active);
}

// The free vendor type of earlier versions is gone, with what pointed at it.
function dropFreeVendor(): void {
  const all = rawVendors();
  const gone = new Set(all.filter((v) => v.vendorType === 'tallowmere-free').map((v) => v.id));
  if (gone.size === 0) return;
  writeScopedJson(VENDORS_KEY, all.filter((v) => v.vendorType !== 'tallowmere-free'));
  for (const key of [ACTIVE_KEY, SCENARIOS_KEY]) {
    const map = rawMap(key);
    const kept = Object.fromEntries(Object.entries(map).filter(([, b]) => !(isObject(b) && gone.has(b.vendorId))));
    if (Object.keys(kept).length !== Object.keys(map).length) writeScopedJson(key, kept);
  }
}

function runMigrations(): void {
  if (migrated) return;
  migrated = true;
  migrateLegacyProviders();
  runOnce(CLEANUP_V3_FLAG, cleanupCatalogueModels);
  runOnce(DEEPSEEK_V4_FLAG, retireDeepseekV3);
  runOnce(FREE_VENDOR_FLAG, dropFreeVendor);
}

// ---- vendors and models

function readModel(raw: unknown): ModelRecord | undefined {
  if (!isObject(raw) || typeof raw.id !== 'string' || !raw.id || !isModelCategory(raw.category)) return undefined;
  const out: ModelRecord = { id: raw.id, category: raw.category, capabilities: normaliseCapabilities(raw.category, raw.capabilities), enabled: raw.enabled !== false };
  if (typeof raw.label === 'string' && raw.label) out.label = raw.label;
  const rt = raw.runtime;
  if (isObject(rt) && (typeof rt.enableThinking === 'boolean' || typeof rt.preserveThinking === 'boolean')) {
    out.runtime = {};
    if (typeof rt.enableThinking === 'boolean') out.runtime.enableThinking = rt.enableThinking;
    if (typeof rt.preserveThinking === 'boolean') out.runtime.preserveThinking = rt.preserveThinking;
  }
  const cw = positive(raw.contextWindow);
  const mo = positive(raw.maxOutputTokens);
  if (cw) out.contextWindow = cw;
  if (mo) out.maxOutputTokens = mo;
  return out;
}

// The catalogue's knowledge laid over a stored default model: its capabilities joined in, its
// runtime flags under the stored ones, its label where the model has none. A widening is logged.
function overlayCatalogue(vendorType: string, model: ModelRecord): ModelRecord {
  const known = catalogModel(vendorType, model.id);
  if (!known || known.category !== model.category) return model;
  const before = model.capabilities;
  const after = normaliseCapabilities(model.category, [...before, ...normaliseCapabilities(known.category, known.capabilities)]);
  const added = after.filter((c) => !before.includes(c));
  if (added.length > 0) logCapabilityChange({ vendorType, modelId: model.id, modelCategory: model.category, before, after, added, removed: [], source: 'catalog-seed' });
  const out: ModelRecord = { ...model, capabilities: after };
  if (known.runtime || model.runtime) out.runtime = { ...known.runtime, ...model.runtime };
  if (!out.label && known.label) out.label = known.label;
  return out;
}

function handOverKey(vendorId: string, apiKey: string, baseUrl: string): void {
  void storeVendorKey(vendorId, apiKey, baseUrl).catch((e) => console.warn('[ai-settings] key hand-over failed:', e));
}

// The stored vendors, normalised, with the catalogue laid over their default models; anything
// damaged reads as absent. A vendor record that still holds a key hands it to the core and is
// blanked in the same read.
export function listVendors(): VendorRecord[] {
  runMigrations();
  const raw = readScopedJson<unknown>(VENDORS_KEY, []);
  if (!Array.isArray(raw)) return [];
  const now = nowIso();
  let carried = false;
  const vendors = raw.flatMap((r): VendorRecord[] => {
    if (!isObject(r) || typeof r.id !== 'string' || !r.id) return [];
    const entry = findCatalogEntry(String(r.vendorType));
    if (!entry) return [];
    const baseUrl = typeof r.baseUrl === 'string' && r.baseUrl ? r.baseUrl : entry.defaultBaseUrl;
    if (typeof r.apiKey === 'string' && r.apiKey) {
      carried = true;
      handOverKey(r.id, r.apiKey, baseUrl);
    }
    const models = Array.isArray(r.models) ? r.models.map(readModel).filter((m): m is ModelRecord => !!m) : [];
    return [{
      id: r.id,
      vendorType: entry.type,
      label: typeof r.label === 'string' && r.label ? r.label : entry.label,
      apiKey: '',
      baseUrl,
      models: models.map((m) => overlayCatalogue(entry.type, m)),
      enabled: r.enabled !== false,
      createdAt: typeof r.createdAt === 'string' ? r.createdAt : now,
      updatedAt: typeof r.updatedAt === 'string' ? r.updatedAt : now,
    }];
  });
  if (carried) writeScopedJson(VENDORS_KEY, vendors);
  return vendors;
}

export function findVendorByType(type: string): VendorRecord | undefined {
  return listVendors().find((v) => v.vendorType === type);
}

function saveVendors(vendors: VendorRecord[]): VendorRecord[] {
  writeScopedJson(VENDORS_KEY, vendors.map((v) => ({ ...v, apiKey: '' })));
  return vendors;
}

// Applies `change` to the vendor and stamps it; the other vendors stay as read.
function changeVendor(vendorId: string, change: (v: VendorRecord) => VendorRecord): VendorRecord[] {
  return saveVendors(listVendors().map((v) => (v.id === vendorId ? { ...change(v), updatedAt: nowIso() } : v)));
}

function catalogueModels(entry: CatalogEntry): ModelRecord[] {
  return entry.defaultModels.map((m) => {
    const record: ModelRecord = { id: m.id, category: m.category, capabilities: normaliseCapabilities(m.category, m.capabilities), enabled: true };
    if (m.label) record.label = m.label;
    if (m.runtime) record.runtime = { ...m.runtime };
    return record;
  });
}

// Adds a vendor of the type with the catalogue's default models (for every type but "custom" the
// existing one is returned). Throws "unknown vendor type: " for a type not in the catalogue.
export function addVendor(type: string, label?: string): { vendors: VendorRecord[]; createdId: string } {
  const entry = findCatalogEntry(type);
  if (!entry) throw new Error(`unknown vendor type: ${type}`);
  const vendors = listVendors();
  const existing = type !== 'custom' ? vendors.find((v) => v.vendorType === type) : undefined;
  if (existing) return { vendors, createdId: existing.id };
  const now = nowIso();
  const customCount = vendors.filter((v) => v.vendorType === 'custom').length;
  const vendor: VendorRecord = {
    id: createId('vendor'),
    vendorType: type,
    label: label?.trim() || (type === 'custom' ? `自定义厂家 ${customCount + 1}` : entry.label),
    apiKey: '',
    baseUrl: entry.defaultBaseUrl,
    models: catalogueModels(entry),
    enabled: true,
    createdAt: now,
    updatedAt: now,
  };
  return { vendors: saveVendors([...vendors, vendor]), createdId: vendor.id };
}

const LIGHT_MODEL = /flash|mini|haiku|fast/i;
const HEAVY_MODEL = /thinking|reasoner|preview|exp\b/i;

// The chat model a vendor's first key makes active: an enabled tool-calling chat model, a light
// one (flash, mini, haiku, fast; not a thinking, reasoner, preview or experimental one) first.
export function automaticChatModel(vendor: VendorRecord): ModelRecord | undefined {
  if (!vendor.enabled) return undefined;
  const candidates = vendor.models.filter((m) => m.enabled && m.category === 'chat' && m.capabilities.includes('tool-calling'));
  return candidates.find((m) => LIGHT_MODEL.test(m.id) && !HEAVY_MODEL.test(m.id) && !HEAVY_MODEL.test(m.label ?? '')) ?? candidates[0];
}

// Changes a vendor. A label or address that is blank after trimming leaves the old one; a key
// (also an empty one, which removes it) goes to the core for the vendor's address. A vendor's
// first key makes one of its chat models the active one when none is. Rejects with the core's
// text, before anything is written.
export async function updateVendor(vendorId: string, patch: { label?: string; apiKey?: string; baseUrl?: string; enabled?: boolean }): Promise<VendorRecord[]> {
  const vendor = listVendors().find((v) => v.id === vendorId);
  if (!vendor) return listVendors();
  const baseUrl = patch.baseUrl?.trim() || vendor.baseUrl;
  let firstKey = false;
  if (patch.apiKey !== undefined) {
    const hadKey = patch.apiKey.trim() ? (await vendorKeyStatus([vendorId]))[0]?.hasKey === true : true;
    await storeVendorKey(vendorId, patch.apiKey, baseUrl);
    firstKey = !hadKey;
  }
  const vendors = changeVendor(vendorId, (v) => ({ ...v, label: patch.label?.trim() || v.label, baseUrl, enabled: patch.enabled ?? v.enabled }));
  if (firstKey && !getActiveModels().chat) {
    const updated = vendors.find((v) => v.id === vendorId);
    const model = updated && automaticChatModel(updated);
    if (model) setActiveModel('chat', vendorId, model.id);
  }
  return vendors;
}

// Removes the vendor, the active models that point at it, and its key in the core.
export function removeVendor(vendorId: string): VendorRecord[] {
  const all = listVendors();
  const vendor = all.find((v) => v.id === vendorId);
  if (!vendor) return all;
  const vendors = saveVendors(all.filter((v) => v.id !== vendorId));
  const active = getActiveModels();
  const kept = Object.fromEntries(Object.entries(active).filter(([, b]) => b.vendorId !== vendorId));
  if (Object.keys(kept).length !== Object.keys(active).length) writeScopedJson(ACTIVE_KEY, kept);
  void storeVendorKey(vendorId, '', vendor.baseUrl).catch((e) => console.warn('[ai-settings] key removal failed:', e));
  return vendors;
}

// Adds a model; throws the settings' texts for a blank id, an unknown category or a duplicate.
export function addModel(vendorId: string, model: { id: string; category: string; capabilities?: string[]; label?: string; enabled?: boolean }): VendorRecord[] {
  const id = model.id.trim();
  if (!id) throw new Error('模型 ID 不能为空');
  if (!isModelCategory(model.category)) throw new Error(`unknown category: ${model.category}`);
  const category = model.category;
  return changeVendor(vendorId, (v) => {
    if (v.models.some((m) => m.id === id && m.category === category)) throw new Error(`该模型已存在于「${category}」分类下`);
    const record: ModelRecord = { id, category, capabilities: normaliseCapabilities(category, model.capabilities), enabled: model.enabled !== false };
    if (model.label?.trim()) record.label = model.label.trim();
    return { ...v, models: [...v.models, record] };
  });
}

export interface ModelPatch {
  newId?: string;
  label?: string;
  enabled?: boolean;
  capabilities?: string[];
  contextWindow?: number;
  maxOutputTokens?: number;
}

const isActive = (b: Binding | undefined, vendorId: string, modelId: string) => !!b && b.vendorId === vendorId && b.modelId === modelId;

// Changes the model (id, category) of the vendor. Throws "「category」分类下已存在同名模型 " + the
// new id when another model of the category has it. A blank label clears it; a renamed active
// model stays active under its new id.
export function updateModel(vendorId: string, key: { id: string; category: string }, patch: ModelPatch): VendorRecord[] {
  const newId = patch.newId?.trim();
  if (patch.newId !== undefined && !newId) throw new Error('模型 ID 不能为空');
  const vendors = changeVendor(vendorId, (v) => {
    if (newId && newId !== key.id && v.models.some((m) => m.id === newId && m.category === key.category))
      throw new Error(`「${key.category}」分类下已存在同名模型 ${newId}`);
    return {
      ...v,
      models: v.models.map((m) => {
        if (m.id !== key.id || m.category !== key.category) return m;
        const out: ModelRecord = { ...m, id: newId || m.id };
        if (patch.label !== undefined) {
          if (patch.label.trim()) out.label = patch.label.trim();
          else delete out.label;
        }
        if (patch.enabled !== undefined) out.enabled = patch.enabled;
        if (patch.capabilities !== undefined) out.capabilities = normaliseCapabilities(m.category, patch.capabilities);
        for (const field of ['contextWindow', 'maxOutputTokens'] as const) {
          if (!(field in patch)) continue;
          const n = positive(patch[field]);
          if (n) out[field] = n;
          else delete out[field];
        }
        return out;
      }),
    };
  });
  const active = getActiveModels();
  if (newId && newId !== key.id && isActive(active[key.category], vendorId, key.id)) setActiveModel(key.category, vendorId, newId);
  return vendors;
}

// Removes the model; when it was its category's active model, that entry goes too.
export function removeModel(vendorId: string, key: { id: string; category: string }): VendorRecord[] {
  const vendors = changeVendor(vendorId, (v) => ({ ...v, models: v.models.filter((m) => m.id !== key.id || m.category !== key.category) }));
  if (isActive(getActiveModels()[key.category], vendorId, key.id)) clearActiveModel(key.category);
  return vendors;
}

// ---- active models and scenarios

export function getActiveModels(): Record<string, Binding> {
  const out: Record<string, Binding> = {};
  for (const [id, b] of Object.entries(rawMap(ACTIVE_KEY)))
    if (isModelCategory(id) && isObject(b) && typeof b.vendorId === 'string' && typeof b.modelId === 'string') out[id] = { vendorId: b.vendorId, modelId: b.modelId };
  return out;
}

// Scenario ids of earlier versions and the scenarios that replaced them.
export const LEGACY_SCENARIO_IDS: Readonly<Record<string, string>> = {
  'chat-assistant': 'chat', 'system-suggest': 'chat', 'folder-create': 'chat', 'summary-text': 'chat', 'text-generate': 'chat', 'text-recognize': 'chat',
  'summary-image': 'vision', 'image-generate': 'image', 'audio-generate': 'tts', 'audio-recognize': 'asr', 'video-recognize': 'video',
};

// Legacy ids are renamed (a legacy binding is copied only where its scenario has none) and the
// renamed map is stored; then only known scenarios with all three fields and a valid category
// survive.
export function getScenarioMap(): Record<string, Required<Binding>> {
  const raw = rawMap(SCENARIOS_KEY);
  let renamed = false;
  for (const [old, id] of Object.entries(LEGACY_SCENARIO_IDS)) {
    if (!(old in raw)) continue;
    if (!(id in raw)) raw[id] = raw[old];
    delete raw[old];
    renamed = true;
  }
  if (renamed) writeScopedJson(SCENARIOS_KEY, raw);
  const out: Record<string, Required<Binding>> = {};
  for (const [id, b] of Object.entries(raw))
    if (isBusinessScenario(id) && isObject(b) && typeof b.vendorId === 'string' && typeof b.modelId === 'string' && isModelCategory(b.category))
      out[id] = { vendorId: b.vendorId, modelId: b.modelId, category: b.category };
  return out;
}

// Binds a scenario; throws "unknown scenario: " for an id that is not one.
export function setScenarioBinding(scenarioId: string, binding: Required<Binding>): void {
  if (!isBusinessScenario(scenarioId)) throw new Error(`unknown scenario: ${scenarioId}`);
  writeScopedJson(SCENARIOS_KEY, { ...getScenarioMap(), [scenarioId]: binding });
}

export function clearScenarioBinding(scenarioId: string): void {
  const map = getScenarioMap();
  delete map[scenarioId];
  writeScopedJson(SCENARIOS_KEY, map);
}

// Makes the model the active one of its category; throws "unknown category: " for another id.
export function setActiveModel(category: string, vendorId: string, modelId: string): void {
  if (!isModelCategory(category)) throw new Error(`unknown category: ${category}`);
  writeScopedJson(ACTIVE_KEY, { ...getActiveModels(), [category]: { vendorId, modelId } });
}

// An unknown category changes nothing.
export function clearActiveModel(category: string): void {
  if (!isModelCategory(category)) return;
  const active = getActiveModels();
  if (!(category in active)) return;
  delete active[category];
  writeScopedJson(ACTIVE_KEY, active);
}

// Whether anything is set up: an active model or a scenario binding.
export function hasAnyActiveModel(): boolean {
  return Object.keys(getActiveModels()).length > 0 || Object.keys(getScenarioMap()).length > 0;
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

// The model for a file by its extension (images, audio, video), or undefined.
export function getModelForFile(name: string): ResolvedModel | undefined {
  const scenario = getScenarioForFileExtension(name);
  return scenario ? getModelForScenario(scenario.id) : undefined;
}

export function isModelCapableForScenario(model: Pick<ModelRecord, 'capabilities'>, scenarioId: string): boolean {
  return capabilitiesServe(model.capabilities, scenarioId);
}

// Every enabled model of every enabled vendor that qualifies for the scenario.
export function findCapableModelsForScenario(scenarioId: string): { vendor: VendorRecord; model: ModelRecord }[] {
  return listVendors()
    .filter((v) => v.enabled)
    .flatMap((vendor) => vendor.models.filter((m) => m.enabled && isModelCapableForScenario(m, scenarioId)).map((model) => ({ vendor, model })));
}

// ---- the first run

export const ONBOARDING_MARKER = 'velko.aiOnboardingShown';

// Whether to offer the model set-up wizard now: the first time it is asked in the profile (the
// marker is then set), and only while no model is configured.
export function takeFirstRunOffer(): boolean {
  if (readScopedText(ONBOARDING_MARKER) === '1') return false;
  writeScopedText(ONBOARDING_MARKER, '1');
  return !hasAnyActiveModel();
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
  if (key) await updateVendor(vendorId, { apiKey: key });
  const vendor = listVendors().find((v) => v.id === vendorId);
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
