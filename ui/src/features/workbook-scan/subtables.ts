// Grids of framed cells under row and column headers, found among the sheet's empty blocks.

import type { Block } from './blocks';
import { type Rect, above, hCentre, height, leftOf, sharedColumns, sharedRows, union, width } from './geometry';
import { twoDecimals } from './words';

export interface Subtable {
  id: string;
  cellRange: Rect;
  boundaryRange: Rect;
  blankRegions: Rect[];
  rowHeaderLabels: Block[];
  columnHeaderLabels: Block[];
  rowGroupCount: number;
  columnGroupCount: number;
  density: number;
  confidence: number;
  detectionKind: 'repeated_pattern' | 'simple_subtable';
  notes: string[];
}

export const subtableSettings = {
  subtableMinBlankRegions: 2,
  subtableMinRowGroups: 2,
  subtableMinColumnGroups: 1,
  subtableMinDensity: 0.25,
  subtableHeaderMaxGap: 3,
  subtableMinAxisOverlapRatio: 0.2,
  subtableMinConfidence: 0.35,
} as const;

const S = subtableSettings;
const rect = (b: Rect): Rect => ({ top: b.top, left: b.left, bottom: b.bottom, right: b.right });
const area = (rs: readonly Rect[]) => rs.reduce((sum, r) => sum + width(r) * height(r), 0);
const rowSpans = (rs: readonly Rect[]) => new Set(rs.map((r) => `${r.top}:${r.bottom}`)).size;
const columnSpans = (rs: readonly Rect[]) => new Set(rs.map((r) => `${r.left}:${r.right}`)).size;
const byPosition = (a: Rect, b: Rect) => a.top - b.top || a.left - b.left;

// Compares in place rather than through swapped pairs: this runs for every two regions.
function connected(a: Rect, b: Rect): boolean {
  if (sharedRows(a, b) > 0 && (a.left <= b.left ? b.left <= a.right + 1 : a.left <= b.right + 1)) return true;
  return sharedColumns(a, b) > 0 && (a.top <= b.top ? b.top <= a.bottom + 1 : a.top <= b.bottom + 1);
}

/** Which regions occupy each cell, so a region's neighbours are looked up rather than searched. */
function occupancy(regions: readonly Rect[]): Map<number, number[]> {
  const at = new Map<number, number[]>();
  regions.forEach((r, i) => {
    for (let row = r.top; row <= r.bottom; row++) {
      for (let column = r.left; column <= r.right; column++) {
        const key = row * 20_000 + column;
        const list = at.get(key);
        if (list) list.push(i);
        else at.set(key, [i]);
      }
    }
  });
  return at;
}

function components(regions: readonly Rect[]): Rect[][] {
  // Absorbing connected regions until none is left is a flood fill from each unassigned region.
  // Every region connected to another lies at least partly within one cell around it.
  const at = occupancy(regions);
  const assigned = new Array<boolean>(regions.length).fill(false);
  const out: Rect[][] = [];
  for (let i = 0; i < regions.length; i++) {
    if (assigned[i]) continue;
    assigned[i] = true;
    const members = [regions[i]];
    for (let k = 0; k < members.length; k++) {
      const m = members[k];
      for (let row = Math.max(1, m.top - 1); row <= m.bottom + 1; row++) {
        for (let column = Math.max(1, m.left - 1); column <= m.right + 1; column++) {
          for (const j of at.get(row * 20_000 + column) ?? []) {
            if (assigned[j] || !connected(m, regions[j])) continue;
            assigned[j] = true;
            members.push(regions[j]);
          }
        }
      }
    }
    out.push(members.sort(byPosition));
  }
  return out;
}

export function subtableConfidence(regions: number, rowGroups: number, columnGroups: number, density: number, rowHeaders: number, columnHeaders: number): number {
  let c = 0.2 + Math.min(0.2, regions * 0.03) + Math.min(0.15, (rowGroups - 1) * 0.1) + Math.min(0.15, (columnGroups - 1) * 0.1) + Math.min(0.1, density * 0.12);
  if (rowHeaders > 0) c += rowHeaders >= 2 ? 0.15 : 0.1;
  if (columnHeaders > 0) c += columnHeaders >= 2 ? 0.15 : 0.1;
  return Math.min(0.98, c);
}

