// What a grid card shows in place of its icon: a picture, a text snippet, or nothing.
import { errorText, type ResourceNode } from '../../lib/ipc';
import { getResourcePreview, readResourceText } from './data';
import { cardThumbnail, fileExtension, inGroup, isPreviewable, needsPdfRender, officeBadge, textSnippet, type Badge, type Preview } from './model';

export type CardPicture =
  | { kind: 'image'; src: string; cover: boolean; badge: Badge | null }
  | { kind: 'text'; snippet: string; markdown: boolean }
  | { kind: 'none' };

// What the folder view remembers for as long as it exists: previews by resource id.
export type PreviewMemo = Map<string, Preview>;

// Whether a card queues a job at all.
export function wantsCardPicture(node: ResourceNode): boolean {
  return node.type === 'file' && !node.isDataTable && isPreviewable(fileExtension(node));
}

// A picture from a preview already held, without asking anything.
export function rememberedPicture(node: ResourceNode, memo: PreviewMemo): CardPicture | null {
  const preview = memo.get(node.id);
  const src = cardThumbnail(preview);
  return src ? imagePicture(node, src) : null;
}

function imagePicture(node: ResourceNode, src: string): CardPicture {
  const ext = fileExtension(node);
  return { kind: 'image', src, cover: inGroup('image', ext), badge: officeBadge(ext) };
}

// The card's job: text files their snippet; others their preview's thumbnail, a PDF's first page
// drawn here when the core has none. Failures leave the icon (kind "none").
export async function loadCardPicture(workspaceId: string, node: ResourceNode, memo: PreviewMemo): Promise<CardPicture> {
  const ext = fileExtension(node);
  if (inGroup('text', ext)) {
    const text = await readResourceText(workspaceId, node.id);
    return { kind: 'text', snippet: textSnippet(text), markdown: ext === 'md' || ext === 'markdown' };
  }
  let preview = memo.get(node.id) ?? null;
  if (!preview) {
    preview = await getResourcePreview(workspaceId, node.id, false);
    if (preview) memo.set(node.id, preview);
  }
  const src = cardThumbnail(preview);
  if (src) return imagePicture(node, src);
  if (preview && needsPdfRender(preview)) {
    try {
      const { pdfCardThumbnail } = await import('./pdfThumbnail');
      const drawn = await pdfCardThumbnail(workspaceId, node.id, preview.previewUrl!);
      if (drawn) {
        // An address the core now serves is remembered; a data address is not kept twice.
        if (!drawn.startsWith('data:')) memo.set(node.id, { ...preview, thumbnailUrl: drawn });
        return imagePicture(node, drawn);
      }
    } catch (error) {
      console.warn('[preview] pdf card thumbnail failed:', errorText(error));
    }
  }
  return { kind: 'none' };
}
