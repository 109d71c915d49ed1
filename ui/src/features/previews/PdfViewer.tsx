// The page viewer of a PDF: its pages drawn by PDF.js onto canvases. The first page is drawn as
// soon as the document is open; the others only once it is on screen, each when it nears the view,
// so they never hold the worker while the page the user looks at waits.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { errorText } from '../../lib/ipc';
import { LOADING_TEXT } from './data';
import { openPdfDocument, resumeSoon, type PdfDoc, type PdfPage } from './pdfWorker';

const PAGE_WIDTH = 900;
// Where a page's height is not known yet: A4's proportions.
const PAGE_RATIO = 1.414;

function useNearView(ref: RefObject<HTMLElement | null>, wanted: boolean): boolean {
  const [seen, setSeen] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (!el || seen || !wanted) return;
    if (typeof IntersectionObserver === 'undefined') return setSeen(true);
    const io = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && setSeen(true), { rootMargin: '600px' });
    io.observe(el);
    return () => io.disconnect();
  }, [ref, seen, wanted]);
  return seen;
}

interface PageProps {
  doc: PdfDoc;
  number: number;
  width: number;
  // Drawn at once (the first page) or when it nears the view, once `others` allows it.
  eager: boolean;
  others: boolean;
  onDrawn?: () => void;
}

function PdfPageCanvas(props: PageProps) {
  const ref = useRef<HTMLCanvasElement>(null);
  const near = useNearView(ref, !props.eager && props.others);
  const draw = props.eager || near;
  const [height, setHeight] = useState<number | null>(null);
  const onDrawn = useRef(props.onDrawn);
  onDrawn.current = props.onDrawn;
  useEffect(() => {
    if (!draw) return;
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
        // Sizing the canvas clears it: until this drawing ends it shows no page, even when an
        // earlier width had been drawn.
        delete canvas.dataset.drawn;
        canvas.width = Math.ceil(viewport.width);
        canvas.height = Math.ceil(viewport.height);
        setHeight((natural.height / natural.width) * props.width);
        const context = canvas.getContext('2d', { alpha: false });
        if (!context) throw new Error('no 2d canvas context');
        const render = page.render({ canvasContext: context, viewport, canvas });
        if (props.eager) resumeSoon(render);
        task = render;
        await render.promise;
        if (!live) return;
        canvas.dataset.drawn = '1';
        onDrawn.current?.();
      } catch (error) {
        if (!live) return;
        console.warn('[preview] pdf page render failed:', errorText(error));
        // A page that cannot be drawn does not keep the others back.
        onDrawn.current?.();
      }
    })();
    return () => {
      live = false;
      task?.cancel();
      page?.cleanup();
    };
  }, [draw, props.eager, props.doc, props.number, props.width]);
  return (
    <canvas
      ref={ref}
      className="tm-pdf-page"
      data-testid="pdf-page"
      style={{ width: props.width, height: height ?? props.width * PAGE_RATIO }}
    />
  );
}

// The pages as wide as the view allows, at most `max` px; null until the view has been measured,
// so no page is drawn at a width it is drawn again at right after.
function useFitWidth(max: number): [RefObject<HTMLDivElement | null>, number | null] {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState<number | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return setWidth(max);
    const measure = () => el.clientWidth > 0 && setWidth(Math.max(120, Math.min(max, el.clientWidth - 24)));
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [max]);
  return [ref, width];
}

// onPages hears the page count once the document is open.
export function PdfViewer(props: { url: string; width?: number; onPages?: (pages: number) => void }) {
  const [doc, setDoc] = useState<PdfDoc | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [firstDrawn, setFirstDrawn] = useState(false);
  const [box, width] = useFitWidth(props.width ?? PAGE_WIDTH);
  const onPages = useRef(props.onPages);
  onPages.current = props.onPages;
  useEffect(() => {
    let live = true;
    const opening = openPdfDocument(props.url);
    opening.promise.then(
      (d) => {
        if (!live) return;
        setDoc(d);
        onPages.current?.(d.numPages);
      },
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
      setDoc(null);
      setError(null);
      setFirstDrawn(false);
      opening.close();
    };
  }, [props.url]);
  if (error) return <div className="tm-center-fill tm-error-text">{error}</div>;
  const ready = doc !== null && width !== null;
  return (
    <div ref={box} className="tm-pdf-viewer" data-testid={ready ? 'pdf-viewer' : 'pdf-loading'} data-pages={ready ? doc.numPages : undefined}>
      {ready ? (
        Array.from({ length: doc.numPages }, (_, i) => (
          <PdfPageCanvas
            key={i}
            doc={doc}
            number={i + 1}
            width={width}
            eager={i === 0}
            others={firstDrawn}
            onDrawn={i === 0 ? () => setFirstDrawn(true) : undefined}
          />
        ))
      ) : (
        <div className="tm-center-fill tm-muted">{LOADING_TEXT}</div>
      )}
    </div>
  );
}
