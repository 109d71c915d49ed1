// The official platform's capability switches: held in memory, rebuilt from the capability
// catalogue and the user's saved choices, saved to the account server as one map. Features ask
// `requireCapabilityOrConfirm` before they use a capability; without a platform address every
// capability is allowed.
import { confirmWithCheckbox } from '../../lib/notices';
import { isLocalMode } from '../../lib/server';
import { readText, removeKey, writeText } from '../../lib/storage';
import { authenticated } from '../auth/session';

export interface CapabilitySwitch {
  code: string;
  enabled: boolean;
  isCore: boolean;
  scenarioGroup?: string;
  scenarioId?: string;
  groupName?: string;
  displayName: string;
  sortOrder: number;
  defaultEnabled: boolean;
}

export interface CatalogCapability {
  code?: unknown;
  scenarioId?: unknown;
  scenarioGroup?: unknown;
  name?: unknown;
  displayName?: unknown;
  groupName?: unknown;
  isCore?: unknown;
  defaultEnabled?: unknown;
  sortOrder?: unknown;
}

export interface UserCapability {
  code: string;
  name?: string;
  groupName?: string;
  enabled: boolean;
}

export const SKIP_PROMPT_PREFIX = 'capability-skip-prompt.';
const USER_CAPABILITIES_PATH = '/api/ai/user/capabilities';

let switches = new Map<string, CapabilitySwitch>();

const text = (v: unknown) => (typeof v === 'string' && v ? v : undefined);

// Rebuilds the switches from the catalogue: a known code keeps its state unless `saved` names it,
// a new one takes `saved` or its default; core switches are always on.
export function setCapabilitiesFromCatalog(list: readonly CatalogCapability[], saved: Readonly<Record<string, boolean>> = {}): void {
  const next = new Map<string, CapabilitySwitch>();
  for (const c of list) {
    const code = text(c?.code);
    if (!code) continue;
    const isCore = c.isCore === true;
    const defaultEnabled = c.defaultEnabled !== false;
    const known = switches.get(code);
    const enabled = isCore || (code in saved ? saved[code] : known ? known.enabled : defaultEnabled);
    next.set(code, {
      code,
      enabled,
      isCore,
      scenarioGroup: text(c.scenarioGroup),
      scenarioId: text(c.scenarioId),
      groupName: text(c.groupName),
      displayName: text(c.displayName) ?? text(c.name) ?? code,
      sortOrder: typeof c.sortOrder === 'number' ? c.sortOrder : 0,
      defaultEnabled,
    });
  }
  switches = next;
}

// Without a catalogue: the switches come from the user's list alone.
export function setCapabilitiesFromUserList(list: readonly UserCapability[]): void {
  switches = new Map(
    list.map((u) => [
      u.code,
      { code: u.code, enabled: u.enabled, isCore: false, groupName: u.groupName || '其他', displayName: u.name || u.code, sortOrder: 0, defaultEnabled: u.enabled },
    ]),
  );
}

export function upsertCapability(code: string, enabled: boolean): void {
  const known = switches.get(code);
  if (known) switches.set(code, { ...known, enabled: known.isCore || enabled });
  else switches.set(code, { code, enabled, isCore: false, displayName: code, sortOrder: 0, defaultEnabled: enabled });
}

export function isCapabilityEnabled(code: string): boolean {
  const s = switches.get(code);
  return !s || s.isCore || s.enabled;
}

export function getIsCore(code: string): boolean {
  return switches.get(code)?.isCore === true;
}

export function getCapabilitiesAsRecord(): Record<string, boolean> {
  return Object.fromEntries([...switches.values()].map((s) => [s.code, s.isCore || s.enabled]));
}

export function listCapabilities(): CapabilitySwitch[] {
  return [...switches.values()];
}

// The code of the switch that serves a scenario, if any.
export function capabilityCodeForScenario(scenarioId: string): string | undefined {
  return [...switches.values()].find((s) => s.scenarioId === scenarioId)?.code;
}

