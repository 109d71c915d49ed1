// The page viewer of a PDF: its pages drawn by PDF.js onto canvases, each when it nears the view.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { errorText } from '../../lib/ipc';
import { pdfjs } from '../assistant/tools/pdfRender';
import { sharedWorkerOptions } from './pdfWorker';

type PdfDoc = { numPages: number; getPage(n: number): Promise<PdfPage>; destroy(): Promise<void> };
type PdfPage = {
  getViewport(o: { scale: number }): { width: number; height: number };
  render(o: { canvasContext: CanvasRenderingContext2D; viewport: unknown; canvas: HTMLCanvasElement }): { promise: Promise<void>; cancel(): void };
  cleanup(): void;
};

const PAGE_WIDTH = 900;

function PdfPageCanvas(props: { doc: PdfDoc; number: number; width: number }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const [seen, setSeen] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (!el || seen) return;
    if (typeof IntersectionObserver === 'undefined') return setSeen(true);
    const io = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && setSeen(true), { rootMargin: '600px' });
    io.observe(el);
    return () => io.disconnect();
  }, [seen]);
  useEffect(() => {
    if (!seen) return;
    let task: { cancel(): void } | undefined;
    let page: PdfPage | undefined;
    let live = true;
    void (async () => {
      try {
        page = await props.doc.getPage(props.number);
        const canvas = ref.current;
        if (!live || !canvas) return;
        const natural = page.getViewport({ scale: 1 });
        const ratio = window.devicePixelRatio || 1;
        const viewport = page.getViewport({ scale: (props.width / natural.width) * ratio });
        canvas.width = Math.ceil(viewport.width);
        canvas.height = Math.ceil(viewport.height);
        canvas.style.width = `${props.width}px`;
        const context = canvas.getContext('2d');
        if (!context) return;
        const render = page.render({ canvasContext: context, viewport, canvas });
        task = render;
        await render.promise;
        if (live) canvas.dataset.drawn = '1';
      } catch (error) {
        if (live) console.warn('[preview] pdf page render failed:', errorText(error));
      }
    })();
    return () => {
      live = false;
      task?.cancel();
      page?.cleanup();
    };
  }, [seen, props.doc, props.number, props.width]);
  return <canvas ref={ref} className="tm-pdf-page" data-testid="pdf-page" style={{ width: props.width, minHeight: seen ? undefined : props.width * 1.3 }} />;
}

// The pages as wide as the view allows, at most `max` px.
function useFitWidth(max: number, shown: boolean): [RefObject<HTMLDivElement | null>, number] {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(max);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const measure = () => el.clientWidth > 0 && setWidth(Math.max(120, Math.min(max, el.clientWidth - 24)));
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [max, shown]);
  return [ref, width];
}

export function PdfViewer(props: { url: string; width?: number }) {
  const [doc, setDoc] = useState<PdfDoc | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [box, width] = useFitWidth(props.width ?? PAGE_WIDTH, doc !== null);
  useEffect(() => {
    let live = true;
    let opened: { destroy(): Promise<void> } | undefined;
    void (async () => {
      try {
        const lib = await pdfjs();
        const task = lib.getDocument({ ...(await sharedWorkerOptions()), url: props.url, isEvalSupported: false });
        opened = task;
        const d = (await task.promise) as unknown as PdfDoc;
        if (live) setDoc(d);
      } catch (e) {
        if (live) setError(errorText(e));
      }
    })();
    return () => {
      live = false;
      setDoc(null);
      void opened?.destroy().catch(() => {});
    };
  }, [props.url]);
  if (error) return <div className="tm-center-fill tm-error-text">{error}</div>;
  if (!doc) return <div className="tm-center-fill tm-muted">正在加载预览…</div>;
  return (
    <div ref={box} className="tm-pdf-viewer" data-testid="pdf-viewer" data-pages={doc.numPages}>
      {Array.from({ length: doc.numPages }, (_, i) => (
        <PdfPageCanvas key={i} doc={doc} number={i + 1} width={width} />
      ))}
    </div>
  );
}
