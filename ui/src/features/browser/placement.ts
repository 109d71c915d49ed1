// Where a browser tab's child web view sits. The core draws it above the interface at the
// rectangle it is told, so the view follows the tab's page area while shown, and is parked off
// screen (still running) while its tab is hidden or while any interface dialog is open.
import { errorText, invokeCommand } from '../../lib/ipc';

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const PARKING: Rect = { x: -30000, y: -30000, width: 800, height: 600 };
const PARKED_SIZE = { width: PARKING.width, height: PARKING.height };

export interface Timers {
  frame(run: () => void): void;
  after(ms: number, run: () => void): () => void;
  every(ms: number, run: () => void): () => void;
}

export const browserTimers: Timers = {
  frame: (run) => void requestAnimationFrame(() => run()),
  after: (ms, run) => {
    const id = setTimeout(run, ms);
    return () => clearTimeout(id);
  },
  every: (ms, run) => {
    const id = setInterval(run, ms);
    return () => clearInterval(id);
  },
};

type Reason = 'hidden' | 'dialog-overlay' | 'dialog-monitor-fallback' | 'visible-restore';

const hasSize = (r: Rect) => r.width > 0 && r.height > 0;

export class BrowserPlacement {
  private created = false;
  private visible = false;
  private overlay = false;
  private disposed = false;
  private stopMonitor: (() => void) | undefined;
  // The core runs placements side by side, so two in flight may land in either order, or
  // interleave (one's position with the other's size): one goes at a time, and the latest waits.
  private placing = false;
  private nextPlace: { rect: Rect; reason?: Reason } | undefined;

  constructor(
    readonly tabId: string,
    private readonly measure: () => Rect,
    private readonly timers: Timers = browserTimers,
  ) {}

  // Once, when the page area is first rendered. A hidden tab has no size yet: its view is made
  // at the parking place and put right 100 ms later.
  start(url: string, visible: boolean, overlay: boolean): void {
    this.visible = visible;
    this.overlay = overlay;
    const area = this.measure();
    if (hasSize(area)) {
      void this.createAt(url, area);
      return;
    }
    this.timers.frame(() => {
      if (this.disposed) return;
      const m = this.measure();
      const rect = {
        x: m.width > 0 ? m.x : PARKING.x,
        y: m.height > 0 ? m.y : PARKING.y,
        width: m.width > 0 ? m.width : PARKED_SIZE.width,
        height: m.height > 0 ? m.height : PARKED_SIZE.height,
      };
      void this.createAt(url, rect);
      this.timers.after(100, () => this.follow());
    });
  }

  // The tab was shown or hidden, or a dialog opened or the last one closed.
  update(visible: boolean, overlay: boolean): void {
    this.visible = visible;
    this.overlay = overlay;
    this.applyVisibility();
  }

  // The page area moved or changed size. Never while a dialog is open: the view stays parked.
  follow(): void {
    if (!this.created || this.overlay || this.disposed) return;
    const area = this.measure();
    if (!hasSize(area)) return;
    this.place(area);
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.stopMonitor?.();
    // Disposed either way; a page the core cannot close goes with the window.
    invokeCommand('browser_destroy', { tabId: this.tabId }).catch(() => {});
  }

  private applyVisibility(): void {
    this.stopMonitor?.();
    this.stopMonitor = undefined;
    if (!this.created || this.disposed) return;
    if (!this.visible || this.overlay) {
      this.place(PARKING, this.visible ? 'dialog-overlay' : 'hidden');
      // A view moved back while the dialog is up is parked again.
      if (this.overlay) this.stopMonitor = this.timers.every(500, () => this.place(PARKING, 'dialog-monitor-fallback'));
      return;
    }
    this.timers.frame(() => {
      if (this.disposed || !this.visible || this.overlay) return;
      const area = this.measure();
      if (!hasSize(area)) {
        this.timers.after(50, () => this.follow());
        return;
      }
      this.place(area, 'visible-restore');
    });
  }

  private async createAt(url: string, rect: Rect): Promise<void> {
    this.created = true;
    const args = { tabId: this.tabId, url, ...rect };
    try {
      await invokeCommand('browser_create', args);
    } catch {
      // The core may still hold a view of this id (a reload of the interface): replace it.
      try {
        await invokeCommand('browser_destroy', { tabId: this.tabId });
      } catch (error) {
        console.warn(`[BrowserView] destroy 旧 webview 失败 (tab=${this.tabId}):`, errorText(error));
      }
      try {
        await invokeCommand('browser_create', args);
      } catch (error) {
        console.warn(`[BrowserView] 重建 webview 失败 (tab=${this.tabId}):`, errorText(error));
        return;
      }
    }
    // A page the core cannot show stays hidden; the next placement tries again.
    invokeCommand('browser_show', { tabId: this.tabId }).catch(() => {});
    if (!this.disposed) this.applyVisibility();
  }

  private place(rect: Rect, reason?: Reason): void {
    if (this.placing) {
      this.nextPlace = { rect, reason };
      return;
    }
    this.placing = true;
    const tab = reason ? `tab=${this.tabId}, reason=${reason}` : `tab=${this.tabId}`;
    invokeCommand('browser_set_bounds', { tabId: this.tabId, ...rect })
      .catch((error) => {
        const message = errorText(error);
        if (message.includes('未找到')) console.debug(`[BrowserView] browser_set_bounds 跳过 (${tab}, HMR/卸载过渡期):`, message);
        else console.warn(`[BrowserView] browser_set_bounds 失败 (${tab}, pos=${rect.x},${rect.y} ${rect.width}x${rect.height}):`, message);
      })
      .finally(() => {
        this.placing = false;
        const next = this.nextPlace;
        this.nextPlace = undefined;
        if (next && !this.disposed) this.place(next.rect, next.reason);
      });
  }
}
