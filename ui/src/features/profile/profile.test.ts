import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { WorkspaceRecord } from '../../lib/ipc';
import { chooseActiveWorkspace, loadWorkspaces, normaliseWorkspaces, activateUserProfile } from './profile';
import { readText, setProfileScope } from '../../lib/storage';

// A core with a workspace table: answers the catalogue commands from memory.
class FakeCore {
  workspaces: WorkspaceRecord[] = [];
  calls: Array<[string, unknown]> = [];
  // Commands that fail as the core fails a statement it cannot run.
  failing = new Set<string>();
  invoke = async (command: string, args: unknown) => {
    this.calls.push([command, args]);
    if (this.failing.has(command)) throw 'database is locked';
    const a = args as { params?: Record<string, unknown>; workspaceId?: string };
    switch (command) {
      case 'list_workspaces':
        return structuredClone(this.workspaces);
      case 'create_workspace':
        this.workspaces.push({ id: `w${this.workspaces.length + 1}`, icon: 'folder', description: null, children: [], ...(a.params as object) } as unknown as WorkspaceRecord);
        return this.workspaces.at(-1);
      case 'delete_workspace':
        this.workspaces = this.workspaces.filter((w) => w.id !== a.workspaceId);
        return null;
      case 'update_workspace':
        this.workspaces = this.workspaces.map((w) => (w.id === a.params!.workspaceId ? { ...w, icon: String(a.params!.icon) } : w));
        return null;
      case 'switch_data_profile':
        return { ok: true, pendingLegacyAvailable: false };
      default:
        throw `Command ${command} not found`;
    }
  };
}

let core: FakeCore;
const g = globalThis as { window?: unknown; localStorage?: unknown };
beforeEach(async () => {
  core = new FakeCore();
  const map = new Map<string, string>();
  g.localStorage = { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => map.set(k, v), removeItem: (k: string) => map.delete(k) };
  g.window = { __TALLOW_IPC__: { invoke: core.invoke }, dispatchEvent: () => true };
  vi.stubGlobal('CustomEvent', class { constructor(public type: string, public init?: unknown) {} });
  // A profile change starts a new first load.
  await activateUserProfile('7');
  core.calls = [];
});
afterEach(() => {
  delete g.window;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const ws = (id: string, name: string, children: number, extra: Partial<WorkspaceRecord> = {}): WorkspaceRecord => ({
  id, name, type: 'personal', icon: 'folder', locked: false, children: Array.from({ length: children }, (_, i) => ({ id: `${id}-${i}`, name: `n${i}`, type: 'file' as const, updatedAt: '' })), ...extra,
});

describe('the first workspace load after a profile change', () => {
  it('creates the default workspace in an empty profile', async () => {
    const list = await loadWorkspaces();
    expect(list.map((w) => w.name)).toEqual(['默认空间']);
    expect(core.calls[1]).toEqual(['create_workspace', { params: { name: '默认空间', type: 'personal', icon: 'folder', locked: false } }]);
  });

  it('keeps the duplicate default with the most children, then the smaller id, and rewrites legacy icons', async () => {
    core.workspaces = [ws('b', '默认空间', 3), ws('a', '默认空间', 5), ws('c', '默认空间', 5), ws('t', '团队', 0, { icon: '👥', type: 'team' })];
    const list = await loadWorkspaces();
    expect(list.map((w) => w.id)).toEqual(['a', 't']);
    expect(list.find((w) => w.id === 't')!.icon).toBe('folder');
    expect(core.calls.filter(([c]) => c === 'delete_workspace').map(([, a]) => a)).toEqual([{ workspaceId: 'b' }, { workspaceId: 'c' }]);
  });

  it('skips repairs that fail and shares one first load between concurrent callers', async () => {
    core.workspaces = [ws('a', '默认空间', 1), ws('b', '默认空间', 0)];
    core.failing.add('delete_workspace');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const [x, y] = await Promise.all([loadWorkspaces(), loadWorkspaces()]);
    expect(x).toEqual(y);
    expect(x.map((w) => w.id)).toEqual(['a', 'b']);
    expect(core.calls.filter(([c]) => c === 'delete_workspace')).toHaveLength(1);
    // One line for the one failed deletion.
    expect(warn.mock.calls).toEqual([['[workspaceService] 删除重复空间失败,跳过:', 'database is locked']]);
  });

  it('answers an empty list when the catalogue does not answer', async () => {
    core.failing.add('list_workspaces');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(loadWorkspaces()).resolves.toEqual([]);
  });
});

describe('workspaces in memory', () => {
  it('normalises icons and drops isDefault', () => {
    const [w] = normaliseWorkspaces([{ ...ws('a', 'x', 0, { icon: '' }), isDefault: true }]);
    expect(w.icon).toBe('folder');
    expect('isDefault' in w).toBe(false);
  });

  it.each([
    [['a', 'b'], 'b', 'a', 'b'],
    [['a', 'b'], 'gone', 'a', 'a'],
    [['a', 'b'], null, 'gone', 'b'],
  ])('chooses among %j (requested %j, current %j)', (ids, requested, current, chosen) => {
    const list = ids.map((id) => ws(id, id, 0, { locked: id === 'a' && current === 'gone' }));
    expect(chooseActiveWorkspace(list, requested, current)).toBe(chosen);
  });

  it('makes the first workspace active when all are locked', () => {
    expect(chooseActiveWorkspace([ws('a', 'a', 0, { locked: true }), ws('b', 'b', 0, { locked: true })], null, null)).toBe('a');
  });
});

describe('activating a profile', () => {
  it('copies carried keys into the new scope without overwriting scoped values', async () => {
    const ls = g.localStorage as Storage;
    ls.setItem('velko.aiVendors.v2', 'global');
    ls.setItem('velko.tabs.v1', '[]');
    ls.setItem('tallowmere.profile.user-8.velko.aiVendors.v2', 'mine');
    setProfileScope('local');
    await activateUserProfile('8');
    expect(readText('tallowmere.profile.user-8.velko.aiVendors.v2')).toBe('mine');
    expect(readText('tallowmere.profile.user-8.velko.tabs.v1')).toBe('[]');
    expect(core.calls.at(-1)).toEqual(['switch_data_profile', { req: { profileKey: 'user-8' } }]);
  });
});
