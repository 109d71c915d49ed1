// Text files laid out into a PDF: Markdown and HTML reduced to plain text first, then set line by
// line on pages of the chosen size with a font that can show Chinese, so the PDF keeps a text
// layer that can be searched and copied.
import type { PDFDocument, PDFFont } from 'pdf-lib';
import { pdfLib } from './pdfLib';

export type TextKind = 'markdown' | 'html' | 'text';

const CODE_EXTENSIONS = [
  'js', 'mjs', 'cjs', 'ts', 'tsx', 'jsx', 'py', 'java', 'c', 'cc', 'cpp', 'h', 'hpp', 'cs', 'go', 'rs', 'rb', 'php', 'sh', 'bash',
  'sql', 'css', 'scss', 'less', 'swift', 'kt', 'lua', 'r', 'pl', 'toml', 'bat', 'ps1', 'vue', 'dart', 'scala',
];
const PLAIN_EXTENSIONS = ['txt', 'csv', 'log', 'json', 'xml', 'yaml', 'yml', 'ini', 'conf', ...CODE_EXTENSIONS];

export const TEXT_SOURCE_LIMIT_BYTES = 5 * 1048576;

export function textKindOf(ext: string): TextKind | undefined {
  if (ext === 'md' || ext === 'markdown') return 'markdown';
  if (ext === 'html' || ext === 'htm') return 'html';
  return PLAIN_EXTENSIONS.includes(ext) ? 'text' : undefined;
}

export const TEXT_EXTENSIONS_LABEL = ['md', 'html', ...PLAIN_EXTENSIONS.slice(0, 9)].join('、');

// ---- plain text

