// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore, installFakeCore } from '../../lib/ipc/testing';
import { normalizeAddressInput, searchAddress } from './address';
import { aiIntentQueue } from '../assistant/handover/intents';
import { sendPageToAssistant, urlUpdate } from './BrowserTabs';
import { BrowserPlacement, PARKING, type Rect, type Timers } from './placement';

describe('address normalisation', () => {
  it.each([
    ['', ''],
    ['   ', ''],
    ['天气', searchAddress('天气')],
    ['rust borrow', searchAddress('rust borrow')],
    ['localhost:5173', 'http://localhost:5173'],
    ['127.0.0.1:8080/x', 'http://127.0.0.1:8080/x'],
    ['192.168.1.10', 'http://192.168.1.10'],
    ['example.com', 'https://example.com'],
    ['  example.com/a?b=1  ', 'https://example.com/a?b=1'],
    ['http://example.com', 'http://example.com'],
    ['HTTPS://Example.com', 'HTTPS://Example.com'],
    // Kept as typed: the core refuses it with its own text.
    ['file:///etc/passwd', 'file:///etc/passwd'],
    ['mailto:a@b', 'https://mailto:a@b'],
  ])('%j → %j', (typed, address) => {
    expect(normalizeAddressInput(typed)).toBe(address);
  });

  it('a search carries the text URL-encoded as q', () => {
    expect(searchAddress('a&b c')).toMatch(/\/search\?q=a%26b%20c$/);
  });
});

describe('a page address in its tab record', () => {
  it.each([
    [{ title: '新标签页', url: '' }, 'https://a.example/', { url: 'https://a.example/', title: 'https://a.example/' }],
    [{ title: '网页', url: 'x' }, 'https://a.example/', { url: 'https://a.example/', title: 'https://a.example/' }],
    [{ title: 'https://old.example/', url: 'https://old.example/' }, 'https://b.example/', { url: 'https://b.example/', title: 'https://b.example/' }],
    [{ title: '', url: 'https://old.example/' }, '', { url: '', title: '新标签页' }],
    [{ title: '示例站点', url: 'https://old.example/' }, 'https://b.example/', { url: 'https://b.example/' }],
  ])('%j + %j', (tab, url, change) => {
    expect(urlUpdate(tab, url)).toEqual(change);
  });
});

