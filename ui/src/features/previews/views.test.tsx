// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ResourceNode } from '../../lib/ipc';
import { installFakeCore } from '../../lib/ipc/testing';
import { setProfileScope } from '../../lib/storage';
import { installMemoryStorage } from '../../testing/memoryStorage';
import type { PreviewMemo } from './cards';
import { FilePreviewTab } from './FilePreviewTab';
import { GridCardPreview } from './GridCardPreview';
import { KEY_BRIDGE_FLAG, KEY_BRIDGE_SCRIPT } from './keyBridge';

const thumbs = vi.hoisted(() => ({ pdfCardThumbnail: vi.fn(async () => 'asset://localhost/%2Fcache%2Fr.png') }));
vi.mock('./pdfThumbnail', () => thumbs);

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
let fake: ReturnType<typeof installFakeCore>;

beforeEach(() => {
  installMemoryStorage();
  setProfileScope('user-1');
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  delete (window as unknown as { __TALLOW_IPC__?: unknown }).__TALLOW_IPC__;
  thumbs.pdfCardThumbnail.mockClear();
});

// Puts a fake core on this page's window (installFakeCore would replace the window).
function core() {
  const made = installFakeCore();
  const bridge = (globalThis as unknown as { window: { __TALLOW_IPC__: unknown } }).window.__TALLOW_IPC__;
  made.uninstall();
  (window as unknown as { __TALLOW_IPC__: unknown }).__TALLOW_IPC__ = bridge;
  fake = made;
  return made.core;
}

async function settle() {
  for (let i = 0; i < 5; i++) await act(async () => new Promise((r) => setTimeout(r, 0)));
}

const preview = (previewKind: string, previewPath: string | null, thumbnailPath: string | null = null) => ({ resourceId: 'r', mimeType: null, previewKind, previewPath, thumbnailPath });

describe('a file tab', () => {
  it('shows the legacy notice for an old office file, not its text', async () => {
    core().on('get_resource_preview', () => preview('office-legacy', null)).on('read_resource_text', () => 'binary junk');
    act(() => root.render(<FilePreviewTab workspaceId="w" resourceId="r" fileName="old.doc" />));
    expect(host.textContent).toBe('正在加载预览…old.doc');
    await settle();
    expect(host.textContent).toContain('旧版 Office 格式，暂不支持预览');
    expect(host.textContent).toContain('请双击使用系统应用打开');
    expect(fake.core.commands()).not.toContain('read_resource_text');
  });

  it('shows the core text under "预览加载失败"', async () => {
    core().on('get_resource_preview', () => {
      throw 'get_resource_preview: 资源不存在';
    });
    await act(async () => root.render(<FilePreviewTab workspaceId="w" resourceId="r" fileName="a.docx" />));
    await settle();
    const failed = host.querySelector('[data-testid="preview-failed"]');
    expect(failed?.textContent).toBe('预览加载失败get_resource_preview: 资源不存在');
  });

  it('shows an office rendering inline in a frame that may only run scripts', async () => {
    core().on('get_resource_preview', () => preview('office-html', '/p/workspaces/w/_preview_cache/r.html'));
    vi.stubGlobal('fetch', async () => new Response('<p>正文</p><script>window.parent.postMessage("x","*")</script>'));
    await act(async () => root.render(<FilePreviewTab workspaceId="w" resourceId="r" fileName="a.docx" />));
    await settle();
    const frame = host.querySelector<HTMLIFrameElement>('[data-testid="office-html-frame"]')!;
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts');
    expect(frame.hasAttribute('src')).toBe(false);
    const doc = frame.getAttribute('srcdoc')!;
    expect(doc.startsWith('<meta http-equiv="Content-Security-Policy" content="default-src \'none\';')).toBe(true);
    expect(doc.indexOf(KEY_BRIDGE_FLAG)).toBeLessThan(doc.indexOf('<p>正文</p>'));
    expect(host.textContent).toContain('静态预览');
    // Hidden, not removed, while a browser dialog is open.
    await act(async () => void window.dispatchEvent(new CustomEvent('velko-browser-dialog-open')));
    expect(host.querySelector<HTMLIFrameElement>('[data-testid="office-html-frame"]')!.style.visibility).toBe('hidden');
    await act(async () => void window.dispatchEvent(new CustomEvent('velko-browser-dialog-close')));
    expect(host.querySelector<HTMLIFrameElement>('[data-testid="office-html-frame"]')!.style.visibility).toBe('');
    vi.unstubAllGlobals();
  });

  it('shows a text file without a preview in the document view', async () => {
    core().on('get_resource_preview', () => null).on('read_resource_text', () => 'plain words here');
    await act(async () => root.render(<FilePreviewTab workspaceId="w" resourceId="r" fileName="notes.txt" />));
    await settle();
    const view = host.querySelector('[data-testid="document-view"]')!;
    // The editor that shows the text is loaded when first shown.
    await vi.waitFor(() => expect(view.textContent).toContain('plain words here'), { timeout: 10_000 });
    expect(view.textContent).toContain('100%');
    const zoomIn = [...view.querySelectorAll('button')].find((b) => b.textContent === '放大')!;
    await act(async () => zoomIn.click());
    expect(view.querySelector('[data-testid="doc-zoom"]')!.textContent).toBe('110%');
    // Written from outside: the new text replaces the shown one.
    fake.core.on('read_resource_text', () => 'words written by the assistant');
    await act(async () => void window.dispatchEvent(new CustomEvent('velko-resource-metadata-updated', { detail: { workspaceId: 'w' } })));
    await settle();
    expect(host.querySelector('[data-testid="document-view"]')!.textContent).toContain('words written by the assistant');
  });

  it('plays video and audio with metadata preloading', async () => {
    core().on('get_resource_preview', () => preview('audio', '/p/workspaces/w/a.mp3'));
    await act(async () => root.render(<FilePreviewTab workspaceId="w" resourceId="r" fileName="song.mp3" />));
    await settle();
    const audio = host.querySelector('audio')!;
    expect(audio.getAttribute('preload')).toBe('metadata');
    expect(audio.hasAttribute('controls')).toBe(true);
    expect(host.textContent).toContain('🎵');
  });
});

