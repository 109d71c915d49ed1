// The recognition's eight steps over a document model: elements, regions, table types, labels,
// blanks, relations, scoring and the fill positions. Pure: the same model gives the same list.

import {
  CHOICE_WORDS,
  DATE_WORDS,
  EXCLUDED_WORDS,
  LIMITS,
  NUMBER_WORDS,
  REQUIRED_LABEL_WORDS,
  SIGNATURE_WORDS,
  STRONG_KEYWORDS,
  WEAK_KEYWORDS,
  WEIGHTS,
  isDefaultValue,
  isPageFurniture,
  isPlaceholder,
  isRequiredColor,
  matchesAny,
} from './rules';
import type {
  Blank,
  ConfidenceLevel,
  DocumentModel,
  Element,
  FieldType,
  FillPosition,
  Label,
  LabelVisual,
  Region,
  RegionType,
  Relation,
  TableType,
} from './types';

/** Step 1: the flat element list, page furniture left out; each index is its place in the list. */
export function buildElements(model: DocumentModel): Element[] {
  const built: Omit<Element, 'index'>[] = [];
  if (model.docType === 'excel') {
    model.sheets.forEach((sheet, tableIndex) => {
      for (const c of sheet.cells) built.push({ type: 'table', text: c.value, coords: { tableIndex, row: c.row, col: c.col, addr: c.addr } });
    });
  } else {
    for (const p of model.paragraphs) built.push({ type: p.isHeading ? 'heading' : 'paragraph', text: p.text, paragraph: p });
    for (const t of model.tables) {
      for (const c of t.cells) built.push({ type: 'table', text: c.text, coords: { tableIndex: t.index, row: c.row, col: c.col }, style: c.style });
    }
    for (const s of model.sdts) {
      built.push({ type: 'sdt', text: s.alias || s.tag || '', coords: { tableIndex: s.tableIndex, row: s.row, col: s.col }, sdt: s });
    }
  }
  return built.filter((e) => !isPageFurniture(e.text.trim())).map((e, index) => ({ ...e, index }));
}

function regionOf(id: string, type: RegionType, members: Element[]): Region {
  return { id, type, elementIndices: members.map((e) => e.index), text: members.map((e) => e.text).join(' '), tableType: 'form' };
}

function sheetRegions(elements: Element[], sheetNames: readonly string[]): Region[] {
  const regions: Region[] = [];
  sheetNames.forEach((sheetName, s) => {
    const own = elements.filter((e) => e.coords?.tableIndex === s).sort((a, b) => a.coords!.row! - b.coords!.row!);
    const groups: Element[][] = [];
    for (const e of own) {
      const last = groups.at(-1);
      if (last && e.coords!.row! - last.at(-1)!.coords!.row! <= LIMITS.emptyRowThreshold) last.push(e);
      else groups.push([e]);
    }
    groups.forEach((g, n) => {
      const rows = g.map((e) => e.coords!.row!);
      const cols = g.map((e) => e.coords!.col!);
      regions.push({
        ...regionOf(`excel-s${s}-g${n}`, 'sheet', g),
        startRow: Math.min(...rows),
        endRow: Math.max(...rows),
        startCol: Math.min(...cols),
        endCol: Math.max(...cols),
        sheetName,
      });
    });
  });
  return regions;
}

function wordRegions(elements: Element[]): Region[] {
  const regions: Region[] = [];
  let kind: RegionType = 'paragraph_group';
  let members: Element[] = [];
  const close = () => {
    if (members.length === 0) return;
    regions.push({ ...regionOf(`word-r${members[0].index}`, kind, members), tableIndex: members[0].coords?.tableIndex });
    members = [];
  };
  for (const e of elements) {
    const own: RegionType = e.type === 'heading' ? 'heading_section' : e.type === 'table' ? 'table' : 'paragraph_group';
    if (e.type === 'heading' || (own !== kind && members.length > 0)) {
      close();
      kind = own;
    }
    members.push(e);
  }
  close();
  return regions;
}

