// Paths of the computer never reach the model, and none it gives is taken. The model names files
// by workspace path or resource id; where a tool result would still hold a path of the data root
// (a core error quoting a stored file, say), a stored file's path becomes its workspace path and
// any other such path its last name.
import { invokeCommand } from '../../../lib/ipc';

// The data root's own folder, named for the program's identifier wherever the data home lies.
const DATA_ROOT_FOLDER = 'com.tallowmere.desktop';

// Whether `text` names a file of the computer: a Windows drive or UNC path, a file: address, a
// home-relative path or a path inside the data root. Any other absolute path is a workspace path
// ("/media/a.mp4" names the workspace's folder "media"), found or not there.
export function isComputerPath(raw: string): boolean {
  const text = raw.trim();
  if (text.includes('\\') || /^[A-Za-z]:/.test(text) || /^file:/i.test(text) || text === '~' || text.startsWith('~/')) return true;
  if (!text.startsWith('/')) return false;
  return text.split('/').includes(DATA_ROOT_FOLDER);
}

// The characters of a path inside a text: it ends at a blank, a quote or punctuation.
const PATH_CHARS = `[^\\s"'<>|,;:)\\]}\\u3000-\\u303f\\uff08-\\uff1f]`;
const SEGMENT_CHARS = `[^/\\s"'<>|,;:)\\]}\\u3000-\\u303f\\uff08-\\uff1f]`;
// An absolute path inside a text that passes through the data root's folder.
const DATA_ROOT_PATH = new RegExp(`(?:/${SEGMENT_CHARS}+)*/${DATA_ROOT_FOLDER.replace(/\./g, '\\.')}(?:/${PATH_CHARS}*)?`, 'g');
// A stored file's part of such a path: …/workspaces/<root id>/.velko/blobs/<resource id>/<name>.
const STORED_FILE = /\/workspaces\/([^/]+)\/\.velko\/blobs\/([^/]+)\/[^/]+$/;

async function storedFilePath(workspaceId: string, resourceId: string): Promise<string> {
  try {
    const node = (await invokeCommand('get_resource_node', { workspaceId, resourceId })) as { relPath?: string; name?: string } | null;
    return node?.relPath || node?.name || resourceId;
  } catch {
    return resourceId;
  }
}

async function shownPath(path: string): Promise<string> {
  const stored = STORED_FILE.exec(path);
  if (stored) return storedFilePath(stored[1], stored[2]);
  return path.split('/').filter((s) => s !== '').pop() ?? '';
}

async function cleanText(text: string): Promise<string> {
  if (!text.includes(DATA_ROOT_FOLDER)) return text;
  // A text that is one path, blanks in its names included.
  if (isComputerPath(text) && !text.includes('\n')) return shownPath(text.trim());
  const paths = [...new Set(text.match(DATA_ROOT_PATH) ?? [])];
  const shown = new Map<string, string>();
  for (const path of paths) shown.set(path, await shownPath(path));
  return text.replace(DATA_ROOT_PATH, (path) => shown.get(path) ?? '');
}

async function clean(value: unknown): Promise<unknown> {
  if (typeof value === 'string') return cleanText(value);
  if (Array.isArray(value)) return Promise.all(value.map(clean));
  if (typeof value !== 'object' || value === null) return value;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) out[k] = await clean(v);
  return out;
}

// `value` with every path of the data root replaced (see above).
export function withoutComputerPaths<T>(value: T): Promise<T> {
  return clean(value) as Promise<T>;
}
