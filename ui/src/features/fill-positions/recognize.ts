// Rule-based recognition of fill positions in workbooks and Word documents: the document model,
// the eight steps, then the patch (when given) and the file's stored corrections.

import { correctionsOf } from './corrections';
import { readDocumentModel } from './documentModel';
import { applyPatchToPositions } from './patch';
import { replayCorrections } from './replay';
import { recognizeModel } from './steps';
import type { FillPosition, RecognizeOptions } from './types';

export { readDocumentModel };

/** Recognises the file's fill positions; rejects with the document reader's failure texts. */
export async function recognizeFillPositions(filePath: string, options?: RecognizeOptions): Promise<FillPosition[]> {
  const model = await readDocumentModel(filePath);
  const patched = applyPatchToPositions(recognizeModel(model), options?.patch);
  return replayCorrections(patched, correctionsOf(filePath));
}
