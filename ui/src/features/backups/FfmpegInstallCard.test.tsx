// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore } from '../../lib/ipc/testing';
import { FfmpegInstallCard } from './FfmpegInstallCard';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const pause = () => act(() => new Promise((r) => setTimeout(r, 0)));
const card = () => document.querySelector('[data-testid="ffmpeg-card"]')?.textContent ?? '';
const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === label)!;

let core: FakeCore;
let callbacks: Map<number, (arg: unknown) => void>;
let unmount: () => void;
let state: unknown;
let available: boolean;

async function mount() {
  const root = createRoot(document.body.appendChild(document.createElement('div')));
  unmount = () => root.unmount();
  await act(async () => root.render(<FfmpegInstallCard />));
  await pause();
}

// Delivers a core event to every subscription of the page.
const emit = (payload: unknown) => act(async () => [...callbacks.values()].forEach((cb) => cb({ event: 'tm-ffmpeg-install-progress', id: 1, payload })));

beforeEach(async () => {
  core = new FakeCore();
  callbacks = new Map();
  let next = 1;
  state = { state: 'not_installed' };
  available = false;
  core.on('ffmpeg_get_install_state', () => state).on('ffmpeg_check_availability', () => available).on('plugin:event|listen', () => 7).on('plugin:event|unlisten', () => null);
  (window as unknown as Record<string, unknown>).__TALLOW_IPC__ = {
    invoke: core.invoke,
    transformCallback: (fn: (arg: unknown) => void) => {
      callbacks.set(next, fn);
      return next++;
    },
    unregisterCallback: (id: number) => callbacks.delete(id),
  };
  await mount();
});
afterEach(async () => {
  await act(async () => unmount());
  delete (window as unknown as Record<string, unknown>).__TALLOW_IPC__;
  document.body.innerHTML = '';
});

describe('the ffmpeg installer card', () => {
  it('installs with progress, then offers the uninstall and reports its failure', async () => {
    expect(card()).toContain('未安装 · 约 80MB');
    expect(card()).toContain('安装后可使用视频/音频格式转换、剪辑、字幕处理等能力');
    let finish: (v: unknown) => void = () => {};
    core.on('ffmpeg_install', () => new Promise((r) => (finish = r)));
    await act(async () => button('安装').click());
    await pause();
    expect(card()).toContain('准备下载...');
    await emit({ phase: 'downloading', total: 0, percent: 30 });
    expect(card()).toContain('下载中 · 30%');
    expect(card()).toContain('正在安装 ffmpeg 二进制,请勿关闭窗口...');
    await emit(JSON.stringify({ phase: 'extracting', total: 83886080, percent: 80 }));
    expect(card()).toContain('解压中 · 80.0 MB · 80%');
    state = { state: 'installed', binPath: '/data/ffmpeg/ffmpeg', bytes: 83886080, versionLabel: '6.1' };
    await act(async () => finish({ binPath: '/data/ffmpeg/ffmpeg', bytes: 83886080 }));
    await pause();
    expect(card()).toContain('已安装 · 80.0 MB · 6.1');
    expect(card()).toContain('/data/ffmpeg/ffmpeg');
    expect(core.commands()).toContain('ffmpeg_check_availability');

    core.on('ffmpeg_uninstall', () => {
      throw 'busy';
    });
    await act(async () => button('卸载').click());
    await pause();
    expect(card()).toContain('ffmpeg 卸载失败: busy');
  });

  it('shows a failed phase and a failed install with the stored error', async () => {
    core.on('ffmpeg_install', () => new Promise(() => {}));
    await act(async () => button('安装').click());
    await pause();
    await emit({ phase: 'failed: sha256 mismatch', total: 0, percent: 0 });
    expect(card()).toContain('sha256 mismatch');
    expect(card()).not.toContain('正在安装');
  });

  it('reports a refused install and offers a retry', async () => {
    core.on('ffmpeg_install', () => {
      throw '没有配置 ffmpeg 下载源';
    });
    state = { state: 'failed', error: '上次下载失败' };
    await act(async () => button('安装').click());
    await pause();
    expect(card()).toContain('ffmpeg 安装失败: 没有配置 ffmpeg 下载源');
    expect(card()).toContain('安装失败 · 约 80MB');
    expect(card()).toContain('上次下载失败');
    expect(button('重试')).toBeTruthy();
  });

  it.each([{ state: 'not_installed' }, { state: 'failed', error: '上次下载失败' }])('shows an ffmpeg found on the system over the %j state, with no install', async (stored) => {
    await act(async () => unmount());
    document.body.innerHTML = '';
    state = stored;
    available = true;
    await mount();
    expect(card()).toContain('已找到 ffmpeg');
    expect(card()).not.toContain('未安装');
    expect(card()).not.toContain('安装失败');
    expect([...document.querySelectorAll('button')].map((b) => b.textContent)).toEqual([]);
  });
});
