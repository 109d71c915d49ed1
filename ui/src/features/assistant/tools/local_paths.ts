// Paths of the computer never reach the model, and none it gives is taken. The model names files
// by workspace path or resource id; where a tool result would still hold a path of the data root
// (a core error quoting a stored file, say), a stored file's path becomes its workspace path and
// any other such path its last name.
import { invokeCommand } from '../../../lib/ipc';

// The data root's own folder, named for the program's identifier wherever the data home lies.
const DATA_ROOT_FOLDER = 'com.tallowmere.desktop';

// The data root as the core resolved it, which a portable installation keeps in a folder of any
// name next to the program; asked once, for the first result that holds a path of its layout.
let dataRoot: Promise<string | undefined> | undefined;
let knownDataRoot: string | undefined;

function loadDataRoot(): Promise<string | undefined> {
  dataRoot ??= invokeCommand('get_data_root').then(
    (root) => {
      const path = typeof root === 'string' ? root.replace(/\/+$/, '') : '';
      knownDataRoot = path.startsWith('/') && path.length > 1 ? path : undefined;
      return knownDataRoot;
    },
    () => {
      // Asked again with the next result.
      dataRoot = undefined;
      return undefined;
    },
  );
  return dataRoot;
}

function insideDataRoot(text: string): boolean {
  if (text.split('/').includes(DATA_ROOT_FOLDER)) return true;
  return knownDataRoot !== undefined && (text === knownDataRoot || text.startsWith(`${knownDataRoot}/`));
}

// Whether `text` names a file of the computer: a Windows drive or UNC path, a file: address, a
// home-relative path or a path inside the data root. Any other absolute path is a workspace path
// ("/media/a.mp4" names the workspace's folder "media"), found or not there.
export function isComputerPath(raw: string): boolean {
  const text = raw.trim();
  if (text.includes('\\') || /^[A-Za-z]:/.test(text) || /^file:/i.test(text) || text === '~' || text.startsWith('~/')) return true;
  if (!text.startsWith('/')) return false;
  return insideDataRoot(text);
}

// The characters of a path inside a text: it ends at a blank, a quote or punctuation.
const PATH_CHARS = `[^\\s"'<>|,;:)\\]}\\u3000-\\u303f\\uff08-\\uff1f]`;
const SEGMENT_CHARS = `[^/\\s"'<>|,;:)\\]}\\u3000-\\u303f\\uff08-\\uff1f]`;
const escaped = (text: string): string => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// An absolute path inside a text that passes through the data root's folder, or that starts at
// the data root when it is known.
function dataRootPaths(root: string | undefined): RegExp {
  const byFolder = `(?:/${SEGMENT_CHARS}+)*/${escaped(DATA_ROOT_FOLDER)}(?:/${PATH_CHARS}*)?`;
  const byRoot = root ? `|${escaped(root)}(?!${SEGMENT_CHARS})(?:/${PATH_CHARS}*)?` : '';
  return new RegExp(byFolder + byRoot, 'g');
}

// A stored file's part of such a path: …/workspaces/<root id>/.velko/blobs/<resource id>/<name>.
const STORED_FILE = /\/workspaces\/([^/]+)\/\.velko\/blobs\/([^/]+)\/[^/]+$/;

async function storedFilePath(workspaceId: string, resourceId: string): Promise<string> {
  try {
    const node = await invokeCommand('get_resource_node', { workspaceId, resourceId });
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

async function cleanText(text: string, paths: RegExp): Promise<string> {
  if (!text.includes(DATA_ROOT_FOLDER) && !(knownDataRoot !== undefined && text.includes(knownDataRoot))) return text;
  // A text that is one path, blanks in its names included.
  if (isComputerPath(text) && !text.includes('\n')) return shownPath(text.trim());
  const found = [...new Set(text.match(paths) ?? [])];
  const shown = new Map<string, string>();
  for (const path of found) shown.set(path, await shownPath(path));
  return text.replace(paths, (path) => shown.get(path) ?? '');
}

async function clean(value: unknown, paths: RegExp): Promise<unknown> {
  if (typeof value === 'string') return cleanText(value, paths);
  if (Array.isArray(value)) return Promise.all(value.map((v) => clean(v, paths)));
  if (typeof value !== 'object' || value === null) return value;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) out[k] = await clean(v, paths);
  return out;
}

// Whether a text of `value` holds a path of the data root's own layout (a profile's folders, a
// workspace's stored files), wherever the root lies.
function mentionsDataLayout(value: unknown): boolean {
  if (typeof value === 'string') return value.includes('/profiles/') || value.includes('/.velko/');
  if (Array.isArray(value)) return value.some(mentionsDataLayout);
  if (typeof value !== 'object' || value === null) return false;
  return Object.values(value).some(mentionsDataLayout);
}

// `value` with every path of the data root replaced (see above).
export async function withoutComputerPaths<T>(value: T): Promise<T> {
  const root = knownDataRoot ?? (mentionsDataLayout(value) ? await loadDataRoot() : undefined);
  return clean(value, dataRootPaths(root)) as Promise<T>;
}
