// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { confirmDialog } from './notices/api';
import { ConfirmHost } from './notices/NoticeHosts';
import { isReplayedKey, replayForwardedKey, type ForwardedKey } from './replayedKeys';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('replaying a key a frame or tab forwarded', () => {
  const cases: [string, ForwardedKey, string | null][] = [
    ['full screen', { key: 'F11' }, 'F11'],
    ['leaving full screen', { key: 'Escape' }, 'Escape'],
    ['rename', { key: 'F2' }, 'F2'],
    ['delete', { key: 'Delete' }, 'Delete'],
    ['copy', { key: 'c', ctrlKey: true }, 'c+ctrl'],
    ['cut with Cmd', { key: 'X', metaKey: true }, 'X+meta'],
    ['paste in a tab event', { key: 'v', ctrl_key: true }, 'v+ctrl'],
    ['a confirming Enter', { key: 'Enter' }, null],
    ['a selection step', { key: 'ArrowDown' }, null],
    ['a letter without Ctrl', { key: 'v' }, null],
    ['select all', { key: 'a', ctrlKey: true }, null],
    ['save', { key: 's', ctrlKey: true }, null],
    ['no key', { ctrlKey: true }, null],
    ['a key that is no text', { key: 46 }, null],
  ];
  it.each(cases)('%s', (_, forwarded, expected) => {
    const seen: string[] = [];
    const hear = (e: KeyboardEvent) => {
      seen.push(e.key + (e.ctrlKey ? '+ctrl' : '') + (e.metaKey ? '+meta' : ''));
      expect(isReplayedKey(e)).toBe(true);
    };
    document.addEventListener('keydown', hear);
    try {
      expect(replayForwardedKey(forwarded)).toBe(expected !== null);
    } finally {
      document.removeEventListener('keydown', hear);
    }
    expect(seen).toEqual(expected === null ? [] : [expected]);
  });

  it('is told apart from a key the user pressed', () => {
    expect(isReplayedKey(new KeyboardEvent('keydown', { key: 'Delete' }))).toBe(false);
  });
});

describe('a confirm dialog while keys are replayed', () => {
  let unmount: (() => void) | undefined;
  afterEach(() => act(() => unmount?.()));

  it('stays open under every replayed key and takes the answer of a key pressed in the interface', async () => {
    const root = createRoot(document.body.appendChild(document.createElement('div')));
    unmount = () => root.unmount();
    await act(async () => root.render(<ConfirmHost />));
    let answer: boolean | undefined;
    void confirmDialog('确定要删除「a.txt」吗?').then((a) => (answer = a));
    await act(() => new Promise((r) => setTimeout(r, 10)));
    await act(async () => {
      for (const key of ['Escape', 'Delete', 'F2', 'F11']) replayForwardedKey({ key });
    });
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(answer).toBeUndefined();
    expect(document.querySelector('[data-testid="confirm"]')).not.toBeNull();
    await act(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', cancelable: true })));
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(answer).toBe(true);
  });
});
