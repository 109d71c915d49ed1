// Selection by pointer: plain, toggling (Ctrl or Cmd) and range (Shift) clicks over a surface's
// visible order.

export interface Selection {
  ids: string[];
  anchor: string | null;
}

export const EMPTY_SELECTION: Selection = { ids: [], anchor: null };

export interface ClickKeys {
  toggle: boolean; // Ctrl or Cmd
  range: boolean; // Shift
}

export function clickSelection(current: Selection, id: string, keys: ClickKeys, order: readonly string[]): Selection {
  if (keys.range) {
    const from = current.anchor === null ? -1 : order.indexOf(current.anchor);
    const to = order.indexOf(id);
    if (from < 0 || to < 0) return { ids: [id], anchor: id };
    const [lo, hi] = from <= to ? [from, to] : [to, from];
    return { ids: order.slice(lo, hi + 1), anchor: current.anchor };
  }
  if (keys.toggle) {
    if (current.ids.includes(id)) {
      const ids = current.ids.filter((x) => x !== id);
      return { ids, anchor: ids[ids.length - 1] ?? null };
    }
    return { ids: [...current.ids, id], anchor: id };
  }
  return { ids: [id], anchor: id };
}

// Arrow keys in the tree: the previous or next node to the single selected one (staying at either
// end), else the first node.
export function stepSelection(current: Selection, order: readonly string[], step: -1 | 1): string | null {
  if (order.length === 0) return null;
  if (current.ids.length === 1) {
    const at = order.indexOf(current.ids[0]);
    if (at >= 0) return order[Math.min(order.length - 1, Math.max(0, at + step))];
  }
  return order[0];
}

// Breadcrumb segments: all of them up to five, else the first, a "…" holding the hidden ones and
// the last three.
export function collapseSegments<T>(segments: readonly T[], showAll: boolean): { shown: T[]; hidden: T[]; hiddenAt: number } {
  if (showAll || segments.length <= 5) return { shown: [...segments], hidden: [], hiddenAt: -1 };
  return { shown: [segments[0], ...segments.slice(-3)], hidden: segments.slice(1, -3), hiddenAt: 1 };
}
