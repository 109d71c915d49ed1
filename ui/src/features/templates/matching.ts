// A document's structural fingerprint and how well it matches stored file templates.

export type DocType = 'excel' | 'word';

export interface SheetShape {
  name: string;
  maxRow: number;
  maxCol: number;
  mergeCount: number;
  // Non-empty cells in row-then-column order.
  cells: ReadonlyArray<{ addr: string; text: string }>;
}

export interface DocAnalysis {
  docType: DocType;
  sheets: readonly SheetShape[];
  tables: ReadonlyArray<{ index: number; rows: number; cols: number }>;
  contentControls: ReadonlyArray<{ tag: string; alias: string; type: string }>;
  headings: readonly string[];
}

export interface Dimensions {
  sheetCount?: number;
  tableCount?: number;
  maxRow?: number;
  maxCol?: number;
}

export interface Fingerprint {
  structureHash: string;
  keyTexts: string[];
  dimensions?: Dimensions;
}

export interface MatchableTemplate {
  id: string;
  name: string;
  sourceDocType: DocType;
  fingerprint: Fingerprint;
  fields: ReadonlyArray<{ name: string; semanticPath?: string }>;
}

// 32-bit djb2 (h × 33 + code unit, from 5381) as 8 lower-case hexadecimal digits.
export function djb2(text: string): string {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
  return h.toString(16).padStart(8, '0');
}

const chars = (text: string, n: number) => [...text].slice(0, n).join('');
const length = (text: string) => [...text].length;

export function structureHash(a: DocAnalysis): string {
  const lines: string[] = [a.docType];
  for (const s of a.sheets) {
    lines.push(`s:${s.name}:${s.maxRow}x${s.maxCol}:${s.mergeCount}`);
    lines.push(s.cells.slice(0, 50).map((c) => `${c.addr}=${chars(c.text, 20)}`).join('|'));
  }
  for (const t of a.tables) lines.push(`t:${t.index}:${t.rows}x${t.cols}`);
  if (a.contentControls.length > 0) {
    lines.push(`sdt:${a.contentControls.length}`);
    for (const c of a.contentControls.slice(0, 20)) lines.push(`${c.tag}/${c.alias}:${c.type}`);
  }
  return djb2(lines.join('\n'));
}

export interface KeyedField {
  name: string;
  itemKey?: string;
  rowContext?: readonly string[];
  columnContext?: readonly string[];
}

// Headings of 2 to 60 characters, then the fields' row and column contexts and their keys of at
// most 40 characters; each once, at most 100.
export function keyTexts(a: DocAnalysis, fields: readonly KeyedField[]): string[] {
  const out = new Set<string>();
  const add = (t: string | undefined, min: number, max: number) => {
    const text = (t ?? '').trim();
    if (out.size < 100 && length(text) >= min && length(text) <= max) out.add(text);
  };
  for (const h of a.headings) add(h, 2, 60);
  for (const f of fields) {
    for (const c of [...(f.rowContext ?? []), ...(f.columnContext ?? [])]) add(c, 1, Infinity);
    add(f.itemKey || f.name, 1, 40);
  }
  return [...out];
}

export function dimensionsOf(a: DocAnalysis): Dimensions {
  return {
    sheetCount: a.sheets.length,
    tableCount: a.tables.length,
    maxRow: Math.max(0, ...a.sheets.map((s) => s.maxRow)),
    maxCol: Math.max(0, ...a.sheets.map((s) => s.maxCol)),
  };
}

function jaccard(a: readonly string[], b: readonly string[]): number {
  const x = new Set(a);
  const y = new Set(b);
  if (x.size === 0 && y.size === 0) return 1;
  if (x.size === 0 || y.size === 0) return 0;
  let both = 0;
  for (const t of x) if (y.has(t)) both += 1;
  return both / (x.size + y.size - both);
}

function dimensionScore(doc: Dimensions, tpl: Dimensions | undefined): number {
  const near = (a: number, b: number) => 1 - Math.abs(a - b) / Math.max(a, b, 1);
  const scores: number[] = [];
  if (tpl?.sheetCount !== undefined) scores.push(near(doc.sheetCount ?? 0, tpl.sheetCount));
  if (tpl?.tableCount !== undefined) scores.push(near(doc.tableCount ?? 0, tpl.tableCount));
  if ((tpl?.maxRow ?? 0) > 0) scores.push(near(doc.maxRow ?? 0, tpl!.maxRow!));
  if ((tpl?.maxCol ?? 0) > 0) scores.push(near(doc.maxCol ?? 0, tpl!.maxCol!));
  return scores.length === 0 ? 0.5 : scores.reduce((s, v) => s + v, 0) / scores.length;
}

function fieldScore(keys: readonly string[], fields: MatchableTemplate['fields']): number {
  if (fields.length === 0) return 0;
  const set = new Set(keys);
  const hit = fields.filter(
    (f) => set.has(f.name) || (f.semanticPath !== undefined && set.has(f.semanticPath)) || keys.some((k) => k.includes(f.name) || (f.name !== '' && f.name.includes(k))),
  );
  return hit.length / fields.length;
}

export interface DocFingerprint {
  docType: DocType;
  structureHash: string;
  keyTexts: readonly string[];
  dimensions: Dimensions;
}

export function similarity(doc: DocFingerprint, tpl: MatchableTemplate): number {
  if (tpl.fingerprint.structureHash === doc.structureHash) return 1;
  if (tpl.sourceDocType !== doc.docType) return 0;
  const k = jaccard(doc.keyTexts, tpl.fingerprint.keyTexts ?? []);
  const d = dimensionScore(doc.dimensions, tpl.fingerprint.dimensions);
  const f = fieldScore(doc.keyTexts, tpl.fields);
  return 0.4 * k + 0.2 * d + 0.4 * f;
}

export interface MatchResult<T> {
  matched: boolean;
  confidence: number;
  reason: string;
  template?: T;
  candidates: Array<{ template: T; similarity: number }>;
}

export const AUTO_MATCH = 0.75;
export const SIMILAR = 0.5;

export function matchTemplates<T extends MatchableTemplate>(doc: DocFingerprint, templates: readonly T[]): MatchResult<T> {
  if (templates.length === 0) return { matched: false, confidence: 0, reason: '暂无模板，请先识别并保存一个模板', candidates: [] };
  const scored = templates.map((template) => ({ template, similarity: similarity(doc, template) })).sort((a, b) => b.similarity - a.similarity);
  const [best, ...rest] = scored;
  const candidates = rest.filter((s) => s.similarity >= SIMILAR).slice(0, 5);
  if (best.similarity >= AUTO_MATCH) {
    const reason =
      best.template.fingerprint.structureHash === doc.structureHash
        ? '结构完全一致，自动匹配'
        : best.similarity >= 0.9
          ? '结构高度相似，自动匹配'
          : `相似度 ${Math.round(best.similarity * 100)}%，自动匹配`;
    return { matched: true, confidence: best.similarity, reason, template: best.template, candidates };
  }
  if (best.similarity >= SIMILAR) {
    return {
      matched: false,
      confidence: best.similarity,
      reason: `找到 ${candidates.length + 1} 个相似模板，但匹配置信度不足，请选择或创建新模板`,
      template: best.template,
      candidates,
    };
  }
  return { matched: false, confidence: best.similarity, reason: '未找到匹配的模板，请手动识别后保存为新模板', candidates: [] };
}
