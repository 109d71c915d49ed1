// The scan of a whole workbook: per sheet the fields to fill, workflow and metadata fields,
// table blocks and subtables, with counts.

import { applyCrossFields } from './crossFields';
import type { FieldRecord } from './fields';
import { type EvolutionPatch, applyPatchToFields } from './patch';
import type { SheetProfile } from './blocks';
import { scanSheet } from './sheetScan';
import type { BlockStyle, SheetSource, WorkbookSource } from './source';
import { type Subtable, findSubtables } from './subtables';
import { type TableBlock, findTableBlocks } from './tableBlocks';
import { splitWorkflow } from './workflow';

const metadataWords = ['标题', '表名', '表号', '表格编号', '序号', '编号', '合同号', '单号', '工程名称', '项目名称', '工程编号', '档案号', '文件编号'];

export type StrategyName = 'inspection_batch_subtable' | 'single_subtable' | 'multi_subtable' | 'regular';

export interface SheetStats {
  total: number;
  by_type: Record<string, number>;
  by_source: Record<string, number>;
  orphan_count: number;
  table_block_field_count: number;
  table_block_count: number;
  filtered_blank_count: number;
  subtable_block_count: number;
  subtable_block_field_count: number;
  strategy_name: StrategyName;
  enable_subtable_batch_semantics: boolean;
}

export interface OrphanInput {
  range: string;
  master: string;
  is_merged: boolean;
  style: BlockStyle;
}

export interface SheetResult {
  name: string;
  rowCount: number;
  columnCount: number;
  mergeCount: number;
  profile: SheetProfile;
  fillable_fields: FieldRecord[];
  workflow_fields: FieldRecord[];
  metadata_fields: FieldRecord[];
  orphan_inputs: OrphanInput[];
  table_blocks: TableBlock[];
  subtable_blocks: Subtable[];
  stats: SheetStats;
}

export interface WorkbookResult {
  file: string;
  fileBaseName: string;
  sheetCount: number;
  sheets: SheetResult[];
  stats: { total_fields: number; by_type: Record<string, number>; by_source: Record<string, number> };
}

function strategyOf(profile: SheetProfile, subtables: number): StrategyName {
  if (profile.businessType === 'inspection_batch' && subtables > 0) return 'inspection_batch_subtable';
  if (subtables === 1) return 'single_subtable';
  return subtables > 1 ? 'multi_subtable' : 'regular';
}

function countBy(fields: readonly FieldRecord[], key: (f: FieldRecord) => string): Record<string, number> {
  const out: Record<string, number> = {};
  for (const f of fields) out[key(f)] = (out[key(f)] ?? 0) + 1;
  return out;
}

function addCounts(into: Record<string, number>, from: Record<string, number>) {
  for (const [k, v] of Object.entries(from)) into[k] = (into[k] ?? 0) + v;
}

/** Scans one worksheet to its result; the patch (or none) adjusts the fields. */
export function scanSheetResult(sheet: SheetSource, workbook: WorkbookSource | undefined, patch: EvolutionPatch | null): SheetResult {
  const scan = scanSheet(sheet, workbook);
  const subtables = findSubtables(scan.blocks);
  const strategy = strategyOf(scan.profile, subtables.length);
  const enabled = strategy !== 'regular';
  let fields = scan.fields;
  let crossCount = 0;
  if (enabled) ({ fields, crossCount } = applyCrossFields(fields, subtables, scan.blocks, sheet.name));
  fields = applyPatchToFields(fields, patch);
  const isMetadata = (f: FieldRecord) => metadataWords.some((w) => f.label.includes(w));
  const metadata = fields.filter(isMetadata);
  const { regular, workflow } = splitWorkflow(fields.filter((f) => !isMetadata(f)), scan.blocks, scan.profile.businessType, subtables.length);
  const tableBlocks = findTableBlocks(regular, sheet.name);
  const all = [...regular, ...workflow, ...metadata];
  const fieldRanges = new Set(all.map((f) => f.range));
  const orphans = scan.blocks
    .filter((b) => b.kind === 'input' && !fieldRanges.has(b.range))
    .map((b) => ({ range: b.range, master: b.master, is_merged: b.isMerged, style: b.style }));
  return {
    name: sheet.name,
    rowCount: sheet.rowCount,
    columnCount: sheet.columnCount,
    mergeCount: sheet.merges.length,
    profile: scan.profile,
    fillable_fields: regular,
    workflow_fields: workflow,
    metadata_fields: metadata,
    orphan_inputs: orphans,
    table_blocks: tableBlocks,
    subtable_blocks: subtables,
    stats: {
      total: all.length,
      by_type: countBy(all, (f) => f.semantic_type),
      by_source: countBy(all, (f) => f.source_type),
      orphan_count: orphans.length,
      table_block_field_count: tableBlocks.reduce((n, b) => n + b.fieldCount, 0),
      table_block_count: tableBlocks.length,
      filtered_blank_count: scan.filteredBlankCount,
      subtable_block_count: subtables.length,
      subtable_block_field_count: crossCount,
      strategy_name: strategy,
      enable_subtable_batch_semantics: enabled,
    },
  };
}

/** Scans every worksheet of a workbook in order and sums the counts. */
export function scanWorkbook(workbook: WorkbookSource, path: string, patch: EvolutionPatch | null = null): WorkbookResult {
  const sheets = workbook.sheets.map((s) => scanSheetResult(s, workbook, patch));
  const byType: Record<string, number> = {};
  const bySource: Record<string, number> = {};
  for (const s of sheets) {
    addCounts(byType, s.stats.by_type);
    addCounts(bySource, s.stats.by_source);
  }
  return {
    file: path,
    fileBaseName: path.split(/[/\\]/).pop() ?? path,
    sheetCount: sheets.length,
    sheets,
    stats: { total_fields: sheets.reduce((n, s) => n + s.stats.total, 0), by_type: byType, by_source: bySource },
  };
}
