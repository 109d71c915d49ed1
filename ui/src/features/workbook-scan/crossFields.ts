// Inside a subtable, one field per framed region, named by its row and column headers.

import type { Block } from './blocks';
import type { ContextEntry } from './context';
import { collapseRepeats } from './context';
import type { FieldRecord } from './fields';
import { type Rect, above, height, inside, leftOf, parseRange, rangeName, address, sameRect, sharedColumns, sharedRows, width } from './geometry';
import type { Subtable } from './subtables';

const squeeze = (text: string) => text.replace(/\s+/gu, '');

function crossType(columnText: string): string {
  const has = (words: string[]) => words.some((w) => columnText.includes(w));
  if (has(['日期', '时间', '年月日'])) return 'date';
  if (has(['数量', '个数', '数目', 'kg', '吨', '重量', '用量', '强度'])) return 'number';
  if (has(['编号', '编码', '序号', '报告编号'])) return 'text';
  if (has(['是否', '有无'])) return 'enum';
  if (has(['备注', '说明', '意见', '结论'])) return 'longtext';
  return 'text';
}

function bestLeaf(region: Rect, leaves: readonly Block[], axis: 'row' | 'column'): Block | null {
  let best: Block | null = null;
  let bestScore = -Infinity;
  for (const leaf of leaves) {
    const beside = axis === 'row' ? leftOf(leaf, region) : above(leaf, region);
    if (!beside) continue;
    const between = axis === 'row' ? region.left - leaf.right - 1 : region.top - leaf.bottom - 1;
    if (between < 0 || between > 5) continue;
    const shared = axis === 'row' ? sharedRows(leaf, region) : sharedColumns(leaf, region);
    const share = shared > 0 ? shared / (axis === 'row' ? Math.min(height(leaf), height(region)) : Math.min(width(leaf), width(region))) : 0.1;
    const score = share * 100 - between * 5;
    if (score > bestScore) {
      best = leaf;
      bestScore = score;
    }
  }
  return best;
}

function climb(leaf: Block | null, headers: readonly Block[], axis: 'row' | 'column'): Block[] {
  if (!leaf) return [];
  const taken = [leaf];
  for (let current = leaf; ; ) {
    let next: Block | null = null;
    let nextScore = Infinity;
    for (const h of headers) {
      if (taken.includes(h)) continue;
      if (axis === 'row') {
        if (h.right > current.right || sharedRows(h, current) === 0) continue;
        const distance = current.left - h.right;
        if (distance < -1 || distance > 8 || distance >= nextScore) continue;
        next = h;
        nextScore = distance;
      } else {
        if (h.bottom > current.top || sharedColumns(h, current) === 0) continue;
        const distance = current.top - h.bottom;
        if (distance < -1 || distance > 8) continue;
        const score = distance * 10 - (sharedColumns(h, current) / Math.min(width(h), width(current))) * 50;
        if (score >= nextScore) continue;
        next = h;
        nextScore = score;
      }
    }
    if (!next) return taken.reverse();
    taken.push(next);
    current = next;
  }
}

const toEntries = (labels: readonly Block[], relation: 'left' | 'above'): ContextEntry[] =>
  labels.map((l, depth) => ({ text: squeeze(l.text), addr: l.master, range: l.range, relation, isMerged: l.isMerged, depth }));

type BlockIndex = Map<number, Block[]>;

/** The blocks by their top-left cell, so each region finds its block without a search. */
function indexBlocks(blocks: readonly Block[]): BlockIndex {
  const index: BlockIndex = new Map();
  for (const b of blocks) {
    const list = index.get(b.top * 20_000 + b.left);
    if (list) list.push(b);
    else index.set(b.top * 20_000 + b.left, [b]);
  }
  return index;
}

/** The first input block with a region's rectangle, else the first block with it, in block order. */
function blockOf(region: Rect, index: BlockIndex): Block | undefined {
  const same = (index.get(region.top * 20_000 + region.left) ?? []).filter((b) => sameRect(b, region));
  return same.find((b) => b.kind === 'input') ?? same[0];
}

