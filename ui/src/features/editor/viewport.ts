// Blocks far out of sight are hidden until found. Chromium checks every block that skips its
// rendering with `content-visibility: auto` against the viewport at every frame, which in a large
// document cost more than the keystroke itself; a block hidden this way is not checked, keeps
// its last size, and the browser's find-in-page still finds its text (and shows it). Only blocks
// well beyond what `content-visibility` would render are hidden, so scrolling shows what it always
// did. The block holding the caret or the selection's ends is never hidden.
//
// The attribute is set on the view's DOM directly, with the view's observer paused: as a node
// decoration on thousands of blocks, each redraw of the view would look through all of them once
// per block. What the view redraws comes back shown, and is hidden again at the next check.
import { Extension } from '@tiptap/core';
import { Plugin, PluginKey, type EditorState } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { viewObserver } from './viewObserver';

// Blocks within this many window heights above and below the window stay rendered.
export const SHOWN_SCREENS = 2;

const HIDDEN_VALUE = 'until-found';

const isWidget = (el: Element) => el.classList.contains('ProseMirror-widget') || el.classList.contains('ProseMirror-gapcursor');

// The view's own page writes go the same way: its observer would take the attribute for an edit.
function unobserved(view: EditorView, write: () => void): void {
  const observer = viewObserver(view);
  observer?.stop?.();
  try {
    write();
  } finally {
    observer?.start?.();
  }
}

// The top-level blocks that hold the selection's ends.
function selectionBlocks(view: EditorView, state: EditorState): Element[] {
  const blocks: Element[] = [];
  for (const pos of new Set([state.selection.from, state.selection.to])) {
    const $pos = state.doc.resolve(pos);
    const starts = $pos.depth > 0 ? [$pos.before(1)] : [$pos.nodeBefore ? pos - $pos.nodeBefore.nodeSize : -1, $pos.nodeAfter ? pos : -1];
    for (const start of starts) {
      if (start < 0) continue;
      const dom = view.nodeDOM(start);
      if (dom instanceof Element && dom.parentNode === view.dom) blocks.push(dom);
    }
  }
  return blocks;
}

class FarBlocks {
  private hidden = new Set<Element>();
  private frame = 0;

  constructor(private readonly view: EditorView) {
    document.addEventListener('scroll', this.onScroll, { capture: true, passive: true });
    window.addEventListener('resize', this.schedule);
    view.dom.addEventListener('beforematch', this.onBeforeMatch);
    this.schedule();
  }

  update(view: EditorView, prev: EditorState): void {
    // Shown before the view scrolls to it (that comes after this). A selection that stays in its
    // blocks (typing) stays in shown ones: nothing to look up at each key.
    const sel = view.state.selection;
    const moved = sel.$from.index(0) !== prev.selection.$from.index(0) || sel.$to.index(0) !== prev.selection.$to.index(0);
    if (this.hidden.size > 0 && (moved || view.state.doc.childCount !== prev.doc.childCount)) {
      const held = selectionBlocks(view, view.state).filter((el) => this.hidden.has(el));
      if (held.length > 0) this.show(held);
    }
    // Blocks came or went (a part of the file, a paste, a block split): new ones are all shown.
    if (view.state.doc.childCount !== prev.doc.childCount) this.schedule();
  }

  destroy(): void {
    cancelAnimationFrame(this.frame);
    document.removeEventListener('scroll', this.onScroll, { capture: true });
    window.removeEventListener('resize', this.schedule);
    this.view.dom.removeEventListener('beforematch', this.onBeforeMatch);
  }

  private readonly onScroll = (event: Event): void => {
    const target = event.target;
    if (target === document || (target instanceof Node && target.contains(this.view.dom))) this.schedule();
  };

  // Found by the browser's find-in-page, which shows it next.
  private readonly onBeforeMatch = (event: Event): void => {
    const target = event.target;
    if (target instanceof Element && this.hidden.has(target)) this.show([target]);
  };

  private readonly schedule = (): void => {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.check();
    });
  };

  private show(blocks: Element[]): void {
    unobserved(this.view, () => {
      for (const el of blocks) {
        el.removeAttribute('hidden');
        this.hidden.delete(el);
      }
    });
  }

  // The first block from `from` on that is no widget, or -1.
  private blockFrom(blocks: HTMLCollection, from: number): number {
    for (let i = from; i < blocks.length; i++) if (!isWidget(blocks[i])) return i;
    return -1;
  }

  // The index of the first block whose bottom is below `y` (or the count).
  private firstEndingBelow(blocks: HTMLCollection, y: number): number {
    let lo = 0;
    let hi = blocks.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const at = this.blockFrom(blocks, mid);
      if (at < 0 || blocks[at].getBoundingClientRect().bottom >= y) hi = mid;
      else lo = at + 1;
    }
    return lo;
  }

  private check(): void {
    const { view } = this;
    if (view.isDestroyed) return;
    const blocks = view.dom.children;
    const box = view.dom.getBoundingClientRect();
    // Not laid out (a tab out of sight): where the window is cannot be told.
    if (box.width === 0 && box.height === 0) return;
    const height = window.innerHeight;
    const first = this.firstEndingBelow(blocks, -SHOWN_SCREENS * height);
    const last = this.firstEndingBelow(blocks, (SHOWN_SCREENS + 1) * height);
    const held = new Set(selectionBlocks(view, view.state));
    const hidden = new Set<Element>();
    unobserved(view, () => {
      for (let i = 0; i < blocks.length; i++) {
        const el = blocks[i];
        const far = (i < first || i > last) && !held.has(el) && !isWidget(el);
        if (far) {
          if (!this.hidden.has(el)) el.setAttribute('hidden', HIDDEN_VALUE);
          hidden.add(el);
        } else if (this.hidden.has(el)) el.removeAttribute('hidden');
      }
    });
    this.hidden = hidden;
  }
}

export const farBlocksKey = new PluginKey('tm-far-blocks');

export const FarBlocksHidden = Extension.create({
  name: 'farBlocksHidden',
  addProseMirrorPlugins: () => [new Plugin({ key: farBlocksKey, view: (view) => new FarBlocks(view) })],
});
