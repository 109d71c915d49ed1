// The headers that name an input: labels to its left and above, their chains outward, the corner
// label, the section title and the semantic path they make.

import type { Block } from './blocks';
import { type Rect, above, covers, hCentre, height, leftOf, sameRect, sharedColumns, sharedRows, vCentre, width } from './geometry';
import { isSeparatorOnly, normaliseLabel } from './words';

export interface ContextEntry {
  text: string;
  addr: string;
  range: string;
  relation: 'left' | 'above';
  isMerged: boolean;
  depth: number;
}

export interface InputContext {
  rowContext: ContextEntry[];
  columnContext: ContextEntry[];
  semanticPath: string;
  itemKey: string;
}

/** A header as found: a label, with its text replaced when it is one half of a split header. */
interface Header {
  label: Block;
  text: string;
}

interface AboveOptions {
  minGap?: number;
  maxGap?: number;
  maxRatio?: number;
  blocking?: boolean;
  exclude?: ReadonlySet<Block>;
  notBelow?: number;
}

const sameLeftLabel = (a: Block | null, b: Block | null): boolean =>
  a === b || (a !== null && b !== null && a.range === b.range && a.text === b.text);

const labelIndexLimit = 200_000;
// Columns stop at 16,384, so this key is one per cell.
const cellKey = (row: number, column: number) => row * 20_000 + column;

function indexByCell(labels: readonly Block[]): Map<number, Block> | null {
  if (labels.reduce((n, l) => n + width(l) * height(l), 0) > labelIndexLimit) return null;
  const index = new Map<number, Block>();
  for (const l of labels) {
    for (let r = l.top; r <= l.bottom; r++) {
      for (let c = l.left; c <= l.right; c++) if (!index.has(cellKey(r, c))) index.set(cellKey(r, c), l);
    }
  }
  return index;
}

export class SheetContext {
  private readonly labels: Block[];
  private readonly headers: Block[];
  private readonly siblings = new Map<string, number>();
  private readonly leftOfBlock = new Map<Rect, Block | null>();

  private labelIndex: Map<number, Block> | null | undefined;

  constructor(blocks: readonly Block[]) {
    this.labels = blocks.filter((b) => b.kind === 'label');
    this.headers = this.labels.filter((l) => !isSeparatorOnly(l.text));
    for (const h of this.headers) this.siblings.set(`${h.top}:${h.bottom}`, (this.siblings.get(`${h.top}:${h.bottom}`) ?? 0) + 1);
  }

  /**
   * The first label (in block order) covering a cell. The section and corner lookups ask this for
   * dozens of cells per input, so the labels are indexed by cell once, unless they cover so many
   * cells that scanning them is the cheaper way.
   */
  private labelAt(row: number, column: number): Block | undefined {
    if (this.labelIndex === undefined) this.labelIndex = indexByCell(this.labels);
    return this.labelIndex ? this.labelIndex.get(cellKey(row, column)) : this.labels.find((l) => covers(l, row, column));
  }

  /** The best label left of `b` sharing a row; chain mode skips visited labels and equals. */
  bestLeft(b: Rect, visited?: ReadonlySet<Block>): Block | null {
    if (visited) return this.scoreLeft(b, visited);
    if (!this.leftOfBlock.has(b)) this.leftOfBlock.set(b, this.scoreLeft(b));
    return this.leftOfBlock.get(b)!;
  }

  private scoreLeft(b: Rect, visited?: ReadonlySet<Block>): Block | null {
    let best: Block | null = null;
    let bestScore = -Infinity;
    for (const l of this.headers) {
      if (!leftOf(l, b) || sharedRows(l, b) === 0) continue;
      if (visited && (visited.has(l) || (l.top === b.top && l.bottom === b.bottom))) continue;
      const gap = b.left - l.right;
      let score = sharedRows(l, b) * 100 - gap * 8 - Math.abs(vCentre(l) - vCentre(b)) * 2;
      if (gap === 1) score += 18;
      if (visited) {
        if (height(l) > height(b)) score += 30;
        if (l.top < b.top || l.bottom > b.bottom) score += 20;
      }
      if (score > bestScore) {
        best = l;
        bestScore = score;
      }
    }
    return best;
  }

  private blocked(candidate: Block, b: Rect): boolean {
    return this.headers.some(
      (o) =>
        o !== candidate &&
        o.bottom > candidate.bottom &&
        o.top < b.top &&
        (sharedColumns(o, b) >= 0.6 * Math.min(width(o), width(b)) || sharedColumns(o, candidate) >= 0.6 * Math.min(width(o), width(candidate))),
    );
  }

