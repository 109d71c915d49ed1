import { describe, expect, it } from 'vitest';
import { codeFence, escapeBlockStart, linkDestination, taskListBlock } from './extensions';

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