/** Step 2: the regions; a workbook's per sheet, split at gaps of more than two rows. */
export function buildRegions(model: DocumentModel, elements: Element[]): Region[] {
  return model.docType === 'excel' ? sheetRegions(elements, model.sheets.map((s) => s.name)) : wordRegions(elements);
}

const MATRIX_TEXT = 20;

function rowsOf(members: Element[]): Element[][] {
  const byRow = new Map<number, Element[]>();
  for (const e of members) {
    const row = e.coords?.row;
    if (row === undefined) continue;
    bucket(byRow, row).push(e);
  }
  return [...byRow.entries()].sort(([a], [b]) => a - b).map(([, r]) => r);
}

function matrixShape(rows: Element[][]): boolean {
  if (!rows[0].every((e) => e.text.length <= MATRIX_TEXT)) return false;
  const headed = rows.filter((r) => r.some((e) => e.coords?.col === 0 && e.text.length <= MATRIX_TEXT));
  if (headed.length < 3) return false;
  const body = rows.slice(1).flat().filter((e) => (e.coords?.col ?? 0) > 0);
  return body.length > 0 && body.filter((e) => e.text.trim() === '').length / body.length >= 0.3;
}

/** Step 3: the region's table type. */
export function tableTypeOf(region: Region, elements: Element[]): TableType {
  if (region.type !== 'sheet' && region.type !== 'table') return 'form';
  const rows = rowsOf(region.elementIndices.map((i) => elements[i]));
  if (rows.length === 0) return 'form';
  if (rows.length >= 3 && matrixShape(rows)) return 'matrix';
  return rows.length > 4 ? 'subtable' : 'form';
}

function visualOf(e: Element): LabelVisual | undefined {
  const s = e.style;
  if (!s) return undefined;
  const v: LabelVisual = {};
  if (s.bold !== undefined) v.bold = s.bold;
  if (s.backgroundColor) v.backgroundColor = s.backgroundColor;
  if (s.horizontalAlign) v.align = s.horizontalAlign;
  return v;
}

const LABEL_MAX = 50;
const TITLE_MAX = 20;

/** Step 4: the element's label, if it is one. */
export function labelOf(e: Element, regionId: string): Label | undefined {
  if (e.type === 'sdt') {
    return { elementIndex: e.index, text: e.sdt?.alias || e.sdt?.tag || e.text, coords: e.coords, regionId, isSdt: true };
  }
  const text = e.text.trim();
  if (text === '' || text.length > LABEL_MAX) return undefined;
  const strong = matchesAny(text, STRONG_KEYWORDS);
  const weak = !strong && matchesAny(text, WEAK_KEYWORDS);
  if (!strong && matchesAny(text, EXCLUDED_WORDS)) return undefined;
  const endsWithColon = text.endsWith(':') || text.endsWith('：');
  const isSectionTitle = e.type === 'heading' || (text.length <= TITLE_MAX && e.paragraph?.isHeading === true);
  const visual = visualOf(e);
  if (!strong && !weak && !endsWithColon && !visual?.bold && !isSectionTitle) return undefined;
  const label: Label = { elementIndex: e.index, text, coords: e.coords, regionId, keywordMatch: strong ? 'strong' : weak ? 'weak' : 'none', endsWithColon, isSectionTitle };
  if (visual) label.visual = visual;
  return label;
}

const UNDERLINE_ONLY = /^[_\s]+$/;

/** Step 5: the element's blanks (an underlined run of a paragraph, then its text). */
export function blanksOf(e: Element, regionId: string): Blank[] {
  const base = { elementIndex: e.index, coords: e.coords, regionId };
  if (e.type === 'sdt') return [{ ...base, type: 'sdt', value: e.sdt?.value ?? '', sdt: e.sdt }];
  const blanks: Blank[] = [];
  for (const run of e.paragraph?.runs ?? []) {
    if (run.isUnderlineBlank || (run.underline && UNDERLINE_ONLY.test(run.text))) blanks.push({ ...base, type: 'underline_blank', value: run.text });
  }
  const text = e.text.trim();
  if (text === '') {
    const blank: Blank = { ...base, type: 'empty', value: '', semantic: 'true_empty' };
    if (e.style) blank.visual = { backgroundColor: e.style.backgroundColor, borderStyle: undefined };
    blanks.push(blank);
  } else if (isPlaceholder(text)) {
    blanks.push({ ...base, type: 'placeholder', value: text });
  } else if (isDefaultValue(text)) {
    blanks.push({ ...base, type: 'default_value', value: text });
  }
  return blanks;
}