export function markdownToPlain(md: string): string {
  const out: string[] = [];
  let fenced = false;
  for (const line of md.replace(/\r\n?/g, '\n').split('\n')) {
    if (/^\s*(```|~~~)/.test(line)) {
      fenced = !fenced;
      continue;
    }
    if (fenced) {
      out.push(line);
      continue;
    }
    let t = line
      .replace(/^\s{0,3}#{1,6}\s+/, '')
      .replace(/^\s{0,3}>\s?/, '')
      .replace(/^\s{0,3}([-*_])(\s*\1){2,}\s*$/, '')
      .replace(/!\[([^\]]*)\]\([^)]*\)/g, '[图片: $1]')
      .replace(/\[([^\]]+)\]\(([^)\s]+)(?:\s+"[^"]*")?\)/g, '$1 ($2)')
      .replace(/`([^`]+)`/g, '$1');
    t = t.replace(/(\*\*|__)(.+?)\1/g, '$2').replace(/~~(.+?)~~/g, '$1').replace(/(^|[^\w*])[*_]([^*_\s][^*_]*?)[*_](?=[^\w*]|$)/g, '$1$2');
    out.push(t);
  }
  return out.join('\n');
}

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ' };

function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (whole, name: string) => {
    if (name[0] === '#') {
      const code = name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
      return Number.isFinite(code) && code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return ENTITIES[name.toLowerCase()] ?? whole;
  });
}

function attribute(tag: string, name: string): string {
  const m = new RegExp(`\\s${name}\\s*=\\s*("([^"]*)"|'([^']*)'|([^\\s>]+))`, 'i').exec(tag);
  return decodeEntities(m ? (m[2] ?? m[3] ?? m[4] ?? '') : '');
}

export function htmlToPlain(html: string): string {
  return decodeEntities(
    html
      .replace(/<!--[\s\S]*?-->/g, '')
      .replace(/<(script|style|head)\b[\s\S]*?<\/\1\s*>/gi, '')
      .replace(/<img\b[^>]*>/gi, (tag) => `[图片: ${attribute(tag, 'alt')}]`)
      .replace(/<a\b([^>]*)>([\s\S]*?)<\/a\s*>/gi, (_, attrs: string, inner: string) => {
        const href = attribute(` ${attrs}`, 'href');
        return href ? `${inner} (${href})` : inner;
      })
      .replace(/<br\s*\/?>/gi, '\n')
      .replace(/<\/(p|div|h[1-6]|li|tr|pre|blockquote|section|article|table|ul|ol)\s*>/gi, '\n')
      .replace(/<li\b[^>]*>/gi, '- ')
      .replace(/<\/t[dh]\s*>/gi, '\t')
      .replace(/<[^>]+>/g, ''),
  )
    .replace(/[ \t]+\n/g, '\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

export function plainTextOf(kind: TextKind, text: string): string {
  if (kind === 'markdown') return markdownToPlain(text);
  if (kind === 'html') return htmlToPlain(text);
  return text.replace(/\r\n?/g, '\n');
}

// ---- fonts

// The core answers the machine's Chinese font at this address of the interface's own origin (in
// the window and over the test host alike); pages may read no other file of the machine.
export const CHINESE_FONT_ADDRESS = '/system-fonts/chinese';

async function readServedFont(): Promise<Uint8Array | null> {
  try {
    const res = await fetch(CHINESE_FONT_ADDRESS);
    return res.ok ? new Uint8Array(await res.arrayBuffer()) : null;
  } catch {
    return null;
  }
}

export const textFonts: { read: () => Promise<Uint8Array | null> } = { read: readServedFont };

let found: Promise<Uint8Array | null> | undefined;

async function chineseFont(): Promise<Uint8Array | null> {
  found ??= textFonts.read().then((bytes) => (bytes && bytes.length > 0 ? bytes : null));
  const bytes = await found;
  if (!bytes) found = undefined; // a font installed later is found next time
  return bytes;
}

export function forgetTextFont(): void {
  found = undefined;
}

// A collection file (.ttc) gives its first font. A font file is parsed once: the same bytes come
// back from the cache for every document.
// The font engine is loaded on first use only.
const parsed = new WeakMap<Uint8Array, unknown>();
type FontKit = { create(b: Uint8Array, n?: string): { fonts?: unknown[] } };

async function firstFontKit() {
  const fontkit = (await import('@pdf-lib/fontkit')).default as unknown as FontKit;
  return {
    create(buffer: Uint8Array, name?: string) {
      const known = parsed.get(buffer);
      if (known) return known;
      const font = fontkit.create(buffer, name);
      const first = font.fonts ? font.fonts[0] : font;
      parsed.set(buffer, first);
      return first;
    },
  };
}

export const NO_FONT_TEXT = '未找到可显示中文的字体,无法把这段文字排版为 PDF。请安装中文字体(如文泉驿微米黑)后重试。';

async function embedFont(doc: PDFDocument, text: string): Promise<PDFFont> {
  const bytes = await chineseFont();
  if (bytes) {
    doc.registerFontkit((await firstFontKit()) as never);
    return doc.embedFont(bytes, { subset: true });
  }
  const standard = await doc.embedFont((await pdfLib()).StandardFonts.Helvetica);
  try {
    standard.encodeText(text.replace(/[\n\t]/g, ' '));
  } catch {
    throw new Error(NO_FONT_TEXT);
  }
  return standard;
}

// ---- layout

const PAGE_MM: Record<string, [number, number]> = { a4: [210, 297], letter: [216, 279], a3: [297, 420], a5: [148, 210] };
const mm = (v: number) => (v * 72) / 25.4;
const MARGIN = mm(20);
const FONT_SIZE = 11;
const LINE_HEIGHT = FONT_SIZE * 1.5;

// The lines of one paragraph that fit `width`: words of Latin text kept whole where they fit,
// everything else broken between characters. Widths add up piece by piece, so a long paragraph
// is measured once, not once per character of every line.
export function wrapLine(text: string, width: number, measure: (s: string) => number): string[] {
  if (text === '') return [''];
  const lines: string[] = [];
  let line = '';
  let used = 0;
  const close = () => {
    lines.push(line.trimEnd());
    line = '';
    used = 0;
  };
  const pieces = text.match(/[A-Za-z0-9_\-.,:;!?'"()[\]{}@#$%&*+=/\\<>|~^]+|\s+|./gu) ?? [];
  for (const piece of pieces) {
    const w = measure(piece);
    if (used + w <= width) {
      line += piece;
      used += w;
      continue;
    }
    const blank = /^\s+$/.test(piece);
    if (line.trim() !== '' && w <= width) {
      close();
      if (!blank) {
        line = piece;
        used = w;
      }
      continue;
    }
    for (const ch of piece) {
      const cw = measure(ch);
      if (used + cw > width && line !== '') {
        close();
        if (/\s/.test(ch)) continue;
      }
      line += ch;
      used += cw;
    }
  }
  lines.push(line.trimEnd());
  return lines;
}

// The text set on pages of `pageSize` ("a4", "letter", "a3", "a5") in `orientation`. Rejects with
// NO_FONT_TEXT when no font can show it.
export async function layoutTextPdf(text: string, pageSize: string, orientation: string): Promise<Uint8Array> {
  const [wMm, hMm] = PAGE_MM[pageSize] ?? PAGE_MM.a4;
  const [width, height] = orientation === 'landscape' ? [mm(hMm), mm(wMm)] : [mm(wMm), mm(hMm)];
  const clean = text.replace(/\t/g, '    ').replace(/[\u0000-\u0008\u000b-\u001f\u007f]/g, '');
  const doc = await (await pdfLib()).PDFDocument.create();
  const font = await embedFont(doc, clean);
  const measure = (s: string) => font.widthOfTextAtSize(s, FONT_SIZE);
  const usable = width - 2 * MARGIN;
  const perPage = Math.max(1, Math.floor((height - 2 * MARGIN) / LINE_HEIGHT));
  const lines = clean.split('\n').flatMap((p) => wrapLine(p, usable, measure));
  for (let at = 0; at < Math.max(lines.length, 1); at += perPage) {
    const page = doc.addPage([width, height]);
    lines.slice(at, at + perPage).forEach((line, k) => {
      if (line !== '') page.drawText(line, { x: MARGIN, y: height - MARGIN - FONT_SIZE - k * LINE_HEIGHT, size: FONT_SIZE, font });
    });
  }
  return doc.save();
}
