import { describe, expect, it } from 'vitest';
import { ASSISTANT_COMMAND_CATALOGUE, catalogueLines, payloadSummary } from './catalogue';
import { isKnownCommand } from './commands';

describe('payload summary of a logged command', () => {
  const long = (n: number) => ({ cmd: 'insert.text', text: 'x'.repeat(n) });
  // {"text":""} is 11 characters around the text.
  it.each([
    ['no arguments', { cmd: 'format.bold' }, null],
    ['only the dropped fields', { cmd: 'format.bold', semanticPath: 'p[0]' }, null],
    ['short arguments', { cmd: 'block.heading', level: 2, semanticPath: 'x' }, '{"level":2}'],
    ['exactly 480 characters', long(469), JSON.stringify({ text: 'x'.repeat(469) })],
    ['500 characters', long(489), JSON.stringify({ text: 'x'.repeat(489) }).slice(0, 480) + '...'],
  ])('%s', (_, command, expected) => {
    expect(payloadSummary(command)).toBe(expected);
  });

  it('cuts by characters, never inside one', () => {
    const out = payloadSummary({ cmd: 'insert.text', text: '字'.repeat(600) })!;
    expect(Array.from(out)).toHaveLength(483);
    expect(out.endsWith('字...')).toBe(true);
  });
});

describe('the assistant catalogue', () => {
  it('has 46 lines of commands the editor knows, in catalogue form', () => {
    expect(ASSISTANT_COMMAND_CATALOGUE).toHaveLength(46);
    for (const [name] of ASSISTANT_COMMAND_CATALOGUE) expect(isKnownCommand(name), name).toBe(true);
    const lines = catalogueLines().split('\n');
    expect(lines[0]).toBe('- history.undo: 撤销上一步操作');
    expect(lines[45]).toBe('- doc.selectAll: 全选');
  });
});