function bucket<K, V>(map: Map<K, V[]>, key: K): V[] {
  let list = map.get(key);
  if (!list) map.set(key, (list = []));
  return list;
}

/** A region's labels by row and by column (a missing one counting as 0), in label order. */
export class LabelIndex {
  private readonly byRow = new Map<number, Array<[number, Label]>>();
  private readonly byCol = new Map<number, Array<[number, Label]>>();
  private readonly titles: Array<[number, Label]> = [];

  constructor(labels: readonly Label[]) {
    labels.forEach((l, order) => {
      const r = l.coords?.row ?? 0;
      const c = l.coords?.col ?? 0;
      bucket(this.byRow, r).push([order, l]);
      bucket(this.byCol, c).push([order, l]);
      if (l.isSectionTitle) this.titles.push([order, l]);
    });
  }

  row(r: number) {
    return this.byRow.get(r) ?? [];
  }
  col(c: number) {
    return this.byCol.get(c) ?? [];
  }
  sectionTitles() {
    return this.titles;
  }
}

// The label at the smallest distance, the first in label order on a tie.
function nearest(candidates: Iterable<[number, Label, number]>): Label | undefined {
  let best: [number, Label, number] | undefined;
  for (const c of candidates) if (!best || c[2] < best[2] || (c[2] === best[2] && c[0] < best[0])) best = c;
  return best?.[1];
}

/** Step 6: the blank's labels among those of its region; a blank without coordinates has none. */
export function relationOf(blank: Blank, labels: LabelIndex | readonly Label[]): Relation {
  const index = labels instanceof LabelIndex ? labels : new LabelIndex(labels);
  const row = blank.coords?.row;
  const col = blank.coords?.col;
  if (row === undefined && col === undefined) return { contextChain: [], bidirectional: false, triangular: false };
  const colOf = (l: Label) => l.coords?.col ?? 0;
  const rowOf = (l: Label) => l.coords?.row ?? 0;
  let left: Label | undefined;
  let up: Label | undefined;
  let corner: Label | undefined;
  if (row !== undefined && col !== undefined) {
    const within = (d: number, limit: number) => d >= 1 && d <= limit;
    left = nearest(index.row(row).flatMap(([o, l]) => (within(col - colOf(l), LIMITS.leftLookback) ? [[o, l, col - colOf(l)] as [number, Label, number]] : [])));
    up = nearest(index.col(col).flatMap(([o, l]) => (within(row - rowOf(l), LIMITS.upLookback) ? [[o, l, row - rowOf(l)] as [number, Label, number]] : [])));
    const corners: Array<[number, Label, number]> = [];
    for (let dr = 1; dr <= LIMITS.upLookback; dr += 1) {
      for (const [o, l] of index.row(row - dr)) {
        const dc = col - colOf(l);
        if (within(dc, LIMITS.leftLookback)) corners.push([o, l, dr + dc]);
      }
    }
    corner = nearest(corners);
  }
  const contextChain =
    row === undefined
      ? []
      : index
          .sectionTitles()
          .filter(([, l]) => rowOf(l) < row)
          .sort(([oa, a], [ob, b]) => row - rowOf(a) - (row - rowOf(b)) || oa - ob)
          .map(([, l]) => l);
  return {
    leftLabel: left,
    upLabel: up,
    cornerLabel: corner,
    contextChain,
    sectionTitle: contextChain[0],
    bidirectional: left !== undefined && up !== undefined,
    triangular: left !== undefined && up !== undefined && corner !== undefined,
  };
}

