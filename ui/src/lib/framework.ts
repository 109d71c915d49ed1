// The desktop framework's facilities that the views use: the folder picker, the temporary folder,
// files dropped on the window, and dragging files out of it. A failing facility is logged and the
// view goes on without it.
import { createChannel, errorText, invokeCommand, invokeFramework, isDesktopRuntime, listen, type UnlistenFn } from './ipc';

const WINDOW_LABEL = 'main';
const TEMP_DIRECTORY = 12;

export const DROP_EVENTS = {
  enter: 'tallow://drag-enter',
  over: 'tallow://drag-over',
  drop: 'tallow://drag-drop',
  leave: 'tallow://drag-leave',
} as const;

export type DropEvent =
  | { type: 'enter'; paths: string[]; position: { x: number; y: number } }
  | { type: 'over'; position: { x: number; y: number } }
  | { type: 'drop'; paths: string[]; position: { x: number; y: number } }
  | { type: 'leave' };

export type ImportPick = 'file' | 'folder';

// The files (several, offered by `extensions`) or the folders chosen to import; none when the
// chooser is cancelled or fails.
export async function pickImportPaths(kind: ImportPick, extensions: readonly string[]): Promise<string[]> {
  const options =
    kind === 'folder'
      ? { directory: true, multiple: true, title: '导入文件夹' }
      : { directory: false, multiple: true, title: '导入文件', filters: [{ name: '支持的文件', extensions: [...extensions] }] };
  try {
    const chosen = await invokeFramework('plugin:dialog|open', { options });
    if (typeof chosen === 'string') return [chosen];
    return Array.isArray(chosen) ? chosen.filter((p): p is string => typeof p === 'string') : [];
  } catch (error) {
    console.warn('[dialog] 选择导入文件失败:', errorText(error));
    return [];
  }
}

// The chosen folder, or null when the picker is cancelled or fails.
export async function pickFolder(title = '选择导出目标目录'): Promise<string | null> {
  try {
    const chosen = await invokeFramework('plugin:dialog|open', { options: { directory: true, multiple: false, title } });
    return typeof chosen === 'string' ? chosen : null;
  } catch (error) {
    console.warn('[dialog] 选择目录失败:', errorText(error));
    return null;
  }
}

export function tempDirectory(): Promise<string> {
  return invokeFramework('plugin:path|resolve_directory', { directory: TEMP_DIRECTORY });
}

// Where the office document viewer writes an output file of `extension`.
export function viewerOutputPath(dir: string, extension: string, now = Date.now()): string {
  const sep = dir.includes('\\') ? '\\' : '/';
  const base = dir.endsWith(sep) ? dir : dir + sep;
  return `${base}ploverkit-view-${now}-${Math.floor(Math.random() * 10000)}.${extension}`;
}

// Drags the stored files of the resources (and every file below dragged folders) out of the window.
export async function startDragOut(workspaceId: string, resourceIds: string[]): Promise<void> {
  try {
    const files = await invokeCommand('get_resource_abs_paths_recursive', { workspaceId, resourceIds });
    const paths = (Array.isArray(files) ? files : []).map((f) => f.abs_path).filter(Boolean);
    if (paths.length === 0) return;
    await invokeFramework('plugin:drag|start_drag', { item: paths, image: '', options: {}, onEvent: createChannel() });
  } catch (error) {
    console.warn('[drag-out-os] OS 拖拽失败:', errorText(error));
  }
}

// Hears files dragged over and dropped on the window; positions in the page's CSS pixels.
export async function listenFileDrops(handler: (e: DropEvent) => void): Promise<UnlistenFn> {
  if (!isDesktopRuntime()) return async () => {};
  const ratio = () => window.devicePixelRatio || 1;
  const scaled = (p?: { x: number; y: number }) => ({ x: (p?.x ?? 0) / ratio(), y: (p?.y ?? 0) / ratio() });
  const target = { kind: 'Webview' as const, label: WINDOW_LABEL };
  type Payload = { paths?: string[]; position?: { x: number; y: number } };
  const stops: UnlistenFn[] = [];
  try {
    stops.push(await listen<Payload>(DROP_EVENTS.enter, ({ payload }) => handler({ type: 'enter', paths: payload.paths ?? [], position: scaled(payload.position) }), target));
    stops.push(await listen<Payload>(DROP_EVENTS.over, ({ payload }) => handler({ type: 'over', position: scaled(payload.position) }), target));
    stops.push(await listen<Payload>(DROP_EVENTS.drop, ({ payload }) => handler({ type: 'drop', paths: payload.paths ?? [], position: scaled(payload.position) }), target));
    stops.push(await listen<Payload>(DROP_EVENTS.leave, () => handler({ type: 'leave' }), target));
  } catch (error) {
    console.warn('[file-drop] 订阅拖放事件失败:', errorText(error));
  }
  return async () => {
    // Each subscription is stopped in turn; one that fails to stop does not keep the rest.
    for (const stop of stops) await stop().catch(() => {});
  };
}
