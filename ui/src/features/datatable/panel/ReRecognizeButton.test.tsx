// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import type { TableLocation } from '../types';
import { RE_RECOGNIZE_QUESTION } from './fieldEditing';
import { ReRecognizeButton } from './ReRecognizeButton';

const notices = vi.hoisted(() => ({ alert: vi.fn(), confirm: vi.fn(async () => true) }));
vi.mock('../../../lib/notices', async (orig) => ({ ...(await orig<object>()), showAlert: notices.alert, confirmDialog: notices.confirm }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const TABLE: TableLocation = { workspaceId: 'ws', resourceId: 'dt-1', relPath: '名单.xlsx', fileName: '名单.xlsx' };

describe('re-reading the structure', () => {
  let root: Root;
  let core: FakeCore;
  let uninstall = (): void => {};
  let release: () => void;
  beforeEach(() => {
    notices.alert.mockClear();
    notices.confirm.mockReset();
    core = new FakeCore().on('re_recognize_data_table', () => new Promise<void>((r) => (release = r)));
    ({ uninstall } = installFakeCore(core));
    root = createRoot(document.body.appendChild(document.createElement('div')));
  });
  afterEach(() => {
    act(() => root.unmount());
    document.body.innerHTML = '';
    uninstall();
  });
  const button = () => document.querySelector('button')!;
  const click = () => act(async () => button().click());

  it('asks, shows the running text while the core works, then runs the follow-up once', async () => {
    notices.confirm.mockResolvedValue(true);
    const onDone = vi.fn();
    await act(async () => root.render(<ReRecognizeButton table={TABLE} onDone={onDone} />));
    await click();
    expect(notices.confirm).toHaveBeenCalledWith(RE_RECOGNIZE_QUESTION, { title: '重新识别', kind: 'warning' });
    expect([button().textContent, button().disabled]).toEqual(['识别中...', true]);
    expect(core.calls.map((c) => c.args)).toEqual([{ workspaceId: 'ws', resourceId: 'dt-1', relPath: '名单.xlsx' }]);
    await act(async () => release());
    expect([button().textContent, button().disabled]).toEqual(['🔄 重新识别', false]);
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(notices.alert).not.toHaveBeenCalled();
  });

  it.each([
    ['no path', { ...TABLE, relPath: '' }, false, null, '缺少 relPath,无法重新识别'],
    ['declined', TABLE, false, null, null],
    ['the core refuses', TABLE, true, 'boom', '重新识别失败:boom'],
  ])('%s: nothing follows up', async (_, table, answer, refusal, alert) => {
    notices.confirm.mockResolvedValue(answer);
    if (refusal) core.on('re_recognize_data_table', () => Promise.reject(refusal));
    const onDone = vi.fn();
    await act(async () => root.render(<ReRecognizeButton table={table} onDone={onDone} />));
    await click();
    expect(onDone).not.toHaveBeenCalled();
    expect(core.calls).toHaveLength(refusal ? 1 : 0);
    expect(notices.alert.mock.calls.map((c) => c[0])).toEqual(alert ? [alert] : []);
    expect(button().disabled).toBe(false);
  });
});
