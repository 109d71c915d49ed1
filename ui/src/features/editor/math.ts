// Formulas: inline $…$ and block $$…$$, drawn with KaTeX. The readers are stricter than the
// toolkit's so that dollar amounts in ordinary text stay text ("costs $5 and $10" holds no
// formula): an inline formula opens with a "$" followed by a non-blank, closes with a "$" after a
// non-blank that no digit follows, and keeps its text exactly, so a document reads back as written.
import { Extension } from '@tiptap/core';
import { BlockMath, InlineMath } from '@tiptap/extension-mathematics';
import 'katex/dist/katex.min.css';

// One character of a formula: anything but "$", a line break or a backslash, or a backslash and
// the character it escapes.
const CHAR = String.raw`(?:[^$\\\n]|\\[^\n])`;
const EDGE = String.raw`(?:[^\s$\\]|\\[^\n])`;
export const INLINE_MATH = new RegExp(String.raw`^\$(${EDGE}(?:${CHAR}*?${EDGE})?)\$(?![\d$])`);

// $$ on a line of its own, the formula's lines, $$ on a line of its own; or $$formula$$ on one line.
const BLOCK_MATH = /^\$\$[ \t]*\n([\s\S]*?)\n\$\$[ \t]*(?:\n|$)|^\$\$([^\n$]+?)\$\$[ \t]*(?:\n|$)/;

// The start test of a block that never interrupts a paragraph. Without one, the Markdown reader
// would test a block at every paragraph with a second lexer, which takes over the tokenizer the
// paragraph's own text is read with, and the paragraph's text would be lost.
export const NO_PARAGRAPH_BREAK = (): number => -1;

interface MathToken {
  type: string;
  raw: string;
  latex: string;
}

export function readInlineMath(src: string): MathToken | undefined {
  const m = INLINE_MATH.exec(src);
  return m ? { type: 'inlineMath', raw: m[0], latex: m[1] } : undefined;
}

export function readBlockMath(src: string): MathToken | undefined {
  const m = BLOCK_MATH.exec(src);
  if (!m) return undefined;
  const latex = m[1] ?? m[2];
  if (latex.trim() === '') return undefined;
  return { type: 'blockMath', raw: m[0], latex };
}

// A formula the commands may insert: one that is written out and read back unchanged.
export function isInlineLatex(latex: string): boolean {
  const token = readInlineMath(`$${latex}$`);
  return token !== undefined && token.latex === latex;
}

export function isBlockLatex(latex: string): boolean {
  if (latex.trim() === '' || latex.split('\n').some((line) => /^\$\$/.test(line))) return false;
  return readBlockMath(`$$\n${latex}\n$$`)?.latex === latex;
}

// A "$" of ordinary text that would read back as the start of a formula is written "\$".
export function escapeMathDollars(text: string): string {
  if (!text.includes('$')) return text;
  let out = '';
  for (let i = 0; i < text.length; i++) {
    if (text[i] === '$' && text[i - 1] !== '\\' && readInlineMath(text.slice(i))) out += '\\';
    out += text[i];
  }
  return out;
}

// A paragraph whose Markdown would read back as a block formula.
export function escapeBlockMathStart(markdown: string): string {
  return readBlockMath(markdown)?.raw.replace(/\n$/, '') === markdown.replace(/\n$/, '') ? '\\' + markdown : markdown;
}

const InlineFormula = InlineMath.extend({
  markdownTokenizer: {
    name: 'inlineMath',
    level: 'inline',
    start: (src: string) => src.indexOf('$'),
    tokenize: (src: string) => readInlineMath(src),
  },
  renderMarkdown: (node: { attrs?: { latex?: string } }) => `$${node.attrs?.latex ?? ''}$`,
} as never);

// A block formula begins only where a block begins, never inside a paragraph.
const BlockFormula = BlockMath.extend({
  markdownTokenizer: {
    name: 'blockMath',
    level: 'block',
    start: NO_PARAGRAPH_BREAK,
    tokenize: (src: string) => readBlockMath(src),
  },
  renderMarkdown: (node: { attrs?: { latex?: string } }) => `$$\n${node.attrs?.latex ?? ''}\n$$`,
} as never);

interface TextEscaper {
  escapeMarkdownSyntax(text: string): string;
}

// The Markdown writer's escaping of ordinary text, extended by the "$" rule above. Runs after the
// Markdown extension has made the editor's writer (a lower priority comes later).
const DollarEscape = Extension.create({
  name: 'mathDollarEscape',
  priority: 1,
  onBeforeCreate() {
    const manager = (this.editor as unknown as { markdown?: TextEscaper }).markdown;
    if (!manager) return;
    const base = manager.escapeMarkdownSyntax.bind(manager);
    manager.escapeMarkdownSyntax = (text: string) => escapeMathDollars(base(text));
  },
});

export const mathExtensions = [InlineFormula.configure({ katexOptions: { throwOnError: false } }), BlockFormula.configure({ katexOptions: { throwOnError: false } }), DollarEscape];