  /** The best label above `b` spanning its columns. */
  bestAbove(b: Rect, visited: ReadonlySet<Block>, options: AboveOptions = {}): Block | null {
    const { minGap = 1, maxGap = 12, maxRatio = 2, blocking = true, exclude, notBelow } = options;
    let best: Block | null = null;
    let bestScore = -Infinity;
    for (const l of this.headers) {
      if (visited.has(l) || exclude?.has(l) || !above(l, b) || l.left > b.left || l.right < b.right) continue;
      const gap = b.top - l.bottom;
      if (gap < minGap || gap > maxGap) continue;
      if (Math.max(width(l), width(b)) / Math.min(width(l), width(b)) > maxRatio) continue;
      if (notBelow !== undefined && l.bottom > notBelow) continue;
      if (blocking && this.blocked(l, b)) continue;
      let score = 100 - gap * 10 - Math.abs(hCentre(l) - hCentre(b));
      if (gap === 1) score += 12;
      if (l.left === b.left) score += 10;
      if (l.right === b.right) score += 10;
      if (score > bestScore) {
        best = l;
        bestScore = score;
      }
    }
    return best;
  }

  /** A "检查/验收结果" header over `b` and the separator beside it, cut to `b`'s half. */
  splitHeader(b: Rect, visited: ReadonlySet<Block>, options: { maxGap: number; blocking: boolean; scoreGap: number }): Header | null {
    const beside = this.labels.filter(
      (l) => isSeparatorOnly(l.text) && l.top === b.top && l.bottom === b.bottom && (l.left === b.right + 1 || l.right === b.left - 1),
    );
    if (beside.length === 0) return null;
    const sep = beside.reduce((a, c) => (c.left < a.left ? c : a));
    const span = { left: Math.min(b.left, sep.left), right: Math.max(b.right, sep.right) };
    let best: { label: Block; parts: [string, string] } | null = null;
    let bestScore = -Infinity;
    for (const l of this.headers) {
      if (visited.has(l) || !above(l, b)) continue;
      const parts = l.text.split(/[/／]/);
      if (parts.length !== 2) continue;
      const gap = b.top - l.bottom;
      if (gap < 1 || gap > options.maxGap || l.left > span.left || l.right < span.right) continue;
      if (options.blocking && this.blocked(l, b)) continue;
      const score = (sharedColumns(l, b) / Math.min(width(l), width(b))) * 100 - gap * options.scoreGap - Math.abs(hCentre(l) - hCentre(b));
      if (score > bestScore) {
        best = { label: l, parts: [parts[0].trim(), parts[1].trim()] };
        bestScore = score;
      }
    }
    if (!best) return null;
    const [first, second] = best.parts;
    if (b.left > sep.left) return { label: best.label, text: second };
    const tail = second.length > first.length ? second.slice(first.length) : '';
    return { label: best.label, text: tail !== '' && !first.endsWith(tail) ? first + tail : first };
  }

  private hasSibling(x: Block): boolean {
    const sameRows = this.siblings.get(`${x.top}:${x.bottom}`) ?? 0;
    return sameRows > (isSeparatorOnly(x.text) ? 0 : 1);
  }

  private stackedParent(x: Block, visited: ReadonlySet<Block>): Block | null {
    if (this.hasSibling(x)) return null;
    const xLeft = this.bestLeft(x);
    let best: Block | null = null;
    for (const p of this.headers) {
      if (visited.has(p) || !above(p, x) || p.left !== x.left || p.right !== x.right) continue;
      const gap = x.top - p.bottom;
      if (gap < 1 || gap > 8 || !this.hasSibling(p) || !sameLeftLabel(this.bestLeft(p), xLeft)) continue;
      if (!best || gap < x.top - best.bottom) best = p;
    }
    return best;
  }

  private directParentAbove(x: Block, visited: ReadonlySet<Block>): Block | null {
    if (this.hasSibling(x)) return null;
    const p = this.bestAbove(x, visited, { maxGap: 1, maxRatio: 1.6 });
    return p && this.hasSibling(p) && sameLeftLabel(this.bestLeft(p), this.bestLeft(x)) ? p : null;
  }

  /** `first` and the labels its chain climbs to, innermost first; marks them visited. */
  chain(first: Block, direction: 'left' | 'above', visited: Set<Block>): Block[] {
    const out: Block[] = [];
    for (let next: Block | null = first; next && !visited.has(next); ) {
      out.push(next);
      visited.add(next);
      const current: Block = next;
      next = this.stackedParent(current, visited) ?? (direction === 'left' ? this.bestLeft(current, visited) : this.directParentAbove(current, visited));
    }
    return out;
  }

