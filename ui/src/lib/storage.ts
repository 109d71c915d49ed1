// Local storage of the web view. Installation-wide keys use their bare names; per-user settings
// live under "tallowmere.profile." + scope + "." + name, the scope being "local" while nobody is
// signed in and "user-" + user id afterwards. A read that fails or cannot be parsed yields the
// default; a failed write is ignored.

let currentScope = 'local';
let generation = 0;

export function profileScope(): string {
  return currentScope;
}

export function scopeGeneration(): number {
  return generation;
}

export function setProfileScope(scope: string): void {
  currentScope = scope;
  generation += 1;
}

export function scopedKey(name: string, scope = currentScope): string {
  return `tallowmere.profile.${scope}.${name}`;
}

function store(): Storage | undefined {
  try {
    return (globalThis as { localStorage?: Storage }).localStorage;
  } catch {
    return undefined;
  }
}

export function readText(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string): void {
  try {
    store()?.setItem(key, value);
  } catch {
    // full or disabled: the value lives on in memory only
  }
}

export function removeKey(key: string): void {
  try {
    store()?.removeItem(key);
  } catch {
    // ignored, as a failed write is
  }
}

export function readJson<T>(key: string, fallback: T): T {
  const text = readText(key);
  if (text === null) return fallback;
  try {
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

export function writeJson(key: string, value: unknown): void {
  writeText(key, JSON.stringify(value));
}

export const readScopedText = (name: string) => readText(scopedKey(name));
export const writeScopedText = (name: string, value: string) => writeText(scopedKey(name), value);
export const removeScoped = (name: string) => removeKey(scopedKey(name));
export const readScopedJson = <T>(name: string, fallback: T) => readJson(scopedKey(name), fallback);
export const writeScopedJson = (name: string, value: unknown) => writeJson(scopedKey(name), value);

// Copies each installation-wide key into the current scope unless the scoped key has a value.
export function carryIntoScope(names: readonly string[]): void {
  for (const name of names) {
    const scoped = scopedKey(name);
    if (readText(scoped) !== null) continue;
    const global = readText(name);
    if (global !== null) writeText(scoped, global);
  }
}
