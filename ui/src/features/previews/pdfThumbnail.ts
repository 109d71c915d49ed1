// PDF first-page thumbnails drawn in the interface (PDF.js), held in memory until the core has
// cached them. Loaded on demand: the grid imports this module when a PDF card first needs it.
import { convertFileSrc, errorText, invokeCommand } from '../../lib/ipc';
import { pdfjs } from '../assistant/tools/pdfRender';
import { RenderCache } from './lru';
import { sharedWorkerOptions } from './pdfWorker';
import { canvasSize, thumbnailScale } from './model';

export const PNG_DATA_PREFIX = 'data:image/png;base64,';
export const THUMBNAIL_CACHE_LIMIT = 24;
export const RENDER_FAILED_LOG = '[pdf thumbnail] render first page failed:';
export const ONLY_PNG_TEXT = 'persistPdfThumbnailCache: only PNG data URLs are accepted';

const cache = new RenderCache<string>(THUMBNAIL_CACHE_LIMIT);

// For tests: the addresses held, oldest first.
export function heldThumbnails(): string[] {
  return cache.keys();
}

interface PageCanvas {
  width: number;
  height: number;
  toDataURL(type: string): string;
}

interface CanvasFactory {
  create(width: number, height: number): { canvas: PageCanvas; context: CanvasRenderingContext2D };
  destroy(pair: { canvas: unknown; context: unknown }): void;
}

async function readBytes(url: string): Promise<Uint8Array> {
  const res = await fetch(url);
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  return new Uint8Array(await res.arrayBuffer());
}

// The first page of the PDF at `url` as a PNG data address, at most 384 px on its longer side.
// Any failure is logged and gives null; the canvas, page and document are released in every case.
async function render(url: string): Promise<string | null> {
  let task: { promise: Promise<unknown>; destroy(): Promise<void> } | undefined;
  let page: { cleanup(): void } | undefined;
  let drawn: { factory: CanvasFactory; pair: { canvas: PageCanvas; context: CanvasRenderingContext2D } } | undefined;
  try {
    const lib = await pdfjs();
    const data = await readBytes(url);
    const loading = lib.getDocument({ ...(await sharedWorkerOptions()), data, disableFontFace: true, isEvalSupported: false });
    task = loading;
    const doc = await loading.promise;
    const first = await doc.getPage(1);
    page = first;
    const natural = first.getViewport({ scale: 1 });
    const viewport = first.getViewport({ scale: thumbnailScale(natural.width, natural.height) });
    const size = canvasSize(viewport.width, viewport.height);
    const factory = doc.canvasFactory as CanvasFactory;
    drawn = { factory, pair: factory.create(size.width, size.height) };
    const { canvas, context } = drawn.pair;
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, size.width, size.height);
    await first.render({ canvasContext: context, canvas: canvas as unknown as HTMLCanvasElement, viewport, annotationMode: lib.AnnotationMode.DISABLE, intent: 'print' })
      .promise;
    const out = canvas.toDataURL('image/png');
    return out.startsWith(PNG_DATA_PREFIX) ? out : null;
  } catch (error) {
    console.warn(RENDER_FAILED_LOG, errorText(error));
    return null;
  } finally {
    if (drawn) drawn.factory.destroy(drawn.pair);
    page?.cleanup();
    // Teardown: the thumbnail is drawn or failed already, and a worker that cannot stop is dropped.
    await task?.destroy().catch(() => {});
  }
}

// The first page of the PDF at `previewUrl` as a PNG data address, or null. The result is shared
// by every caller of the same address while it is held.
export function renderPdfFirstPageThumbnail(previewUrl: string): Promise<string | null> {
  return cache.get(previewUrl, () => render(previewUrl));
}

export function releasePdfFirstPageThumbnail(previewUrl: string): void {
  cache.release(previewUrl);
}

function decodeBase64(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// Hands a rendered thumbnail to the core's cache and answers the cached file's path. Rejects a
// data address that is not a PNG one before the core is called, and with the core's text.
export async function persistPdfThumbnailCache(workspaceId: string, resourceId: string, dataUrl: string): Promise<string> {
  if (!dataUrl.startsWith(PNG_DATA_PREFIX)) throw new Error(ONLY_PNG_TEXT);
  const pngBytes = Array.from(decodeBase64(dataUrl.slice(PNG_DATA_PREFIX.length)));
  const path = await invokeCommand('persist_pdf_thumbnail_cache', { workspaceId, resourceId, pngBytes });
  return String(path ?? '');
}

// A PDF card's picture: rendered, then cached by the core and shown from there (the memory copy
// released); when the core does not take it, the rendered picture itself. Null leaves the icon.
export async function pdfCardThumbnail(workspaceId: string, resourceId: string, previewUrl: string): Promise<string | null> {
  const dataUrl = await renderPdfFirstPageThumbnail(previewUrl);
  if (!dataUrl) return null;
  try {
    const path = await persistPdfThumbnailCache(workspaceId, resourceId, dataUrl);
    if (path) {
      releasePdfFirstPageThumbnail(previewUrl);
      return convertFileSrc(path);
    }
  } catch (error) {
    console.warn('[pdf thumbnail] persist failed:', errorText(error));
  }
  return dataUrl;
}
