// Rule-based recognition of fill positions in workbooks and Word documents.

import type { DocumentModel, FillPosition, RecognizeOptions } from './types';

/** Reads the document model through the office tool's annotated view; rejects with the reader's failure text. */
export async function readDocumentModel(filePath: string): Promise<DocumentModel> {
  throw new Error(`not yet: ${filePath}`);
}

/** Recognises the file's fill positions, applies the given patch, replays the file's corrections; rejects as readDocumentModel. */
export async function recognizeFillPositions(filePath: string, options?: RecognizeOptions): Promise<FillPosition[]> {
  void options;
  throw new Error(`not yet: ${filePath}`);
}
