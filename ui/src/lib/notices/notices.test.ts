import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { closeModalLayer, confirmWithCheckbox, modalLayerCount, openModalLayer, showToast } from './api';

let raised: string[];
beforeEach(() => {
  raised = [];
  vi.stubGlobal('window', { dispatchEvent: (e: { type: string }) => raised.push(e.type) });
  vi.stubGlobal('CustomEvent', class { constructor(public type: string) {} });
});
afterEach(() => vi.unstubAllGlobals());

describe('notices', () => {
  it('counts modal layers: one open event for two dialogs, the close event after both', () => {
    openModalLayer();
    openModalLayer();
    closeModalLayer();
    expect(raised).toEqual(['velko-browser-dialog-open']);
    closeModalLayer();
    closeModalLayer();
    expect(modalLayerCount()).toBe(0);
    expect(raised).toEqual(['velko-browser-dialog-open', 'velko-browser-dialog-close']);
  });

  it('ignores a toast without a message and a checkbox question without its checkbox', async () => {
    expect(showToast('')).toMatch(/^toast_\d+_[0-9a-z]{6}$/);
    expect(raised).toEqual([]);
    await expect(confirmWithCheckbox('q', {} as never)).resolves.toEqual({ confirmed: false, checkboxChecked: false });
    showToast('已保存', 'success');
    expect(raised).toEqual(['velko-toast']);
  });
});