type Draft = Omit<Subtable, 'id'>;

function repeatedEvaluation(regions: Rect[], labels: readonly Block[]): Draft | null {
  const cellRange = union(regions);
  const rowHeaders = labels.filter((l) => sharedRows(l, cellRange) > 0);
  const direct = labels.filter(
    (l) => sharedColumns(l, cellRange) > 0 && ((above(l, cellRange) && cellRange.top - l.bottom - 1 <= 2) || (above(cellRange, l) && l.top - cellRange.bottom - 1 <= 2)),
  );
  const columnHeaders = [...direct];
  for (let fresh = [...direct]; fresh.length > 0; ) {
    const added: Block[] = [];
    for (const h of fresh) {
      let best: Block | null = null;
      let bestScore = -Infinity;
      for (const l of labels) {
        if (columnHeaders.includes(l) || !above(l, h) || l.left > h.left || l.right < h.right) continue;
        const between = h.top - l.bottom - 1;
        if (between > 1 || Math.max(width(l), width(h)) / Math.min(width(l), width(h)) > 2.2) continue;
        const score = 100 - between * 10 - Math.abs(hCentre(l) - hCentre(h)) - Math.abs(width(l) - width(h)) * 0.5;
        if (score > bestScore) {
          best = l;
          bestScore = score;
        }
      }
      if (best && !columnHeaders.includes(best)) {
        columnHeaders.push(best);
        added.push(best);
      }
    }
    fresh = added;
  }
  if (rowHeaders.length === 0 && columnHeaders.length === 0) return null;
  const cells = area(regions);
  const rowGroups = Math.max(rowSpans(regions), rowSpans(rowHeaders));
  const columnGroups = Math.max(columnSpans(regions), columnSpans(columnHeaders));
  if (rowGroups < S.subtableMinRowGroups || columnGroups < S.subtableMinColumnGroups) return null;
  if (cells / (rowGroups * columnGroups) < S.subtableMinDensity) return null;
  const density = cells / Math.max(1, rowSpans(regions) * columnSpans(regions));
  const confidence = subtableConfidence(regions.length, rowGroups, columnGroups, density, rowHeaders.length, columnHeaders.length);
  if (confidence < S.subtableMinConfidence) return null;
  const boundaryRange = union([...regions, ...rowHeaders, ...direct]);
  if (width(boundaryRange) > 2.5 * width(cellRange)) return null;
  return finish(cellRange, boundaryRange, regions, rowHeaders, columnHeaders, rowGroups, columnGroups, density, confidence, 'repeated_pattern');
}

function finish(
  cellRange: Rect,
  boundaryRange: Rect,
  regions: Rect[],
  rowHeaders: Block[],
  columnHeaders: Block[],
  rowGroupCount: number,
  columnGroupCount: number,
  density: number,
  confidence: number,
  detectionKind: Draft['detectionKind'],
): Draft {
  return {
    cellRange,
    boundaryRange,
    blankRegions: regions,
    rowHeaderLabels: [...rowHeaders].sort(byPosition),
    columnHeaderLabels: [...columnHeaders].sort(byPosition),
    rowGroupCount,
    columnGroupCount,
    density,
    confidence: twoDecimals(confidence),
    detectionKind,
    notes: [],
  };
}

interface Band extends Rect {
  regions: Rect[];
  signature: string;
}

