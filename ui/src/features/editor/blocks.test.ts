// @vitest-environment jsdom
// Formulas, collapsible sections, video and audio: their Markdown reads back as written, text
// that merely looks like them stays text, and the commands insert only what can be written out.
import { Editor, type JSONContent } from '@tiptap/core';
import commonmarkSpec from 'commonmark-spec';
import { afterAll, describe, expect, it } from 'vitest';
import { blockExtensions } from './blocks';
import { runCommands, type EditorCommand } from './commands';
import { editorExtensions } from './extensions';
import { escapeMathDollars, mathExtensions } from './math';
import { fileMarkdown } from './serialise';

const editor = new Editor({ extensions: editorExtensions() });
afterAll(() => editor.destroy());

function load(markdown: string): void {
  editor.commands.setContent(markdown, { contentType: 'markdown' });
}

function types(node: JSONContent = editor.getJSON()): string[] {
  return [node.type ?? '', ...(node.content ?? []).flatMap((c) => types(c))];
}

const run = (...commands: EditorCommand[]) => runCommands({ editor }, commands);

describe('Markdown of the new blocks', () => {
  it.each([
    ['an inline formula', 'Energy $E = mc^2$ here.', 'inlineMath'],
    ['a one-letter formula', 'Let $x$ be.', 'inlineMath'],
    ['a formula with an escaped dollar', 'Cost $a\\$b$ now.', 'inlineMath'],
    ['a block formula', '$$\n\\int_0^1 x\\,dx\n$$', 'blockMath'],
    ['a block formula over lines', 'Before\n\n$$\na = b\n\\\\\nc = d\n$$\n\nAfter', 'blockMath'],
    ['a section', '<details>\n<summary>更多 &lt;信息&gt;</summary>\n\n第一段\n\n- 一\n- 二\n\n</details>', 'details'],
    ['nested sections', '<details>\n<summary>外</summary>\n\n<details>\n<summary>内</summary>\n\n正文\n\n</details>\n\n</details>', 'details'],
    ['an audio block', '<audio controls src="https://example.com/a.mp3?x=1&amp;y=2"></audio>', 'audio'],
    ['a workspace audio file', 'Listen:\n\n<audio controls src="asset://localhost/%2Fdata%2Fa.mp3"></audio>', 'audio'],
    ['a workspace video file', 'Watch:\n\n<video controls src="asset://localhost/%2Fdata%2Fa.mp4"></video>', 'video'],
    ['a video', ':::youtube {src="https://www.youtube.com/watch?v=dQw4w9WgXcQ" width="640" height="480"} :::', 'youtube'],
    ['a video from a start time', 'Watch:\n\n:::youtube {src="https://youtu.be/dQw4w9WgXcQ" width="640" height="480" start="30"} :::', 'youtube'],
  ])('%s is read as its node and written back unchanged', (_, markdown, node) => {
    load(markdown);
    expect(types()).toContain(node);
    expect(fileMarkdown(editor)).toBe(markdown);
  });

  it.each([
    ['dollar amounts', 'It costs $5 and $10 today.'],
    ['a blank after the opening dollar', 'Pay $ 5 or $ 6.'],
    ['a blank before the closing dollar', 'From $a $ to b.'],
    ['a closing dollar before a digit', 'From $x to $2 each.'],
    ['a dollar inside code', 'Run `echo $HOME$` now.'],
    ['two dollars in a paragraph line', 'text\n$$\nnot a block\n$$'],
    ['an escaped formula', 'Not \\$math$ here.'],
  ])('%s stay as written, holding no formula or section', (_, markdown) => {
    load(markdown);
    expect(types()).not.toContain('inlineMath');
    expect(types()).not.toContain('blockMath');
    expect(types()).not.toContain('details');
    const text = editor.getText();
    load(editor.getMarkdown());
    expect(editor.getText()).toBe(text);
  });

  it.each(['audio', 'video'])('keeps an %s tag with a disallowed address as text, never as a player', (tag) => {
    load(`<${tag} controls src="javascript:alert(1)"></${tag}>`);
    expect(types()).not.toContain(tag);
    expect(editor.getText()).toContain('javascript:alert(1)');
    expect(editor.view.dom.querySelector(tag)).toBeNull();
  });

  it('writes text that would read back as a formula with its dollar escaped', () => {
    expect(escapeMathDollars('a $b$ c and $5')).toBe('a \\$b$ c and $5');
    load('plain');
    editor.commands.setContent({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'typed $x$ and $$y$$' }] }] });
    const markdown = editor.getMarkdown();
    load(markdown);
    expect(types()).not.toContain('inlineMath');
    expect(types()).not.toContain('blockMath');
    expect(editor.getText()).toBe('typed $x$ and $$y$$');
  });
});

