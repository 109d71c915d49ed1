// A file tab's view of a file that is not edited as Markdown: loading, then the view its preview
// gives (Part of the centre column; the details pane uses ResourcePreview).
import './previews.css';
import { useEffect, useState } from 'react';
import { errorText } from '../../lib/ipc';
import { useStore } from '../../lib/store';
import { useWindowEvent } from '../../lib/ui';
import { HtmlPageView } from '../datatable';
import { DocumentView, textAsMarkdown } from './DocumentView';
import { ImageViewer } from './ImageViewer';
import { LivePreview, useLiveSession } from './LivePreview';
import { livePreviewStore } from './livePreview';
import { previewDocument } from './keyBridge';
import { fileExtension, type Preview } from './model';
import { PdfTab } from './PdfTab';
import { PdfViewer } from './PdfViewer';
import { FAILED_TEXT, LEGACY_HINT, LEGACY_TITLE, LOADING_TEXT, resolvePreviewView, UNSUPPORTED_TEXT, type PreviewView } from './data';
import { useBrowserDialogOpen } from './useBrowserDialog';

export interface FilePreviewTabProps {
  workspaceId: string;
  resourceId: string;
  fileName: string;
}

// The rendering of an office document, inline in a frame that can reach nothing.
export function OfficeHtmlFrame(props: { url: string; title: string }) {
  const [html, setHtml] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const dialog = useBrowserDialogOpen();
  useEffect(() => {
    let live = true;
    setHtml(null);
    setError(null);
    fetch(props.url)
      .then((res) => (res.ok ? res.text() : Promise.reject(new Error(`HTTP ${res.status}`))))
      .then(
        (text) => live && setHtml(text),
        (e) => live && setError(errorText(e)),
      );
    return () => {
      live = false;
    };
  }, [props.url]);
  if (error) return <PreviewFailed text={error} />;
  if (html === null) return <div className="tm-center-fill tm-muted">{LOADING_TEXT}</div>;
  return (
    <iframe
      className="tm-preview-frame"
      title={props.title}
      sandbox="allow-scripts"
      srcDoc={previewDocument(html)}
      data-testid="office-html-frame"
      style={{ visibility: dialog ? 'hidden' : undefined }}
    />
  );
}

function OfficeHtmlView(props: FilePreviewTabProps & { url: string }) {
  const session = useLiveSession(props.workspaceId, props.resourceId);
  const [live, setLive] = useState(false);
  const ai = useStore(livePreviewStore).aiWatchActive;
  // The assistant's live watch switches this preview over by itself.
  useEffect(() => {
    if (ai) setLive(true);
  }, [ai]);
  if (live) return <LivePreview session={session} fileName={props.fileName} />;
  return (
    <div className="tm-preview-office">
      <div className="tm-preview-bar">
        <span>静态预览</span>
        <div className="tm-grow" />
        <button type="button" title="切换到 Watch 实时预览(AI 编辑文档时自动刷新)" onClick={() => setLive(true)}>
          切换到实时预览 →
        </button>
      </div>
      <OfficeHtmlFrame url={props.url} title={props.fileName} />
    </div>
  );
}

function PreviewFailed(props: { text: string }) {
  return (
    <div className="tm-center-fill tm-empty" data-testid="preview-failed">
      <div>{FAILED_TEXT}</div>
      <div className="tm-error-text">{props.text}</div>
    </div>
  );
}

export function MediaView(props: FilePreviewTabProps & { preview: Preview; size?: 'full' | 'medium' }) {
  const { preview } = props;
  const url = preview.previewUrl!;
  const medium = props.size === 'medium';
  switch (preview.previewKind) {
    case 'image':
      return <ImageViewer src={url} resourceId={props.resourceId} name={props.fileName} printable compact={medium} fullscreenButton={!medium} />;
    case 'pdf':
      return medium ? <PdfViewer url={url} width={320} /> : <PdfTab url={url} fileName={props.fileName} />;
    case 'office-html':
      return medium ? <OfficeHtmlFrame url={url} title={props.fileName} /> : <OfficeHtmlView {...props} url={url} />;
    case 'video':
      return <video className="tm-preview-video" src={url} controls preload="metadata" data-testid="video-preview" />;
    case 'audio':
      return (
        <div className="tm-center-fill" data-testid="audio-preview">
          <div className="tm-big">🎵</div>
          <div>{props.fileName}</div>
          <audio src={url} controls preload="metadata" />
        </div>
      );
    default:
      return <div className="tm-center-fill tm-muted">{UNSUPPORTED_TEXT}</div>;
  }
}

export function PreviewBody(props: FilePreviewTabProps & { view: PreviewView | null; size?: 'full' | 'medium' }) {
  const { view } = props;
  const dialog = useBrowserDialogOpen();
  if (!view) {
    return (
      <div className="tm-center-fill tm-muted" data-testid="preview-loading">
        <div>{LOADING_TEXT}</div>
        <div>{props.fileName}</div>
      </div>
    );
  }
  switch (view.kind) {
    case 'markdown':
      return <DocumentView markdown={view.text} resourceId={props.resourceId} />;
    case 'text':
      return <DocumentView markdown={textAsMarkdown(view.text, fileExtension({ name: props.fileName }))} resourceId={props.resourceId} />;
    case 'html':
      return <HtmlPageView workspaceId={props.workspaceId} resourceId={props.resourceId} fileName={props.fileName} wrap={previewDocument} hidden={dialog} />;
    case 'media':
      return <MediaView {...props} preview={view.preview} size={props.size} />;
    case 'legacy':
      return (
        <div className="tm-center-fill tm-empty" data-testid="preview-legacy">
          <div>{LEGACY_TITLE}</div>
          <div className="tm-muted">{LEGACY_HINT}</div>
        </div>
      );
    case 'unsupported':
      return (
        <div className="tm-center-fill tm-empty" data-testid="preview-unsupported">
          {UNSUPPORTED_TEXT}
        </div>
      );
    case 'error':
      return <PreviewFailed text={view.text} />;
  }
}

// The view of one file, reloaded when the file or its name changes. A text shown is read again
// when its workspace's resources change (an assistant's write, say), without the loading state.
export function usePreviewView(workspaceId: string, resourceId: string, fileName: string): PreviewView | null {
  const [view, setView] = useState<PreviewView | null>(null);
  const [round, setRound] = useState(0);
  const textShown = view?.kind === 'markdown' || view?.kind === 'text';
  useWindowEvent<{ workspaceId?: string } | undefined>('velko-resource-metadata-updated', (d) => {
    if (textShown && (!d?.workspaceId || d.workspaceId === workspaceId)) setRound((r) => r + 1);
  });
  useEffect(() => setView(null), [workspaceId, resourceId, fileName]);
  useEffect(() => {
    let live = true;
    void resolvePreviewView(workspaceId, resourceId, fileName).then((v) => live && setView(v));
    return () => {
      live = false;
    };
  }, [workspaceId, resourceId, fileName, round]);
  return view;
}

export function FilePreviewTab(props: FilePreviewTabProps) {
  const view = usePreviewView(props.workspaceId, props.resourceId, props.fileName);
  return (
    <div className="tm-preview" data-testid="file-preview" data-view={view?.kind ?? 'loading'}>
      <PreviewBody {...props} view={view} />
    </div>
  );
}
