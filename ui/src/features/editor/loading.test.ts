// @vitest-environment jsdom
// A text opened in parts must end up as the very document the whole text gives, whatever the
// user did while the parts came in; the parts are no undo step and no edit, and the Markdown
// written while loading is the whole text, never the part shown so far.
import { createDocument, Editor } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import commonmarkSpec from 'commonmark-spec';
import { afterEach, describe, expect, it } from 'vitest';
import { editorExtensions } from './extensions';
import { createEditorHandle } from './handle';
import { DocumentLoader, isLoadingTransaction, markdownParts } from './loading';
import { DocumentSaver } from './saver';
import { fileMarkdown } from './serialise';

const spec = commonmarkSpec as { tests: Array<{ markdown: string; number: number }> };

const reader = new Editor({ extensions: editorExtensions() });

// The document a text reads as, as an editor opened on it starts (no block added after it yet).
function wholeDoc(markdown: string): PmNode {
  const manager = (reader as unknown as { markdown: { parse(m: string): unknown } }).markdown;
  return createDocument(manager.parse(markdown) as never, reader.schema);
}

// Each part read on its own, the blocks put one after another.
function partsDoc(parts: string[]): PmNode {
  const blocks = parts.flatMap((p) => {
    const children: PmNode[] = [];
    wholeDoc(p).forEach((n) => children.push(n));
    return children;
  });
  return reader.schema.topNodeType.create(null, blocks);
}

const section = (i: number) =>
  [
    `## Section ${i}`,
    '',
    `Text **${i}** with [a link](https://example.com/${i}) and \`code\`.`,
    '',
    `- [ ] task ${i}`,
    `- [x] done ${i}`,
    '',
    '```ts',
    `const a${i} = 1;`,
    '',
    `# not a heading ${i}`,
    '```',
    '',
    '| a | b |',
    '| --- | --- |',
    `| ${i} | ${i * 2} |`,
    '',
    `1. first ${i}`,
    '',
    `2. second, loose ${i}`,
    '',
    '> quoted',
    '',
    '    indented code',
    '',
    'after',
  ].join('\n');

const large = Array.from({ length: 24 }, (_, i) => section(i)).join('\n\n');

// Texts whose blocks reach across blank lines.
const tricky: Record<string, string> = {
  'fence with blank lines and heading-like lines': 'a\n\n```\nx\n\n# y\n\n- z\n```\n\nb\n\nc',
  'tilde fence closed by a longer one': 'a\n\n~~~\nx\n\ny\n~~~~~\n\nb',
  'fence in a list item, closed by the item': '- item\n\n  ```\n  code\n\nout\n\n```\nreal fence\n\nstill\n```\n\nend',
  'loose list across blank lines': '- a\n\n- b\n\n  more b\n\n- c\n\nd',
  'two blank lines make an empty paragraph': 'a\n\n\nb\n\nc\n\n\n\nd',
  'blank line with blanks in it': 'a\n  \nb\n\nc',
  'indented code across blank lines': 'a\n\n    x\n\n    y\n\nb',
  'html block that ends on a blank line': '<div>\n\ntext\n</div>\n\nb',
  'setext-looking line after a blank': 'a\n\n===\n\nb',
  'reference definition at the end': '[x]\n\nmore\n\n[x]: https://example.com',
  'raw pre block with blank lines': 'a\n\n<pre>\nx\n\ny\n</pre>\n\nb',
  'backticks in a fence info': 'a\n\n``` x`y\n\nb\n\nc',
  'html block holding a fence line': '<div>\n```\n\n```\ncode\n\nmore\n```\n\nend',
  'tag line in a paragraph, then a fence': 'para\n<span>\n```\ncode\n\nx\n```\n\nend',
};