describe('grid card previews', () => {
  const node = (name: string, extra: Partial<ResourceNode> = {}): ResourceNode => ({ id: `id-${name}`, name, type: 'file', updatedAt: 't', ...extra });
  const renderCard = async (n: ResourceNode, memo: PreviewMemo = new Map()) => {
    await act(async () => root.render(<GridCardPreview workspaceId="w" node={n} memo={memo} icon="📄" />));
    await settle();
  };

  it('shows the first 10 lines of a Markdown file with its badge', async () => {
    const text = Array.from({ length: 12 }, (_, i) => `第 ${i + 1} 行`).join('\n');
    core().on('read_resource_text', () => text);
    await renderCard(node('notes.md'));
    const snippet = host.querySelector('[data-testid="card-snippet"]')!;
    expect(snippet.querySelector('pre')!.textContent!.split('\n')).toHaveLength(10);
    expect(snippet.textContent).toContain('MD');
    expect(snippet.textContent).not.toContain('第 11 行');
  });

  it('says "空文件" for an empty text file', async () => {
    core().on('read_resource_text', () => '');
    await renderCard(node('a.txt'));
    expect(host.querySelector('pre')!.textContent).toBe('空文件');
  });

  it('draws and persists a PDF whose thumbnail is the document itself, then remembers it', async () => {
    const c = core().on('get_resource_preview', () => preview('pdf', '/p/w/r.pdf', '/p/w/r.pdf'));
    const memo: PreviewMemo = new Map();
    await renderCard(node('paper.pdf'), memo);
    expect(c.calls[0].args).toEqual({ workspaceId: 'w', resourceId: 'id-paper.pdf', highFidelity: false });
    expect(thumbs.pdfCardThumbnail).toHaveBeenCalledWith('w', 'id-paper.pdf', 'asset://localhost/%2Fp%2Fw%2Fr.pdf');
    const img = host.querySelector<HTMLImageElement>('[data-testid="card-thumbnail"]')!;
    expect(img.getAttribute('src')).toBe('asset://localhost/%2Fcache%2Fr.png');
    expect(host.textContent).toContain('PDF');
    // The card comes back: shown at once, nothing asked again.
    act(() => root.render(<div />));
    await renderCard(node('paper.pdf'), memo);
    expect(c.calls).toHaveLength(1);
    expect(thumbs.pdfCardThumbnail).toHaveBeenCalledTimes(1);
  });

  it('leaves the icon when the first page cannot be drawn, and shows none for data tables', async () => {
    thumbs.pdfCardThumbnail.mockResolvedValueOnce(null as never);
    core().on('get_resource_preview', () => preview('pdf', '/p/w/r.pdf'));
    await renderCard(node('broken.pdf'));
    expect(host.querySelector('[data-testid="card-icon"]')!.textContent).toBe('📄PDF');
    await renderCard(node('table.xlsx', { isDataTable: true }));
    expect(fake.core.calls.filter((c) => c.args.resourceId === 'id-table.xlsx')).toEqual([]);
  });

  it('covers the card with an image file and badges office thumbnails', async () => {
    core().on('get_resource_preview', (a) => (a.resourceId === 'id-a.png' ? preview('image', '/p/a.png', '/p/a.thumb.png') : preview('office-html', '/p/b.html')));
    await renderCard(node('a.png'));
    expect(host.querySelector('.tm-card-thumb.tm-cover img')!.getAttribute('src')).toBe('asset://localhost/%2Fp%2Fa.thumb.png');
    await renderCard(node('b.docx'));
    expect(host.querySelector('[data-testid="card-icon"]')!.textContent).toBe('📄DOC');
  });

  it('keeps the icon of a picture the core made no thumbnail of, never loading the picture itself', async () => {
    core().on('get_resource_preview', () => preview('image', '/p/huge.jpg'));
    await renderCard(node('huge.jpg'));
    expect(host.querySelector('img')).toBeNull();
    expect(host.querySelector('[data-testid="card-icon"]')!.textContent).toBe('📄JPG');
  });
});

