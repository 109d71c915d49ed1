// Names at a target: clashes, the numbered names of automatic renaming, and the rules of the
// inline rename.
import type { ResourceNode } from '../../../lib/ipc';

const MAX_NUMBER = 9999;

// The stem and the extension (from the last dot, kept with it); a leading dot starts no extension,
// so ".env" is all stem.
export function splitExtension(name: string): { stem: string; ext: string } {
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return { stem: name, ext: '' };
  return { stem: name.slice(0, dot), ext: name.slice(dot) };
}

const fold = (s: string) => s.toLowerCase();

export interface Conflict {
  sourceNode: ResourceNode;
  existingNode: ResourceNode;
}

// Sources whose name equals, ignoring case, the name of another node among the target's children.
// A copy also clashes with its own original when it lands beside it (`copy`); a node moved into
// the folder it already lies in does not clash with itself.
export function findConflicts(sources: readonly ResourceNode[], targetChildren: readonly ResourceNode[], op: 'move' | 'copy' = 'move'): Conflict[] {
  const byName = new Map<string, ResourceNode[]>();
  for (const c of targetChildren) {
    const key = fold(c.name);
    byName.set(key, [...(byName.get(key) ?? []), c]);
  }
  const out: Conflict[] = [];
  for (const s of sources) {
    const existing = byName.get(fold(s.name))?.find((c) => op === 'copy' || c.id !== s.id);
    if (existing) out.push({ sourceNode: s, existingNode: existing });
  }
  return out;
}

// The first free "{stem} ({i}){ext}" for each clashing source, in order: free means not among the
// target's names (ignoring case) nor among the names already given out.
export function numberedNames(
  clashing: readonly ResourceNode[],
  targetNames: readonly string[],
  now: () => number = Date.now,
): Map<string, string> {
  const taken = new Set(targetNames.map(fold));
  const out = new Map<string, string>();
  for (const node of clashing) {
    const { stem, ext } = splitExtension(node.name);
    let chosen = '';
    for (let i = 1; i <= MAX_NUMBER; i++) {
      const candidate = `${stem} (${i})${ext}`;
      if (!taken.has(fold(candidate))) {
        chosen = candidate;
        break;
      }
    }
    if (!chosen) chosen = `${stem} (${now()})${ext}`;
    taken.add(fold(chosen));
    out.set(node.id, chosen);
  }
  return out;
}

// What the rename field pre-selects: a file's stem (when its dot is not the first character),
// a folder's whole name.
export function renameSelection(name: string, type: ResourceNode['type']): [number, number] {
  if (type === 'file') {
    const dot = name.lastIndexOf('.');
    if (dot > 0) return [0, dot];
  }
  return [0, name.length];
}

// The name an inline rename stores, or null when the edit is to be dropped: blank or unchanged
// text cancels; a file keeps its old extension unless the new name ends with it (in any case).
export function committedName(oldName: string, typed: string, type: ResourceNode['type']): string | null {
  const name = typed.trim();
  if (!name || name === oldName) return null;
  if (type === 'file') {
    const { ext } = splitExtension(oldName);
    if (ext && !fold(name).endsWith(fold(ext))) return name + ext === oldName ? null : name + ext;
  }
  return name;
}
