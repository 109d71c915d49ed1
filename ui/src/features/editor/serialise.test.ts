// @vitest-environment jsdom
// The block-by-block export must write exactly what the toolkit's whole-document export writes,
// for every kind of document and after edits that shift, add, empty and remove blocks (its kept
// texts from before the edit are where it could go wrong).
import { Editor } from '@tiptap/core';
import commonmarkSpec from 'commonmark-spec';
import { afterAll, describe, expect, it } from 'vitest';
import { editorExtensions } from './extensions';
import { fileMarkdown, serialiseMarkdown } from './serialise';

const editor = new Editor({ extensions: editorExtensions() });
afterAll(() => editor.destroy());

describe('block-by-block Markdown export', () => {
  it('writes what the toolkit writes for every CommonMark example', () => {
    const differing: number[] = [];
    for (const example of (commonmarkSpec as { tests: { markdown: string; number: number }[] }).tests) {
      editor.commands.setContent(example.markdown, { contentType: 'markdown' });
      if (serialiseMarkdown(editor) !== editor.getMarkdown()) differing.push(example.number);
    }
    expect(differing).toEqual([]);
  }, 120_000);

  const start = ['# Title', '', 'First *para*.', '', '', '', 'After two empty lines.', '', '1. one', '2. two', '', '- [ ] task', '', '| a | b |', '| --- | --- |', '| 1 | 2 |', '', '```ts', 'x', '```'].join('\n');
  const paragraphAt = (index: number) => {
    let pos = 0;
    editor.state.doc.forEach((_node, offset, i) => {
      if (i === index) pos = offset;
    });
    return pos;
  };
  const edits: Array<[string, () => void]> = [
    ['typing in the first block', () => editor.commands.insertContentAt(2, 'New ')],
    ['an empty paragraph at the top (every block moves)', () => editor.commands.insertContentAt(0, { type: 'paragraph' })],
    ['a second empty paragraph after it', () => editor.commands.insertContentAt(0, { type: 'paragraph' })],
    ['the first empty paragraph removed', () => editor.commands.deleteRange({ from: 0, to: 2 })],
    ['a block emptied', () => {
      const from = paragraphAt(2);
      editor.commands.deleteRange({ from: from + 1, to: from + editor.state.doc.child(2).nodeSize - 1 });
    }],
    ['a block removed', () => {
      const from = paragraphAt(3);
      editor.commands.deleteRange({ from, to: from + editor.state.doc.child(3).nodeSize });
    }],
    ['typing at the end', () => editor.commands.insertContentAt(editor.state.doc.content.size, { type: 'paragraph', content: [{ type: 'text', text: 'end' }] })],
    ['undone twice', () => {
      editor.commands.undo();
      editor.commands.undo();
    }],
  ];

  it('writes what the toolkit writes after each of a series of edits', () => {
    editor.commands.setContent(start, { contentType: 'markdown' });
    const seen: Array<[string, string]> = [['loaded', serialiseMarkdown(editor)]];
    expect(seen[0][1]).toBe(editor.getMarkdown());
    for (const [what, edit] of edits) {
      edit();
      expect([what, serialiseMarkdown(editor)]).toEqual([what, editor.getMarkdown()]);
    }
  });

  it('writes an earlier document of the editor from the texts it kept', () => {
    editor.commands.setContent(start, { contentType: 'markdown' });
    const loaded = editor.state.doc;
    const before = fileMarkdown(editor);
    editor.commands.insertContentAt(2, 'Changed ');
    expect(fileMarkdown(editor)).not.toBe(before);
    expect(fileMarkdown(editor, loaded)).toBe(before);
  });
});