export function clearCapabilitiesCache(): void {
  switches = new Map();
}

export type CapabilityGroup = 'basic' | 'recognition' | 'generation' | string;

const PREFIX_GROUPS: Readonly<Record<string, CapabilityGroup>> = { 基础: 'basic', 识别: 'recognition', 生成: 'generation', 音乐: 'generation' };

export function groupOf(s: CapabilitySwitch): CapabilityGroup {
  const prefix = s.code.includes(':') ? s.code.slice(0, s.code.indexOf(':')) : undefined;
  return (prefix && PREFIX_GROUPS[prefix]) || s.scenarioGroup || 'other';
}

// The switches by group, each group ordered by sortOrder (ties keep catalogue order).
export function getCapabilitiesByGroup(): Map<CapabilityGroup, CapabilitySwitch[]> {
  const groups = new Map<CapabilityGroup, CapabilitySwitch[]>();
  for (const s of switches.values()) {
    const g = groupOf(s);
    groups.set(g, [...(groups.get(g) ?? []), s]);
  }
  for (const list of groups.values()) list.sort((a, b) => a.sortOrder - b.sortOrder);
  return groups;
}

// ---- the account server

// The user's saved choices; rejects with the server's text or "获取能力配置失败".
export async function fetchUserCapabilities(): Promise<UserCapability[]> {
  const data = await authenticated<unknown>(USER_CAPABILITIES_PATH, '获取能力配置失败');
  const list = Array.isArray(data) ? data : [];
  return list.flatMap((u): UserCapability[] => {
    const r = u as { code?: unknown; name?: unknown; groupName?: unknown; enabled?: unknown } | null;
    return r && typeof r.code === 'string' && r.code
      ? [{ code: r.code, name: text(r.name), groupName: text(r.groupName), enabled: r.enabled === true }]
      : [];
  });
}

// Saves the whole map; rejects with the server's text or "保存能力配置失败".
export async function saveUserCapabilities(map: Record<string, boolean>): Promise<void> {
  await authenticated<unknown>(USER_CAPABILITIES_PATH, '保存能力配置失败', { method: 'POST', body: map });
}

// Switches one capability: saved to the server with all others first, then in memory. A core
// capability cannot be switched off. Rejects with the save's failure, leaving memory unchanged.
export async function switchCapability(code: string, enabled: boolean): Promise<void> {
  if (getIsCore(code)) return;
  await saveUserCapabilities({ ...getCapabilitiesAsRecord(), [code]: enabled });
  upsertCapability(code, enabled);
}

// ---- the gate

export function resetAllSkipPrompts(store: Storage = localStorage): void {
  const keys: string[] = [];
  try {
    for (let i = 0; i < store.length; i++) {
      const k = store.key(i);
      if (k?.startsWith(SKIP_PROMPT_PREFIX)) keys.push(k);
    }
  } catch {
    return;
  }
  for (const k of keys) removeKey(k);
}

// Whether the feature may use the capability now. Allowed when there is no platform, or the code
// is core, unknown or enabled; denied without asking when the user asked not to be asked again;
// otherwise the user is asked, and accepting switches it on (a failed save denies).
export async function requireCapabilityOrConfirm(code: string, displayName: string): Promise<boolean> {
  if (isLocalMode() || isCapabilityEnabled(code)) return true;
  if (readText(SKIP_PROMPT_PREFIX + code) === '1') return false;
  const answer = await confirmWithCheckbox(
    `「${displayName}」能力当前为关闭状态。\n\n开启后将立即可用,关闭期间不会产生相关费用。是否现在打开?`,
    { title: '开启 AI 能力', kind: 'info', checkbox: { label: '不再提示(该能力关闭时直接拦截,不再询问)' } },
  );
  if (!answer.confirmed) return false;
  if (answer.checkboxChecked) writeText(SKIP_PROMPT_PREFIX + code, '1');
  try {
    await switchCapability(code, true);
    return true;
  } catch (error) {
    console.warn('[capabilities] switching on failed:', error);
    return false;
  }
}