const TYPE_BONUS: Record<Blank['type'], number> = {
  empty: WEIGHTS.emptyBonus,
  placeholder: WEIGHTS.placeholderBonus,
  underline_blank: WEIGHTS.placeholderBonus,
  default_value: WEIGHTS.defaultValueBonus,
  sdt: WEIGHTS.sdtBonus * 2,
};

/** Step 7's score: the sum of the weights that apply, rounded to six places so sums of two-place weights compare exactly. */
export function scoreOf(blank: Blank, rel: Relation): number {
  const { leftLabel: left, upLabel: up } = rel;
  const parts: number[] = [TYPE_BONUS[blank.type]];
  if (left) parts.push(WEIGHTS.leftLabelBonus);
  if (left?.keywordMatch === 'strong') parts.push(WEIGHTS.strongKeywordBonus);
  if (up?.keywordMatch === 'strong') parts.push(WEIGHTS.strongKeywordBonus);
  if (left?.keywordMatch === 'weak') parts.push(WEIGHTS.weakKeywordBonus);
  if (left?.endsWithColon) parts.push(WEIGHTS.colonBonus);
  if (up) parts.push(WEIGHTS.upLabelBonus);
  if (left?.visual?.bold || up?.visual?.bold) parts.push(WEIGHTS.boldLabelBonus);
  if ([left?.visual?.backgroundColor, up?.visual?.backgroundColor, blank.visual?.backgroundColor].some(isRequiredColor)) {
    parts.push(WEIGHTS.backgroundColorBonus);
  }
  if (blank.visual?.borderStyle && blank.visual.borderStyle !== 'none') parts.push(WEIGHTS.borderBonus);
  if (rel.bidirectional) parts.push(WEIGHTS.bidirectionalLabelBonus);
  if (rel.triangular) parts.push(WEIGHTS.triangularLabelBonus);
  if (left && left.keywordMatch === 'none' && !left.endsWithColon && !left.isSectionTitle) parts.push(WEIGHTS.plainLeftLabelPenalty);
  return Math.round(parts.reduce((a, b) => a + b, 0) * 1e6) / 1e6;
}

/** The field type: a content control's by its kind, else by the label's words. */
export function fieldTypeOf(blank: Blank, label: Label | undefined): FieldType {
  if (blank.type === 'sdt') {
    const kind = blank.sdt?.type;
    return kind === 'checkbox' ? 'choice' : kind === 'date' ? 'date' : kind === 'picture' ? 'signature' : 'text';
  }
  if (!label) return 'text';
  const t = label.text;
  if (matchesAny(t, DATE_WORDS)) return 'date';
  if (matchesAny(t, NUMBER_WORDS)) return 'number';
  if (matchesAny(t, CHOICE_WORDS)) return 'choice';
  if (matchesAny(t, SIGNATURE_WORDS)) return 'signature';
  return 'text';
}

export function levelOf(score: number): ConfidenceLevel {
  return score >= LIMITS.highConfidence ? 'high' : score >= LIMITS.mediumConfidenceMin ? 'medium' : 'low';
}

function expectedFormat(type: FieldType, blank: Blank, label: Label | undefined): string | undefined {
  const t = label?.text ?? '';
  switch (type) {
    case 'date':
      return /年.*月.*日/.test(blank.value) ? 'YYYY年MM月DD日' : 'YYYY-MM-DD';
    case 'number':
      if (matchesAny(t, ['金额', '单价', '总价'])) return 'number:2';
      return matchesAny(t, ['数量', '个数', '人数']) ? 'number:0' : 'number:2';
    case 'choice':
      if (t.includes('合格')) return 'enum:合格,不合格';
      if (t.includes('是')) return 'enum:是,否';
      return t.includes('通过') ? 'enum:通过,不通过' : 'enum:是,否';
    case 'signature':
      return 'signature';
    default: {
      if (blank.sdt?.maxLength !== undefined) return `text:${blank.sdt.maxLength}`;
      const underscores = blank.type === 'placeholder' ? (blank.value.match(/_/g) ?? []).length : 0;
      return underscores > 0 ? `text:${underscores}` : undefined;
    }
  }
}

