// Full screen of the window: through the desktop framework in the program, the document's own
// full screen elsewhere. The state followed is the remembered one, not a query of the window.
import { errorText, invokeFramework, isDesktopRuntime } from './ipc';

export const FULLSCREEN_EVENT = 'window-fullscreen-change';

let remembered = false;

function announce(value: boolean): void {
  document.dispatchEvent(new CustomEvent(FULLSCREEN_EVENT, { detail: value }));
}

export function isFullscreen(): boolean {
  return remembered;
}

export async function setFullscreen(value: boolean): Promise<boolean> {
  try {
    if (isDesktopRuntime()) {
      await invokeFramework('plugin:window|set_fullscreen', { label: 'main', value });
    } else if (value) {
      await document.documentElement.requestFullscreen();
    } else if (document.fullscreenElement) {
      await document.exitFullscreen();
    }
  } catch (error) {
    console.warn(value ? '[Fullscreen] 进入全屏失败:' : '[Fullscreen] 退出全屏失败:', errorText(error));
    return remembered;
  }
  remembered = value;
  announce(value);
  return remembered;
}

export function toggleFullscreen(): Promise<boolean> {
  return setFullscreen(!remembered);
}

if (typeof document !== 'undefined') {
  document.addEventListener('fullscreenchange', () => {
    if (isDesktopRuntime()) return;
    const now = Boolean(document.fullscreenElement);
    if (now === remembered) return;
    remembered = now;
    announce(now);
  });
}
