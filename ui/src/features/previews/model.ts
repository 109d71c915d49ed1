// What the interface knows of files it previews: extension groups and badges, the preview record
// with its addresses, the grid thumbnail of a preview, and the text snippet of a text card.
import { convertFileSrc } from '../../lib/ipc';

export const PREVIEW_KINDS = ['image', 'pdf', 'video', 'audio', 'office-html', 'office-legacy', 'none'] as const;
export type PreviewKind = (typeof PREVIEW_KINDS)[number];

// The core's reply of "get_resource_preview".
export interface CorePreview {
  resourceId: string;
  mimeType: string | null;
  previewKind: string | null;
  previewPath?: string | null;
  thumbnailPath?: string | null;
}

// The same with the paths turned into addresses the web view can load; a missing path stays missing.
export interface Preview {
  resourceId: string;
  mimeType: string | null;
  previewKind: PreviewKind | null;
  previewUrl: string | null;
  thumbnailUrl: string | null;
}

export function toPreview(core: CorePreview): Preview {
  const kind = PREVIEW_KINDS.find((k) => k === core.previewKind) ?? null;
  return {
    resourceId: core.resourceId,
    mimeType: core.mimeType ?? null,
    previewKind: kind,
    previewUrl: core.previewPath ? convertFileSrc(core.previewPath) : null,
    thumbnailUrl: core.thumbnailPath ? convertFileSrc(core.thumbnailPath) : null,
  };
}

const IMAGE = ['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'svg', 'tif', 'tiff', 'ico', 'cur', 'heic', 'heif'];
const DOC = ['docx', 'doc', 'docm', 'dot', 'dotx', 'dotm', 'wps', 'rtf', 'odt'];
const XLS = ['xlsx', 'xls', 'xlsm', 'xlt', 'xltx', 'xltm', 'et', 'ods'];
const PPT = ['pptx', 'ppt', 'pptm', 'pps', 'ppsx', 'ppsm', 'pot', 'potx', 'potm', 'dps', 'odp', 'ots', 'otp', 'vsd', 'vsdx', 'pages'];
const TEXT = [
  'md', 'markdown', 'txt', 'log', 'json', 'xml', 'yaml', 'yml', 'toml', 'csv', 'ini', 'conf', 'cfg', 'html', 'htm', 'css',
  'scss', 'less', 'js', 'jsx', 'ts', 'tsx', 'mjs', 'cjs', 'py', 'rs', 'go', 'java', 'c', 'cpp', 'h', 'hpp', 'cs', 'sql', 'sh',
  'bash', 'bat', 'ps1', 'rb', 'php', 'swift', 'kt', 'dart', 'vue', 'svelte', 'lua', 'r', 'm',
];
const VIDEO = ['mp4', 'mov', 'avi', 'mkv', 'webm', 'wmv', 'flv', 'm4v', '3gp'];

export const EXTENSION_GROUPS = {
  image: new Set(IMAGE),
  office: new Set([...DOC, ...XLS, ...PPT]),
  text: new Set(TEXT),
  video: new Set(VIDEO),
};
export type ExtensionGroup = keyof typeof EXTENSION_GROUPS;

const DOC_SET = new Set(DOC);
// csv is a text file that still wears the workbook badge.
const XLS_SET = new Set([...XLS, 'csv']);

export interface NamedFile {
  name: string;
  extension?: string | null;
}

// The lower-cased extension: the node's extension field, else the text after the name's last dot.
export function fileExtension(file: NamedFile): string {
  const given = file.extension?.replace(/^\./, '');
  if (given) return given.toLowerCase();
  const dot = file.name.lastIndexOf('.');
  return dot >= 0 ? file.name.slice(dot + 1).toLowerCase() : '';
}

export function inGroup(group: ExtensionGroup, ext: string): boolean {
  return EXTENSION_GROUPS[group].has(ext);
}

export function isPreviewable(ext: string): boolean {
  return inGroup('image', ext) || ext === 'pdf' || inGroup('office', ext) || inGroup('text', ext);
}

export type Badge = 'DOC' | 'XLS' | 'PPT' | 'PDF';

// The badge of an office file (csv counts with the workbooks) or a PDF; none for anything else.
export function officeBadge(ext: string): Badge | null {
  if (ext === 'pdf') return 'PDF';
  if (DOC_SET.has(ext)) return 'DOC';
  if (XLS_SET.has(ext)) return 'XLS';
  if (inGroup('office', ext)) return 'PPT';
  return null;
}

// The picture a card shows for a preview it holds: images the core's thumbnail, never the stored
// picture (a photograph decoded whole for a card costs seconds and its full size in memory), so an
// image the core could not make one of keeps its icon; PDFs a thumbnail that is not the document
// itself; other kinds none.
export function cardThumbnail(preview: Preview | null | undefined): string | null {
  if (!preview) return null;
  if (preview.previewKind === 'image') return preview.thumbnailUrl;
  if (preview.previewKind === 'pdf' && preview.thumbnailUrl && preview.thumbnailUrl !== preview.previewUrl) return preview.thumbnailUrl;
  return null;
}

// A PDF card whose preview gives no picture of its own needs its first page drawn.
export function needsPdfRender(preview: Preview | null | undefined): boolean {
  return preview?.previewKind === 'pdf' && Boolean(preview.previewUrl) && cardThumbnail(preview) === null;
}

export const SNIPPET_LINES = 10;
export const SNIPPET_CHARS = 360;

// A text card's snippet: the first 10 lines, trimmed, cut to 360 characters (not UTF-16 units).
export function textSnippet(text: string): string {
  const head = text.split(/\r\n|\n|\r/).slice(0, SNIPPET_LINES).join('\n').trim();
  const chars = Array.from(head);
  return chars.length > SNIPPET_CHARS ? chars.slice(0, SNIPPET_CHARS).join('') : head;
}

// What a card without a picture shows in place of one.
export function cardFallbackLabel(node: NamedFile & { type: string }): { icon: string; label: string } {
  if (node.type === 'folder') return { icon: '📁', label: 'DIR' };
  const ext = fileExtension(node);
  if (inGroup('video', ext)) return { icon: '▶', label: ext.toUpperCase() };
  if (ext === 'pdf') return { icon: '📄', label: 'PDF' };
  const badge = officeBadge(ext);
  if (badge && inGroup('office', ext)) return { icon: '📄', label: badge };
  return { icon: '📄', label: ext ? ext.slice(0, 4).toUpperCase() : 'FILE' };
}

export const THUMBNAIL_MAX_SIDE = 384;

// The scale that fits a page's larger side into 384 px, never enlarging; 1 for an empty page.
export function thumbnailScale(width: number, height: number): number {
  const side = Math.max(width, height);
  if (!(side > 0)) return 1;
  return Math.min(1, THUMBNAIL_MAX_SIDE / side);
}

// The canvas size of a page drawn at a scale: whole pixels, at least one on each side.
export function canvasSize(width: number, height: number): { width: number; height: number } {
  return { width: Math.max(1, Math.ceil(width)), height: Math.max(1, Math.ceil(height)) };
}
