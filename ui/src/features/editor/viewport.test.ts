// @vitest-environment jsdom
// Blocks far out of sight are hidden until found: which ones follow the scroll position, the
// block holding the selection is shown before the view scrolls to it, a block the browser's
// find-in-page reaches is shown, and hiding is no edit of the document.
import { Editor } from '@tiptap/core';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { editorExtensions } from './extensions';
import { serialiseMarkdown } from './serialise';
import { SHOWN_SCREENS } from './viewport';

const BLOCK_PX = 20;
const WINDOW_PX = 100;
const BLOCKS = 200;

// Every top-level block BLOCK_PX high, one after another from the top of the page, scrolled by
// `scrollY`; what is inside a block sits at its block.
let scrollY = 0;
let editor: Editor;

function rectOf(el: Element): DOMRect {
  const root = editor.view.dom;
  if (el === root) return new DOMRect(0, -scrollY, 600, BLOCKS * BLOCK_PX);
  let block: Element | null = el;
  while (block && block.parentElement !== root) block = block.parentElement;
  const index = block ? Array.prototype.indexOf.call(root.children, block) : 0;
  return new DOMRect(0, index * BLOCK_PX - scrollY, 600, BLOCK_PX);
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
const hiddenIndexes = () => Array.from(editor.view.dom.children).flatMap((el, i) => (el.getAttribute('hidden') === 'until-found' ? [i] : []));
const shownIndexes = () => Array.from(editor.view.dom.children).flatMap((el, i) => (el.hasAttribute('hidden') ? [] : [i]));
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

// The blocks a window at `top` keeps rendered: those reaching into SHOWN_SCREENS window heights
// above it and below it.
function expectedShown(top: number): number[] {
  const first = Math.max(0, Math.floor((top - SHOWN_SCREENS * WINDOW_PX) / BLOCK_PX));
  const last = Math.min(BLOCKS - 1, Math.ceil((top + (SHOWN_SCREENS + 1) * WINDOW_PX) / BLOCK_PX) - 1);
  return range(first, last);
}

const markdown = Array.from({ length: BLOCKS }, (_, i) => `Paragraph ${i}`).join('\n\n');

describe('far blocks hidden until found', () => {
  let transactions = 0;

  beforeEach(async () => {
    scrollY = 0;
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(WINDOW_PX);
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      return rectOf(this);
    });
    const host = document.createElement('div');
    document.body.appendChild(host);
    editor = new Editor({ element: host, extensions: editorExtensions(), content: markdown, contentType: 'markdown' });
    transactions = 0;
    editor.on('transaction', () => (transactions += 1));
    await nextFrame();
  });

  afterEach(() => {
    editor.destroy();
    document.body.innerHTML = '';
    vi.restoreAllMocks();
  });

  it('hides the blocks beyond the margin around the window, and follows the scroll position', async () => {
    expect(shownIndexes()).toEqual(expectedShown(0));
    expect(hiddenIndexes()).toEqual(range(expectedShown(0).length, BLOCKS - 1));
    for (const top of [2010, 1995, 3990, 0]) {
      scrollY = top;
      document.dispatchEvent(new Event('scroll'));
      await nextFrame();
      // The first block holds the caret.
      expect(shownIndexes(), `window at ${top}`).toEqual([...new Set([0, ...expectedShown(top)])]);
    }
  });

  it('is no edit: the text, the document and the transactions stay as they were', async () => {
    expect(hiddenIndexes().length).toBeGreaterThan(0);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(transactions).toBe(0);
    expect(serialiseMarkdown(editor)).toBe(markdown);
  });

  it('shows the block the selection moves into before the view scrolls to it, and keeps it shown', async () => {
    const far = editor.state.doc.content.size - 3;
    editor.commands.setTextSelection(far);
    const last = BLOCKS - 1;
    expect(editor.view.dom.children[last].hasAttribute('hidden')).toBe(false);
    document.dispatchEvent(new Event('scroll'));
    await nextFrame();
    expect(editor.view.dom.children[last].hasAttribute('hidden')).toBe(false);
    expect(editor.view.dom.children[last - 1].getAttribute('hidden')).toBe('until-found');
    // A selection across hidden blocks keeps both of its ends shown.
    editor.commands.setTextSelection({ from: 1, to: far });
    await nextFrame();
    expect(editor.view.dom.children[0].hasAttribute('hidden')).toBe(false);
    expect(editor.view.dom.children[last].hasAttribute('hidden')).toBe(false);
  });

  it('shows a block that find-in-page reached', () => {
    const block = editor.view.dom.children[150];
    expect(block.getAttribute('hidden')).toBe('until-found');
    block.dispatchEvent(new Event('beforematch', { bubbles: true }));
    expect(block.hasAttribute('hidden')).toBe(false);
  });

  it('edits a hidden block like any other, and hides blocks that came in far away', async () => {
    const pos = editor.state.doc.content.size - 1;
    editor.commands.insertContentAt(pos, ' changed', { updateSelection: false });
    expect(editor.view.dom.children[BLOCKS - 1].textContent).toBe(`Paragraph ${BLOCKS - 1} changed`);
    editor.commands.insertContentAt(editor.state.doc.content.size, [{ type: 'paragraph', content: [{ type: 'text', text: 'new' }] }], {
      updateSelection: false,
    });
    await nextFrame();
    expect(editor.view.dom.lastElementChild?.getAttribute('hidden')).toBe('until-found');
    expect(serialiseMarkdown(editor)).toBe(`${markdown} changed\n\nnew`);
  });
});