/** The cross fields of a subtable, ordered by position and numbered from `firstNumber`. */
export function crossFields(subtable: Subtable, blocks: readonly Block[], sheet: string, firstNumber: number, index: BlockIndex = indexBlocks(blocks)): FieldRecord[] {
  if (subtable.blankRegions.length === 0) return [];
  const rows = subtable.rowHeaderLabels.filter((l) => sharedRows(l, subtable.cellRange) > 0);
  const columns = subtable.columnHeaderLabels.filter((l) => sharedColumns(l, subtable.cellRange) > 0);
  const maxRight = Math.max(...rows.map((l) => l.right));
  const maxBottom = Math.max(...columns.map((l) => l.bottom));
  const rowLeaves = rows.filter((l) => l.right === maxRight);
  const columnLeaves = columns.filter((l) => l.bottom === maxBottom);
  if (rowLeaves.length === 0 && columnLeaves.length === 0) return [];
  const groupId = `subtable_${rangeName(subtable.cellRange)}`;
  const seen = new Set<string>();
  const made: FieldRecord[] = [];
  for (const region of subtable.blankRegions) {
    const range = rangeName(region);
    if (seen.has(range)) continue;
    seen.add(range);
    const rowLeaf = bestLeaf(region, rowLeaves, 'row');
    const columnLeaf = bestLeaf(region, columnLeaves, 'column');
    if (!rowLeaf && !columnLeaf) continue;
    const rowContext = toEntries(climb(rowLeaf, subtable.rowHeaderLabels, 'row'), 'left');
    const columnContext = toEntries(climb(columnLeaf, subtable.columnHeaderLabels, 'column'), 'above');
    const path: string[] = rowContext.map((e) => e.text);
    for (const e of columnContext) if (path[path.length - 1] !== e.text) path.push(e.text);
    const semantic = collapseRepeats(path);
    const block = blockOf(region, index);
    const label = squeeze((columnLeaf ?? rowLeaf)!.text);
    made.push({
      id: '',
      sheet,
      range,
      master: block?.master ?? address(region.top, region.left),
      label_range: (rowLeaf ?? columnLeaf)?.range ?? range,
      label,
      semanticPath: semantic.length > 0 ? semantic.join('/') : label,
      itemKey: label,
      rowContext,
      columnContext,
      semantic_type: crossType(columnLeaf ? squeeze(columnLeaf.text) : ''),
      unit: null,
      format_hint: null,
      description: null,
      examples: [],
      alias: [],
      detectionKind: 'merged_pair',
      source: 'merged_pair',
      source_type: 'subtable_cross',
      direction: 'horizontal',
      fillMode: 'optional',
      required: false,
      default: null,
      placeholder: null,
      candidates: null,
      confidence: subtable.confidence,
      groupId,
      notes: [`subtable:${subtable.id}`, `detection:${subtable.detectionKind}`],
      is_merged: (block?.isMerged ?? false) || width(region) * height(region) > 1,
      style: { bold: false, italic: false, fill: null, border: true, numFmt: null, align: null },
      table_block_id: subtable.id,
    });
  }
  // Numbered in place once sorted: copying each record to put its id first was the scan's
  // costliest step on sheets with large grids.
  made.sort((a, b) => byFieldPosition(a, b));
  made.forEach((f, i) => (f.id = `subfield_${String(firstNumber + i).padStart(3, '0')}`));
  return made;
}

const rects = new Map<string, Rect>();

/** The rectangle a field's range names (parsed once per range). */
export function fieldRect(field: { range: string }): Rect {
  let r = rects.get(field.range);
  if (!r) {
    r = parseRange(field.range) ?? { top: 0, left: 0, bottom: 0, right: 0 };
    if (rects.size > 100_000) rects.clear();
    rects.set(field.range, r);
  }
  return r;
}

export function byFieldPosition(a: { range: string }, b: { range: string }): number {
  const ra = fieldRect(a);
  const rb = fieldRect(b);
  return ra.top - rb.top || ra.left - rb.left;
}

const depthOf = (path: string) => (path === '' ? 0 : path.split('/').length);

/**
 * Replaces pair fields inside each subtable's regions by its cross fields when they say more.
 * Returns the fields in position order and how many cross fields came in.
 */
export function applyCrossFields(fields: readonly FieldRecord[], subtables: readonly Subtable[], blocks: readonly Block[], sheet: string): { fields: FieldRecord[]; crossCount: number } {
  let next = fields.length + 1;
  const replaced = new Set<FieldRecord>();
  const added: FieldRecord[] = [];
  const index = indexBlocks(blocks);
  for (const subtable of subtables) {
    const inner = fields.filter((f) => !replaced.has(f) && subtable.blankRegions.some((r) => inside(fieldRect(f), r)));
    if (inner.length === 0) continue;
    const cross = crossFields(subtable, blocks, sheet, next, index);
    const deepestCross = Math.max(0, ...cross.map((f) => depthOf(f.semanticPath)));
    const deepestInner = Math.max(0, ...inner.map((f) => depthOf(f.semanticPath)));
    const saysMore =
      !inner.some((f) => f.semanticPath !== '') ||
      !inner.some((f) => f.rowContext.length > 0) ||
      !inner.some((f) => f.columnContext.length > 0) ||
      deepestCross >= deepestInner;
    if (cross.length < 2 || !saysMore) continue;
    for (const f of inner) replaced.add(f);
    added.push(...cross);
    next += cross.length;
  }
  if (added.length === 0) return { fields: [...fields], crossCount: 0 };
  return { fields: [...fields.filter((f) => !replaced.has(f)), ...added].sort(byFieldPosition), crossCount: added.length };
}
