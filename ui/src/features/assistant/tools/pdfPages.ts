// A new PDF made of a run of another's pages, for splitting and for sending a document in parts.
import type { PDFDocument } from 'pdf-lib';
import { pdfLib } from './pdfLib';

/** The pages `from` to `to` (counted from 1, both included) of `source` as a new document;
 * rejects as pdf-lib does for pages the source lacks. */
export async function pdfOfPages(source: PDFDocument, from: number, to: number): Promise<PDFDocument> {
  const part = await (await pdfLib()).PDFDocument.create();
  const pages = await part.copyPages(source, Array.from({ length: to - from + 1 }, (_, k) => from - 1 + k));
  for (const page of pages) part.addPage(page);
  return part;
}
