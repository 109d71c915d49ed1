// @vitest-environment jsdom
// Every example of the CommonMark specification, imported into the editor and exported again:
// the exported Markdown, imported once more, must hold the same text. The examples that lose
// text today are pinned, so a new loss fails here, and so does a fix (which should shrink the list).
import { Editor } from '@tiptap/core';
import commonmarkSpec from 'commonmark-spec';
import { describe, expect, it } from 'vitest';
import { editorExtensions } from './extensions';

interface SpecExample {
  markdown: string;
  number: number;
  section: string;
}

const spec = commonmarkSpec as { tests: SpecExample[] };

// Known to lose text on the way through the editor's Markdown: a heading ending in "#", one over
// several lines, a fence whose info text holds backticks, a raw HTML block, code indented inside a
// list item, a quote inside a list inside a quote, and an autolink ending in escapes.
const KNOWN_LOSSY: readonly number[] = [76, 81, 82, 146, 148, 273, 274, 292, 603];

const extensions = editorExtensions();
const editor = new Editor({ extensions });

function importText(markdown: string): { text: string; exported: string } {
  editor.commands.setContent(markdown, { contentType: 'markdown' });
  return { text: editor.getText({ blockSeparator: '\n' }), exported: editor.getMarkdown() };
}

const bare = (text: string) => text.replace(/\s+/g, '');

function loses(example: SpecExample): boolean {
  try {
    const first = importText(example.markdown);
    const second = importText(first.exported);
    return bare(first.text) !== bare(second.text);
  } catch {
    return true;
  }
}

describe('CommonMark examples through the editor', () => {
  it('lose no text on export, apart from the pinned examples', () => {
    const lossy = spec.tests.filter(loses).map((e) => e.number);
    expect(spec.tests.length).toBeGreaterThan(600);
    expect(lossy).toEqual(KNOWN_LOSSY);
  }, 120_000); // some 650 documents through a real editor: slow on a busy machine, never timed
});
