import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { importPathsBatched, requestImportCancel } from './imports';
import type { ProgressNotice } from './progress';

interface Call {
  command: string;
  args: Record<string, unknown>;
}

// A core whose import answers when the test lets it, so a cancel can come while it runs.
class FakeCore {
  calls: Call[] = [];
  // What the import answers: its reply, or the error it fails with.
  importReply: { skipped: Array<{ path: string; reason: string }> } | Error = { skipped: [] };
  private answer: () => void = () => {};
  private pending = new Promise<void>((resolve) => (this.answer = resolve));
  answerImport(): void {
    this.answer();
  }
  invoke = async (command: string, args: unknown) => {
    const a = args as Record<string, unknown>;
    this.calls.push({ command, args: a });
    switch (command) {
      case 'expand_paths_recursive':
        return [
          { absPath: '/disk/批/a.txt', relativePath: '批/a.txt' },
          { absPath: '/disk/批/子/b.md', relativePath: '批/子/b.md' },
          { absPath: '/disk/批/tool.exe', relativePath: '批/tool.exe' },
          { absPath: '/disk/c.csv', relativePath: 'c.csv' },
        ];
      case 'import_files_from_paths':
        await this.pending;
        if (this.importReply instanceof Error) throw this.importReply;
        return {
          nodes: [
            { id: 'n-批', name: '批', type: 'folder' },
            { id: 'n-c', name: 'c.csv', type: 'file' },
          ],
          skipped: this.importReply.skipped,
        };
      default:
        return null;
    }
  };
  named(command: string): Call[] {
    return this.calls.filter((c) => c.command === command);
  }
}

let core: FakeCore;
let notices: ProgressNotice[];
const g = globalThis as { window?: unknown };
beforeEach(() => {
  core = new FakeCore();
  notices = [];
  g.window = {
    __TALLOW_IPC__: { invoke: core.invoke },
    dispatchEvent: (e: { type: string; init?: { detail?: ProgressNotice } }) => {
      if (e.type === 'velko-import-progress' && e.init?.detail) notices.push(e.init.detail);
      return true;
    },
  };
  vi.stubGlobal('CustomEvent', class { constructor(public type: string, public init?: unknown) {} });
});
afterEach(() => {
  delete g.window;
  vi.unstubAllGlobals();
});

describe('an import of paths from the computer', () => {
  it('sends the whole selection in one command, refused types left out', async () => {
    const running = importPathsBatched('w1', 'f1', ['/disk/批', '/disk/c.csv']);
    await vi.waitFor(() => expect(core.named('import_files_from_paths')).toHaveLength(1));
    core.answerImport();
    const result = await running;

    expect(core.named('import_files_from_paths').map((c) => c.args)).toEqual([
      { workspaceId: 'w1', parentId: 'f1', paths: ['/disk/批/a.txt', '/disk/批/子/b.md', '/disk/c.csv'], relativePaths: ['批/a.txt', '批/子/b.md', 'c.csv'] },
    ]);
    expect(result).toEqual({ created: [expect.objectContaining({ id: 'n-批' }), expect.objectContaining({ id: 'n-c' })], failedCount: 0, cancelled: false, total: 3 });
    expect(notices.map((n) => [n.phase, n.current, n.total])).toEqual([
      ['start', 0, 3],
      ['progress', 3, 3],
    ]);
    expect(core.named('soft_delete_resources')).toEqual([]);
  });

  it('counts the files the core passed over and keeps what it imported', async () => {
    core.importReply = { skipped: [{ path: '/disk/批/子/b.md', reason: 'read failed: Permission denied (os error 13)' }] };
    const running = importPathsBatched('w1', null, ['/disk/批', '/disk/c.csv']);
    await vi.waitFor(() => expect(core.named('import_files_from_paths')).toHaveLength(1));
    core.answerImport();

    expect(await running).toEqual({ created: [expect.objectContaining({ id: 'n-批' }), expect.objectContaining({ id: 'n-c' })], failedCount: 1, cancelled: false, total: 3 });
  });

  it('fails the whole import with the core\'s text when it cannot write', async () => {
    core.importReply = new Error('io: 磁盘空间不足');
    const running = importPathsBatched('w1', null, ['/disk/批', '/disk/c.csv']);
    await vi.waitFor(() => expect(core.named('import_files_from_paths')).toHaveLength(1));
    core.answerImport();

    expect(await running).toEqual({ created: [], failedCount: 3, cancelled: false, total: 3, error: 'io: 磁盘空间不足' });
    expect(core.named('soft_delete_resources')).toEqual([]);
  });

  it('undoes everything the command created when cancelled while it runs', async () => {
    const running = importPathsBatched('w1', null, ['/disk/批', '/disk/c.csv']);
    await vi.waitFor(() => expect(core.named('import_files_from_paths')).toHaveLength(1));
    requestImportCancel();
    core.answerImport();
    const result = await running;

    expect(result).toEqual({ created: [], failedCount: 0, cancelled: true, total: 3 });
    expect(core.named('soft_delete_resources').map((c) => c.args)).toEqual([{ workspaceId: 'w1', resourceIds: ['n-批', 'n-c'] }]);
    expect(core.named('import_files_from_paths')).toHaveLength(1);
  });
});
