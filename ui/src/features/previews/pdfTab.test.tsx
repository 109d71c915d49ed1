// @vitest-environment jsdom
// The PDF tab's toolbar strip: in the flow normally; in full screen out of view until the pointer
// comes within 36 px of the top edge, and away again 500 ms after it leaves that band.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FULLSCREEN_EVENT } from '../../lib/fullscreen';

vi.mock('./pdfWorker', () => ({
  openPdfDocument: () => ({ promise: new Promise(() => {}), close: () => {} }),
  resumeSoon: () => {},
}));
const { PdfTab } = await import('./PdfTab');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
beforeEach(() => {
  vi.useFakeTimers();
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

const shown = () => host.querySelector('[data-testid="pdf-toolbar"]')!.getAttribute('data-shown') === '1';
const fullscreen = (on: boolean) => act(() => void document.dispatchEvent(new CustomEvent(FULLSCREEN_EVENT, { detail: on })));
const pointerAt = (y: number) => act(() => void window.dispatchEvent(new MouseEvent('mousemove', { clientY: y })));
const wait = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

describe('the PDF toolbar strip in full screen', () => {
  it('comes back near the top edge and goes 500 ms after the pointer leaves the band', async () => {
    act(() => root.render(<PdfTab url="asset://localhost/doc.pdf" fileName="doc.pdf" />));
    expect(shown()).toBe(true);
    fullscreen(true);
    expect(shown()).toBe(false);

    pointerAt(200);
    wait(1000);
    expect(shown()).toBe(false);
    pointerAt(36);
    expect(shown()).toBe(true);
    pointerAt(10);
    wait(1000);
    expect(shown()).toBe(true);

    // Leaving the band starts the 500 ms; moving further below does not restart it.
    pointerAt(37);
    wait(300);
    pointerAt(300);
    wait(199);
    expect(shown()).toBe(true);
    wait(1);
    expect(shown()).toBe(false);

    // Coming back within the 500 ms keeps it.
    pointerAt(5);
    pointerAt(100);
    wait(400);
    pointerAt(20);
    wait(1000);
    expect(shown()).toBe(true);

    fullscreen(false);
    expect(shown()).toBe(true);
    pointerAt(300);
    wait(1000);
    expect(shown()).toBe(true);
  });
});
