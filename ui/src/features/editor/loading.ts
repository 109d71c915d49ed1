// Opening a large Markdown text in parts: the editor starts with the first screenfuls and takes
// in the rest a part at a time while the page is idle. Building the rendered document of a whole
// large file at once kept the tab frozen for seconds.
//
// Parts are cut only where the text reads the same whether parsed whole or a part at a time: at
// a line that starts a new top-level block after exactly one blank line, outside any fenced code
// block, and not a list item (which would continue the list before). Texts with constructs that
// reach across blank lines in other ways (link reference definitions, raw HTML blocks that end on
// a marker, carriage returns) are never cut, and nothing is cut after a place where it cannot be
// told whether a fence is open.
import { createDocument, type Editor } from '@tiptap/core';
import { Fragment, type Node as PmNode } from '@tiptap/pm/model';
import type { Transaction } from '@tiptap/pm/state';
import { viewObserver } from './viewObserver';

export const FIRST_PART_CHARS = 24 * 1024;
export const PART_CHARS = 12 * 1024;

// Set on the transactions that bring in a part: they are no edit of the user's.
export const LOADING_META = 'tm-loading';

export function isLoadingTransaction(tr: Transaction): boolean {
  return tr.getMeta(LOADING_META) === true;
}

// A link reference definition or footnote is read by the whole document; its label may run over
// several lines, so a line starting with "[" and a "]:" anywhere count as one.
const hasDefinition = (text: string) => text.includes(']:') && /^ {0,3}\[/m.test(text);

const NOT_CUT = [
  /\r/,
  // Raw HTML blocks that end on their own marker rather than a blank line.
  /^ {0,3}<(?:script|pre|style|textarea|!|\?)/im,
];

const FENCE_OPEN = /^( {0,3})(`{3,}|~{3,})(.*)$/;
const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;
const LIST_ITEM = /^(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)/;
const RAW_HTML_START = /^ {0,3}</;

interface Fence {
  marker: string;
  indent: number;
}

// Where the text may be cut: the start of each line after which a part may begin, in order.
function cutPoints(text: string, wanted: (offset: number) => boolean): number[] {
  const cuts: number[] = [];
  let fence: Fence | null = null;
  let previousBlank = false;
  let beforeBlankHadText = false;
  let lineStart = 0;
  let lastWasText = false;
  // Since the last blank line a line started like raw HTML: a fence line here may be the HTML
  // block's text or a real fence, which cannot be told apart without reading the HTML.
  let htmlSinceBlank = false;
  while (lineStart < text.length) {
    const end = text.indexOf('\n', lineStart);
    const lineEnd = end < 0 ? text.length : end;
    const line = text.slice(lineStart, lineEnd);
    if (fence) {
      const close = FENCE_CLOSE.exec(line);
      if (close && close[1][0] === fence.marker[0] && close[1].length >= fence.marker.length) fence = null;
      else if (fence.indent > 0 && line.trim() !== '' && line.length - line.trimStart().length < fence.indent) {
        // A fence opened inside a list item ends with the item; where that is cannot be told
        // here, so nothing after it is cut.
        return cuts;
      }
      lastWasText = true;
      previousBlank = false;
    } else if (line === '') {
      htmlSinceBlank = false;
      beforeBlankHadText = lastWasText && !previousBlank;
      previousBlank = true;
      lastWasText = false;
    } else {
      if (previousBlank && beforeBlankHadText && !/^[ \t]/.test(line) && !LIST_ITEM.test(line) && wanted(lineStart)) cuts.push(lineStart);
      if (RAW_HTML_START.test(line)) htmlSinceBlank = true;
      const open = FENCE_OPEN.exec(line);
      if (open) {
        // A backtick fence's info text cannot hold a backtick: such a line is no fence.
        if ((open[2][0] === '`' && open[3].includes('`')) || htmlSinceBlank) return cuts;
        fence = { marker: open[2], indent: open[1].length };
      }
      previousBlank = line.trim() === '';
      lastWasText = !previousBlank;
      if (previousBlank) beforeBlankHadText = false;
    }
    lineStart = lineEnd + 1;
  }
  return cuts;
}

// The text in parts, the first about `first` characters long and each further one about `size`.
// The parts joined by "\n\n" are the text again; a text too short, or one that cannot be cut, is
// one part.
export function markdownParts(text: string, first = FIRST_PART_CHARS, size = PART_CHARS): string[] {
  if (text.length <= first + size || hasDefinition(text) || NOT_CUT.some((re) => re.test(text))) return [text];
  let partStart = 0;
  let limit = first;
  const cuts = cutPoints(text, (offset) => {
    if (offset - partStart < limit) return false;
    partStart = offset;
    limit = size;
    return true;
  });
  const parts: string[] = [];
  let start = 0;
  for (const cut of cuts) {
    // The line break and the blank line between two parts are the join: a block at the very
    // end of a text is read without the break after it.
    parts.push(text.slice(start, cut - 2));
    start = cut;
  }
  parts.push(text.slice(start));
  return parts;
}

// The blocks of one part, read as the editor reads its whole text.
function parsePart(editor: Editor, part: string): Fragment {
  const manager = (editor as unknown as { markdown: { parse(markdown: string): unknown } }).markdown;
  return createDocument(manager.parse(part) as never, editor.schema).content;
}

function isKeptEmptyParagraph(doc: PmNode, at: number): boolean {
  const last = doc.lastChild;
  return last !== null && at === doc.content.size - last.nodeSize && last.type.name === 'paragraph' && last.content.size === 0 && last.eq(last.type.create());
}

type Schedule = (run: () => void) => () => void;

// Idle time where the browser has it, else the next turn.
const whenIdle: Schedule = (run) => {
  const w = globalThis as unknown as { requestIdleCallback?: (f: () => void, o: { timeout: number }) => number; cancelIdleCallback?: (id: number) => void };
  if (w.requestIdleCallback && w.cancelIdleCallback) {
    const id = w.requestIdleCallback(run, { timeout: 100 });
    return () => w.cancelIdleCallback!(id);
  }
  const id = setTimeout(run, 0);
  return () => clearTimeout(id);
};

// Brings the parts after the first into an editor that was created with the first one. Each part
// goes in as one transaction that is neither an undo step nor a change of the user's, at the
// place just after what came in before (carried through the user's edits meanwhile).
export class DocumentLoader {
  private next = 0;
  private cancelled = false;
  private readonly parsed: Array<Fragment | undefined>;
  // Where the next part goes: just after the blocks loaded so far.
  private point: number;
  // The blocks of the text as opened, before any edit.
  private opened: Fragment;
  private cancelScheduled: (() => void) | null = null;
  private readonly listeners: Array<() => void> = [];

  constructor(
    private readonly editor: Editor,
    private readonly rest: readonly string[],
    private readonly schedule: Schedule = whenIdle,
  ) {
    this.parsed = new Array<Fragment | undefined>(rest.length);
    this.opened = editor.state.doc.content;
    this.point = editor.state.doc.content.size;
    const onTransaction = ({ transaction, appendedTransactions }: { transaction: Transaction; appendedTransactions?: Transaction[] }) => {
      if (!isLoadingTransaction(transaction)) this.point = transaction.mapping.map(this.point, -1);
      for (const t of appendedTransactions ?? []) this.point = t.mapping.map(this.point, -1);
    };
    editor.on('transaction', onTransaction);
    this.listeners.push(() => editor.off('transaction', onTransaction));
    this.scheduleNext();
  }

  get loading(): boolean {
    return !this.cancelled && this.next < this.rest.length;
  }

  // The document as it is once every part is in, without showing the parts yet.
  wholeDoc(): PmNode {
    const doc = this.editor.state.doc;
    if (!this.loading) return doc;
    const at = this.blockBoundary(doc);
    const rest = this.remaining();
    return doc.type.create(doc.attrs, doc.content.cut(0, at).append(rest).append(doc.content.cut(at)));
  }

  // The document the opened text reads as, before any edit: the saved text's own rendering.
  openedDoc(): PmNode {
    const doc = this.editor.state.doc;
    return doc.type.create(doc.attrs, this.opened.append(this.remaining()));
  }

  // Puts in every part still waiting, now.
  finish(): void {
    if (!this.loading || this.editor.isDestroyed) return;
    this.insert(this.remaining(), this.rest.length);
  }

  // Stops bringing in parts: the document was replaced. The opened document stays whole.
  cancel(): void {
    this.cancelled = true;
    this.stop();
  }

  destroy(): void {
    this.cancel();
    for (const off of this.listeners.splice(0)) off();
  }

  private remaining(): Fragment {
    let all = Fragment.empty;
    for (let i = this.next; i < this.rest.length; i++) all = all.append(this.part(i));
    return all;
  }

  private part(i: number): Fragment {
    let fragment = this.parsed[i];
    if (!fragment) {
      fragment = parsePart(this.editor, this.rest[i]);
      this.parsed[i] = fragment;
    }
    return fragment;
  }

  // The load point moved onto the nearest place between top-level blocks (an edit that joined
  // the last loaded block with the one after it leaves it inside a block).
  private blockBoundary(doc: PmNode): number {
    const at = Math.min(this.point, doc.content.size);
    const $at = doc.resolve(at);
    return $at.depth === 0 ? at : $at.after(1);
  }

  // What the browser changed in the editor's page and the view has not read yet goes into the
  // state first. A caret moved natively by a key is read only on the 'selectionchange' event,
  // which can come after a part: the part's redraw would write the state's old caret back into
  // the page and the move (or the place after a typed character) would be lost.
  private takeInPageChanges(): void {
    const observer = viewObserver(this.editor.view);
    observer?.forceFlush?.();
    observer?.flush?.();
  }

  private insert(fragment: Fragment, nextIndex: number): void {
    this.takeInPageChanges();
    const { state } = this.editor;
    const at = this.blockBoundary(state.doc);
    const tr = state.tr.insert(at, fragment).setMeta(LOADING_META, true).setMeta('addToHistory', false);
    // The empty paragraph the editor keeps after a last block that is no paragraph came after the
    // part shown, not after the text: with the last part in it goes, and comes back only where
    // the whole text needs it.
    const after = at + fragment.size;
    if (nextIndex === this.rest.length && isKeptEmptyParagraph(tr.doc, after)) tr.delete(after, tr.doc.content.size);
    this.opened = this.opened.append(fragment);
    for (let i = this.next; i < nextIndex; i++) this.parsed[i] = undefined;
    this.next = nextIndex;
    this.point = at + fragment.size;
    if (!this.loading) this.stop();
    this.editor.view.dispatch(tr);
  }

  private scheduleNext(): void {
    this.stop();
    if (!this.loading) return;
    this.cancelScheduled = this.schedule(() => {
      this.cancelScheduled = null;
      if (this.editor.isDestroyed) return;
      // While an input method is composing, the page around the caret is the browser's: the
      // part waits until the composition is over.
      if (this.editor.view.composing) return this.scheduleNext();
      this.insert(this.part(this.next), this.next + 1);
      this.scheduleNext();
    });
  }

  private stop(): void {
    this.cancelScheduled?.();
    this.cancelScheduled = null;
  }
}
