// Collapsible sections, embedded video and audio blocks. A section is written as GitHub's
// <details><summary>…</summary> block, audio and a workspace video as <audio> and <video> tags,
// which other Markdown readers show too; a web video is the toolkit's ":::youtube {src=…} :::"
// block.
import { decodeHtmlEntities, Node, type JSONContent } from '@tiptap/core';
import { Details, DetailsContent, DetailsSummary } from '@tiptap/extension-details';
import Youtube from '@tiptap/extension-youtube';
import { NO_PARAGRAPH_BREAK } from './math';

interface Lexer {
  blockTokens(src: string, tokens?: unknown[]): unknown[];
}

interface Helpers {
  parseChildren(tokens: unknown[]): JSONContent[];
  renderChildren(nodes: JSONContent[] | JSONContent, separator?: string): string;
  createNode(type: string, attrs?: Record<string, unknown>, content?: JSONContent[]): JSONContent;
}

export function escapeHtmlText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

// ---- Collapsible sections

interface DetailsToken {
  type: 'details';
  raw: string;
  summary: string;
  tokens: unknown[];
}

const DETAILS_OPEN = /^<details>[ \t]*\n<summary>([^\n]*?)<\/summary>[ \t]*\n/;
const DETAILS_LINE = /^(<details>|<\/details>)[ \t]*$/gm;

// A section runs from its opening lines to the </details> line that closes it (sections nest).
export function readDetails(src: string, lexer?: Lexer): DetailsToken | undefined {
  const open = DETAILS_OPEN.exec(src);
  if (!open) return undefined;
  const rest = src.slice(open[0].length);
  let depth = 1;
  DETAILS_LINE.lastIndex = 0;
  for (let m = DETAILS_LINE.exec(rest); m; m = DETAILS_LINE.exec(rest)) {
    depth += m[1] === '<details>' ? 1 : -1;
    if (depth > 0) continue;
    const inner = rest.slice(0, m.index);
    let end = open[0].length + m.index + m[0].length;
    if (src[end] === '\n') end += 1;
    return {
      type: 'details',
      raw: src.slice(0, end),
      summary: decodeHtmlEntities(open[1]),
      tokens: lexer && inner.trim() ? lexer.blockTokens(inner, []) : [],
    };
  }
  return undefined;
}

// The summary and content nodes are read and written only as parts of their section.
const NEVER = { level: 'block', start: NO_PARAGRAPH_BREAK, tokenize: () => undefined };

const Section = Details.extend({
  markdownTokenizer: {
    name: 'details',
    level: 'block',
    start: NO_PARAGRAPH_BREAK,
    tokenize: (src: string, _tokens: unknown[], lexer: Lexer) => readDetails(src, lexer),
  },
  parseMarkdown(token: DetailsToken, h: Helpers) {
    const children = h.parseChildren(token.tokens);
    const summary = token.summary ? [{ type: 'text', text: token.summary }] : [];
    return h.createNode('details', {}, [
      h.createNode('detailsSummary', {}, summary),
      h.createNode('detailsContent', {}, children.length > 0 ? children : [{ type: 'paragraph' }]),
    ]);
  },
  renderMarkdown(node: JSONContent, h: Helpers) {
    const [summary, content] = node.content ?? [];
    const title = (summary?.content ?? []).map((t) => t.text ?? '').join('');
    const body = content ? h.renderChildren(content.content ?? [], '\n\n') : '';
    return `<details>\n<summary>${escapeHtmlText(title)}</summary>\n\n${body}\n\n</details>`;
  },
} as never);

const SectionSummary = DetailsSummary.extend({ markdownTokenizer: { name: 'detailsSummary', ...NEVER } } as never);
const SectionContent = DetailsContent.extend({ markdownTokenizer: { name: 'detailsContent', ...NEVER } } as never);

// ---- Audio and workspace video

// Media comes from the web or from the workspace's stored files, nowhere else.
export function isSafeMediaSrc(src: unknown): src is string {
  return typeof src === 'string' && /^(https?:\/\/|asset:\/\/localhost\/)\S+$/i.test(src);
}

const SRC_ATTR = /\bsrc\s*=\s*(?:"([^"]*)"|'([^']*)')/i;

