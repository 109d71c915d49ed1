// A file from the web into a workspace: the core fetches the bytes, this side names the file,
// checks its size and kind and imports it. Used by the assistant's fs_download and by browser tabs
// whose pages ask to download.
import { errorText, invokeCommand } from '../../../lib/ipc';
import type { ToolResult } from '../loop/types';
import { announceWorkspaceChanged, defineTool, failResult, textArg } from './common';
import { ensureFolderPath, segmentRefusal } from './paths';
import type { AssistantTool, ToolRunContext } from './registry';

export const DOWNLOAD_LIMIT_BYTES = 104857600;
export const DEFAULT_DOWNLOAD_NAME = 'downloaded_file';
const TIME_LIMIT_TEXT = '下载超时(>60s),文件可能过大或网络不稳定';

export const ALLOWED_DOWNLOAD_EXTENSIONS = [
  'pdf', 'docx', 'doc', 'xlsx', 'xls', 'pptx', 'ppt', 'txt', 'md', 'csv', 'json', 'xml', 'html', 'htm',
  'wps', 'odt', 'ods', 'rtf', 'jpg', 'jpeg', 'png', 'gif', 'webp', 'svg', 'bmp', 'zip', 'rar', '7z',
];

const ALLOWED_CONTENT_TYPES = [
  'application/pdf',
  'application/msword',
  'application/vnd.openxmlformats-officedocument.wordprocessingml',
  'application/vnd.ms-excel',
  'application/vnd.openxmlformats-officedocument.spreadsheetml',
  'application/vnd.ms-powerpoint',
  'application/vnd.openxmlformats-officedocument.presentationml',
  'text/plain',
  'text/markdown',
  'text/csv',
  'text/html',
  'application/json',
  'application/xml',
  'text/xml',
  'image/jpeg',
  'image/png',
  'image/gif',
  'image/webp',
  'image/svg+xml',
  'image/bmp',
  'application/zip',
  'application/x-rar-compressed',
  'application/x-7z-compressed',
  'application/octet-stream',
];

// Programs are never stored, whatever content type the server claims.
const PROGRAM_EXTENSIONS = new Set([
  'exe', 'msi', 'bat', 'cmd', 'com', 'scr', 'ps1', 'vbs', 'jar', 'sh', 'bash', 'run', 'bin', 'appimage',
  'deb', 'rpm', 'apk', 'dmg', 'desktop', 'lnk',
]);

export type DownloadResult = { ok: true; data: { path: string; name: string; size: number; mime: string; nodeId: string } } | { ok: false; error: string };

// The byte count of a Base64 text (standard alphabet, "=" padding).
export function base64ByteLength(text: string): number {
  const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
  return Math.max(0, Math.floor(text.length / 4) * 3 - padding);
}

function decoded(text: string): string | undefined {
  try {
    return decodeURIComponent(text);
  } catch {
    return undefined;
  }
}

// The file name a Content-Disposition header gives, or undefined.
export function nameFromDisposition(header: string | null | undefined): string | undefined {
  if (!header) return undefined;
  const star = /filename\*\s*=\s*(?:UTF-8'[^']*')?([^;\s]+)/i.exec(header);
  if (star) {
    const name = decoded(star[1].replace(/"/g, ''));
    if (name !== undefined) return name;
  }
  const quotedName = /filename\s*=\s*"([^"]*)"/i.exec(header);
  if (quotedName) return quotedName[1];
  const bare = /filename\s*=\s*([^;\s]+)/i.exec(header);
  if (bare) return bare[1].replace(/"/g, '');
  return undefined;
}

// The file name the address gives: its path's last part, else the text after the address's last "/".
export function nameFromUrl(url: string): string {
  try {
    const path = new URL(url).pathname;
    const slash = path.lastIndexOf('/');
    if (slash !== path.length - 1) {
      const name = decoded(path.slice(slash + 1));
      if (name) return name;
    }
  } catch {
    // Falls through to the text itself.
  }
  const text = url.split('?')[0].split('#')[0];
  const slash = text.lastIndexOf('/');
  if (slash !== text.length - 1) return text.slice(slash + 1);
  return DEFAULT_DOWNLOAD_NAME;
}

// A server's name is a name, never a path: folders it names are dropped.
export function baseName(name: string): string {
  const parts = name.split(/[\\/]/).filter((s) => s !== '' && s !== '.' && s !== '..');
  return parts.length > 0 ? parts[parts.length - 1] : '';
}

function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 && dot < name.length - 1 ? name.slice(dot + 1).toLowerCase() : '';
}

function kindRefusal(name: string, contentType: string): string {
  return `文件类型不允许: ${name} (${contentType}), 允许: ${ALLOWED_DOWNLOAD_EXTENSIONS.join(', ')}`;
}