function repeatedPattern(component: Rect[], labels: readonly Block[]): Draft[] {
  const bandMap = new Map<string, Rect[]>();
  for (const r of component) {
    const key = `${r.top}:${r.bottom}`;
    const band = bandMap.get(key);
    if (band) band.push(r);
    else bandMap.set(key, [r]);
  }
  const bands: Band[] = [...bandMap.values()]
    .map((rs) => {
      const sorted = [...rs].sort((a, b) => a.left - b.left);
      return { ...union(sorted), regions: sorted, signature: sorted.map((r) => `${r.left}-${r.right}`).join(',') };
    })
    .sort((a, b) => a.top - b.top || a.bottom - b.bottom);
  const runs: Band[][] = [];
  for (const band of bands) {
    const run = runs.find((r) => r[r.length - 1].bottom + 1 === band.top && r[r.length - 1].signature === band.signature);
    if (run) run.push(band);
    else runs.push([band]);
  }
  const out: Draft[] = [];
  for (const run of runs.filter((r) => r.length >= 2)) {
    const span = union(run);
    const before = bands.find(
      (b) =>
        b.bottom === run[0].top - 1 &&
        sharedColumns(b, span) >= 0.8 * Math.min(width(b), width(span)) &&
        b.left <= span.left + 1 &&
        b.right >= span.right - 1 &&
        labels.some((l) => sharedRows(l, b) > 0 && l.right < span.left),
    );
    const regions = [...(before ? before.regions : []), ...run.flatMap((b) => b.regions)];
    const found = repeatedEvaluation(regions, labels);
    if (found) out.push(found);
  }
  return out;
}

function simpleSubtable(regions: Rect[], labels: readonly Block[]): Draft | null {
  const cells = area(regions);
  if (cells < S.subtableMinBlankRegions || rowSpans(regions) < S.subtableMinRowGroups || columnSpans(regions) < S.subtableMinColumnGroups) return null;
  const cellRange = union(regions);
  const rowHeaders = labels.filter(
    (l) => leftOf(l, cellRange) && cellRange.left - l.right - 1 <= S.subtableHeaderMaxGap && sharedRows(l, cellRange) >= S.subtableMinAxisOverlapRatio * Math.min(height(l), height(cellRange)) && sharedRows(l, cellRange) > 0,
  );
  const columnHeaders = labels.filter(
    (l) => above(l, cellRange) && cellRange.top - l.bottom - 1 <= S.subtableHeaderMaxGap && sharedColumns(l, cellRange) >= S.subtableMinAxisOverlapRatio * Math.min(width(l), width(cellRange)) && sharedColumns(l, cellRange) > 0,
  );
  if (rowHeaders.length === 0 && columnHeaders.length === 0) return null;
  const rowGroups = Math.max(rowSpans(regions), rowSpans(rowHeaders));
  const columnGroups = Math.max(columnSpans(regions), columnSpans(columnHeaders));
  if (rowGroups < S.subtableMinRowGroups || columnGroups < S.subtableMinColumnGroups) return null;
  const density = cells / (rowGroups * columnGroups);
  if (density < S.subtableMinDensity) return null;
  const confidence = subtableConfidence(regions.length, rowGroups, columnGroups, density, rowHeaders.length, columnHeaders.length);
  if (confidence < S.subtableMinConfidence) return null;
  const boundaryRange = union([cellRange, ...rowHeaders, ...columnHeaders]);
  return finish(cellRange, boundaryRange, regions, rowHeaders, columnHeaders, rowGroups, columnGroups, density, confidence, 'simple_subtable');
}

/** The sheet's subtables, ordered by the top, then the left of their cells, and numbered. */
export function findSubtables(blocks: readonly Block[]): Subtable[] {
  const regions = blocks.filter((b) => b.isEmpty && (b.kind === 'blank' || b.kind === 'input')).map(rect);
  const labels = blocks.filter((b) => b.kind === 'label');
  const drafts: Draft[] = [];
  for (const component of components(regions)) {
    const repeated = repeatedPattern(component, labels);
    if (repeated.length > 0) drafts.push(...repeated);
    else {
      const simple = simpleSubtable(component, labels);
      if (simple) drafts.push(simple);
    }
  }
  return drafts
    .sort((a, b) => byPosition(a.cellRange, b.cellRange))
    .map((d, i) => ({ id: `sub_${String(i + 1).padStart(3, '0')}`, ...d }));
}
