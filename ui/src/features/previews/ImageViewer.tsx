// The image viewer: zoom, fit to width, rotation remembered per file, panning, printing.
import { useRef, useState, type WheelEvent as ReactWheelEvent } from 'react';
import { toggleFullscreen } from '../../lib/fullscreen';
import { clampZoom, nextRotation, rotateTitle, storedRotation, storeRotation, type Rotation } from './viewState';

const ZOOM_MIN = 0.1;
const ZOOM_MAX = 20;

// Prints one image on a page of its own: margin 0, centred and scaled to fit. The frame prints
// when it has loaded (or after 300 ms without a load event) and goes 500 ms after printing.
export function printImage(src: string, title: string): void {
  const frame = document.createElement('iframe');
  frame.style.cssText = 'position:fixed;right:0;bottom:0;width:0;height:0;border:0;visibility:hidden';
  document.body.append(frame);
  const doc = frame.contentDocument;
  if (!doc) return frame.remove();
  const esc = (t: string) => t.replace(/[&<>"]/g, (c) => `&#${c.charCodeAt(0)};`);
  doc.open();
  doc.write(
    `<!doctype html><title>${esc(title)}</title><style>@page{margin:0}html,body{margin:0;height:100%}` +
      `body{display:flex;align-items:center;justify-content:center}img{max-width:100%;max-height:100vh;object-fit:contain}</style>` +
      `<img src="${esc(src)}">`,
  );
  doc.close();
  let printed = false;
  const print = () => {
    if (printed) return;
    printed = true;
    frame.contentWindow?.print();
    setTimeout(() => frame.remove(), 500);
  };
  frame.addEventListener('load', print);
  doc.querySelector('img')?.addEventListener('load', print);
  setTimeout(print, 300);
}

export function ImageViewer(props: { src: string; resourceId: string; name: string; printable?: boolean; fullscreenButton?: boolean; compact?: boolean }) {
  const [zoom, setZoom] = useState(1);
  const [fit, setFit] = useState(false);
  const [rotate, setRotate] = useState<Rotation>(() => storedRotation(props.resourceId));
  const [pan, setPan] = useState({ x: 0, y: 0 });
  const drag = useRef<{ x: number; y: number; px: number; py: number } | null>(null);

  const zoomBy = (f: number) => setZoom((z) => clampZoom(z * f, ZOOM_MIN, ZOOM_MAX));
  const wheel = (e: ReactWheelEvent) => {
    if (!e.ctrlKey && !e.metaKey) return;
    e.preventDefault();
    zoomBy(e.deltaY < 0 ? 1.1 : 0.9);
  };
  const turn = () => {
    const next = nextRotation(rotate);
    setRotate(next);
    storeRotation(props.resourceId, next);
  };
  const reset = () => {
    setZoom(1);
    setPan({ x: 0, y: 0 });
    setFit(false);
  };
  const img = (
    <img
      src={props.src}
      alt={props.name}
      draggable={false}
      data-testid="image-preview"
      style={{
        transform: `translate(${pan.x}px, ${pan.y}px) scale(${zoom}) rotate(${rotate}deg)`,
        width: fit ? '100%' : undefined,
        maxWidth: fit ? undefined : '100%',
        maxHeight: fit || props.compact ? undefined : '100%',
        objectFit: 'contain',
      }}
    />
  );
  if (props.compact) return <div className="tm-preview-image tm-preview-compact">{img}</div>;
  return (
    <div className="tm-preview-image-viewer">
      <div className="tm-preview-bar">
        <button type="button" onClick={() => zoomBy(0.9)} title="缩小">－</button>
        <span data-testid="image-zoom">{Math.round(zoom * 100)}%</span>
        <button type="button" onClick={() => zoomBy(1.1)} title="放大">＋</button>
        <button
          type="button"
          className={fit ? 'tm-active' : undefined}
          onClick={() => {
            if (!fit) setPan({ x: 0, y: 0 });
            setFit(!fit);
          }}
        >
          适应宽度
        </button>
        <button type="button" onClick={turn} title={rotateTitle(rotate)} data-testid="image-rotate">⟳</button>
        {props.fullscreenButton && (
          <button type="button" onClick={() => void toggleFullscreen()}>
            全屏 (F11)
          </button>
        )}
        {props.printable !== false && (
          <button type="button" onClick={() => printImage(props.src, props.name)}>
            打印
          </button>
        )}
      </div>
      <div
        className={`tm-preview-image${fit ? ' tm-fit' : ''}`}
        onWheel={wheel}
        onDoubleClick={reset}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          drag.current = { x: e.clientX, y: e.clientY, px: pan.x, py: pan.y };
          (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (d) setPan({ x: d.px + e.clientX - d.x, y: d.py + e.clientY - d.y });
        }}
        onPointerUp={() => (drag.current = null)}
        onPointerCancel={() => (drag.current = null)}
      >
        {img}
      </div>
    </div>
  );
}
