// The editor view's own observer of its page. It is no public interface of the editor library
// (which reaches it the same way); every use here goes through this one accessor, so a change in
// a later version shows in one place.
import type { EditorView } from '@tiptap/pm/view';

export interface ViewObserver {
  stop?(): void;
  start?(): void;
  flush?(): void;
  forceFlush?(): void;
}

export function viewObserver(view: EditorView): ViewObserver | undefined {
  return (view as unknown as { domObserver?: ViewObserver }).domObserver;
}
