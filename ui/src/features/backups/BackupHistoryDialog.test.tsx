// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore } from '../../lib/ipc/testing';
import { AlertHost, ConfirmHost } from '../../lib/notices/NoticeHosts';
import { BackupHistoryHost } from './BackupHistoryDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));
const q = (id: string) => document.querySelector(`[data-testid="${id}"]`);
const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === label)!;
const open = (detail: unknown) => act(async () => void window.dispatchEvent(new CustomEvent('velko-backup-history', { detail })));

let core: FakeCore;
let uninstall: () => void;
let unmount: () => void;
let updates: unknown[];
const onUpdated = (e: Event) => updates.push((e as CustomEvent).detail);

beforeEach(async () => {
  // The fake core behind the page's own window, so its events still reach the components.
  core = new FakeCore();
  (window as unknown as Record<string, unknown>).__TALLOW_IPC__ = { invoke: core.invoke };
  uninstall = () => delete (window as unknown as Record<string, unknown>).__TALLOW_IPC__;
  updates = [];
  window.addEventListener('velko-resource-metadata-updated', onUpdated);
  const root = createRoot(document.body.appendChild(document.createElement('div')));
  unmount = () => root.unmount();
  await act(async () =>
    root.render(
      <>
        <BackupHistoryHost />
        <ConfirmHost />
        <AlertHost />
      </>,
    ),
  );
});
afterEach(async () => {
  await act(async () => unmount());
  window.removeEventListener('velko-resource-metadata-updated', onUpdated);
  uninstall();
  document.body.innerHTML = '';
});

const LIST = {
  originalFileName: 'r.docx',
  backups: [
    { fileName: 'r.bak-1700000000000.docx', sizeBytes: 2048, modifiedAt: '2024-01-02T03:04:05Z' },
    { fileName: 'r.pre-restore-1600000000000.docx', sizeBytes: 100, modifiedAt: 'yesterday' },
  ],
};

describe('the backup history dialog', () => {
  it('ignores requests without ids', async () => {
    await open({ workspaceId: 'w' });
    expect(q('backup-history')).toBeNull();
    expect(core.calls).toEqual([]);
  });

  it('lists the backups with the snapshot tag on the snapshot row only', async () => {
    core.on('recovery_list_backups', () => LIST);
    await open({ workspaceId: 'w', resourceId: 'r', resourceName: '报告.docx' });
    await act(() => pause(0));
    const rows = [...document.querySelectorAll('[data-testid="backup-row"]')];
    expect(rows).toHaveLength(2);
    expect(rows.map((r) => r.textContent?.includes('pre-restore 快照'))).toEqual([false, true]);
    expect(rows[0].textContent).toContain('2.0 KB');
    expect(rows[1].textContent).toContain('yesterday');
    expect(q('backup-history')?.textContent).toContain('备份历史 — 报告.docx');
    expect(q('backup-history')?.textContent).toContain('共 2 个备份');
  });

  it('shows the load failure and the empty list', async () => {
    core.on('recovery_list_backups', () => {
      throw '找不到资源: r';
    });
    await open({ workspaceId: 'w', resourceId: 'r', resourceName: 'a.docx' });
    await act(() => pause(0));
    expect(q('backup-history')?.textContent).toContain('加载备份列表失败: 找不到资源: r');
    core.on('recovery_list_backups', () => ({ originalFileName: 'a.docx', backups: [] }));
    await open({ workspaceId: 'w', resourceId: 'r2', resourceName: 'a.docx' });
    await act(() => pause(0));
    expect(q('backup-history')?.textContent).toContain('暂无备份记录');
  });

  it('restores after the question, reports the snapshot, reloads and announces the change', async () => {
    core.on('recovery_list_backups', () => LIST);
    core.on('recovery_restore_backup', () => ({ restored: true, preRestoreSnapshot: 'r.pre-restore-2.docx', bytesRestored: 2048 }));
    await open({ workspaceId: 'w', resourceId: 'r', resourceName: '报告.docx' });
    await act(() => pause(0));
    await act(async () => document.querySelectorAll<HTMLButtonElement>('[data-testid="backup-row"] button')[0].click());
    await act(() => pause(0));
    expect(q('confirm')?.textContent).toContain('确定把"报告.docx"回退到这个版本?');
    await act(async () => button('确定').click());
    await act(() => pause(0));
    expect(core.calls.find((c) => c.command === 'recovery_restore_backup')?.args).toEqual({ params: { workspaceId: 'w', resourceId: 'r', backupFileName: 'r.bak-1700000000000.docx' } });
    expect(q('alert')?.textContent).toContain('原文件已快照: r.pre-restore-2.docx');
    expect(core.commands().filter((c) => c === 'recovery_list_backups')).toHaveLength(2);
    expect(updates).toEqual([{ workspaceId: 'w', resourceId: 'r' }]);
  });

  it('reports a failed restore and announces nothing', async () => {
    core.on('recovery_list_backups', () => LIST);
    core.on('recovery_restore_backup', () => {
      throw '.bak 文件不存在: /x';
    });
    await open({ workspaceId: 'w', resourceId: 'r', resourceName: '报告.docx' });
    await act(() => pause(0));
    await act(async () => document.querySelectorAll<HTMLButtonElement>('[data-testid="backup-row"] button')[1].click());
    await act(() => pause(0));
    await act(async () => button('确定').click());
    await act(() => pause(0));
    expect(q('alert')?.textContent).toContain('回退失败: .bak 文件不存在: /x');
    expect(updates).toEqual([]);
  });

  it('closes on Escape', async () => {
    core.on('recovery_list_backups', () => LIST);
    await open({ workspaceId: 'w', resourceId: 'r', resourceName: 'a.docx' });
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(q('backup-history')).toBeNull();
  });
});
