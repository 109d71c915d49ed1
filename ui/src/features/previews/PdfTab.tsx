// A PDF in a file tab: the page viewer under its toolbar strip. In full-screen mode the strip is
// pushed out of view and comes back while the pointer is near the top edge.
import { useEffect, useState } from 'react';
import { FULLSCREEN_EVENT, isFullscreen } from '../../lib/fullscreen';
import { PdfViewer } from './PdfViewer';

export const PDF_BAR_HEIGHT = 36;
export const PDF_BAR_HIDE_MS = 500;

function useWindowFullscreen(): boolean {
  const [on, setOn] = useState(isFullscreen);
  useEffect(() => {
    const change = (e: Event) => setOn(Boolean((e as CustomEvent<boolean>).detail));
    document.addEventListener(FULLSCREEN_EVENT, change);
    return () => document.removeEventListener(FULLSCREEN_EVENT, change);
  }, []);
  return on;
}

// While `active`: shown while the pointer is within the top band, hidden `PDF_BAR_HIDE_MS` after it
// leaves the band. Not active: always shown.
export function useTopBandReveal(active: boolean): boolean {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (!active) return;
    setShown(false);
    let hide: ReturnType<typeof setTimeout> | undefined;
    const move = (e: MouseEvent) => {
      if (e.clientY <= PDF_BAR_HEIGHT) {
        clearTimeout(hide);
        hide = undefined;
        setShown(true);
      } else if (hide === undefined) {
        hide = setTimeout(() => {
          hide = undefined;
          setShown(false);
        }, PDF_BAR_HIDE_MS);
      }
    };
    window.addEventListener('mousemove', move);
    return () => {
      window.removeEventListener('mousemove', move);
      clearTimeout(hide);
    };
  }, [active]);
  return !active || shown;
}

export function PdfTab(props: { url: string; fileName: string }) {
  const fullscreen = useWindowFullscreen();
  const shown = useTopBandReveal(fullscreen);
  const [pages, setPages] = useState<number | null>(null);
  return (
    <div className={`tm-pdf-tab${fullscreen ? ' tm-pdf-fullscreen' : ''}`}>
      <div className={`tm-preview-bar tm-pdf-bar${shown ? '' : ' tm-pdf-bar-away'}`} data-testid="pdf-toolbar" data-shown={shown ? '1' : '0'}>
        <span className="tm-pdf-name">{props.fileName}</span>
        <div className="tm-grow" />
        {pages !== null && <span className="tm-muted">共 {pages} 页</span>}
      </div>
      <PdfViewer url={props.url} onPages={setPages} />
    </div>
  );
}
