// The actions the user took lately, per profile, newest first, kept per scene.
import { scopedKey } from '../../lib/storage';

export type RecentScene = 'general' | 'file';

export interface RecentAction {
  id: string;
  label: string;
  icon: string;
  prompt: string;
  scene: RecentScene;
  timestamp: number;
}

export const RECENT_ACTIONS_KEY = 'velko.recentActions.v1';
const PER_SCENE = 20;
const DEFAULT_LIMIT = 4;

function isRecent(x: unknown): x is RecentAction {
  const r = x as RecentAction;
  return !!r && typeof r === 'object' && typeof r.id === 'string' && typeof r.label === 'string' && typeof r.prompt === 'string' && (r.scene === 'general' || r.scene === 'file') && typeof r.timestamp === 'number';
}

function readAll(): RecentAction[] {
  try {
    const text = window.localStorage.getItem(scopedKey(RECENT_ACTIONS_KEY));
    if (!text) return [];
    const stored = JSON.parse(text) as { version?: unknown; items?: unknown };
    return stored?.version === 1 && Array.isArray(stored.items) ? stored.items.filter(isRecent) : [];
  } catch (error) {
    console.warn('[recentActions] localStorage read failed:', error);
    return [];
  }
}

function writeAll(items: RecentAction[]): void {
  try {
    window.localStorage.setItem(scopedKey(RECENT_ACTIONS_KEY), JSON.stringify({ version: 1, items }));
  } catch (error) {
    console.warn('[recentActions] localStorage write failed:', error);
  }
}

export function recordRecentAction(action: Pick<RecentAction, 'id' | 'label' | 'icon' | 'prompt'>, scene: RecentScene, now = Date.now()): void {
  const others = readAll().filter((r) => !(r.id === action.id && r.scene === scene));
  const item: RecentAction = { id: action.id, label: action.label, icon: action.icon, prompt: action.prompt, scene, timestamp: now };
  const sameScene = [item, ...others.filter((r) => r.scene === scene).sort((a, b) => b.timestamp - a.timestamp)].slice(0, PER_SCENE);
  writeAll([...sameScene, ...others.filter((r) => r.scene !== scene)]);
}

export function listRecentActions(options: { scene?: RecentScene; limit?: number } = {}): RecentAction[] {
  const limit = Math.min(PER_SCENE, Math.max(0, Math.floor(options.limit ?? DEFAULT_LIMIT)));
  return readAll()
    .filter((r) => !options.scene || r.scene === options.scene)
    .sort((a, b) => b.timestamp - a.timestamp)
    .slice(0, limit);
}

// The first `n` UTF-16 units, never half a surrogate pair.
function firstUnits(text: string, n: number): string {
  const code = text.charCodeAt(n - 1);
  return text.slice(0, text.length > n && code >= 0xd800 && code <= 0xdbff ? n - 1 : n);
}

// What a reply suggestion and a follow-up action are remembered as.
export const suggestionRecent = (text: string) => ({ id: `suggested:${text}`, label: text, icon: '💡', prompt: text });
export const followUpRecent = (prompt: string) => ({ id: `followup:${firstUnits(prompt, 20)}`, label: '后续操作', icon: '🔄', prompt });
