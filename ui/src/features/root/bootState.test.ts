// The profile boot through the core's boot reply and through the separate commands: the same
// workspaces, active workspace, tab and folder listing either way, the reply taken only when it
// is of the profile booted, and once.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BootReply, ResourceNode, ResourcePage, WorkspaceRecord } from '../../lib/ipc';

const file = (id: string, name: string): ResourceNode => ({ id, name, type: 'file', updatedAt: '' });
const folder = (id: string, name: string, children: ResourceNode[]): ResourceNode => ({ id, name, type: 'folder', updatedAt: '', children });
const workspace = (id: string, name: string, locked: boolean, children: ResourceNode[]): WorkspaceRecord => ({
  id, name, type: 'personal', icon: 'folder', locked, children,
});
const page = (items: ResourceNode[]): ResourcePage => ({ items, nextCursor: null, total: items.length });

// A locked workspace first, so the one opened is the second; its root holds a folder and a file.
const WORKSPACES = [workspace('wa', '归档', true, []), workspace('wb', '项目', false, [folder('f1', '合同', [file('r1', '甲.docx')]), file('r2', '乙.txt')])];
const children = (workspaceId: string, parentId: string | null): ResourceNode[] =>
  parentId === null ? (WORKSPACES.find((w) => w.id === workspaceId)?.children ?? []) : [file('r1', '甲.docx')];

type BootAnswer = BootReply | null | 'no such command';

class FakeCore {
  calls: string[] = [];
  constructor(readonly boot: BootAnswer) {}
  invoke = async (command: string, args: unknown): Promise<unknown> => {
    this.calls.push(command);
    switch (command) {
      case 'get_boot_state':
        if (this.boot === 'no such command') throw `Command ${command} not found`;
        return structuredClone(this.boot);
      case 'switch_data_profile':
        return { ok: true, pendingLegacyAvailable: false };
      case 'list_workspaces':
        return structuredClone(WORKSPACES);
      case 'list_template_libraries':
        return [];
      case 'list_resource_children': {
        const { workspaceId, parentId } = args as { workspaceId: string; parentId: string | null };
        return page(children(workspaceId, parentId));
      }
      default:
        throw `Command ${command} not found`;
    }
  };
}

const reply = (profileKey: string, listed = 'wb', nextCursor: string | null = null): BootReply => ({
  profileKey,
  switch: { ok: true, pendingLegacyAvailable: false },
  workspaces: structuredClone(WORKSPACES),
  listing: { workspaceId: listed, parentId: null, limit: 1000, page: { ...page(children(listed, null)), nextCursor } },
});

let storage: Map<string, string>;
const g = globalThis as { window?: unknown; localStorage?: unknown };
beforeEach(() => {
  vi.resetModules(); // the boot reply is asked for once in a page's life
  storage = new Map();
  g.localStorage = { getItem: (k: string) => storage.get(k) ?? null, setItem: (k: string, v: string) => storage.set(k, v), removeItem: (k: string) => storage.delete(k) };
  vi.stubGlobal('CustomEvent', class { constructor(public type: string, public init?: unknown) {} });
});
afterEach(() => {
  delete g.window;
  vi.unstubAllGlobals();
});

const LOCAL = { userId: 'local', loginName: '', userName: '本地用户' };

// Boots the local profile against `core` and then mounts what the workbench mounts first: the
// centre follows the active folder tab. Answers what the workbench shows, and the calls made.
async function bootAndShow(core: FakeCore, storedTabs?: unknown[]) {
  if (storedTabs) {
    storage.set('tallowmere.profile.user-local.velko.tabs.v1', JSON.stringify(storedTabs));
    storage.set('tallowmere.profile.user-local.velko.tabs.activeId', (storedTabs[0] as { id: string }).id);
  }
  g.window = { __TALLOW_IPC__: { invoke: core.invoke }, dispatchEvent: () => true };
  const { bootProfile } = await import('./boot');
  const { explorerStore } = await import('../explorer');
  const { tabStore } = await import('../tabs');
  await bootProfile(LOCAL);
  const beforeMount = { ...explorerStore.state.centre };
  const bootCalls = [...core.calls];
  const tab = tabStore.activeTab!;
  explorerStore.showFolder(tab.workspaceId!, tab.folderId || null);
  await vi.waitFor(() => expect(explorerStore.state.centre.complete).toBe(true));
  const s = explorerStore.state;
  return {
    bootCalls,
    beforeMount,
    shown: {
      workspaces: s.workspaces.map((w) => [w.id, w.name, w.children.length]),
      activeId: s.activeId,
      tab: tab.id,
      centre: { containerId: s.centre.containerId, folderId: s.centre.folderId, names: s.centre.items.map((n) => n.name), total: s.centre.total },
    },
    retry: async () => {
      core.calls = [];
      await bootProfile(LOCAL);
      return core.calls;
    },
  };
}

