// The field value rules as the grid, its fixes and the workbook import apply them: the same rules
// every other writer of a data table uses.
import { mirrorColumnKey } from '../rules/labels';
import { checkValue, findInvalidCells, normaliseValue, typePromptRule, type InvalidCell } from '../rules/types';
import type { MetaField } from '../types';

export { findInvalidCells, mirrorColumnKey, typePromptRule, type InvalidCell };

export const fieldTypeOf = (field: MetaField | undefined): string => field?.type || 'text';

// A fix that keeps a value only when its normal form passes the check.
export function fixedCellValue(type: string, value: string): string | null {
  const fixed = normaliseValue(type, value);
  return checkValue(type, fixed).valid ? fixed : null;
}
