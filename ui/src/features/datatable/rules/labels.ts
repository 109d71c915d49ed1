// How a label found in a source file relates to a data table field: label keys, the pair key of a
// (field, label) relation and the key under which a field comes back from the table's mirror.

// One trailing bracketed suffix (a unit such as "(元)" or "【单位：元】") with its blanks.
const BRACKET_SUFFIX = /\s*[（(\[【][^（(\[【）)\]】]{1,16}[）)\]】]\s*$/u;
const SEPARATOR_RUNS = /[\s\p{P}\p{S}]+/gu;

// The comparable form of a source label or a field key.
export function labelKey(text: string): string {
  return text.normalize('NFKC').replace(BRACKET_SUFFIX, '').toLocaleLowerCase().replace(SEPARATOR_RUNS, '');
}

export function pairKey(fieldKey: string, sourceLabel: string): string {
  return `${labelKey(fieldKey)}\u0000${labelKey(sourceLabel)}`;
}

// The column name of a field in the SQLite mirror, as the core derives it.
export function mirrorColumnKey(field: { name: string; semantic_path?: string | null; group_id?: string | null }): string {
  const path = field.semantic_path ?? '';
  const base = field.group_id && path !== '' ? path : field.name;
  let key = '';
  for (const ch of base) key += /[A-Za-z0-9_\u4E00-\u9FFF]/u.test(ch) ? ch : '_';
  if (key === '') return 'col';
  return /^[0-9]/.test(key) ? `c_${key}` : key;
}
