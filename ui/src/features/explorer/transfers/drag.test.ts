// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ResourceNode } from '../../../lib/ipc';
import { MOUSE_DROP_EVENT, pressNode } from './drag';

// A drop swallows the click that follows it for a moment: its timer runs before the page goes.
beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.runAllTimers();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

// jsdom has neither PointerEvent nor hit testing: mouse events carrying a pointer id stand in, and
// the point (400, 300) is over the folder row.
function pointer(type: string, x: number, y: number): PointerEvent {
  const e = new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 });
  Object.defineProperty(e, 'pointerId', { value: 7 });
  return e as PointerEvent;
}

const file = { id: 'r-1', name: '合同.txt', type: 'file' } as ResourceNode;

describe('dragging a row', () => {
  it('drops on the folder under the pointer, also when the pressed row is replaced mid-drag', () => {
    for (const replaced of [false, true]) {
      document.body.innerHTML =
        '<div id="row">合同.txt</div><div id="folder" data-drop-zone="folder" data-drop-workspace-id="ws" data-drop-folder-id="f-1">归档</div>';
      const row = document.getElementById('row')!;
      const folder = document.getElementById('folder')!;
      Object.assign(row, { setPointerCapture: () => {}, releasePointerCapture: () => {} });
      document.elementFromPoint = (x: number) => (x >= 400 ? folder : row);
      const drops: unknown[] = [];
      const onDrop = (e: Event) => drops.push((e as CustomEvent).detail);
      window.addEventListener(MOUSE_DROP_EVENT, onDrop);

      pressNode(pointer('pointerdown', 100, 300), row, file, 'ws');
      row.dispatchEvent(pointer('pointermove', 120, 310));
      if (replaced) {
        // A refresh of the listing draws a new row: the old one leaves the page with the capture.
        row.remove();
        row.dispatchEvent(new Event('lostpointercapture'));
        document.body.dispatchEvent(pointer('pointermove', 400, 300));
        document.body.dispatchEvent(pointer('pointerup', 400, 300));
      } else {
        row.dispatchEvent(pointer('pointermove', 400, 300));
        row.dispatchEvent(pointer('pointerup', 400, 300));
      }
      window.removeEventListener(MOUSE_DROP_EVENT, onDrop);
      expect(drops, replaced ? 'row replaced' : 'row kept').toEqual([
        expect.objectContaining({ kind: 'folder', workspaceId: 'ws', folderId: 'f-1', source: expect.objectContaining({ nodes: [file] }) }),
      ]);
    }
  });
});