describe('cutting a text into parts', () => {
  it('gives back the text when joined, and reads as the whole text', () => {
    const cases: Array<[string, string]> = [...Object.entries(tricky), ['large', large], ...spec.tests.map((e): [string, string] => [`example ${e.number}`, e.markdown])];
    const differ: string[] = [];
    for (const [name, text] of cases) {
      // Parts as small as they come, so every place the text may be cut is cut.
      const parts = markdownParts(text, 1, 1);
      expect(parts.join('\n\n'), name).toBe(text);
      if (!partsDoc(parts).eq(wholeDoc(text))) differ.push(name);
    }
    expect(differ).toEqual([]);
  }, 120_000); // some 650 documents through a real editor: slow on a busy machine, never timed

  it.each([
    ['a reference definition', 'reference definition at the end'],
    ['a raw block ending on a marker', 'raw pre block with blank lines'],
  ])('keeps a text with %s whole', (_what, name) => {
    expect(markdownParts(tricky[name], 1, 1)).toEqual([tricky[name]]);
  });

  it('cuts a large text into parts of about the asked size, and leaves a short one whole', () => {
    const parts = markdownParts(large, 2000, 1000);
    expect(parts.length).toBeGreaterThan(5);
    expect(parts[0].length).toBeGreaterThanOrEqual(2000);
    expect(parts[0].length).toBeLessThan(4000);
    expect(markdownParts('# a\n\nb\n\nc')).toHaveLength(1);
  });
});

// An editor opened on the first part, its further parts brought in when the test says.
function openInParts(text: string, element?: Element) {
  const parts = markdownParts(text, 2000, 1000);
  const editor = new Editor({ ...(element ? { element } : {}), extensions: editorExtensions(), content: parts[0], contentType: 'markdown' });
  const waiting: Array<() => void> = [];
  const loader = new DocumentLoader(editor, parts.slice(1), (run) => {
    waiting.push(run);
    return () => waiting.splice(waiting.indexOf(run), 1);
  });
  const handle = createEditorHandle(editor, {}, loader);
  const updates: boolean[] = [];
  editor.on('update', ({ transaction }) => updates.push(isLoadingTransaction(transaction)));
  const step = () => waiting.shift()?.();
  const runAll = () => {
    while (waiting.length > 0) step();
  };
  return { parts, editor, loader, handle, updates, step, runAll };
}

const open: Editor[] = [];
const placed: Element[] = [];
afterEach(() => {
  for (const e of open.splice(0)) e.destroy();
  for (const p of placed.splice(0)) p.remove();
});

// Real editors on a busy machine: slow, never timed.
describe('a document opened in parts', { timeout: 60_000 }, () => {
  it('ends up as the whole text, with no undo step and no edit of its own', () => {
    const t = openInParts(large);
    open.push(t.editor);
    expect(t.parts.length).toBeGreaterThan(3);
    expect(t.loader.loading).toBe(true);
    t.runAll();
    expect(t.loader.loading).toBe(false);
    expect(t.editor.state.doc.toJSON()).toEqual(wholeDoc(large).toJSON());
    expect(t.editor.can().undo()).toBe(false);
    expect(t.updates.every((loading) => loading)).toBe(true);
  });

  it('keeps what the user typed while loading, and undo takes back only that', () => {
    const t = openInParts(large);
    open.push(t.editor);
    t.step();
    t.editor.commands.insertContentAt(1, 'typed ');
    // Typing at the very end of what is shown so far: the rest still goes after it.
    t.editor.commands.insertContentAt(t.editor.state.doc.content.size - 1, ' tail');
    t.runAll();
    const expected = wholeDoc(large);
    const doc = t.editor.state.doc;
    expect(doc.textContent.startsWith('typed Section 0')).toBe(true);
    expect(doc.textContent.replace('typed ', '').replace(' tail', '')).toBe(expected.textContent);
    expect(doc.childCount).toBe(expected.childCount);
    expect(t.updates.filter((loading) => !loading)).toHaveLength(2);
    t.editor.commands.undo();
    t.editor.commands.undo();
    expect(t.editor.state.doc.toJSON()).toEqual(expected.toJSON());
    expect(t.editor.can().undo()).toBe(false);
  });

  it('writes the whole text while loading, the same as once everything is in', () => {
    const t = openInParts(large);
    open.push(t.editor);
    const whole = fileMarkdown(reader, wholeDoc(large));
    expect(t.handle.getMarkdown()).toBe(whole);
    t.editor.commands.insertContentAt(1, 'typed ');
    const whileLoading = t.handle.getMarkdown();
    expect(whileLoading).toBe('## typed ' + whole.slice(3));
    expect(t.loader.loading).toBe(true);
    t.runAll();
    expect(t.handle.getMarkdown()).toBe(whileLoading);
  });

  it('is no unsaved change to the saver, until the user edits, and a save then writes it all', async () => {
    const t = openInParts(large);
    open.push(t.editor);
    const written: string[] = [];
    const saver = new DocumentSaver('ws:r', large, () => t.handle.getMarkdown(), async (text) => void written.push(text));
    saver.addAlias(() => fileMarkdown(t.editor, t.handle.openedDoc()));
    expect(saver.isDirty()).toBe(false);
    t.step();
    expect(saver.isDirty()).toBe(false);
    t.editor.commands.insertContentAt(1, 'typed ');
    expect(saver.isDirty()).toBe(true);
    await saver.save();
    expect(t.loader.loading).toBe(true);
    expect(written).toHaveLength(1);
    expect(written[0]).toContain('## Section 23');
    expect(written[0].length).toBeGreaterThan(large.length * 0.9);
    t.runAll();
    expect(saver.isDirty()).toBe(false);
    saver.dispose();
  });

  it('is taken in whole before a command runs, and dropped when the text is replaced', () => {
    const t = openInParts(large);
    open.push(t.editor);
    expect(t.handle.dispatch({ cmd: 'view.searchAndHighlight', text: 'task 23' })).toBe(true);
    expect(t.loader.loading).toBe(false);
    expect(t.editor.state.selection.$from.parent.textContent).toBe('task 23');

    const u = openInParts(large);
    open.push(u.editor);
    u.handle.setMarkdown('# replaced');
    u.runAll();
    expect(u.handle.getMarkdown()).toBe('# replaced');
    // The opened text is still known whole, so an edit back to a part of it is no saved text.
    expect(fileMarkdown(u.editor, u.handle.openedDoc())).toBe(fileMarkdown(reader, wholeDoc(large)));
  });
});

