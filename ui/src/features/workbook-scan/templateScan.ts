// Scanning a workbook template as the template editor opens it: the rule-based scan of every
// sheet with the installation's tuning patch, then the model's recognition in its place where the
// model finds fields on every sheet.

import { type RecognisedWorkbook, type RecognitionDeps, applyModelRecognition } from './modelRecognition';
import { type EvolutionPatch, storedPatch } from './patch';
import type { WorkbookSource } from './source';
import { scanWorkbook } from './workbookScan';

/**
 * Scans the workbook read from `path`. Never rejects: a model that fails, finds nothing on a
 * sheet or is not configured leaves the scan's fields.
 */
export async function scanTemplate(
  workbook: WorkbookSource,
  path: string,
  deps: RecognitionDeps,
  patch: EvolutionPatch | null = storedPatch(),
): Promise<RecognisedWorkbook> {
  return applyModelRecognition(workbook, scanWorkbook(workbook, path, patch), deps);
}