describe('the key bridge of preview frames', () => {
  it('posts the shell keys to the parent once, and leaves copying a selection alone', () => {
    const posted: unknown[] = [];
    const spy = vi.spyOn(window, 'postMessage').mockImplementation((m: unknown) => void posted.push(m));
    // Installed twice: the flag keeps it to one set of listeners.
    new Function(KEY_BRIDGE_SCRIPT)();
    new Function(KEY_BRIDGE_SCRIPT)();
    const key = (type: string, init: KeyboardEventInit) => document.body.dispatchEvent(new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init }));
    key('keydown', { key: 'F11' });
    key('keyup', { key: 'F11' });
    key('keyup', { key: 'F11' }); // a key-up whose key-down the web view kept
    key('keydown', { key: 'Escape' });
    key('keydown', { key: 'F2' });
    key('keydown', { key: 'a' });
    key('keydown', { key: 'v', ctrlKey: true });
    const p = document.createElement('p');
    p.textContent = 'selected words';
    document.body.append(p);
    window.getSelection()!.selectAllChildren(p);
    key('keydown', { key: 'c', ctrlKey: true });
    window.getSelection()!.removeAllRanges();
    key('keydown', { key: 'x', metaKey: true });
    p.remove();
    expect(posted).toEqual([
      { type: 'tallowmere-f11-toggle' },
      { type: 'tallowmere-f11-toggle' },
      { type: 'tallowmere-esc-exit' },
      { type: 'tallowmere-key', key: 'F2', ctrlKey: false, metaKey: false, shiftKey: false, altKey: false },
      { type: 'tallowmere-key', key: 'v', ctrlKey: true, metaKey: false, shiftKey: false, altKey: false },
      { type: 'tallowmere-key', key: 'x', ctrlKey: false, metaKey: true, shiftKey: false, altKey: false },
    ]);
    spy.mockRestore();
  });
});
