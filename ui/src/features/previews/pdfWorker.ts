// One PDF.js worker for every document the previews open, so its script is fetched and started
// once per page rather than once per document.
import { pdfjs } from '../assistant/tools/pdfRender';

let shared: unknown;

// getDocument's options that put a document on the shared worker; none where pages run no
// workers (the tests), which parse on the calling thread.
export async function sharedWorkerOptions(): Promise<{ worker?: never }> {
  const lib = await pdfjs();
  if (typeof Worker === 'undefined' || typeof window === 'undefined') return {};
  shared ??= new lib.PDFWorker();
  return { worker: shared as never };
}