  private compatible(column: Block, inputLeft: Block | null, rowContext: readonly ContextEntry[]): boolean {
    const own = this.bestLeft(column);
    if (sameLeftLabel(own, inputLeft)) return true;
    if (rowContext.length === 0) return true;
    if (own === null) return false;
    const rowRanges = new Set(rowContext.map((e) => e.range));
    const scratch = new Set<Block>();
    const reach = [...this.chain(own, 'left', scratch)];
    for (const l of this.headers) {
      if (leftOf(l, column) && sharedRows(l, column) > 0) reach.push(...this.chain(l, 'left', new Set<Block>()));
    }
    return reach.some((l) => rowRanges.has(l.range));
  }

  private cornerLabel(up: Block, left: Block): Block | null {
    const upText = normaliseLabel(up.text);
    const leftText = normaliseLabel(left.text);
    let best: Block | null = null;
    let bestDistance = Infinity;
    for (let dr = 0; dr <= 2; dr++) {
      const row = up.top - dr;
      if (row < 1) break;
      for (let dc = 0; dc <= 2; dc++) {
        const column = left.left - dc;
        if (column < 1) break;
        if (dr + dc >= bestDistance) continue;
        const label = this.labelAt(row, column);
        if (!label) continue;
        const text = normaliseLabel(label.text);
        if (text === '' || text === upText || text === leftText || isPlaceholderMark(label.text) || isPlainNumber(text)) continue;
        best = label;
        bestDistance = dr + dc;
      }
    }
    return best;
  }

  private sectionTitle(input: Rect): string | null {
    for (let row = input.top - 1; row >= Math.max(1, input.top - 8); row--) {
      for (let column = Math.max(1, input.left - 8); column <= input.left; column++) {
        const label = this.labelAt(row, column);
        if (!label) continue;
        const text = normaliseLabel(label.text);
        const length = [...text].length;
        if (length >= 5 && length <= 20 && sectionWords.some((w) => text.includes(w))) return text;
      }
    }
    return null;
  }

  /** Row and column context of an inspection record's specification columns, when they apply. */
  private specificationContext(input: Block): { row: Block[]; column: Header[] } | null {
    const level = this.headers.filter((l) => leftOf(l, input) && l.top === input.top && l.bottom === input.bottom);
    if (level.length < 2) return null;
    const value = level.reduce((a, c) => (c.right > a.right ? c : a));
    const none = new Set<Block>();
    let header: Block | null = null;
    for (let current: Block = value; ; ) {
      const next = this.bestAbove(current, none, { maxRatio: 4, blocking: false });
      if (!next) return null;
      if (!isSpecificationValue(next.text)) {
        header = next;
        break;
      }
      current = next;
    }
    if (normaliseLabel(header.text) !== '设计要求及规范规定') return null;
    const limit = Math.max(14, input.top - header.bottom);
    const columnHeader = this.specColumnHeader(input, header, limit);
    if (!columnHeader) return null;
    const items = this.headers
      .filter((l) => leftOf(l, header!) && leftOf(l, input) && sharedRows(l, input) > 0)
      .sort((a, b) => a.left - b.left || a.top - b.top || a.right - b.right);
    if (items.length === 0) return null;
    if (items.length >= 2) {
      const rest = items.slice(1);
      const spanOf = { top: Math.min(...rest.map((r) => r.top)), left: Math.min(...rest.map((r) => r.left)), bottom: Math.max(...rest.map((r) => r.bottom)), right: Math.max(...rest.map((r) => r.right)) };
      const group = this.bestAbove(spanOf, none, { maxGap: limit, maxRatio: 10, exclude: new Set(items), notBelow: header.bottom });
      if (group && group.right < header.left && !isSpecificationValue(group.text)) {
        let at = items.findIndex((it) => group.left <= it.left && it.right <= group.right);
        if (at < 0) at = 0;
        const first = items[0];
        if (at === 0 && width(first) === 1 && height(first) > 1 && first.left === group.left && width(first) < width(group)) at = 1;
        items.splice(at, 0, group);
      }
    }
    return { row: distinct(items), column: distinctHeaders([{ label: header, text: header.text }, { label: value, text: value.text }, columnHeader]) };
  }

  private specColumnHeader(input: Block, header: Block, limit: number): Header | null {
    const none = new Set<Block>();
    const split = this.splitHeader(input, none, { maxGap: limit, blocking: false, scoreGap: 8 });
    if (split && split.label.bottom <= header.bottom) return split;
    let best: Block | null = null;
    let bestScore = -Infinity;
    for (const l of this.headers) {
      if (!above(l, input) || sharedColumns(l, input) === 0 || l.bottom > header.bottom) continue;
      const gap = input.top - l.bottom;
      if (gap < 1 || gap > limit) continue;
      const score = 100 - gap * 8 - Math.abs(hCentre(l) - hCentre(input)) - Math.abs(width(l) - width(input)) * 0.5;
      if (score > bestScore) {
        best = l;
        bestScore = score;
      }
    }
    return best ? { label: best, text: best.text } : null;
  }

