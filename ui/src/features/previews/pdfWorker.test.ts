import { afterEach, expect, it, vi } from 'vitest';
import { pdfjs } from '../assistant/tools/pdfRender';
import { resumeSoon, type PdfRenderTask } from './pdfWorker';

const DOCS = new URL('../../../../tests/fixtures/docparse/docs/', import.meta.url);
// Node's file access without its typings, which the interface's build does not carry.
async function fixture(name: string): Promise<Uint8Array> {
  const moduleName = 'node:fs/promises';
  const fs = (await import(/* @vite-ignore */ moduleName)) as { readFile(p: URL): Promise<Uint8Array> };
  return new Uint8Array(await fs.readFile(new URL(name, DOCS)));
}

type Factory = { create(w: number, h: number): { canvas: HTMLCanvasElement; context: CanvasRenderingContext2D } };

afterEach(() => {
  vi.unstubAllGlobals();
});

it('draws the first page to the end while the page gets no animation frame', async () => {
  const lib = await pdfjs();
  const doc = await lib.getDocument({ data: await fixture('debian-reference-ch08.pdf'), isEvalSupported: false }).promise;
  try {
    const page = await doc.getPage(1);
    // A page whose frames do not come (busy or in the background): a render that waits for one
    // never ends.
    const frame = vi.fn(() => 1);
    vi.stubGlobal('window', { requestAnimationFrame: frame, cancelAnimationFrame: () => {} });
    const viewport = page.getViewport({ scale: 1 });
    const { canvas, context } = (doc.canvasFactory as Factory).create(Math.ceil(viewport.width), Math.ceil(viewport.height));
    const task = page.render({ canvasContext: context, viewport, canvas }) as unknown as PdfRenderTask;
    resumeSoon(task);
    const outcome = await Promise.race([task.promise.then(() => 'drawn'), new Promise((r) => setTimeout(() => r('stalled'), 10_000))]);
    expect(outcome).toBe('drawn');
    expect(frame).not.toHaveBeenCalled();
  } finally {
    await doc.destroy();
  }
});
