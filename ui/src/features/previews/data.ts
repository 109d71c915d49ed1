// The core calls behind previews, with the reply turned into the interface's preview record.
import { errorText, invokeCommand } from '../../lib/ipc';
import { toPreview, type Preview } from './model';

// The preview of a file resource, or null when the core has none (no such file, say). Rejects
// with the core's text.
export async function getResourcePreview(workspaceId: string, resourceId: string, highFidelity: boolean): Promise<Preview | null> {
  const reply = await invokeCommand('get_resource_preview', { workspaceId, resourceId, highFidelity });
  return reply ? toPreview(reply) : null;
}

// The stored file's text. Rejects with the core's text.
export async function readResourceText(workspaceId: string, resourceId: string): Promise<string> {
  const text = await invokeCommand('read_resource_text', { workspaceId, resourceId });
  return typeof text === 'string' ? text : String(text ?? '');
}

export const LEGACY_TITLE = '旧版 Office 格式，暂不支持预览';
export const LEGACY_HINT = '请双击使用系统应用打开';
export const UNSUPPORTED_TEXT = '此文件类型暂不支持预览';
export const LOADING_TEXT = '正在加载预览…';
export const FAILED_TEXT = '预览加载失败';

export type PreviewView =
  | { kind: 'markdown'; text: string }
  | { kind: 'text'; text: string }
  | { kind: 'html' }
  | { kind: 'media'; preview: Preview }
  | { kind: 'legacy' }
  | { kind: 'unsupported' }
  | { kind: 'error'; text: string };

const MARKDOWN = /\.(md|markdown)$/i;
const HTML = /\.html?$/i;

// What a file tab shows for a file: Markdown and text in the document view, HTML in its frame,
// anything with a preview address in the media view of its kind, an old office format its notice;
// without a preview, the file's text, else the unsupported notice. Never rejects.
export async function resolvePreviewView(workspaceId: string, resourceId: string, fileName: string): Promise<PreviewView> {
  try {
    if (MARKDOWN.test(fileName)) return { kind: 'markdown', text: await readResourceText(workspaceId, resourceId) };
    if (HTML.test(fileName)) return { kind: 'html' };
    const preview = await getResourcePreview(workspaceId, resourceId, true);
    if (preview?.previewKind === 'office-legacy') return { kind: 'legacy' };
    if (preview && preview.previewKind && preview.previewKind !== 'none' && preview.previewUrl) return { kind: 'media', preview };
    try {
      return { kind: 'text', text: await readResourceText(workspaceId, resourceId) };
    } catch {
      return { kind: 'unsupported' };
    }
  } catch (error) {
    return { kind: 'error', text: errorText(error) };
  }
}
