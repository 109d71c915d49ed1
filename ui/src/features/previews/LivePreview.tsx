// The live preview of an office document in its file tab: the watch server's page, its bar, and
// the side list of marks with the element jump.
import { useEffect, useState } from 'react';
import { useStore } from '../../lib/store';
import { LiveSession, WATCH_STATE_TEXT } from './livePreview';
import { useBrowserDialogOpen } from './useBrowserDialog';

export function LivePreview(props: { session: LiveSession; fileName: string }) {
  const s = useStore(props.session);
  const dialog = useBrowserDialogOpen();
  const [showMarks, setShowMarks] = useState(true);
  const [target, setTarget] = useState('');
  const [jumping, setJumping] = useState(false);
  const running = s.watchState === 'running';
  const start = () => void props.session.start();
  const jump = async (path: string) => {
    setJumping(true);
    try {
      await props.session.jump(path);
    } finally {
      setJumping(false);
    }
  };

  let body;
  if (s.watchState === 'error') {
    body = (
      <div className="tm-center-fill tm-empty" data-testid="live-error">
        <div>实时预览启动失败</div>
        <div className="tm-error-text">{s.error}</div>
        <button type="button" onClick={start}>重试</button>
      </div>
    );
  } else if (running && s.pageUrl) {
    body = (
      <iframe
        className="tm-preview-frame"
        title={`实时预览 - ${props.fileName}`}
        src={s.pageUrl}
        sandbox="allow-scripts allow-same-origin"
        style={{ visibility: dialog ? 'hidden' : undefined }}
        data-testid="live-frame"
      />
    );
  } else if (s.watchState === 'starting' || running) {
    body = <div className="tm-center-fill tm-muted">启动中...</div>;
  } else {
    body = (
      <div className="tm-center-fill tm-empty" data-testid="live-idle">
        <div>实时预览未启动</div>
        <div className="tm-muted">启动 Watch 服务器后,AI 编辑文档时预览自动刷新</div>
        <button type="button" onClick={start}>启动实时预览</button>
      </div>
    );
  }

  return (
    <div className="tm-live">
      <div className="tm-preview-bar" data-testid="live-bar">
        <b>实时预览</b>
        <span className={`tm-live-dot tm-live-${s.watchState}`} />
        <span data-testid="live-state">{WATCH_STATE_TEXT[s.watchState]}</span>
        {running && <span className="tm-muted">{s.streamConnected ? 'SSE 已连接' : 'SSE 连接中...'}</span>}
        <div className="tm-grow" />
        <button type="button" onClick={() => setShowMarks(!showMarks)}>
          {showMarks ? '隐藏标注' : `标注(${s.marks.length})`}
        </button>
        {running || s.watchState === 'starting' ? (
          <button type="button" onClick={() => void props.session.stop()}>停止预览</button>
        ) : (
          <button type="button" onClick={start}>启动预览</button>
        )}
      </div>
      <div className="tm-live-main">
        <div className="tm-live-page">{body}</div>
        {showMarks && (
          <aside className="tm-live-side" style={{ width: 240 }}>
            <div className="tm-small">跳转到元素</div>
            <div className="tm-live-jump">
              <input value={target} placeholder="/body/p[5]" onChange={(e) => setTarget(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && void jump(target)} />
              <button type="button" disabled={jumping} onClick={() => void jump(target)}>
                {jumping ? '...' : '跳转'}
              </button>
            </div>
            <div className="tm-small">标注列表 ({s.marks.length})</div>
            {s.marks.length === 0 ? (
              <div className="tm-muted tm-small">
                <div>暂无标注</div>
                <div>AI 可通过 fs_office_mark 添加标注</div>
              </div>
            ) : (
              s.marks.map((m) => (
                <button key={m.id} type="button" className="tm-live-mark" onClick={() => void jump(m.path)}>
                  <span className="tm-live-dot" style={{ background: m.color ?? '#f59e0b' }} />
                  <span>{m.path}</span>
                  {m.stale && <span title="此标注已失效">⚠</span>}
                  {m.find && <div className="tm-small">查找: {m.find}</div>}
                  {m.matchedText && <div className="tm-small">匹配: {m.matchedText}</div>}
                  {m.note && <div className="tm-small">📝 {m.note}</div>}
                  {m.tofix && <div className="tm-small">🔧 {m.tofix}</div>}
                </button>
              ))
            )}
          </aside>
        )}
      </div>
    </div>
  );
}

// A tab's session, ended without waiting when the tab goes.
export function useLiveSession(workspaceId: string, resourceId: string): LiveSession {
  const [session] = useState(() => new LiveSession(workspaceId, resourceId));
  useEffect(() => () => void session.stop(false), [session]);
  return session;
}