describe('documents without the new blocks', () => {
  it('are written exactly as before for every CommonMark example', () => {
    const added = new Set<unknown>([...mathExtensions, ...blockExtensions]);
    const before = new Editor({ extensions: editorExtensions().filter((e) => !added.has(e)) });
    const differing: number[] = [];
    for (const example of (commonmarkSpec as { tests: { markdown: string; number: number }[] }).tests) {
      load(example.markdown);
      before.commands.setContent(example.markdown, { contentType: 'markdown' });
      if (editor.getMarkdown() !== before.getMarkdown()) differing.push(example.number);
    }
    before.destroy();
    expect(differing).toEqual([]);
  }, 120_000);
});

describe('commands of the new blocks', () => {
  it.each<[string, EditorCommand, string]>([
    ['an inline formula', { cmd: 'insert.mathInline', latex: 'a^2+b^2' }, 'x$a^2+b^2$'],
    ['a block formula', { cmd: 'insert.mathBlock', latex: 'x = \\frac{1}{2}' }, '$$\nx = \\frac{1}{2}\n$$'],
    ['audio', { cmd: 'insert.audio', src: 'https://example.com/a.ogg' }, '<audio controls src="https://example.com/a.ogg"></audio>'],
    ['a video with its size', { cmd: 'insert.youtube', src: 'https://youtu.be/dQw4w9WgXcQ', width: 320, height: 180 }, 'youtube {src="https://youtu.be/dQw4w9WgXcQ" width="320" height="180"}'],
    ['a video whose address holds a quote and braces', { cmd: 'insert.youtube', src: 'https://www.youtube.com/watch?v=dQw4w9WgXcQ&x="}{' }, 'youtube {src="https://www.youtube.com/watch?v=dQw4w9WgXcQ&x=%22%7D%7B" width="640"'],
  ])('insert %s', (_, command, written) => {
    load('x');
    editor.commands.setTextSelection(2);
    expect(run(command)).toBe(true);
    const markdown = editor.getMarkdown();
    expect(markdown).toContain(written);
    const inserted = types().filter((t) => !['doc', 'paragraph', 'text'].includes(t));
    load(markdown);
    expect(types().filter((t) => !['doc', 'paragraph', 'text'].includes(t))).toEqual(inserted);
    expect(editor.getMarkdown()).toBe(markdown);
  });

  it.each<[string, EditorCommand]>([
    ['an inline formula without latex', { cmd: 'insert.mathInline' }],
    ['an inline formula that would not read back', { cmd: 'insert.mathInline', latex: ' a ' }],
    ['an inline formula holding a dollar', { cmd: 'insert.mathInline', latex: 'a$b' }],
    ['a block formula holding a $$ line', { cmd: 'insert.mathBlock', latex: 'a\n$$\nb' }],
    ['an empty block formula', { cmd: 'insert.mathBlock', latex: '  ' }],
    ['audio from a script address', { cmd: 'insert.audio', src: 'javascript:alert(1)' }],
    ['audio from a local path', { cmd: 'insert.audio', src: '/etc/passwd' }],
    ['a video that is not on the video site', { cmd: 'insert.youtube', src: 'https://evil.example/v.mp4' }],
  ])('refuse %s and change nothing', (_, command) => {
    load('x');
    expect(run(command)).toBe(false);
    expect(editor.getMarkdown()).toBe('x');
  });

  it('folds the selected blocks into a section and unfolds it again', () => {
    load('one\n\ntwo');
    editor.commands.selectAll();
    expect(run({ cmd: 'block.details' })).toBe(true);
    expect(types()).toContain('details');
    const folded = editor.getMarkdown();
    expect(folded).toMatch(/^<details>\n<summary>.*<\/summary>\n\n/);
    load(folded);
    expect(editor.getMarkdown()).toBe(folded);
    editor.commands.setTextSelection(editor.state.doc.content.size - 3);
    expect(run({ cmd: 'block.unsetDetails' })).toBe(true);
    expect(types()).not.toContain('details');
    expect(editor.getText({ blockSeparator: '\n' })).toContain('two');
  });
});
