import { afterEach, describe, expect, it } from 'vitest';
import { installFakeCore } from '../../lib/ipc/testing';
import { resolvePreviewView } from './data';
import { textAsMarkdown } from './DocumentView';
import {
  canvasSize,
  cardFallbackLabel,
  cardThumbnail,
  fileExtension,
  inGroup,
  isPreviewable,
  needsPdfRender,
  officeBadge,
  textSnippet,
  thumbnailScale,
  toPreview,
  type Preview,
} from './model';
import { rotateTitle, nextRotation } from './viewState';

describe('extension groups and badges', () => {
  it.each([
    // name, extension field, ext, group memberships, previewable, badge
    ['photo.JPG', undefined, 'jpg', ['image'], true, null],
    ['icon.cur', undefined, 'cur', ['image'], true, null],
    ['报告.docx', undefined, 'docx', ['office'], true, 'DOC'],
    ['old.wps', undefined, 'wps', ['office'], true, 'DOC'],
    ['notes.rtf', undefined, 'rtf', ['office'], true, 'DOC'],
    ['sheet.et', undefined, 'et', ['office'], true, 'XLS'],
    ['calc.ods', undefined, 'ods', ['office'], true, 'XLS'],
    ['data.csv', undefined, 'csv', ['text'], true, 'XLS'],
    ['deck.dps', undefined, 'dps', ['office'], true, 'PPT'],
    ['diagram.vsdx', undefined, 'vsdx', ['office'], true, 'PPT'],
    ['book.pages', undefined, 'pages', ['office'], true, 'PPT'],
    ['paper.pdf', undefined, 'pdf', [], true, 'PDF'],
    ['clip.3gp', undefined, '3gp', ['video'], false, null],
    ['song.mp3', undefined, 'mp3', [], false, null],
    ['script.m', undefined, 'm', ['text'], true, null],
    ['page.HTM', undefined, 'htm', ['text'], true, null],
    ['no-extension', undefined, '', [], false, null],
    ['renamed', '.PNG', 'png', ['image'], true, null],
    ['a.txt', 'md', 'md', ['text'], true, null],
  ])('%s (%s)', (name, extension, ext, groups, previewable, badge) => {
    expect(fileExtension({ name, extension })).toBe(ext);
    for (const g of ['image', 'office', 'text', 'video'] as const) expect(inGroup(g, ext)).toBe(groups.includes(g));
    expect(isPreviewable(ext)).toBe(previewable);
    expect(officeBadge(ext)).toBe(badge);
  });

  it('labels cards without a picture', () => {
    const f = (name: string) => cardFallbackLabel({ name, type: 'file' });
    expect(cardFallbackLabel({ name: 'x', type: 'folder' }).label).toBe('DIR');
    expect(f('a.mkv')).toEqual({ icon: '▶', label: 'MKV' });
    expect(f('a.pdf').label).toBe('PDF');
    expect(f('a.pptx').label).toBe('PPT');
    expect(f('a.xlsm').label).toBe('XLS');
    expect(f('a.markdown').label).toBe('MARK');
    expect(f('archive.zip').label).toBe('ZIP');
    expect(f('README').label).toBe('FILE');
  });
});

describe('thumbnail scale', () => {
  it.each([
    [1000, 500, 384, 192],
    [500, 1000, 192, 384],
    [200, 100, 200, 100],
    [384, 384, 384, 384],
    [595.28, 841.89, 272, 384], // A4 points
    [0, 0, 1, 1],
    [0.2, 0.1, 1, 1],
  ])('%s × %s → %s × %s', (w, h, cw, ch) => {
    const s = thumbnailScale(w, h);
    expect(s).toBeLessThanOrEqual(1);
    expect(canvasSize(w * s, h * s)).toEqual({ width: cw, height: ch });
  });
});

