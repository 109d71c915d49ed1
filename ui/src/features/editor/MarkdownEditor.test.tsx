// @vitest-environment jsdom
// The toolbar's emoji picker puts the picked emoji at the cursor as text of the document, which
// the file keeps as it is; a pasted file goes in as what its kind is shown as.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { Slice } from '@tiptap/pm/model';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMemoryStorage } from '../../testing/memoryStorage';
import type { EditorHandle } from './handle';
import { EMOJI_CATEGORIES } from './emoji';
import { MarkdownEditor } from './MarkdownEditor';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// The page lays nothing out here; scrolling the cursor into view finds no boxes.
for (const proto of [Element.prototype, Range.prototype] as Array<{ getClientRects?: unknown; getBoundingClientRect?: unknown }>) {
  proto.getClientRects ??= () => [] as unknown as DOMRectList;
  proto.getBoundingClientRect ??= () => new DOMRect();
}

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  installMemoryStorage();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
});

const button = (text: string) => Array.from(host.querySelectorAll('button')).find((b) => b.textContent === text);
const click = (el: Element | undefined) => act(async () => void el!.dispatchEvent(new MouseEvent('click', { bubbles: true })));

describe('an opened document', () => {
  it.each([false, true])('reports no change until it is edited (read-only %s)', async (readOnly) => {
    const changes: string[] = [];
    await act(async () => root.render(<MarkdownEditor initialMarkdown="# 标题" readOnly={readOnly} onChange={(c) => changes.push(c.markdown)} />));
    await act(async () => root.render(<MarkdownEditor initialMarkdown="# 标题" readOnly={!readOnly} onChange={(c) => changes.push(c.markdown)} />));
    expect(changes).toEqual([]);
  });
});

describe('a pasted file', () => {
  it.each([
    ['an audio file goes in as a player', { src: 'asset://localhost/%2Fw%2Fa.mp3', kind: 'audio' as const, name: 'a.mp3' }, '<audio controls src="asset://localhost/%2Fw%2Fa.mp3"></audio>'],
    ['a video file goes in as a player', { src: 'asset://localhost/%2Fw%2Fv.mp4', kind: 'video' as const, name: 'v.mp4' }, '<video controls src="asset://localhost/%2Fw%2Fv.mp4"></video>'],
    ['another file goes in as a link', { src: 'asset://localhost/%2Fw%2Fb.zip', kind: 'other' as const, name: 'b.zip' }, '[b.zip](asset://localhost/%2Fw%2Fb.zip)'],
  ])('%s', async (_, uploaded, written) => {
    let handle: EditorHandle | undefined;
    const upload = vi.fn(async () => uploaded);
    await act(async () => root.render(<MarkdownEditor initialMarkdown="x" uploadHandler={upload} onReady={(h) => (handle = h)} />));
    const view = handle!.getEditor().view;
    const file = new File(['bytes'], uploaded.name);
    await act(async () => void view.someProp('handlePaste', (f) => f(view, { clipboardData: { files: [file] } } as unknown as ClipboardEvent, Slice.empty)));
    expect(upload).toHaveBeenCalledWith(file);
    expect(handle!.getMarkdown()).toContain(written);
  });
});

describe('the emoji picker', () => {
  it('offers five categories and inserts the pick at the cursor', async () => {
    let handle: EditorHandle | undefined;
    const commands: unknown[] = [];
    await act(async () => root.render(<MarkdownEditor initialMarkdown="计划" onReady={(h) => (handle = h)} onCommand={(c) => commands.push(c)} />));
    handle!.getEditor().commands.setTextSelection(3);
    await click(button('表情'));
    expect(Array.from(host.querySelectorAll('[role="tab"]')).map((t) => t.textContent)).toEqual(['笑脸', '手势', '符号', '活动', '物品']);
    await click(button('物品'));
    const pick = EMOJI_CATEGORIES[4].emojis[0];
    await click(button(pick));
    expect(handle!.getMarkdown()).toBe(`计划${pick}`);
    expect(commands).toEqual([{ cmd: 'insert.emoji', emoji: pick }]);
    expect(host.querySelector('[role="tab"]')).toBeNull();
  });
});
