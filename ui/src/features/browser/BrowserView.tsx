// One browser tab: its toolbar and the page area where the core's child web view is placed.
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { errorText, invokeCommand, listen } from '../../lib/ipc';
import { DIALOG_CLOSE_EVENT, DIALOG_OPEN_EVENT, modalLayerCount, showAlert } from '../../lib/notices';
import { useWindowEvent } from '../../lib/ui';
import { downloadUrlToWorkspace } from '../assistant/tools/download';
import { openInSystemBrowser } from '../../lib/external';
import { HOME_PAGE, normalizeAddressInput } from './address';
import { BrowserPlacement, type Rect } from './placement';
import './browser.css';

export interface BrowserViewProps {
  tabId: string;
  url: string;
  visible: boolean;
  fullscreen: boolean;
  onExitFullscreen: () => void;
  workspaceId?: string;
  currentFolderId?: string | null;
  onUpdateUrl: (url: string) => void;
  onUpdateTitle: (title: string) => void;
  onSendToAi: (url: string, title: string) => void;
}

const NO_RECT: Rect = { x: 0, y: 0, width: 0, height: 0 };

type TabEvent = { tab_id?: string; url?: string; title?: string; event?: string };

// Hears one of the core's events for this tab while mounted; a registration that completes after
// the unmount is ended at once.
function useTabEvent(name: string, tabId: string, handler: (payload: TabEvent) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let stop: (() => Promise<void>) | undefined;
    let gone = false;
    listen<TabEvent>(name, ({ payload }) => {
      if (payload?.tab_id === tabId) latest.current(payload);
    }).then(
      (fn) => (gone ? void fn() : (stop = fn)),
      (error) => console.warn(`[BrowserView] ${name} 监听注册失败:`, errorText(error)),
    );
    return () => {
      gone = true;
      void stop?.();
    };
  }, [name, tabId]);
}

async function downloadRequested(url: string, workspaceId: string | undefined, folderId: string | null | undefined): Promise<void> {
  if (!workspaceId) {
    showAlert('未选择工作空间，无法下载文件。请先选择一个工作空间。', { title: '下载失败', kind: 'warning' });
    return;
  }
  showAlert('正在下载到工作空间：' + url, { title: '下载开始' });
  const result = await downloadUrlToWorkspace(url, workspaceId, folderId ?? null);
  if (result.ok) {
    showAlert(`已下载到工作空间：${result.data.name}（${Math.round(result.data.size / 1024)}KB）`, { title: '下载完成', kind: 'info' });
  } else {
    showAlert(result.error || '下载失败', { title: '下载失败', kind: 'error' });
  }
}

