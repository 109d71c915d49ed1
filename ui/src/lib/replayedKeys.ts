// Keys pressed inside a preview frame or a browser tab reach the interface as messages, which it
// replays as key-downs on its document. Any page can send such a message without a key being
// pressed, so a replayed key may start what the frames' keys stand for (full screen, rename,
// delete, copy, cut, paste) but never confirms a dialog: only the user's own click or key does.

// The keys a frame or a tab may forward: F11, Escape, F2, Delete, and Ctrl or Cmd with C, X or V.
export interface ForwardedKey {
  key?: unknown;
  ctrlKey?: unknown;
  metaKey?: unknown;
  shiftKey?: unknown;
  altKey?: unknown;
  ctrl_key?: unknown;
  meta_key?: unknown;
  shift_key?: unknown;
  alt_key?: unknown;
}

const replayed = new WeakSet<Event>();

function forwardable(key: string, mod: boolean): boolean {
  if (key === 'F11' || key === 'Escape' || key === 'F2' || key === 'Delete') return true;
  return mod && ['c', 'x', 'v'].includes(key.toLowerCase());
}

// Replays a forwarded key as a key-down on the document; any other key is dropped. Answers
// whether it was replayed.
export function replayForwardedKey(k: ForwardedKey | null | undefined): boolean {
  if (!k || typeof k.key !== 'string') return false;
  const ctrlKey = Boolean(k.ctrlKey ?? k.ctrl_key);
  const metaKey = Boolean(k.metaKey ?? k.meta_key);
  if (!forwardable(k.key, ctrlKey || metaKey)) return false;
  const event = new KeyboardEvent('keydown', {
    key: k.key,
    ctrlKey,
    metaKey,
    shiftKey: Boolean(k.shiftKey ?? k.shift_key),
    altKey: Boolean(k.altKey ?? k.alt_key),
    bubbles: true,
    cancelable: true,
  });
  replayed.add(event);
  document.dispatchEvent(event);
  return true;
}

// Whether `e` is a replayed key rather than one the user pressed in the interface.
export function isReplayedKey(e: Event): boolean {
  return replayed.has(e);
}
