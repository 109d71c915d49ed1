// The rule-based scan of one worksheet: blocks, profile, aids, decoration filter, pairs and fields.

import { applyAids, instructions } from './aids';
import { type Block, type SheetProfile, profileSheet, readBlocks } from './blocks';
import { SheetContext } from './context';
import { filterDecorationBlanks } from './decoration';
import { type FieldRecord, fieldRecord } from './fields';
import { findPairs } from './pairs';
import type { SheetSource, WorkbookSource } from './source';

export interface SheetScan {
  blocks: Block[];
  profile: SheetProfile;
  /** Inputs and blanks the decoration filter took out. */
  filteredBlankCount: number;
  fields: FieldRecord[];
  /** Validation lists by address, for later steps. */
  validations: Map<string, string[]>;
  context: SheetContext;
}

/** Scans a worksheet; the workbook lends its instructions sheet. Never throws on odd content. */
export function scanSheet(sheet: SheetSource, workbook?: WorkbookSource): SheetScan {
  const blocks = readBlocks(sheet);
  const profile = profileSheet(sheet, blocks);
  const validations = applyAids(sheet, blocks);
  const descriptions = instructions(workbook, sheet);
  const filteredBlankCount = filterDecorationBlanks(blocks, sheet.columnCount, sheet.rowCount);
  const context = new SheetContext(blocks);
  const fields = findPairs(blocks).map((pair, i) =>
    fieldRecord(pair, i + 1, context.contextOf(pair.input), { sheet: sheet.name, profile, validations, descriptions }),
  );
  return { blocks, profile, filteredBlankCount, fields, validations, context };
}
