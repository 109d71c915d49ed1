import { PDFDocument } from 'pdf-lib';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeCore } from '../../lib/ipc/testing';
import { RenderCache } from './lru';
import {
  heldThumbnails,
  ONLY_PNG_TEXT,
  pdfCardThumbnail,
  persistPdfThumbnailCache,
  PNG_DATA_PREFIX,
  releasePdfFirstPageThumbnail,
  RENDER_FAILED_LOG,
  renderPdfFirstPageThumbnail,
} from './pdfThumbnail';

const DOCS = new URL('../../../../tests/fixtures/docparse/docs/', import.meta.url);
// Node's file access without its typings, which the interface's build does not carry.
async function fixture(name: string): Promise<Uint8Array> {
  const moduleName = 'node:fs/promises';
  const fs = (await import(/* @vite-ignore */ moduleName)) as { readFile(p: URL): Promise<Uint8Array> };
  return new Uint8Array(await fs.readFile(new URL(name, DOCS)));
}

async function pagePdf(width: number, height: number): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const page = doc.addPage([width, height]);
  page.drawRectangle({ x: 10, y: 10, width: width / 2, height: height / 2 });
  return doc.save();
}

// Addresses the fake fetch answers, by URL.
const served = new Map<string, Uint8Array>();

function pngSize(dataUrl: string): { width: number; height: number } {
  const bin = atob(dataUrl.slice(PNG_DATA_PREFIX.length));
  expect(bin.slice(1, 4)).toBe('PNG');
  const u32 = (at: number) => ((bin.charCodeAt(at) << 24) | (bin.charCodeAt(at + 1) << 16) | (bin.charCodeAt(at + 2) << 8) | bin.charCodeAt(at + 3)) >>> 0;
  return { width: u32(16), height: u32(20) };
}

beforeEach(() => {
  vi.stubGlobal('fetch', async (url: string) => {
    const body = served.get(url);
    return body ? new Response(body.slice()) : new Response('missing', { status: 404 });
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  for (const url of heldThumbnails()) releasePdfFirstPageThumbnail(url);
  served.clear();
});

describe('first-page thumbnails', () => {
  it('draws the first page at most 384 px on its longer side', async () => {
    served.set('asset://a4', await fixture('debian-reference-ch08.pdf'));
    served.set('asset://wide', await pagePdf(1000, 500));
    served.set('asset://small', await pagePdf(200, 100));
    const cases: Array<[string, { width: number; height: number }]> = [
      ['asset://a4', { width: 272, height: 384 }],
      ['asset://wide', { width: 384, height: 192 }],
      ['asset://small', { width: 200, height: 100 }],
    ];
    for (const [url, size] of cases) {
      const out = await renderPdfFirstPageThumbnail(url);
      expect(out?.startsWith(PNG_DATA_PREFIX)).toBe(true);
      expect(pngSize(out!)).toEqual(size);
    }
  });

  it('logs and gives nothing for a truncated or missing file, and keeps no entry', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    served.set('asset://truncated', await fixture('truncated.pdf'));
    expect(await renderPdfFirstPageThumbnail('asset://truncated')).toBeNull();
    expect(await renderPdfFirstPageThumbnail('asset://gone')).toBeNull();
    expect(warn.mock.calls.filter((c) => c[0] === RENDER_FAILED_LOG)).toHaveLength(2);
    expect(heldThumbnails()).toEqual([]);
  });

  it('shares one render between callers of the same address', async () => {
    served.set('asset://small', await pagePdf(200, 100));
    const fetches = vi.fn(globalThis.fetch);
    vi.stubGlobal('fetch', fetches);
    const [a, b] = await Promise.all([renderPdfFirstPageThumbnail('asset://small'), renderPdfFirstPageThumbnail('asset://small')]);
    expect(a).toBe(b);
    expect(fetches).toHaveBeenCalledTimes(1);
  });
});

describe('the render cache', () => {
  it('holds 24 entries, oldest finished out first, a hit moving to the end', async () => {
    const cache = new RenderCache<string>(24);
    for (let i = 0; i < 24; i++) await cache.get(`u${i}`, async () => `r${i}`);
    expect(await cache.get('u0', async () => 'again')).toBe('r0'); // a hit: not run again
    await cache.get('u24', async () => 'r24');
    expect(cache.size).toBe(24);
    expect(cache.has('u1')).toBe(false);
    expect(cache.keys()[0]).toBe('u2');
    expect(cache.keys().slice(-2)).toEqual(['u0', 'u24']);
  });

  it('never drops an entry that is still rendering, and drops empty and failed results', async () => {
    const cache = new RenderCache<string>(2);
    let finish!: (v: string) => void;
    const slow = cache.get('slow', () => new Promise<string>((r) => (finish = r)));
    await cache.get('a', async () => 'a');
    await cache.get('b', async () => 'b');
    await cache.get('c', async () => 'c');
    expect(cache.keys()).toEqual(['slow', 'c']);
    finish('s');
    expect(await slow).toBe('s');
    expect(await cache.get('none', async () => null)).toBeNull();
    await expect(cache.get('bad', async () => Promise.reject(new Error('x')))).rejects.toThrow('x');
    expect(cache.has('none') || cache.has('bad')).toBe(false);
  });
});

describe('handing thumbnails to the core', () => {
  let fake: ReturnType<typeof installFakeCore>;
  afterEach(() => fake?.uninstall());

  it('refuses anything but a PNG data address before calling the core', async () => {
    fake = installFakeCore();
    for (const bad of ['data:image/jpeg;base64,AAAA', 'asset://x.png', '']) {
      await expect(persistPdfThumbnailCache('w', 'r', bad)).rejects.toThrow(ONLY_PNG_TEXT);
    }
    expect(fake.core.calls).toEqual([]);
  });

  it('sends the decoded bytes; shows the cached file and lets the memory copy go', async () => {
    served.set('asset://small', await pagePdf(200, 100));
    fake = installFakeCore();
    fake.core.on('persist_pdf_thumbnail_cache', () => '/p/workspaces/w/_preview_cache/r.png');
    const shown = await pdfCardThumbnail('w', 'r', 'asset://small');
    expect(shown).toBe('asset://localhost/%2Fp%2Fworkspaces%2Fw%2F_preview_cache%2Fr.png');
    const sent = fake.core.calls[0].args as { workspaceId: string; resourceId: string; pngBytes: number[] };
    expect([sent.workspaceId, sent.resourceId]).toEqual(['w', 'r']);
    expect(sent.pngBytes.slice(0, 4)).toEqual([0x89, 0x50, 0x4e, 0x47]);
    expect(heldThumbnails()).toEqual([]);
  });

  it('shows the rendered picture itself when the core does not take it', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    served.set('asset://small', await pagePdf(200, 100));
    fake = installFakeCore();
    fake.core.on('persist_pdf_thumbnail_cache', () => {
      throw '请先登录后再操作本地文件';
    });
    const shown = await pdfCardThumbnail('w', 'r', 'asset://small');
    expect(shown?.startsWith(PNG_DATA_PREFIX)).toBe(true);
    expect(warn).toHaveBeenCalledWith('[pdf thumbnail] persist failed:', '请先登录后再操作本地文件');
    expect(heldThumbnails()).toEqual(['asset://small']);
  });
});