// Timers run by hand: frames and delays are queued, intervals fire on tick().
class HandTimers implements Timers {
  frames: Array<() => void> = [];
  delays: Array<{ ms: number; run: () => void }> = [];
  intervals = new Set<() => void>();
  frame(run: () => void) {
    this.frames.push(run);
  }
  after(ms: number, run: () => void) {
    const d = { ms, run };
    this.delays.push(d);
    return () => void (this.delays = this.delays.filter((x) => x !== d));
  }
  every(_ms: number, run: () => void) {
    this.intervals.add(run);
    return () => void this.intervals.delete(run);
  }
  runFrames() {
    const f = this.frames;
    this.frames = [];
    f.forEach((r) => r());
  }
  runDelays() {
    const d = this.delays;
    this.delays = [];
    d.forEach((x) => x.run());
  }
  tick() {
    [...this.intervals].forEach((r) => r());
  }
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const AREA: Rect = { x: 240, y: 90, width: 900, height: 700 };
const NONE: Rect = { x: 0, y: 0, width: 0, height: 0 };

describe('placing a tab’s web view', () => {
  let core: FakeCore;
  let uninstall: () => void;
  let timers: HandTimers;
  let area: Rect;
  const bounds = () => core.calls.filter((c) => c.command === 'browser_set_bounds').map(({ args: { tabId: _t, ...r } }) => r);

  beforeEach(() => {
    ({ core, uninstall } = installFakeCore());
    for (const c of ['browser_create', 'browser_show', 'browser_set_bounds', 'browser_destroy']) core.on(c, () => null);
    timers = new HandTimers();
    area = AREA;
  });
  afterEach(() => uninstall());

  const placement = () => new BrowserPlacement('browser-1', () => area, timers);

  it('a visible tab is made at its page area, shown, and put there', async () => {
    placement().start('https://a.example/', true, false);
    await settle();
    timers.runFrames();
    expect(core.commands()).toEqual(['browser_create', 'browser_show', 'browser_set_bounds']);
    expect(core.calls[0].args).toEqual({ tabId: 'browser-1', url: 'https://a.example/', ...AREA });
    expect(bounds()).toEqual([AREA]);
  });

  it('a tab restored behind another is made parked at 800 × 600 and placed when it becomes active', async () => {
    area = NONE;
    const p = placement();
    p.start('https://a.example/', false, false);
    expect(core.calls).toEqual([]);
    timers.runFrames();
    await settle();
    expect(core.calls[0].args).toEqual({ tabId: 'browser-1', url: 'https://a.example/', ...PARKING });
    expect(bounds()).toEqual([PARKING]);
    timers.runDelays(); // the 100 ms follow-up: still no size, nothing sent
    expect(bounds()).toEqual([PARKING]);
    area = AREA;
    p.update(true, false);
    timers.runFrames();
    expect(bounds()).toEqual([PARKING, AREA]);
  });

  it('stays parked while any dialog is open, re-parks on the monitor, and returns when the last closes', async () => {
    const p = placement();
    p.start('https://a.example/', true, false);
    await settle();
    timers.runFrames();
    await settle();
    p.update(true, true);
    p.follow(); // a layout change while the dialog is up moves nothing
    await settle();
    timers.tick();
    await settle();
    expect(bounds()).toEqual([AREA, PARKING, PARKING]);
    p.update(true, false);
    timers.tick(); // the monitor has stopped
    timers.runFrames();
    await settle();
    expect(bounds()).toEqual([AREA, PARKING, PARKING, AREA]);
  });

  it('one placement reaches the core at a time, and the latest of those that waited goes last', async () => {
    // The core answers each placement only when the test says, as a busy core would.
    const answers: Array<() => void> = [];
    core.on('browser_set_bounds', () => new Promise<void>((r) => answers.push(r)));
    const p = placement();
    p.start('https://a.example/', true, false);
    await settle();
    timers.runFrames(); // the tab's area: in flight
    p.update(true, true); // a dialog opens: parked, waiting
    timers.tick(); // the monitor parks again, waiting
    p.update(true, false); // the dialog closes
    timers.runFrames(); // back to the area, waiting: the latest
    await settle();
    expect(bounds()).toEqual([AREA]);
    answers.shift()!();
    await settle();
    expect(bounds()).toEqual([AREA, AREA]);
    answers.shift()!();
    await settle();
    expect(bounds()).toEqual([AREA, AREA]);
  });

  it('a view the core still holds is destroyed and made again; a second failure is only logged', async () => {
    let creates = 0;
    core.on('browser_create', () => {
      creates += 1;
      if (creates === 1) throw '浏览器 Tab browser-1 已存在';
      return null;
    });
    placement().start('https://a.example/', true, false);
    await settle();
    expect(core.commands().slice(0, 4)).toEqual(['browser_create', 'browser_destroy', 'browser_create', 'browser_show']);

    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    core.on('browser_create', () => {
      throw 'no';
    });
    core.calls.length = 0;
    new BrowserPlacement('browser-2', () => area, timers).start('https://a.example/', true, false);
    await settle();
    expect(core.commands()).toEqual(['browser_create', 'browser_destroy', 'browser_create']);
    expect(warn).toHaveBeenCalledWith('[BrowserView] 重建 webview 失败 (tab=browser-2):', 'no');
    warn.mockRestore();
  });

  it('a placement for a tab being closed is logged at debug level only', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    core.on('browser_set_bounds', () => {
      throw '未找到浏览器 Tab: browser-1';
    });
    const p = placement();
    p.start('https://a.example/', true, false);
    await settle();
    p.update(false, false);
    await settle();
    expect(debug).toHaveBeenCalledWith('[BrowserView] browser_set_bounds 跳过 (tab=browser-1, reason=hidden, HMR/卸载过渡期):', '未找到浏览器 Tab: browser-1');
    expect(warn).not.toHaveBeenCalled();
    p.dispose();
    p.dispose();
    expect(core.commands().filter((c) => c === 'browser_destroy')).toHaveLength(1);
    debug.mockRestore();
    warn.mockRestore();
  });
});

describe('handing a page to the assistant', () => {
  afterEach(() => {
    for (const id of [...aiIntentQueue.list('w1').queued].map((i) => i.taskId)) aiIntentQueue.discard(id);
  });

  it('queues the page for the workspace’s panel and brings the panel into view; without a workspace nothing happens', () => {
    const raised: unknown[] = [];
    const hear = (e: Event) => raised.push((e as CustomEvent).detail);
    window.addEventListener('velko-set-right-tab', hear);
    try {
      sendPageToAssistant(undefined, 'https://a.example/', 'A');
      expect(raised).toEqual([]);
      sendPageToAssistant('w1', 'https://a.example/', '示例');
      expect(aiIntentQueue.peek('w1')).toMatchObject({
        type: 'browser-send-to-ai',
        status: 'queued',
        payload: { workspaceId: 'w1', url: 'https://a.example/', title: '示例' },
      });
      expect(raised).toEqual([{ tab: 'ai', ensureVisible: true }]);
    } finally {
      window.removeEventListener('velko-set-right-tab', hear);
    }
  });
});
