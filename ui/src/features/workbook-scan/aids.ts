// Inputs the frames alone miss: data validation lists, gaps between data, columns under a header
// row, and descriptions from an instructions sheet.

import { type Block, makeBlock, mergedAreas } from './blocks';
import { address, parseRange } from './geometry';
import { type SheetSource, type WorkbookSource, aidText, blockStyle, cellText, hasNoValue } from './source';
import { isHintText } from './words';

/** Validation lists by address: a list rule's values, or an empty list for the typed rules. */
export function validationLists(sheet: SheetSource): Map<string, string[]> {
  const lists = new Map<string, string[]>();
  for (const [ref, rule] of Object.entries(sheet.validations)) {
    const cells = ref
      .split(/\s+/)
      .map(parseRange)
      .flatMap((r) => {
        if (!r) return [];
        const out: string[] = [];
        for (let row = r.top; row <= r.bottom; row++) for (let c = r.left; c <= r.right; c++) out.push(address(row, c));
        return out;
      });
    if (rule.type === 'list') {
      const values = listValues(rule.formulae ?? []);
      if (values.length > 0) for (const a of cells) lists.set(a, values);
    } else if (rule.type === 'whole' || rule.type === 'decimal' || rule.type === 'date' || rule.type === 'textLength') {
      for (const a of cells) if (!lists.has(a)) lists.set(a, []);
    }
  }
  return lists;
}

function listValues(formulae: readonly unknown[]): string[] {
  const first = formulae[0];
  if (typeof first === 'string') {
    const unquoted = first.replace(/^(["'])(.*)\1$/s, '$2');
    const values = unquoted.includes(',') ? unquoted.split(',').map((v) => v.trim()).filter((v) => v !== '') : [unquoted];
    return values.filter((v) => v !== '');
  }
  return formulae.filter((f): f is string => typeof f === 'string' && f !== '');
}

const instructionNames = ['说明', '描述', '填表', '备注'];

/** Column A → column B of the first other sheet named like an instructions sheet. */
export function instructions(workbook: WorkbookSource | undefined, sheet: SheetSource): Map<string, string> {
  const map = new Map<string, string>();
  const other = workbook?.sheets.find((s) => {
    if (s === sheet) return false;
    const lower = s.name.toLowerCase();
    return instructionNames.some((w) => s.name.includes(w)) || lower.includes('instruction') || lower.includes('description');
  });
  if (!other) return map;
  for (let r = 1; r <= other.rowCount; r++) {
    const a = cellText(other.cell(r, 1)?.value).trim();
    const b = cellText(other.cell(r, 2)?.value).trim();
    if (a !== '' && b !== '' && a !== b && !map.has(a)) map.set(a, b);
  }
  return map;
}

interface NewInput {
  row: number;
  column: number;
  kind: 'adjacent_data' | 'header_pattern';
}

function isData(sheet: SheetSource, row: number, column: number): boolean {
  const text = aidText(sheet.cell(row, column)?.value);
  return text !== '' && !isHintText(text);
}

function newInputs(sheet: SheetSource, qualifies: (row: number, column: number) => boolean): NewInput[] {
  const found: NewInput[] = [];
  for (let c = 1; c <= sheet.columnCount; c++) {
    const dataRows: number[] = [];
    for (let r = 1; r <= sheet.rowCount; r++) if (isData(sheet, r, c)) dataRows.push(r);
    for (let i = 1; i < dataRows.length; i++) {
      for (let r = dataRows[i - 1] + 1; r < dataRows[i]; r++) if (qualifies(r, c)) found.push({ row: r, column: c, kind: 'adjacent_data' });
    }
  }
  const headerColumns: number[] = [];
  for (let c = 1; c <= sheet.columnCount; c++) if (isData(sheet, 1, c)) headerColumns.push(c);
  if (headerColumns.length >= 3) {
    for (const c of headerColumns) for (let r = 2; r <= sheet.rowCount; r++) if (qualifies(r, c)) found.push({ row: r, column: c, kind: 'header_pattern' });
  }
  const headerRows: number[] = [];
  for (let r = 1; r <= sheet.rowCount; r++) if (isData(sheet, r, 1)) headerRows.push(r);
  if (headerRows.length >= 3) {
    for (const r of headerRows) {
      if (r === 1) continue;
      for (let c = 2; c <= sheet.columnCount; c++) if (qualifies(r, c)) found.push({ row: r, column: c, kind: 'header_pattern' });
    }
  }
  return found;
}

/**
 * Adds the aids' inputs to the blocks (in place) and hands every input without candidates its
 * master's validation list. Returns the validation lists for the field records.
 */
export function applyAids(sheet: SheetSource, blocks: Block[]): Map<string, string[]> {
  const lists = validationLists(sheet);
  const inputMasters = new Set(blocks.filter((b) => b.kind === 'input').map((b) => b.master));
  const covered = new Set<string>();
  for (const area of mergedAreas(sheet)) {
    for (let r = area.top; r <= area.bottom; r++) {
      for (let c = area.left; c <= area.right; c++) if (r !== area.top || c !== area.left) covered.add(address(r, c));
    }
  }
  const qualifies = (row: number, column: number): boolean => {
    const a = address(row, column);
    if (inputMasters.has(a) || covered.has(a)) return false;
    const cell = sheet.cell(row, column);
    if (!hasNoValue(cell?.value)) return false;
    const style = blockStyle(cell?.style);
    return style.border || style.fill !== null;
  };
  const byMaster = new Map(blocks.map((b) => [b.master, b]));
  for (const found of newInputs(sheet, qualifies)) {
    const a = address(found.row, found.column);
    const existing = byMaster.get(a);
    if (existing) {
      if (existing.detectionKind === null) existing.detectionKind = found.kind;
      continue;
    }
    const block = makeBlock(sheet, { top: found.row, left: found.column, bottom: found.row, right: found.column }, false);
    block.kind = 'input';
    block.detectionKind = found.kind;
    blocks.push(block);
    byMaster.set(a, block);
  }
  for (const block of blocks) {
    if (block.kind !== 'input' || block.candidates !== null) continue;
    const list = lists.get(block.master);
    if (list && list.length > 0) {
      block.candidates = list;
      if (block.detectionKind === null) block.detectionKind = 'data_validation';
    }
  }
  return lists;
}
