// Markdown export of the editor's document, block by block, keeping the text of every unchanged
// block: an edit replaces only the blocks it touched, and the toolkit's export writes each
// top-level block from that block and the one before it alone (no top-level writer looks at its
// position), joined by a blank line. So a save after a keystroke in a large document writes out
// one block, not all of them.
import type { Editor, JSONContent } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';

interface Manager {
  renderNodeToMarkdown(node: JSONContent, parentNode?: JSONContent, index?: number, level?: number): string;
}

interface Written {
  previous: PmNode | null;
  text: string;
}

// Per editor: the text of each block, valid while the block before it is the same one too.
const written = new WeakMap<Editor, WeakMap<PmNode, Written>>();

const BLOCK_SEPARATOR = '\n\n';

// The toolkit's rule: a text of nothing but blanks and non-breaking spaces (as characters or as
// "&nbsp;") is an empty document. Stops at the first other character instead of rewriting the text.
const EMPTY_OUTPUT = /^(?:\s|&nbsp;)*$/;

function blockText(manager: Manager, node: PmNode, previous: PmNode | null, index: number): string {
  // Written as the toolkit writes the document's child at this index: the writers see its index
  // and the block before it (an empty paragraph after an empty paragraph is written differently),
  // so the parent holds just those two.
  const content: JSONContent[] = [];
  if (previous) content[index - 1] = previous.toJSON() as JSONContent;
  const json = node.toJSON() as JSONContent;
  content[index] = json;
  return manager.renderNodeToMarkdown(json, { type: 'doc', content }, index, 0) ?? '';
}

// The Markdown text of a document of this editor (its current one by default), the same text as
// the toolkit's own export. Throws what the toolkit's writers throw.
export function serialiseMarkdown(editor: Editor, doc: PmNode = editor.state.doc): string {
  const manager = (editor as unknown as { markdown?: Manager }).markdown;
  if (!manager) return editor.getMarkdown();
  let cache = written.get(editor);
  if (!cache) {
    cache = new WeakMap();
    written.set(editor, cache);
  }
  const parts: string[] = [];
  let previous: PmNode | null = null;
  doc.forEach((node, _offset, index) => {
    let entry = cache.get(node);
    if (!entry || entry.previous !== previous) {
      entry = { previous, text: blockText(manager, node, previous, index) };
      cache.set(node, entry);
    }
    parts.push(entry.text);
    previous = node;
  });
  const markdown = parts.join(BLOCK_SEPARATOR);
  return EMPTY_OUTPUT.test(markdown) ? '' : markdown;
}

// The text as the file holds it: the empty paragraph kept after a last heading or table is no
// text of the file.
export function fileMarkdown(editor: Editor, doc?: PmNode): string {
  return serialiseMarkdown(editor, doc).replace(/\n+$/, '');
}

// The line breaks a file's text ends with ("" for none). The editor's text has none of its own,
// so a save puts back the ending the file was loaded with.
export function finalLineBreaks(text: string): string {
  return /[\r\n]*$/.exec(text)?.[0] ?? '';
}