// Answers the refusal text, or undefined when the file may be stored.
export function checkDownloadKind(name: string, contentType: string): string | undefined {
  const ext = extensionOf(name);
  if (PROGRAM_EXTENSIONS.has(ext)) return kindRefusal(name, contentType);
  if (ALLOWED_DOWNLOAD_EXTENSIONS.includes(ext)) return undefined;
  const type = contentType.toLowerCase().split(';')[0].trim();
  if (ALLOWED_CONTENT_TYPES.some((prefix) => type.startsWith(prefix))) return undefined;
  return kindRefusal(name, contentType);
}

function tooLarge(bytes: number): string {
  return `文件过大(${Math.round(bytes / 1048576)}MB),超过上限 100MB`;
}

function failureText(message: string): string {
  if (/AbortError|aborted|timeout/.test(message)) return TIME_LIMIT_TEXT;
  if (/Failed to fetch|NetworkError|fetch/.test(message)) return `网络请求失败: ${message}`;
  return message;
}

export async function downloadUrlToWorkspace(urlArg: string, workspaceId: string, currentFolderId: string | null | undefined, savePathArg?: string | null): Promise<DownloadResult> {
  const url = urlArg.trim();
  const savePath = (savePathArg ?? '').trim();
  if (url === '') return { ok: false, error: 'url 必填且非空' };
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return { ok: false, error: `url 格式无效: "${url}"` };
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return { ok: false, error: `url 仅支持 http/https,实际: ${parsed.protocol}` };
  // The save path is checked before anything is fetched.
  const segments = savePath.split('/').filter((s) => s !== '');
  if (savePath.includes('\\') || /^[A-Za-z]:/.test(savePath) || /^file:/i.test(savePath)) {
    return { ok: false, error: `只接受工作空间路径或资源 ID，不接受绝对路径: ${savePath}` };
  }
  if (segments.some((s) => s === '.' || s === '..')) return { ok: false, error: segmentRefusal(savePath) };
  try {
    const file = await invokeCommand('fs_download_from_url', { url, bodyEncoding: 'base64' });
    const contentType = file?.content_type || 'application/octet-stream';
    const announced = file?.content_length;
    if (typeof announced === 'number' && announced > DOWNLOAD_LIMIT_BYTES) return { ok: false, error: tooLarge(announced) };
    let name: string;
    if (savePath !== '') name = segments.length > 0 ? segments[segments.length - 1] : DEFAULT_DOWNLOAD_NAME;
    else name = baseName(nameFromDisposition(file?.content_disposition) ?? nameFromUrl(url));
    if (name === '') name = DEFAULT_DOWNLOAD_NAME;
    const refusal = checkDownloadKind(name, contentType);
    if (refusal) return { ok: false, error: refusal };
    const base64 = typeof file?.body_base64 === 'string' ? file.body_base64 : undefined;
    const bytes = base64 === undefined ? (file?.body ?? []) : [];
    const size = base64 === undefined ? bytes.length : base64ByteLength(base64);
    if (size > DOWNLOAD_LIMIT_BYTES) return { ok: false, error: tooLarge(size) };
    if (size === 0) return { ok: false, error: '下载的文件为空(0 字节)' };
    let parentId: string | null;
    if (segments.length >= 2) {
      const folder = await ensureFolderPath(workspaceId, segments.slice(0, -1));
      if ('error' in folder) return { ok: false, error: folder.error };
      parentId = folder.id;
    } else if (savePath !== '') parentId = null;
    else parentId = currentFolderId ?? null;
    const created = await invokeCommand('import_resources', {
      params: { workspaceId, parentId, files: [{ fileName: name, mimeType: contentType, size, relativePath: name, bytes }] },
      ...(base64 !== undefined ? { contentsBase64: [base64] } : {}),
    });
    const node = Array.isArray(created) ? created[0] : undefined;
    if (!node) return { ok: false, error: `导入失败: ${name}` };
    announceWorkspaceChanged(workspaceId);
    return { ok: true, data: { path: savePath !== '' ? savePath : name, name, size, mime: contentType, nodeId: node.id } };
  } catch (error) {
    return { ok: false, error: failureText(errorText(error)) };
  }
}

async function fsDownload(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const url = textArg(args, 'url');
  if (url === '') return failResult('url 必填且非空');
  return downloadUrlToWorkspace(url, ctx.workspaceId, ctx.currentFolderId, textArg(args, 'save_path'));
}

export const DOWNLOAD_TOOLS: readonly AssistantTool[] = [
  {
    definition: defineTool(
      'fs_download',
      '把网上的文件下载到当前空间(上限 100MB,60 秒):save_path 指定保存路径(含文件名,缺少的文件夹会自动创建),不给则用服务器给的文件名存到当前文件夹。可执行程序不会被保存。',
      { url: { type: 'string', description: 'http:// 或 https:// 地址' }, save_path: { type: 'string', description: '工作空间内的保存路径' } },
      ['url'],
    ),
    run: fsDownload,
  },
];