describe('card thumbnails from a preview', () => {
  const p = (kind: Preview['previewKind'], previewUrl: string | null, thumbnailUrl: string | null): Preview => ({ resourceId: 'r', mimeType: null, previewKind: kind, previewUrl, thumbnailUrl });
  it.each([
    ['image with thumbnail', p('image', 'a', 't'), 't', false],
    ['image without, never the picture itself', p('image', 'a', null), null, false],
    ['pdf with its own thumbnail', p('pdf', 'a', 't'), 't', false],
    ['pdf whose thumbnail is the document', p('pdf', 'a', 'a'), null, true],
    ['pdf without thumbnail', p('pdf', 'a', null), null, true],
    ['office-html', p('office-html', 'a', 't'), null, false],
    ['video', p('video', 'a', 't'), null, false],
  ])('%s', (_n, preview, thumb, render) => {
    expect(cardThumbnail(preview)).toBe(thumb);
    expect(needsPdfRender(preview)).toBe(render);
  });

  it('turns core paths into asset addresses and keeps a missing path missing', () => {
    expect(toPreview({ resourceId: 'r', mimeType: 'image/png', previewKind: 'image', previewPath: '/p/ws/a b.png', thumbnailPath: null })).toEqual({
      resourceId: 'r',
      mimeType: 'image/png',
      previewKind: 'image',
      previewUrl: 'asset://localhost/%2Fp%2Fws%2Fa%20b.png',
      thumbnailUrl: null,
    });
    expect(toPreview({ resourceId: 'r', mimeType: null, previewKind: 'bogus', previewPath: null, thumbnailPath: null }).previewKind).toBeNull();
  });
});

describe('text snippets', () => {
  it('keeps the first 10 lines, trimmed, at most 360 characters', () => {
    const twelve = Array.from({ length: 12 }, (_, i) => `line ${i + 1}`).join('\n');
    expect(textSnippet(twelve).split('\n')).toHaveLength(10);
    expect(textSnippet(twelve).endsWith('line 10')).toBe(true);
    expect(textSnippet('\r\n  a\r\nb  \n\n')).toBe('a\nb');
    expect(textSnippet('')).toBe('');
    const long = '汉'.repeat(400) + '😀';
    expect(Array.from(textSnippet(long))).toHaveLength(360);
    expect(textSnippet('😀'.repeat(361))).toBe('😀'.repeat(360));
  });

  it('fences text so that nothing inside can close the block', () => {
    const md = textAsMarkdown('a ``` b\n````', 'js');
    expect(md.startsWith('`````js\n')).toBe(true);
    expect(md.endsWith('\n`````')).toBe(true);
    expect(textAsMarkdown('x', 'c++').startsWith('```\n')).toBe(true);
  });

  it('names the next angle on the rotate button', () => {
    expect([0, 90, 180, 270].map((r) => rotateTitle(r as 0))).toEqual(['旋转 90°', '旋转 180°', '旋转 270°', '旋转 360°']);
    expect(nextRotation(270)).toBe(0);
  });
});

describe('the view a file tab chooses', () => {
  let fake: ReturnType<typeof installFakeCore>;
  afterEach(() => fake.uninstall());
  const preview = (previewKind: string | null, previewPath: string | null) => ({ resourceId: 'r', mimeType: null, previewKind, previewPath, thumbnailPath: null });

  it.each([
    ['old.doc', preview('office-legacy', null), 'text', 'legacy'],
    ['old.doc', preview('office-legacy', '/p/x.doc'), 'text', 'legacy'],
    ['notes.txt', null, 'hello', 'text'],
    ['notes.txt', preview('none', null), 'hello', 'text'],
    ['blob.bin', null, new Error('not text'), 'unsupported'],
    ['photo.png', preview('image', '/p/a.png'), 'text', 'media'],
    ['paper.pdf', preview('pdf', null), 'text', 'text'],
    ['readme.md', new Error('never asked'), '# hi', 'markdown'],
    ['page.html', new Error('never asked'), '<p>', 'html'],
    ['bad.docx', 'preview: 转换失败', 'text', 'error'],
  ])('%s', async (name, answer, text, kind) => {
    fake = installFakeCore();
    fake.core
      .on('get_resource_preview', () => {
        if (answer instanceof Error || typeof answer === 'string') throw answer instanceof Error ? answer.message : answer;
        return answer;
      })
      .on('read_resource_text', () => {
        if (text instanceof Error) throw text.message;
        return text;
      });
    const view = await resolvePreviewView('w', 'r', name);
    expect(view.kind).toBe(kind);
    if (view.kind === 'error') expect(view.text).toBe('preview: 转换失败');
    const asked = fake.core.calls.find((c) => c.command === 'get_resource_preview');
    if (asked) expect(asked.args).toEqual({ workspaceId: 'w', resourceId: 'r', highFidelity: true });
  });
});