// An <audio> or <video> tag on a line of its own, written as other Markdown readers show it; a
// workspace video goes in this way (a web video is the toolkit's YouTube block below).
type MediaTag = 'audio' | 'video';

interface MediaToken {
  type: MediaTag;
  raw: string;
  src: string | null;
}

const MEDIA_TAG: Record<MediaTag, RegExp> = {
  audio: /^<audio\b([^>]*)>[ \t]*<\/audio>[ \t]*(?:\n|$)/i,
  video: /^<video\b([^>]*)>[ \t]*<\/video>[ \t]*(?:\n|$)/i,
};

function readMedia(tag: MediaTag, src: string): MediaToken | undefined {
  const m = MEDIA_TAG[tag].exec(src);
  if (!m) return undefined;
  const attr = SRC_ATTR.exec(m[1]);
  const value = attr ? decodeHtmlEntities(attr[1] ?? attr[2]) : null;
  return { type: tag, raw: m[0], src: isSafeMediaSrc(value) ? value : null };
}

export const readAudio = (src: string) => readMedia('audio', src);

function mediaBlock(tag: MediaTag) {
  return Node.create({
    name: tag,
    group: 'block',
    atom: true,
    draggable: true,
    addAttributes: () => ({ src: { default: null } }),
    parseHTML: () => [{ tag: `${tag}[src]`, getAttrs: (el: HTMLElement) => (isSafeMediaSrc(el.getAttribute('src')) ? { src: el.getAttribute('src') } : false) }],
    renderHTML: ({ node }: { node: { attrs: { src?: unknown } } }) => [tag, { src: isSafeMediaSrc(node.attrs.src) ? node.attrs.src : null, controls: '', preload: 'metadata' }],
    markdownTokenizer: { name: tag, level: 'block', start: NO_PARAGRAPH_BREAK, tokenize: (src: string) => readMedia(tag, src) },
    // A tag whose address is not allowed stays in the document as its text.
    parseMarkdown: (token: MediaToken, h: Helpers) =>
      token.src ? h.createNode(tag, { src: token.src }) : h.createNode('paragraph', {}, [{ type: 'text', text: token.raw.replace(/\s+$/, '') }]),
    renderMarkdown: (node: JSONContent) => `<${tag} controls src="${escapeHtmlText(String(node.attrs?.src ?? ''))}"></${tag}>`,
  } as never);
}

export const Audio = mediaBlock('audio');
export const StoredVideo = mediaBlock('video');

// ---- Video

// The toolkit's block form, without the start time when there is none. Quotes and braces in the
// address are written percent-encoded (the same address), so they cannot end the attributes.
const ATTR_BREAKERS: Record<string, string> = { '"': '%22', '{': '%7B', '}': '%7D' };

// The toolkit's start test looks for its block through the whole rest of the text, once per
// paragraph; a video block, like the other blocks here, starts only where a block starts.
const videoTokenizer = (Youtube.config as unknown as { markdownTokenizer: object }).markdownTokenizer;

const Video = Youtube.extend({
  markdownTokenizer: { ...videoTokenizer, start: NO_PARAGRAPH_BREAK },
  renderMarkdown(node: JSONContent) {
    const attrs = node.attrs ?? {};
    const parts = [`src="${String(attrs.src ?? '').replace(/["{}]/g, (c) => ATTR_BREAKERS[c])}"`];
    for (const key of ['width', 'height', 'start']) {
      const value = attrs[key];
      if (value !== null && value !== undefined && value !== '' && !(key === 'start' && Number(value) === 0)) parts.push(`${key}="${String(value).replace(/\D/g, '')}"`);
    }
    return `:::youtube {${parts.join(' ')}} :::`;
  },
} as never);

export const blockExtensions = [
  Section.configure({
    persist: false,
    HTMLAttributes: { class: 'tm-details' },
    renderToggleButton: ({ element, isOpen }: { element: HTMLElement; isOpen: boolean }) => element.setAttribute('aria-label', isOpen ? '折叠' : '展开'),
  }),
  SectionSummary,
  SectionContent,
  Video.configure({ nocookie: true, addPasteHandler: false }),
  Audio,
  StoredVideo,
];
