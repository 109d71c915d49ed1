// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { onExplorerKey } from './keyboard';

afterEach(() => {
  document.body.innerHTML = '';
});

// Where the focus is, and whether Ctrl+A there is kept from selecting the page.
const CASES: Array<[string, string, boolean]> = [
  ['the page itself', '<div id="f" tabindex="0">文件夹</div>', true],
  ['a button', '<button id="f">保存</button>', true],
  ['a text field', '<input id="f" value="名字">', false],
  ['a text area', '<textarea id="f">正文</textarea>', false],
];

describe('select-all', () => {
  it.each(CASES)('with the focus on %s: prevented %s', (_, html, prevented) => {
    document.body.innerHTML = html;
    (document.getElementById('f') as HTMLElement).focus();
    for (const mod of [{ ctrlKey: true }, { metaKey: true }]) {
      const e = new KeyboardEvent('keydown', { key: 'a', cancelable: true, ...mod });
      onExplorerKey(e);
      expect(e.defaultPrevented).toBe(prevented);
    }
  });
});
