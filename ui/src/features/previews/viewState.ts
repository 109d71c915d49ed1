// The image viewer's remembered rotation per resource (profile-scoped "velko.fileViewState.v1").
import { readScopedJson, writeScopedJson } from '../../lib/storage';

export const VIEW_STATE_KEY = 'velko.fileViewState.v1';
export type Rotation = 0 | 90 | 180 | 270;

type ViewStates = Record<string, { rotate?: number }>;

function read(): ViewStates {
  const value = readScopedJson<unknown>(VIEW_STATE_KEY, {});
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as ViewStates) : {};
}

export function storedRotation(resourceId: string): Rotation {
  const r = read()[resourceId]?.rotate;
  return r === 90 || r === 180 || r === 270 ? r : 0;
}

export function storeRotation(resourceId: string, rotate: Rotation): void {
  writeScopedJson(VIEW_STATE_KEY, { ...read(), [resourceId]: { rotate } });
}

export const nextRotation = (r: Rotation): Rotation => (((r + 90) % 360) as Rotation);

// The rotate button's tooltip names the angle it turns to, 360 in place of 0.
export const rotateTitle = (r: Rotation) => `旋转 ${nextRotation(r) || 360}°`;

export const clampZoom = (z: number, min: number, max: number) => Math.min(max, Math.max(min, z));
