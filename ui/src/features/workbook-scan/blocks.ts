// A worksheet as classified blocks (merged areas and single cells) and the sheet's profile.

import { type Rect, address, height, parseRange, rangeName, width } from './geometry';
import { type BlockStyle, type SheetSource, blockStyle, cellText, hasNumberFormat, isEmptyValue, isStyled } from './source';
import { titleWords } from './words';

export type BlockKind = 'label' | 'input' | 'blank' | 'decoration' | 'decoration_blank';

export interface Block extends Rect {
  range: string;
  isMerged: boolean;
  master: string;
  text: string;
  isEmpty: boolean;
  style: BlockStyle;
  kind: BlockKind;
  detectionKind: string | null;
  candidates: string[] | null;
  description: string | null;
}

export type StructureType = 'inspection_batch' | 'matrix' | 'subtable' | 'form' | 'unknown';
export type BusinessType = 'inspection_batch' | 'daily_log' | 'budget' | 'generic';

export interface SheetProfile {
  structureType: StructureType;
  businessType: BusinessType;
  rowHeaderDepth: number;
  columnHeaderDepth: number;
  subtableCount: number;
  topBandRowCount: number;
  confidence: number;
}

export function makeBlock(sheet: SheetSource, rect: Rect, isMerged: boolean): Block {
  const cell = sheet.cell(rect.top, rect.left);
  const style = blockStyle(cell?.style);
  // Named one by one: spreading the rectangle here made block creation the scan's slowest step.
  const block: Block = {
    top: rect.top,
    left: rect.left,
    bottom: rect.bottom,
    right: rect.right,
    range: rangeName(rect),
    isMerged,
    master: address(rect.top, rect.left),
    text: cellText(cell?.value),
    isEmpty: isEmptyValue(cell?.value),
    style,
    kind: 'blank',
    detectionKind: null,
    candidates: null,
    description: null,
  };
  block.kind = classify(block);
  return block;
}

/** The sheet's merged areas that parse, in the order the sheet lists them. */
export function mergedAreas(sheet: SheetSource): Rect[] {
  return sheet.merges.map(parseRange).filter((r): r is Rect => r !== null);
}

/** Merged areas first, then every single cell worth a block, row by row from the left. */
export function readBlocks(sheet: SheetSource): Block[] {
  const blocks: Block[] = [];
  const covered = new Set<string>();
  for (const area of mergedAreas(sheet)) {
    blocks.push(makeBlock(sheet, area, true));
    for (let r = area.top; r <= area.bottom; r++) for (let c = area.left; c <= area.right; c++) covered.add(address(r, c));
  }
  for (let r = 1; r <= sheet.rowCount; r++) {
    for (let c = 1; c <= sheet.columnCount; c++) {
      if (covered.has(address(r, c))) continue;
      const cell = sheet.cell(r, c);
      if (isEmptyValue(cell?.value) && !isStyled(blockStyle(cell?.style))) continue;
      blocks.push(makeBlock(sheet, { top: r, left: c, bottom: r, right: c }, false));
    }
  }
  return blocks;
}

function classify(block: Block): BlockKind {
  const w = width(block);
  const h = height(block);
  const trimmed = block.text.trim();
  const titled = trimmed !== '' && titleWords.some((word) => trimmed.includes(word));
  if (titled && (w >= 10 || h >= 3 || (w >= 5 && block.top <= 3))) return 'decoration';
  if (!block.isEmpty && block.text !== '') return 'label';
  if (block.isEmpty && (block.style.border || block.style.fill !== null || hasNumberFormat(block.style))) {
    return h >= 5 && w === 1 ? 'decoration_blank' : 'input';
  }
  return 'blank';
}

const inspectionWords = ['检验批', '质量验收记录', '主控项目', '一般项目', '施工单位', '监理单位', '专业监理工程师', '质量验收规范', '检验批容量', '分包单位'];
const dailyLogWords = ['日志', '日报', '日记', '记录表', '施工记录'];
const budgetWords = ['预算', '结算', '清单', '工程量', '单价'];

/** Runs of consecutive numbers in a set. */
function runs(values: Iterable<number>): number[][] {
  const sorted = [...new Set(values)].sort((a, b) => a - b);
  const out: number[][] = [];
  for (const v of sorted) {
    const last = out[out.length - 1];
    if (last && last[last.length - 1] === v - 1) last.push(v);
    else out.push([v]);
  }
  return out;
}

function headerDepth(starts: number[], needed: number): number {
  let depth = 0;
  for (let i = 1; i <= 5; i++) {
    if (starts.filter((s) => s === i).length < needed) break;
    depth++;
  }
  return Math.min(depth, 3);
}

export function profileSheet(sheet: SheetSource, blocks: readonly Block[]): SheetProfile {
  const text = blocks.map((b) => b.text).join('\n');
  const labels = blocks.filter((b) => b.kind === 'label');
  const inputs = blocks.filter((b) => b.kind === 'input');
  const inputRuns = runs(inputs.map((b) => b.top));

  let structureType: StructureType;
  if (inspectionWords.some((w) => text.includes(w))) structureType = 'inspection_batch';
  else if (
    labels.filter((b) => b.top <= 2).length >= 3 &&
    labels.filter((b) => b.left <= 2).length >= 3 &&
    inputs.filter((b) => b.top > 2 && b.left > 2).length >= 4
  )
    structureType = 'matrix';
  else if (inputRuns.length > 0 && inputRuns.flat().length >= 3 && Math.max(...inputRuns.map((r) => r.length)) >= 3)
    structureType = 'subtable';
  else if (inputs.length > 0) structureType = 'form';
  else structureType = 'unknown';

  const either = (words: string[]) => words.some((w) => text.includes(w) || sheet.name.includes(w));
  const businessType: BusinessType =
    structureType === 'inspection_batch' ? 'inspection_batch' : either(dailyLogWords) ? 'daily_log' : either(budgetWords) ? 'budget' : 'generic';

  const rowHeaderDepth = headerDepth(labels.map((b) => b.top), Math.max(2, sheet.columnCount / 4));
  const columnHeaderDepth = headerDepth(labels.map((b) => b.left), Math.max(2, sheet.rowCount / 4));
  const decorationRows = new Set(blocks.filter((b) => b.kind === 'decoration').map((b) => b.top));
  let topBandRowCount = 0;
  while (topBandRowCount < 5 && decorationRows.has(topBandRowCount + 1)) topBandRowCount++;
  const subtableCount = inputRuns.length;

  let confidence = 0.55;
  if (businessType !== 'generic') confidence += 0.05;
  confidence += structureType === 'form' ? 0.1 : Math.min(0.2, subtableCount * 0.1);
  confidence += Math.min(0.1, Math.max(rowHeaderDepth, columnHeaderDepth) * 0.03);
  if (topBandRowCount > 0) confidence += 0.05;
  return {
    structureType,
    businessType,
    rowHeaderDepth,
    columnHeaderDepth,
    subtableCount,
    topBandRowCount,
    confidence: Math.round(Math.min(0.98, confidence) * 100) / 100,
  };
}