describe('the workbench shows the same first workspace and tree through the boot reply and without it', () => {
  const SEPARATE = ['get_boot_state', 'switch_data_profile', 'list_workspaces', 'list_template_libraries'];
  it.each<[string, BootAnswer, string[]]>([
    ['the reply of the profile booted', reply('user-local'), ['get_boot_state', 'list_template_libraries']],
    ['no reply (nothing read ahead, or stale)', null, SEPARATE],
    ['a reply of another profile', reply('user-someone'), SEPARATE],
    ['a core without the command', 'no such command', SEPARATE],
  ])('%s', async (_case, boot, calls) => {
    const reference = await bootAndShow(new FakeCore(null));
    vi.resetModules();
    storage.clear();
    const core = new FakeCore(boot);
    const run = await bootAndShow(core);
    expect(run.bootCalls).toEqual(calls);
    expect(run.shown).toEqual(reference.shown);
    expect(run.shown).toMatchObject({ activeId: 'wb', tab: 'folder:wb:', centre: { containerId: 'wb', folderId: null, names: ['合同', '乙.txt'], total: 2 } });
    // Through the reply the folder is there before the workbench mounts, and is not listed again.
    const used = calls.length === 2;
    expect(run.beforeMount.complete && run.beforeMount.items.length === 2).toBe(used);
    expect(core.calls.includes('list_resource_children')).toBe(!used);
    // A second boot in the same page (a retry) asks the commands.
    expect(await run.retry()).toEqual(['switch_data_profile', 'list_workspaces', 'list_template_libraries']);
  });

  it.each<[string, BootReply, unknown[] | undefined]>([
    ['the restored tab is a subfolder', reply('user-local'), [{ id: 'folder:wb:f1', type: 'folder', title: '合同', icon: 'folder', workspaceId: 'wb', folderId: 'f1', viewMode: 'list' }]],
    ['the listing is of another workspace', reply('user-local', 'wa'), undefined],
    ['the listing has more pages', reply('user-local', 'wb', 'next'), undefined],
  ])('a listing that is not the folder shown is dropped and the folder listed: %s', async (_case, boot, tabs) => {
    const core = new FakeCore(boot);
    const run = await bootAndShow(core, tabs);
    expect(run.bootCalls).toEqual(['get_boot_state', 'list_template_libraries']);
    expect(run.beforeMount.complete && run.beforeMount.items.length > 0).toBe(false);
    expect(core.calls.filter((c) => c === 'list_resource_children')).toHaveLength(1);
  });
});

// The root view starts on the workbench only when the early local boot has ended well and was not
// taken: then the page's first frame is the workbench.
describe('the early local boot', () => {
  it.each<[string, boolean, boolean]>([
    ['ended well', false, true],
    ['taken by the root view before it ended', true, false],
  ])('%s', async (_case, takenEarly, done) => {
    g.window = { __TALLOW_IPC__: { invoke: new FakeCore(reply('user-local')).invoke }, dispatchEvent: () => true };
    const { beginLocalBoot, earlyLocalBootDone, takeEarlyLocalBoot } = await import('./boot');
    const settled = beginLocalBoot();
    if (takenEarly) void takeEarlyLocalBoot();
    await settled;
    expect(earlyLocalBootDone()).toBe(done);
    await takeEarlyLocalBoot();
    expect(earlyLocalBootDone()).toBe(false);
  });

  it('that failed leaves the root view to show the loading view and retry', async () => {
    g.window = { __TALLOW_IPC__: { invoke: async () => Promise.reject('无法打开数据库') }, dispatchEvent: () => true };
    const { beginLocalBoot, earlyLocalBootDone, takeEarlyLocalBoot } = await import('./boot');
    await beginLocalBoot();
    expect(earlyLocalBootDone()).toBe(false);
    await expect(takeEarlyLocalBoot()).rejects.toBe('无法打开数据库');
  });
});
