// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PdfDoc } from './pdfWorker';

const opened = vi.hoisted(() => ({ doc: null as unknown, closed: 0 }));
vi.mock('./pdfWorker', () => ({
  openPdfDocument: () => ({ promise: Promise.resolve(opened.doc), close: () => opened.closed++ }),
  resumeSoon: () => {},
}));
const { PdfViewer } = await import('./PdfViewer');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({} as never);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.restoreAllMocks();
});

// A document whose pages' renders finish only when the test settles them.
function fakeDoc(pages: number) {
  const asked: number[] = [];
  const renders = new Map<number, { resolve(): void; reject(e: Error): void }>();
  const doc: PdfDoc = {
    numPages: pages,
    async getPage(n) {
      asked.push(n);
      return {
        getViewport: ({ scale }) => ({ width: 600 * scale, height: 800 * scale }),
        render: () => {
          let settle!: { resolve(): void; reject(e: Error): void };
          const promise = new Promise<void>((resolve, reject) => (settle = { resolve, reject }));
          renders.set(n, settle);
          return { promise, cancel: () => {} };
        },
        cleanup: () => {},
      };
    },
    destroy: async () => {},
  };
  opened.doc = doc;
  return { asked, renders };
}

const settle = () => act(async () => await new Promise((r) => setTimeout(r, 0)));
const drawn = () => [...host.querySelectorAll('[data-testid="pdf-page"]')].map((c) => (c as HTMLCanvasElement).dataset.drawn === '1');

describe('PDF page viewer', () => {
  it.each([
    ['drawn', (r: { resolve(): void }) => r.resolve()],
    ['failed', (r: { reject(e: Error): void }) => r.reject(new Error('bad page'))],
  ])('draws the first page alone, and the others once it is %s', async (outcome, finish) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { asked, renders } = fakeDoc(3);
    act(() => root.render(<PdfViewer url="asset://doc.pdf" width={300} />));
    await settle();
    expect(host.querySelector('[data-testid="pdf-viewer"]')?.getAttribute('data-pages')).toBe('3');
    expect(asked).toEqual([1]);
    // Its canvas is as wide as asked, in the page's own proportions.
    const first = host.querySelector('[data-testid="pdf-page"]') as HTMLCanvasElement;
    expect([first.style.width, first.style.height]).toEqual(['300px', '400px']);

    finish(renders.get(1)!);
    await settle();
    expect(asked.sort()).toEqual([1, 2, 3]);
    renders.get(2)!.resolve();
    renders.get(3)!.resolve();
    await settle();
    expect(drawn()).toEqual([outcome === 'drawn', true, true]);
  });

  it('shows a page as drawn only while its canvas holds the drawing of its current width', async () => {
    const { renders } = fakeDoc(1);
    act(() => root.render(<PdfViewer url="asset://doc.pdf" width={300} />));
    await settle();
    renders.get(1)!.resolve();
    await settle();
    expect(drawn()).toEqual([true]);
    // A new width sizes the canvas anew, which clears it, and draws the page again.
    act(() => root.render(<PdfViewer url="asset://doc.pdf" width={400} />));
    await settle();
    expect(drawn()).toEqual([false]);
    renders.get(1)!.resolve();
    await settle();
    expect(drawn()).toEqual([true]);
  });

  it('lets the document go when the view goes', async () => {
    fakeDoc(1);
    opened.closed = 0;
    act(() => root.render(<PdfViewer url="asset://doc.pdf" />));
    await settle();
    act(() => root.render(<div />));
    expect(opened.closed).toBe(1);
  });
});
