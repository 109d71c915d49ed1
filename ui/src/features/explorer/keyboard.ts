// The explorer's keys, heard on the whole document: copy, cut and paste of nodes, F2, Delete and
// the arrow keys in the tree; select-all does nothing outside a text field, where the engine would
// select the text of the whole interface. Keys forwarded by preview frames and browser tabs are
// replayed here, only those their key bridges forward (lib/replayedKeys).
import { errorText, listen, type ResourceNode } from '../../lib/ipc';
import { replayForwardedKey, type ForwardedKey } from '../../lib/replayedKeys';
import { surfaces } from './hooks';
import { stepSelection } from './model/selection';
import { raise } from './navigation';
import { deleteNodes } from './recycle/deleting';
import { explorerStore, type Surface } from './store';
import { handlePaste, putOnClipboard } from './transfers/clipboard';

function editing(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || (el as HTMLElement).isContentEditable;
}

export function surfaceOfFocus(): Surface {
  const el = document.activeElement;
  return el?.closest('[data-pane-surface="left"]') ? 'left' : 'center';
}

function selectedNodes(): ResourceNode[] {
  const s = explorerStore.state;
  return s.selection.ids
    .map((id) => s.index.get(id))
    .filter((p) => p !== undefined && p.containerId === s.activeId)
    .map((p) => p!.node);
}

export function onExplorerKey(e: KeyboardEvent): void {
  if (editing(document.activeElement) || e.defaultPrevented) return;
  const store = explorerStore;
  const s = store.state;
  const mod = e.ctrlKey || e.metaKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (mod && key === 'a' && !e.altKey) {
    e.preventDefault();
    return;
  }
  if (mod && (key === 'c' || key === 'x')) {
    if ((window.getSelection()?.toString() ?? '') !== '') return;
    const nodes = selectedNodes();
    if (!s.activeId || nodes.length === 0) return;
    e.preventDefault();
    putOnClipboard(key === 'x' ? 'cut' : 'copy', nodes, s.activeId);
    return;
  }
  if (mod && key === 'v') {
    if (!s.activeId) return;
    e.preventDefault();
    const sel = selectedNodes();
    const target = sel.length === 1 && sel[0].type === 'folder' ? sel[0].id : s.currentFolderId;
    void handlePaste(s.activeId, target);
    return;
  }
  if (mod || e.altKey) return;
  if (key === 'F2') {
    if (s.selection.ids.length !== 1) return;
    e.preventDefault();
    raise('velko-rename', { nodeId: s.selection.ids[0], surface: surfaceOfFocus() });
    return;
  }
  if (key === 'Delete') {
    if (!s.activeId || s.selection.ids.length === 0) return;
    e.preventDefault();
    void deleteNodes(s.activeId, selectedNodes().map((n) => n.id));
    return;
  }
  if ((key === 'ArrowUp' || key === 'ArrowDown') && surfaceOfFocus() === 'left') {
    const next = stepSelection(s.selection, surfaces.treeOrder(), key === 'ArrowUp' ? -1 : 1);
    if (!next) return;
    e.preventDefault();
    store.setSelection({ ids: [next], anchor: next });
    surfaces.revealInTree(next);
  }
}

// Only frames inside this page may forward keys.
function fromOwnFrame(e: MessageEvent): boolean {
  if (!e.source || e.source === window) return false;
  return Array.from(document.querySelectorAll('iframe')).some((f) => f.contentWindow === e.source);
}

function onFrameMessage(e: MessageEvent): void {
  const data = e.data as { type?: unknown } & ForwardedKey;
  if (!data || typeof data.type !== 'string' || !fromOwnFrame(e)) return;
  // The workbench hears F11 and Escape itself.
  if (data.type === 'tallowmere-f11-toggle') replayForwardedKey({ key: 'F11' });
  else if (data.type === 'tallowmere-esc-exit') replayForwardedKey({ key: 'Escape' });
  else if (data.type === 'tallowmere-key') replayForwardedKey(data);
}

export function installKeyboard(): () => void {
  document.addEventListener('keydown', onExplorerKey);
  window.addEventListener('message', onFrameMessage);
  let stop: (() => Promise<void>) | undefined;
  let gone = false;
  listen<ForwardedKey>('browser-key-event', ({ payload }) => void replayForwardedKey(payload)).then(
    (fn) => (gone ? void fn() : (stop = fn)),
    (error) => console.warn('[explorer] browser-key-event 订阅失败:', errorText(error)),
  );
  return () => {
    gone = true;
    void stop?.();
    document.removeEventListener('keydown', onExplorerKey);
    window.removeEventListener('message', onFrameMessage);
  };
}
