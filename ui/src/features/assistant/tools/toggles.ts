// The tools switched off by hand: an installation-wide list of tool names (no dialog writes it),
// read once per page load. A switched-off tool is never offered to the model.
import { readText, removeKey } from '../../../lib/storage';

export const TOOL_TOGGLES_KEY = 'tallowmere.toolToggles';

let loaded: ReadonlySet<string> | undefined;

// A stored value that is not a JSON array of texts is dropped, with a log line.
export function switchedOffTools(): ReadonlySet<string> {
  if (loaded) return loaded;
  const text = readText(TOOL_TOGGLES_KEY);
  let names: unknown = [];
  try {
    if (text !== null) names = JSON.parse(text);
  } catch {
    names = undefined;
  }
  if (Array.isArray(names) && names.every((n) => typeof n === 'string')) {
    loaded = new Set(names);
  } else {
    console.warn('[toolToggles] localStorage 数据损坏,已重置');
    removeKey(TOOL_TOGGLES_KEY);
    loaded = new Set();
  }
  return loaded;
}

// The definitions without the switched-off ones.
export function withoutSwitchedOff<T extends { function: { name: string } }>(tools: readonly T[]): T[] {
  const off = switchedOffTools();
  return off.size === 0 ? [...tools] : tools.filter((t) => !off.has(t.function.name));
}
