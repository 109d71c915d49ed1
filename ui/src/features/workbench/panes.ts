// Pane widths of the workbench, per profile.
import { readScopedJson, removeScoped, writeScopedJson } from '../../lib/storage';

export interface PaneWidths {
  leftWidth: number;
  rightWidth: number;
  leftHidden: boolean;
  rightHidden: boolean;
}

export const PANE_MIN = 240;
export const PANE_MAX = 800;
export const HIDE_BELOW = 80;
const KEY = 'velko.paneWidths.v2';
const OLD_KEY = 'velko.paneWidths.v1';
const DEFAULTS: PaneWidths = { leftWidth: 260, rightWidth: 480, leftHidden: false, rightHidden: false };

export function clampWidth(w: unknown, fallback: number): number {
  const n = typeof w === 'number' && Number.isFinite(w) ? w : fallback;
  return Math.min(PANE_MAX, Math.max(PANE_MIN, n));
}

function sane(v: Partial<PaneWidths> | null): PaneWidths {
  return {
    leftWidth: clampWidth(v?.leftWidth, DEFAULTS.leftWidth),
    rightWidth: clampWidth(v?.rightWidth, DEFAULTS.rightWidth),
    leftHidden: v?.leftHidden === true,
    rightHidden: v?.rightHidden === true,
  };
}

export function loadPaneWidths(): PaneWidths {
  const v2 = readScopedJson<Partial<PaneWidths> | null>(KEY, null);
  if (v2 && typeof v2 === 'object') return sane(v2);
  const v1 = readScopedJson<Partial<PaneWidths> | null>(OLD_KEY, null);
  if (v1 && typeof v1 === 'object') {
    const right = typeof v1.rightWidth === 'number' && v1.rightWidth <= 360 ? 480 : v1.rightWidth;
    const migrated = sane({ ...v1, rightWidth: right });
    writeScopedJson(KEY, migrated);
    removeScoped(OLD_KEY);
    return migrated;
  }
  return { ...DEFAULTS };
}

export function savePaneWidths(w: PaneWidths): void {
  writeScopedJson(KEY, w);
}