function requiredOf(blank: Blank, label: Label | undefined): boolean {
  if (blank.sdt?.required) return true;
  if (isRequiredColor(blank.visual?.backgroundColor) || isRequiredColor(label?.visual?.backgroundColor)) return true;
  return label?.keywordMatch === 'strong' && matchesAny(label.text, REQUIRED_LABEL_WORDS);
}

function semanticPathOf(rel: Relation, label: Label | undefined, tableType: TableType, fallback: string): string {
  const parts: string[] = [];
  const add = (text: string | undefined) => {
    if (text !== undefined && !parts.includes(text)) parts.push(text);
  };
  add(rel.sectionTitle?.text);
  for (const l of rel.contextChain) add(l.text);
  if (tableType === 'form') {
    add(rel.cornerLabel?.text);
    add(label?.text);
  } else {
    if (rel.leftLabel && rel.upLabel) return `${rel.leftLabel.text}|${rel.upLabel.text}`;
    add(label?.text);
  }
  return parts.length > 0 ? parts.join('/') : (label?.text ?? fallback);
}

interface Candidate {
  blank: Blank;
  blankIndex: number;
  rel: Relation;
  score: number;
  label: Label | undefined;
  region: Region;
}

/** The eight steps over the model: its fill positions, most confident first, one per label text. */
export function recognizeModel(model: DocumentModel): FillPosition[] {
  const elements = buildElements(model);
  const regions = buildRegions(model, elements);
  const labels: Label[] = [];
  const candidates: Candidate[] = [];
  let blankCount = 0;
  for (const region of regions) {
    region.tableType = tableTypeOf(region, elements);
    const members = region.elementIndices.map((i) => elements[i]);
    const own = members.flatMap((e) => labelOf(e, region.id) ?? []);
    labels.push(...own);
    const threshold = region.tableType === 'subtable' ? LIMITS.subtableThreshold : LIMITS.singleThreshold;
    const index = new LabelIndex(own);
    for (const blank of members.flatMap((e) => blanksOf(e, region.id))) {
      const blankIndex = blankCount++;
      const rel = relationOf(blank, index);
      const score = scoreOf(blank, rel);
      if (score < threshold) continue;
      candidates.push({ blank, blankIndex, rel, score, label: rel.leftLabel ?? rel.upLabel ?? rel.cornerLabel, region });
    }
  }
  candidates.sort((a, b) => b.score - a.score);
  const seen = new Set<string>();
  const kept = candidates.filter((c) => {
    const id = c.label ? c.label.text : `blank-${c.blankIndex}`;
    if (seen.has(id)) return false;
    seen.add(id);
    return true;
  });
  const labelOrder = new Map(labels.map((l, i) => [l, i]));
  return kept.map((c) => positionOf(c, labelOrder));
}

function positionOf(c: Candidate, labelOrder: ReadonlyMap<Label, number>): FillPosition {
  const { blank, rel, label, region } = c;
  const fallback = `位置_${c.blankIndex}`;
  const path = semanticPathOf(rel, label, region.tableType, fallback);
  const key = label?.text || path.split('/').at(-1) || fallback;
  const fieldType = fieldTypeOf(blank, label);
  const near = rel.leftLabel ?? rel.upLabel;
  const position: FillPosition = {
    key,
    semanticPath: path,
    addr: blank.coords?.addr,
    row: blank.coords?.row,
    col: blank.coords?.col,
    confidence: Math.min(1, c.score),
    confidenceLevel: levelOf(c.score),
    fieldType,
    expectedFormat: expectedFormat(fieldType, blank, near),
    required: requiredOf(blank, near),
    rowContext: rel.leftLabel?.text,
    columnContext: rel.upLabel?.text,
    isFillable: true,
    regionId: region.id,
    source: blank.type === 'sdt' ? 'sdt' : rel.bidirectional ? 'spatial' : 'keyword',
    tableType: region.tableType,
    tableIndex: blank.coords?.tableIndex,
    labelIndex: label ? labelOrder.get(label) : undefined,
    blankIndex: c.blankIndex,
  };
  return position;
}
