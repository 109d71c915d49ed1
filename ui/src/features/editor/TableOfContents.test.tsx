// @vitest-environment jsdom
// The outline knows its headings by their place among the blocks; a heading picked after blocks
// were added above it, once the outline caught up, is the one reached.
import { Editor } from '@tiptap/core';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMemoryStorage } from '../../testing/memoryStorage';
import { editorExtensions } from './extensions';
import { TableOfContents } from './TableOfContents';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let editor: Editor;
let host: HTMLDivElement;
beforeEach(() => {
  installMemoryStorage();
  vi.useFakeTimers();
  editor = new Editor({ extensions: editorExtensions(), content: '# One\n\ntext\n\n## Two\n\nmore', contentType: 'markdown' });
  host = document.createElement('div');
  document.body.appendChild(host);
});
afterEach(() => {
  vi.useRealTimers();
  editor.destroy();
  host.remove();
});

describe('the table of contents', () => {
  it('reaches the heading picked after text and blocks were added above it', async () => {
    const root = createRoot(host);
    await act(async () => root.render(<TableOfContents editor={editor} />));
    const links = () => Array.from(host.querySelectorAll('a'));
    expect(links().map((a) => a.textContent)).toEqual(['One', 'Two']);
    await act(async () => {
      editor.commands.insertContentAt(8, 'typed ');
      editor.commands.insertContentAt(0, '<p>new first</p><p>new second</p>');
      await vi.advanceTimersByTimeAsync(300);
    });
    expect(links().map((a) => a.textContent)).toEqual(['One', 'Two']);
    await act(async () => links()[1].dispatchEvent(new MouseEvent('click', { bubbles: true })));
    expect(editor.state.selection.$from.parent.textContent).toBe('Two');
    await act(async () => root.unmount());
  });
});
