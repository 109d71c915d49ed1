// The centre's full-screen mode: F11, Escape and the messages of embedded frames switch it; while
// it is on, a bar slides in when the pointer nears the top edge.
import { useEffect, useState } from 'react';
import { FULLSCREEN_EVENT, isFullscreen, setFullscreen, toggleFullscreen } from '../../lib/fullscreen';

const TOP_EDGE = 5;
const HIDE_AFTER_MS = 1500;

export function useFullscreenMode(): boolean {
  const [fullscreen, setFs] = useState(isFullscreen);
  useEffect(() => {
    const on = (e: Event) => setFs(Boolean((e as CustomEvent<boolean>).detail));
    document.addEventListener(FULLSCREEN_EVENT, on);
    return () => document.removeEventListener(FULLSCREEN_EVENT, on);
  }, []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'F11') {
        e.preventDefault();
        void toggleFullscreen();
      } else if (e.key === 'Escape' && isFullscreen()) {
        void setFullscreen(false);
      }
    };
    const onMessage = (e: MessageEvent) => {
      if (e.source !== window && (e.data as { type?: string })?.type === 'toggle-fullscreen') void toggleFullscreen();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('message', onMessage);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('message', onMessage);
    };
  }, []);
  return fullscreen;
}

// The sliding bar and the floating exit button, shown while full screen is on.
export function FullscreenControls() {
  const [topBar, setTopBar] = useState(false);
  useEffect(() => {
    let hideTimer: ReturnType<typeof setTimeout> | undefined;
    const move = (e: MouseEvent) => {
      clearTimeout(hideTimer);
      if (e.clientY <= TOP_EDGE) setTopBar(true);
      else hideTimer = setTimeout(() => setTopBar(false), HIDE_AFTER_MS);
    };
    window.addEventListener('mousemove', move);
    return () => {
      window.removeEventListener('mousemove', move);
      clearTimeout(hideTimer);
    };
  }, []);
  return (
    <>
      <div className={`tm-fs-bar${topBar ? ' tm-shown' : ''}`}>
        全屏模式 <span className="tm-muted">按 F11 或 ESC 退出</span>
        <button type="button" className="tm-button" onClick={() => void setFullscreen(false)}>
          退出全屏
        </button>
      </div>
      <button type="button" className="tm-fs-exit" onClick={() => void setFullscreen(false)}>
        退出全屏 (ESC)
      </button>
    </>
  );
}
