// One PDF.js worker for every document the previews open, so its script is fetched and started
// once per page rather than once per document; started ahead of need when the page is idle.
import { pdfjs } from '../assistant/tools/pdfRender';

export type PdfPage = {
  getViewport(o: { scale: number }): { width: number; height: number };
  render(o: { canvasContext: CanvasRenderingContext2D; viewport: unknown; canvas: HTMLCanvasElement }): PdfRenderTask;
  cleanup(): void;
};
export type PdfRenderTask = {
  promise: Promise<void>;
  cancel(): void;
  onContinue?: ((next: () => void) => void) | null;
  // PDF.js's own task behind the public one; its flag makes every resumed slice wait for a frame.
  _internalRenderTask?: { _useRequestAnimationFrame?: unknown };
};
export type PdfDoc = { numPages: number; getPage(n: number): Promise<PdfPage>; destroy(): Promise<void> };

let shared: unknown;

// getDocument's options that put a document on the shared worker; none where pages run no
// workers (the tests), which parse on the calling thread.
export async function sharedWorkerOptions(): Promise<{ worker?: never }> {
  const lib = await pdfjs();
  if (typeof Worker === 'undefined' || typeof window === 'undefined') return {};
  shared ??= new lib.PDFWorker();
  return { worker: shared as never };
}

// Opens the PDF at `url` on the shared worker. The promise rejects with PDF.js's text; close()
// stops the opening or releases the document, whichever applies.
export function openPdfDocument(url: string): { promise: Promise<PdfDoc>; close(): void } {
  let task: { promise: Promise<unknown>; destroy(): Promise<void> } | undefined;
  let closed = false;
  const promise = (async () => {
    const lib = await pdfjs();
    const options = await sharedWorkerOptions();
    if (closed) throw new Error('closed');
    task = lib.getDocument({ ...options, url, isEvalSupported: false });
    return (await task.promise) as PdfDoc;
  })();
  return {
    promise,
    close: () => {
      closed = true;
      // Teardown: a worker that cannot stop is dropped with the document.
      void task?.destroy().catch(() => {});
    },
  };
}

const IDLE_TIMEOUT_MS = 5000;

// Loads PDF.js and starts the shared worker when the page is next idle, so the first PDF the user
// opens waits for neither. Answers the cancel of a start that has not run yet. A failure here is
// ignored: the first real use tries again and reports it.
export function prewarmPdfWorker(): () => void {
  if (typeof window === 'undefined' || typeof Worker === 'undefined') return () => {};
  // See above: the first real use tries again and reports the failure.
  const run = () => void sharedWorkerOptions().catch(() => {});
  if (typeof window.requestIdleCallback === 'function') {
    const id = window.requestIdleCallback(run, { timeout: IDLE_TIMEOUT_MS });
    return () => window.cancelIdleCallback(id);
  }
  const timer = setTimeout(run, 1000);
  return () => clearTimeout(timer);
}

// A render task's pauses resumed in the next task instead of the next frame: the page the user
// waits for is done sooner, while input between its slices is still handled. PDF.js resumes a
// display render through the next animation frame even after onContinue, so that wait is switched
// off first; on a PDF.js without the flag, the pauses still go through the next task.
export function resumeSoon(task: PdfRenderTask): void {
  if (typeof MessageChannel === 'undefined') return;
  const internal = task._internalRenderTask;
  if (internal && typeof internal._useRequestAnimationFrame === 'boolean') internal._useRequestAnimationFrame = false;
  const channel = new MessageChannel();
  const waiting: Array<() => void> = [];
  channel.port1.onmessage = () => waiting.shift()?.();
  task.onContinue = (next) => {
    waiting.push(next);
    channel.port2.postMessage(0);
  };
  const close = () => channel.port1.close();
  task.promise.then(close, close);
}
