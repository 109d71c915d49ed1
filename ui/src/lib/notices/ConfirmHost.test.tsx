// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { confirmDialog, showAlert, showToast } from './api';
import { AlertHost, ConfirmHost, ToastHost } from './NoticeHosts';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));
const dialogText = () => document.querySelector('[data-testid="confirm"]')?.textContent ?? null;
const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === label)!;

let unmount: (() => void) | undefined;
afterEach(() => act(() => unmount?.()));

describe('the confirm dialog', () => {
  it('keeps a question asked while the previous one fades, and answers it', async () => {
    const root = createRoot(document.body.appendChild(document.createElement('div')));
    unmount = () => root.unmount();
    await act(async () => root.render(<ConfirmHost />));
    const first = confirmDialog('第一个问题');
    await act(() => pause(10));
    await act(async () => button('确定').click());
    await expect(first).resolves.toBe(true);
    const second = confirmDialog('第二个问题');
    await act(() => pause(400)); // past the first one's fade
    expect(dialogText()).toContain('第二个问题');
    await act(async () => button('取消').click());
    await expect(second).resolves.toBe(false);
    await act(() => pause(400));
    expect(dialogText()).toBeNull();
  });

  it('leaves no fade or toast timer behind when the hosts go away', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const root = createRoot(document.body.appendChild(document.createElement('div')));
      await act(async () =>
        root.render(
          <>
            <ToastHost />
            <AlertHost />
            <ConfirmHost />
          </>,
        ),
      );
      const answered = confirmDialog('问题');
      await act(async () => showAlert('提示'));
      await act(async () => showToast('已保存', 'success'));
      await act(async () => (document.querySelector('[data-testid="confirm"] .tm-primary') as HTMLElement).click());
      await answered;
      await act(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
      vi.advanceTimersByTime(1); // the page's own focus bookkeeping
      expect(vi.getTimerCount()).toBe(3);
      await act(async () => root.unmount());
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});