export function BrowserView(props: BrowserViewProps) {
  const { tabId } = props;
  const first = normalizeAddressInput(props.url) || HOME_PAGE;
  const [address, setAddress] = useState(first);
  const [currentUrl, setCurrentUrl] = useState(first);
  const [title, setTitle] = useState(first || '新标签页');
  const [loading, setLoading] = useState(true);
  const [overlay, setOverlay] = useState(() => modalLayerCount() > 0);
  const area = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const placement = useRef<BrowserPlacement | null>(null);
  const latest = useRef(props);
  latest.current = props;

  // Created once, when the page area is first rendered; destroyed with the view.
  useEffect(() => {
    const measure = (): Rect => {
      const r = area.current?.getBoundingClientRect();
      return r ? { x: r.left, y: r.top, width: r.width, height: r.height } : NO_RECT;
    };
    const p = new BrowserPlacement(tabId, measure);
    placement.current = p;
    p.start(first, latest.current.visible, modalLayerCount() > 0);
    const observer = typeof ResizeObserver === 'undefined' ? undefined : new ResizeObserver(() => p.follow());
    if (area.current) observer?.observe(area.current);
    return () => {
      observer?.disconnect();
      p.dispose();
      placement.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tabId]);

  useEffect(() => {
    placement.current?.update(props.visible, overlay);
    placement.current?.follow();
  }, [props.visible, props.fullscreen, overlay]);

  useWindowEvent(DIALOG_OPEN_EVENT, () => setOverlay(true));
  useWindowEvent(DIALOG_CLOSE_EVENT, () => setOverlay(false));

  useTabEvent('browser-navigate', tabId, (p) => {
    if (!p.url || p.url === 'about:blank') return;
    setCurrentUrl(p.url);
    setAddress(p.url);
    latest.current.onUpdateUrl(p.url);
  });
  useTabEvent('browser-title-changed', tabId, (p) => {
    if (!p.title) return;
    setTitle(p.title);
    latest.current.onUpdateTitle(p.title);
  });
  useTabEvent('browser-page-load', tabId, (p) => setLoading(p.event === 'started'));
  useTabEvent('browser-download-requested', tabId, (p) => {
    if (p.url) void downloadRequested(p.url, latest.current.workspaceId, latest.current.currentFolderId);
  });

  const navigate = (text: string) => {
    const url = normalizeAddressInput(text);
    if (!url) return;
    setAddress(url);
    setCurrentUrl(url);
    setLoading(true);
    props.onUpdateUrl(url);
    // The page's own load events report how the navigation went.
    invokeCommand('browser_navigate', { tabId, url }).catch(() => {});
  };
  const reload = () => {
    setLoading(true);
    invokeCommand('browser_reload', { tabId }).catch(() => {});
  };
  // As for a navigation, the page's load events report the outcome of these.
  const back = () => invokeCommand('browser_go_back', { tabId }).catch(() => {});
  const forward = () => invokeCommand('browser_go_forward', { tabId }).catch(() => {});

  // The tab's own keys, while it is the one shown and the interface has the focus.
  useEffect(() => {
    if (!props.visible) return;
    const onKey = (e: KeyboardEvent) => {
      const action =
        (e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'l'
          ? () => {
              field.current?.focus();
              field.current?.select();
            }
          : e.key === 'F5'
            ? reload
            : e.altKey && e.key === 'ArrowLeft'
              ? back
              : e.altKey && e.key === 'ArrowRight'
                ? forward
                : undefined;
      if (!action) return;
      e.preventDefault();
      action();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  });

  const onFieldKey = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      navigate(address);
      e.currentTarget.blur();
    } else if (e.key === 'Escape') {
      setAddress(currentUrl);
      e.currentTarget.blur();
    }
  };

  return (
    <div className="tm-browser" style={props.visible ? undefined : { display: 'none' }} data-testid="browser-view" data-tab-id={tabId} data-title={title}>
      {props.fullscreen ? (
        <div className="tm-browser-fullband">
          <button type="button" className="tm-button" onClick={props.onExitFullscreen}>
            退出全屏
          </button>
        </div>
      ) : (
        <div className="tm-browser-bar">
          <button type="button" className="tm-icon-button" title="后退 (Alt+←)" onClick={back}>
            ←
          </button>
          <button type="button" className="tm-icon-button" title="前进 (Alt+→)" onClick={forward}>
            →
          </button>
          <button type="button" className={`tm-icon-button${loading ? ' tm-spin' : ''}`} title="刷新 (F5)" onClick={reload}>
            ⟳
          </button>
          <button type="button" className="tm-icon-button" title="主页" onClick={() => navigate(HOME_PAGE)}>
            ⌂
          </button>
          <div className="tm-browser-address">
            <input
              ref={field}
              className="tm-input"
              data-testid="browser-address"
              placeholder="输入网址或搜索..."
              spellCheck={false}
              value={address}
              onChange={(e) => setAddress(e.target.value)}
              onFocus={(e) => e.currentTarget.select()}
              onKeyDown={onFieldKey}
            />
            {loading && <span className="tm-browser-spinner" aria-label="加载中" />}
          </div>
          <button
            type="button"
            className="tm-button"
            onClick={() => props.onSendToAi(currentUrl || address, title || currentUrl || address)}
          >
            发给 AI 解读
          </button>
          <button type="button" className="tm-button" onClick={() => openInSystemBrowser(currentUrl || address)}>
            用系统浏览器打开
          </button>
        </div>
      )}
      <div ref={area} className="tm-browser-page" data-testid="browser-page">
        {overlay && props.visible && <div className="tm-browser-parked">浏览器页面已临时置于后台</div>}
      </div>
    </div>
  );
}
