// The read-only document view of Markdown and other text: the editor without toolbar and contents,
// with zoom, a reading width and printing.
import { useEffect, useRef, useState, type WheelEvent as ReactWheelEvent } from 'react';
import { MarkdownEditor } from '../editor';
import type { EditorHandle } from '../editor/handle';
import { clampZoom } from './viewState';

const ZOOM_MIN = 0.25;
const ZOOM_MAX = 5;

// Text that is not Markdown is shown as one code block, fenced longer than any run of backticks
// inside it so nothing in the text can end the block.
export function textAsMarkdown(text: string, ext: string): string {
  const longest = Math.max(2, ...Array.from(text.matchAll(/`+/g), (m) => m[0].length));
  const fence = '`'.repeat(longest + 1);
  return `${fence}${/^[a-z0-9]+$/.test(ext) ? ext : ''}\n${text}\n${fence}`;
}

export function DocumentView(props: { markdown: string; resourceId: string }) {
  const [zoom, setZoom] = useState(1);
  const [narrow, setNarrow] = useState(false);
  const handle = useRef<EditorHandle | null>(null);
  useEffect(() => setZoom(1), [props.resourceId]);
  useEffect(() => {
    if (handle.current?.isReady()) handle.current.setMarkdown(props.markdown);
  }, [props.markdown]);
  const zoomBy = (f: number) => setZoom((z) => clampZoom(z * f, ZOOM_MIN, ZOOM_MAX));
  const wheel = (e: ReactWheelEvent) => {
    if (!e.ctrlKey && !e.metaKey) return;
    e.preventDefault();
    zoomBy(e.deltaY < 0 ? 1.1 : 0.9);
  };
  return (
    <div className="tm-preview-doc" data-testid="document-view">
      <div className="tm-preview-bar">
        <button type="button" onClick={() => zoomBy(0.9)}>缩小</button>
        <span data-testid="doc-zoom">{Math.round(zoom * 100)}%</span>
        <button type="button" onClick={() => zoomBy(1.1)}>放大</button>
        <button type="button" className={narrow ? 'tm-active' : undefined} onClick={() => setNarrow(!narrow)}>
          适应宽度
        </button>
        <button type="button" onClick={() => handle.current?.dispatch({ cmd: 'view.print' })}>打印</button>
      </div>
      <div className="tm-preview-doc-body" onWheel={wheel} style={{ zoom }}>
        <div style={{ maxWidth: narrow ? 820 : undefined, margin: narrow ? '0 auto' : undefined }}>
          <MarkdownEditor key={props.resourceId} initialMarkdown={props.markdown} readOnly showToc={false} onReady={(h) => (handle.current = h)} />
        </div>
      </div>
    </div>
  );
}