// The browser changes the editor's page first (a caret moved by a key, a character typed) and
// the editor reads the change later: a selection on the 'selectionchange' event that comes a
// turn after. A part coming in between must not put back what was there before.
describe('a part coming in before the editor has read a change the browser made', { timeout: 60_000 }, () => {
  // The page lays nothing out here; scrolling the caret into view finds no boxes.
  for (const proto of [Element.prototype, Range.prototype] as Array<{ getClientRects?: unknown; getBoundingClientRect?: unknown }>) {
    proto.getClientRects ??= () => [] as unknown as DOMRectList;
    proto.getBoundingClientRect ??= () => new DOMRect();
  }
  // Lets the 'selectionchange' event and the view's own later reads run.
  const settle = () => new Promise((resolve) => setTimeout(resolve, 50));

  async function focusedInParts() {
    const place = document.createElement('div');
    document.body.append(place);
    placed.push(place);
    const t = openInParts(large, place);
    open.push(t.editor);
    t.editor.view.focus();
    // The caret somewhere in the second block, read by the editor.
    t.editor.commands.setTextSelection(t.editor.state.doc.firstChild!.nodeSize + 3);
    await settle();
    const heading = t.editor.view.dom.querySelector('h2')!.firstChild as Text;
    return { ...t, heading };
  }

  it.each([
    {
      change: 'the caret moved by a key',
      browser: (heading: Text) => document.getSelection()!.collapse(heading, 3),
      text: 'Section 0',
      caret: 4,
    },
    {
      change: 'a character typed at the start, not yet read',
      browser: (heading: Text) => {
        heading.data = 'X' + heading.data;
        document.getSelection()!.collapse(heading, 1);
      },
      text: 'XSection 0',
      caret: 2,
    },
  ])('keeps $change', async ({ browser, text, caret }) => {
    const t = await focusedInParts();
    const blocks = t.editor.state.doc.childCount;
    browser(t.heading);
    t.step();
    await settle();
    expect(t.editor.state.doc.childCount).toBeGreaterThan(blocks);
    expect(t.editor.state.doc.firstChild!.textContent).toBe(text);
    expect(t.editor.state.selection.from).toBe(caret);
  });

  it('holds a part back while a composition is open', async () => {
    const t = await focusedInParts();
    const blocks = t.editor.state.doc.childCount;
    t.editor.view.dom.dispatchEvent(new CompositionEvent('compositionstart'));
    expect(t.editor.view.composing).toBe(true);
    t.step();
    expect(t.editor.state.doc.childCount).toBe(blocks);
    t.editor.view.dom.dispatchEvent(new CompositionEvent('compositionend'));
    t.runAll();
    expect(t.editor.state.doc.toJSON()).toEqual(wholeDoc(large).toJSON());
  });
});
