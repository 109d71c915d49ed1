import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeCore, type FakeCore } from '../../lib/ipc/testing';
import { backupRows, formatBackupSize, isSnapshot, restoreQuestion, restoreReport } from './backupList';
import { barPercent, phaseLabel, progressLine, readInstallState, readProgress } from './ffmpegProgress';
import { openResourceInLocalApp, printResources, rereadResourceMetadata } from './systemActions';

describe('backup list', () => {
  it('keeps the order received and drops entries without a name', () => {
    const rows = backupRows({
      originalFileName: 'a.docx',
      backups: [
        { fileName: 'a.bak-3.docx', sizeBytes: 10, modifiedAt: 't3' },
        { fileName: '', sizeBytes: 1, modifiedAt: 't' },
        null,
        { fileName: 'a.pre-restore-2.docx', sizeBytes: '20', modifiedAt: 't2' },
      ],
    });
    expect(rows.map((r) => [r.fileName, r.sizeBytes])).toEqual([
      ['a.bak-3.docx', 10],
      ['a.pre-restore-2.docx', 20],
    ]);
    expect(rows.map((r) => isSnapshot(r.fileName))).toEqual([false, true]);
    expect(backupRows(null)).toEqual([]);
    expect(backupRows({ backups: 'x' })).toEqual([]);
  });
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [5 * 1024 * 1024 + 10_000, '5.01 MB'],
    [3 * 1024 ** 3, '3.00 GB'],
  ])('size %d → %s', (n, text) => expect(formatBackupSize(n)).toBe(text));
  it('words the question and both answers of a restore', () => {
    const q = restoreQuestion('报告.docx', { fileName: '报告.bak-1.docx', sizeBytes: 1, modifiedAt: 'not a time' });
    expect(q).toBe('确定把"报告.docx"回退到这个版本?\n\n备份: 报告.bak-1.docx\n时间: not a time\n\n原文件会先快照为 .pre-restore-<时间戳>,可二次回退。');
    expect(restoreReport('b.bak', { restored: true, preRestoreSnapshot: 'b.pre-restore-9.docx', bytesRestored: 42 })).toBe(
      '已成功回退到 b.bak。\n字节数: 42\n\n原文件已快照: b.pre-restore-9.docx\n(若想二次回退,可右键此文件 → 查看备份历史 → 选 .pre-restore-* 行)',
    );
    expect(restoreReport('b.bak', { restored: true, preRestoreSnapshot: null, bytesRestored: 0 }).endsWith('(原文件不存在,无需快照)')).toBe(true);
  });
});

describe('ffmpeg progress', () => {
  it.each([
    [{ phase: 'downloading', total: 80 * 1024 * 1024, percent: 12.4 }, '下载中 · 80.0 MB · 12%'],
    [{ phase: 'extracting', total: 0, percent: 50 }, '解压中 · 50%'],
    [{ phase: 'verifying', total: 512, percent: 99 }, '验证中 · 512.0 B · 99%'],
    [{ phase: 'done', total: 0, percent: 100 }, '完成 · 100%'],
    [{ phase: 'failed: sha256 mismatch', total: 0, percent: 0 }, '失败 · 0%'],
    [{ phase: 'unpacking', total: 0, percent: 1 }, 'unpacking · 1%'],
  ])('%o', (p, line) => expect(progressLine(p)).toBe(line));
  it('reads payloads and states defensively', () => {
    expect(readProgress('{"phase":"done","total":5,"percent":100}')).toEqual({ phase: 'done', total: 5, percent: 100, versionLabel: undefined });
    expect(readProgress('nope')).toBeNull();
    expect(readInstallState({ state: 'installed', binPath: '/x/ffmpeg' }).state).toBe('installed');
    expect(readInstallState({ state: 'weird' })).toEqual({ state: 'not_installed' });
    expect(readInstallState(null)).toEqual({ state: 'not_installed' });
    expect([barPercent(0), barPercent(50), barPercent(150)]).toEqual([2, 50, 100]);
    expect(phaseLabel('failed:x')).toBe('失败');
  });
});

describe('system actions', () => {
  let core: FakeCore;
  let uninstall: () => void;
  let events: Array<{ type: string; detail: unknown }>;
  let alerts: unknown[];
  beforeEach(() => {
    ({ core, uninstall } = installFakeCore());
    events = [];
    alerts = [];
    (globalThis as unknown as { window: Record<string, unknown> }).window.dispatchEvent = (e: CustomEvent) => {
      if (e.type === 'velko-alert') alerts.push(e.detail);
      else events.push({ type: e.type, detail: e.detail });
      return true;
    };
  });
  afterEach(() => uninstall());

  it('re-reads the metadata 5 s and 30 s after opening, announcing only a change', async () => {
    const replies = [{ changed: false }, { changed: true, size: 9 }];
    core.on('open_resource_in_local_app', () => null).on('reread_resource_metadata', () => replies.shift());
    const scheduled: Array<[() => void, number]> = [];
    await openResourceInLocalApp('w', 'r', (fn, ms) => scheduled.push([fn, ms]));
    expect(scheduled.map(([, ms]) => ms)).toEqual([5000, 30000]);
    for (const [fn] of scheduled) fn();
    await vi.waitFor(() => expect(core.commands().filter((c) => c === 'reread_resource_metadata')).toHaveLength(2));
    await vi.waitFor(() => expect(events).toEqual([{ type: 'velko-resource-metadata-updated', detail: { changed: true, size: 9, workspaceId: 'w' } }]));
  });
  it('schedules no re-read when the open fails, and passes the error on', async () => {
    core.on('open_resource_in_local_app', () => {
      throw 'blob file missing: /x';
    });
    const scheduled: number[] = [];
    await expect(openResourceInLocalApp('w', 'r', (_fn, ms) => scheduled.push(ms))).rejects.toBe('blob file missing: /x');
    expect(scheduled).toEqual([]);
  });
  it('only logs a failed re-read', async () => {
    core.on('reread_resource_metadata', () => {
      throw 'gone';
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await rereadResourceMetadata('w', 'r')).toBe(false);
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
  });

  const file = (id: string) => ({ id, name: id, type: 'file' as const, updatedAt: '' });
  const folder = (id: string) => ({ id, name: id, type: 'folder' as const, updatedAt: '' });
  it('prints files only, and reports nothing printable, failures and errors', async () => {
    await printResources('w', [folder('d1'), folder('d2')]);
    expect(core.calls).toEqual([]);
    expect(alerts.pop()).toEqual({ message: '所选项目中没有可打印的文件。', title: '提示' });

    core.on('print_resources', () => ({ failed: [{ resource_id: 'b' }, { resource_id: 'c' }] }));
    await printResources('w', [file('a'), folder('d'), file('b'), file('c')]);
    expect(core.calls.at(-1)).toEqual({ command: 'print_resources', args: { workspaceId: 'w', resourceIds: ['a', 'b', 'c'] } });
    expect(alerts.pop()).toMatchObject({ message: '部分文件打印失败: b, c', title: '打印结果' });

    core.on('print_resources', () => ({ failed: [] }));
    await printResources('w', [file('a')]);
    expect(alerts).toEqual([]);

    core.on('print_resources', () => {
      throw 'no printer';
    });
    await printResources('w', [file('a')]);
    expect(alerts.pop()).toMatchObject({ message: '打印失败: no printer' });
  });
});
