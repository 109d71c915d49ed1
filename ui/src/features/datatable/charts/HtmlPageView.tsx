// A stored HTML page (a chart page above all) in a file tab: sandboxed, loading nothing, and
// answered only for its chart queries.
import { useEffect, useRef, useState } from 'react';
import { errorText, invokeCommand } from '../../../lib/ipc';
import { serveChartQueries } from './chartBridge';
import { framedDocument, PAGE_SANDBOX } from './pageFrame';

// `wrap` builds the frame's document from the page (the policy alone unless given).
export function HtmlPageView(props: { workspaceId: string; resourceId: string; fileName: string; wrap?: (html: string) => string; hidden?: boolean }) {
  const frame = useRef<HTMLIFrameElement>(null);
  const [html, setHtml] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    invokeCommand('read_resource_text', { workspaceId: props.workspaceId, resourceId: props.resourceId }).then(
      (text) => live && setHtml(typeof text === 'string' ? text : ''),
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [props.workspaceId, props.resourceId]);
  useEffect(() => serveChartQueries(() => frame.current?.contentWindow ?? null, props.workspaceId), [props.workspaceId]);
  if (error) return <div className="tm-center-fill tm-error-text">{error}</div>;
  if (html === null) return null;
  return (
    <iframe
      ref={frame}
      title={props.fileName}
      data-testid="html-page-frame"
      sandbox={PAGE_SANDBOX}
      srcDoc={(props.wrap ?? framedDocument)(html)}
      style={{ border: 'none', width: '100%', height: '100%', visibility: props.hidden ? 'hidden' : undefined }}
    />
  );
}
