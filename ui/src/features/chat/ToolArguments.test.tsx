// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { ToolArguments } from './ToolArguments';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let unmount: (() => void) | undefined;
afterEach(async () => {
  await act(async () => unmount?.());
  document.body.innerHTML = '';
});

function shown(text: string): HTMLElement {
  const host = document.body.appendChild(document.createElement('div'));
  const root = createRoot(host);
  unmount = () => root.unmount();
  act(() => root.render(<ToolArguments text={text} />));
  return host;
}

// Each argument's name and what it reads as, line by line.
const rows = (host: HTMLElement) =>
  [...host.querySelectorAll(':scope .tm-args > .tm-args-row')].map((r) => [r.querySelector('dt')!.textContent, r.querySelector('dd')!.textContent]);

describe('the approval card arguments', () => {
  it('shows a path as a path and a list as a list, not as JSON', () => {
    const host = shown(JSON.stringify({ paths: ['报告/草稿.txt', '名单.xlsx'], path: '项目/周报.md', recursive: true, limit: 5 }));
    expect(rows(host)).toEqual([
      ['paths', '报告/草稿.txt名单.xlsx'],
      ['path', '项目/周报.md'],
      ['recursive', 'true'],
      ['limit', '5'],
    ]);
    expect([...host.querySelectorAll('dd ul > li')].map((li) => li.textContent)).toEqual(['报告/草稿.txt', '名单.xlsx']);
    expect(host.textContent).not.toContain('"');
  });

  it('indents a nested object and says when a list or the arguments are empty', () => {
    const host = shown(JSON.stringify({ filter: { type: 'pdf', years: [] } }));
    expect(host.querySelector('.tm-args .tm-args .tm-args-row dt')!.textContent).toBe('type');
    expect(host.textContent).toContain('(空)');
    expect(shown('{}').textContent).toBe('(无参数)');
  });

  it.each(['not json', '[1, 2]', '"text"', ''])('shows %j as the model wrote it when it is no object', (text) => {
    const host = shown(text);
    if (text === '') expect(host.textContent).toBe('(无参数)');
    else expect(host.querySelector('pre')!.textContent).toBe(text);
  });
});