  /** The row and column context, semantic path and item key of an input. */
  contextOf(input: Block): InputContext {
    const visited = new Set<Block>();
    let rowContext: ContextEntry[];
    let columnContext: ContextEntry[];
    const left = this.bestLeft(input);
    let up: Block | null = null;
    const spec = this.specificationContext(input);
    if (spec) {
      rowContext = spec.row.map((l, i) => entry({ label: l, text: l.text }, 'left', i));
      columnContext = spec.column.map((h, i) => entry(h, 'above', i));
    } else {
      const rowChain = left ? this.chain(left, 'left', visited) : [];
      rowContext = rowChain.reverse().map((l, i) => entry({ label: l, text: l.text }, 'left', i));
      up = this.bestAbove(input, visited);
      const column: Header | null = up ? { label: up, text: up.text } : this.splitHeader(input, visited, { maxGap: 12, blocking: true, scoreGap: 0 });
      columnContext = [];
      if (column && this.compatible(column.label, left, rowContext)) {
        const climbed = this.chain(column.label, 'above', visited);
        const chainHeaders: Header[] = climbed.map((l, i) => (i === 0 ? column : { label: l, text: l.text }));
        columnContext = chainHeaders.reverse().map((h, i) => entry(h, 'above', i));
      }
    }

    const rowTexts = rowContext.map((e) => e.text);
    const columnTexts = columnContext.map((e) => e.text);
    let common = 0;
    while (common < rowTexts.length && common < columnTexts.length && rowTexts[common] === columnTexts[common]) common++;
    let path = [...rowTexts, ...columnTexts.slice(common)];
    const section = this.sectionTitle(input);
    if (section !== null && !path.includes(section)) path.unshift(section);
    const corner = left && up ? this.cornerLabel(up, left) : null;
    const cornerText = corner ? normaliseLabel(corner.text) : null;
    if (cornerText !== null && !path.includes(cornerText)) path.splice(section !== null && path[0] === section ? 1 : 0, 0, cornerText);
    path = collapseRepeats(path.filter((t) => t !== ''));
    const itemKey = path[path.length - 1] ?? rowTexts[rowTexts.length - 1] ?? columnTexts[columnTexts.length - 1] ?? '';
    return { rowContext, columnContext, semanticPath: path.join('/'), itemKey };
  }
}

const sectionWords = ['单位工程', '分部工程', '分项工程', '检验批', '工程名称', '项目名称'];

function entry(h: Header, relation: 'left' | 'above', depth: number): ContextEntry {
  return { text: normaliseLabel(h.text), addr: h.label.master, range: h.label.range, relation, isMerged: h.label.isMerged, depth };
}

function distinct(labels: readonly Block[]): Block[] {
  return labels.filter((l, i) => labels.findIndex((o) => sameRect(o, l)) === i);
}

function distinctHeaders(headers: readonly Header[]): Header[] {
  return headers.filter((h, i) => headers.findIndex((o) => sameRect(o.label, h.label)) === i);
}

export function collapseRepeats(items: readonly string[]): string[] {
  return items.filter((t, i) => i === 0 || t !== items[i - 1]);
}

/** "{{name}}", blanks to fill ("__", "…", "..."), or rows of check boxes. */
export function isPlaceholderMark(text: string): boolean {
  if (/^\s*\{\{.+\}\}\s*$/su.test(text)) return true;
  if ((text.match(/_/g)?.length ?? 0) >= 2 || (text.match(/…/g)?.length ?? 0) >= 2 || (text.match(/\./g)?.length ?? 0) >= 3) return true;
  return ['□', '■', '▢', '▣', '◻', '◼'].some((box) => text.split(box).length - 1 >= 2);
}

export function isPlainNumber(text: string): boolean {
  return /^[+-]?\d+(\.\d+)?$/.test(text.replace(/,/g, ''));
}

const specPrefixes = ['不小于', '不大于', '不少于', '大于', '小于', '不应大于', '不应小于', '不应超过'];

/** A clause number ("第5.2.1条"), a bound ("不小于 C30") or a measured value ("≥95%"). */
export function isSpecificationValue(text: string): boolean {
  const t = text.replace(/\s+/gu, '');
  if (t === '') return false;
  if (t.startsWith('第') && t.endsWith('条')) return true;
  if (specPrefixes.some((p) => t.startsWith(p))) return true;
  return /\d/.test(t) && /^[0-9A-Za-z+\-.,，。/%±≤≥<>≦≧()（）[\]【】×xX且或及到]+$/u.test(t);
}
