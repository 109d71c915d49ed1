import { Table } from '@tiptap/extension-table';
import { describe, expect, it } from 'vitest';
import { codeFence, escapeBlockStart, linkDestination, tableStart, taskListBlock } from './extensions';

describe('Markdown export forms that read back as written', () => {
  it.each([
    ['plain code', 'x = 1', '```'],
    ['code showing a fence', 'a\n```\nb', '````'],
    ['code with a long run', '``````', '```````'],
  ])('fence for %s', (_, code, fence) => {
    expect(codeFence(code)).toBe(fence);
  });

  it.each([
    ['/url', '/url'],
    ['/my uri', '<my uri>'.replace('my', '/my')],
    ['foo(and(bar)', '<foo(and(bar)>'],
    ['foo(bar)', 'foo(bar)'],
    ['a<b', '<a\\<b>'],
  ])('link destination %j', (href, out) => {
    expect(linkDestination(href)).toBe(out);
  });

  it.each([
    ['## not a heading', '\\## not a heading'],
    ['- not a list', '\\- not a list'],
    ['1. not a list', '1\\. not a list'],
    ['2) not a list', '2\\) not a list'],
    ['> not a quote', '\\> not a quote'],
    ['---', '\\---'],
    ['#hashtag', '#hashtag'],
    ['-1 degrees', '-1 degrees'],
    ['2026 年', '2026 年'],
  ])('paragraph line %j', (line, out) => {
    expect(escapeBlockStart(line)).toBe(out);
  });
});

describe('the block a task list can take', () => {
  it.each([
    ['a list alone', '- [ ] a\n- [x] b\n', '- [ ] a\n- [x] b\n'],
    ['a list then a paragraph', '- [ ] a\n\nnext\n- [ ] later', '- [ ] a\n'],
    ['a blank line inside the list', '- [ ] a\n\n- [ ] b\n\nend', '- [ ] a\n\n- [ ] b\n'],
    ['indented content after a blank line', '- [ ] a\n\n  more of a\n\nend', '- [ ] a\n\n  more of a\n'],
  ])('%s', (_, src, block) => {
    expect(taskListBlock(src)).toBe(block);
  });
});

describe('where a table can start', () => {
  const toolkitStart = (Table.config as unknown as { markdownTokenizer: { start: (src: string) => number } }).markdownTokenizer.start;
  // The toolkit's own test, which reads the whole rest of the text, is the reference.
  it.each([
    ['a table', '| a | b |\n| --- | --- |\n| 1 | 2 |\n'],
    ['a table at the very end', '| a | b |\n|---|---|'],
    ['aligned separator', 'a | b\n:--|--:\nrest'],
    ['one line', '| a | b |'],
    ['no pipe in the first line', 'a b\n| --- |\n'],
    ['separator without a pipe', '| a |\n---\n'],
    ['separator with other text', '| a |\n| -x- |\n'],
    ['a paragraph then a table', 'text\n\n| a |\n| - |\n'],
    ['empty', ''],
    ['a lone line break', '\n'],
  ])('%s', (_, src) => {
    expect(tableStart(src)).toBe(toolkitStart(src));
  });
});
