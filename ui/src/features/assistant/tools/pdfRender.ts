// PDF pages drawn as images with PDF.js, loaded only when a tool first needs it. In a page the
// parsing runs in PDF.js's worker; elsewhere (the tests) in the same thread.
type PdfJs = typeof import('pdfjs-dist/legacy/build/pdf.mjs');

let loading: Promise<PdfJs> | undefined;

// PDF.js, loaded once, with its worker source set when the page can run workers. Rejects with the
// loader's error.
export function pdfjs(): Promise<PdfJs> {
  if (!loading) {
    const started = (async () => {
      // The library and its worker's address load side by side.
      const wantsWorker = typeof Worker !== 'undefined' && typeof window !== 'undefined';
      const [lib, worker] = await Promise.all([
        import('pdfjs-dist/legacy/build/pdf.mjs'),
        wantsWorker ? import('pdfjs-dist/legacy/build/pdf.worker.min.mjs?url') : null,
      ]);
      if (worker) lib.GlobalWorkerOptions.workerSrc = worker.default;
      return lib;
    })();
    // A failed load is not kept: the next caller tries again.
    started.catch(() => {
      if (loading === started) loading = undefined;
    });
    loading = started;
  }
  return loading;
}

export type PageImageFormat = 'png' | 'jpeg';

export interface RenderablePdf {
  pageCount: number;
  // The page (1-based) drawn at `scale` (1 = 72 dpi) on white, encoded in `format`.
  render(page: number, scale: number, format: PageImageFormat): Promise<Uint8Array>;
  close(): Promise<void>;
}

const JPEG_QUALITY = 0.92;

// The document's canvas maker: the page's canvases in a page, Node's in the tests.
interface CanvasFactory {
  create(width: number, height: number): { canvas: EncodableCanvas & HTMLCanvasElement; context: CanvasRenderingContext2D };
  destroy(pair: { canvas: unknown; context: unknown }): void;
}

interface EncodableCanvas {
  width: number;
  height: number;
  toBuffer?: (mime: string, quality?: number) => Uint8Array;
  toBlob?: (done: (blob: Blob | null) => void, mime: string, quality?: number) => void;
}

async function encode(canvas: EncodableCanvas, format: PageImageFormat): Promise<Uint8Array> {
  const mime = format === 'png' ? 'image/png' : 'image/jpeg';
  // The Node canvas the tests draw on encodes at once; a page's canvas through a blob.
  if (typeof canvas.toBuffer === 'function') return new Uint8Array(canvas.toBuffer(mime, Math.round(JPEG_QUALITY * 100)));
  const blob = await new Promise<Blob | null>((done) => canvas.toBlob!(done, mime, JPEG_QUALITY));
  if (!blob) throw new Error('页面图片编码失败');
  return new Uint8Array(await blob.arrayBuffer());
}

// Opens the PDF. Rejects with "PDF 文件为空", "PDF 已加密,无法处理" or "PDF 解析失败: " and the
// reader's message.
export async function openRenderablePdf(bytes: Uint8Array): Promise<RenderablePdf> {
  if (bytes.length === 0) throw new Error('PDF 文件为空');
  const lib = await pdfjs();
  // PDF.js takes the buffer over: it gets a copy so the caller's bytes stay readable.
  const task = lib.getDocument({ data: bytes.slice(), isEvalSupported: false, stopAtErrors: false });
  let doc: Awaited<typeof task.promise>;
  try {
    doc = await task.promise;
  } catch (error) {
    // The open failure below is the one reported.
    await task.destroy().catch(() => {});
    if ((error as { name?: string })?.name === 'PasswordException') throw new Error('PDF 已加密,无法处理');
    throw new Error(`PDF 解析失败: ${(error as Error)?.message ?? String(error)}`);
  }
  return {
    pageCount: doc.numPages,
    async render(pageNumber, scale, format) {
      const page = await doc.getPage(pageNumber);
      try {
        const viewport = page.getViewport({ scale });
        const factory = doc.canvasFactory as CanvasFactory;
        const { canvas, context } = factory.create(Math.ceil(viewport.width), Math.ceil(viewport.height));
        context.fillStyle = '#ffffff';
        context.fillRect(0, 0, canvas.width, canvas.height);
        // The print intent draws without animation frames, which a hidden page does not get.
        await page.render({ canvasContext: context, viewport, canvas, intent: 'print' }).promise;
        const out = await encode(canvas, format);
        factory.destroy({ canvas, context });
        return out;
      } finally {
        page.cleanup();
      }
    },
    close: () => task.destroy(),
  };
}
