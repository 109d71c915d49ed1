import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ResourceNode, ResourcePage, WorkspaceRecord } from '../../lib/ipc';
import { explorerStore } from '../explorer';
import { tabStore } from '../tabs';
import { bootProfile } from './boot';

const file = (id: string, name: string): ResourceNode => ({ id, name, type: 'file', updatedAt: '' });
const folder = (id: string, name: string, children: ResourceNode[]): ResourceNode => ({ id, name, type: 'folder', updatedAt: '', children });
const workspace = (id: string, name: string, children: ResourceNode[]): WorkspaceRecord => ({
  id, name, type: 'personal', icon: 'folder', locked: false, children,
});

// The catalogue of a profile that was used before: two workspaces, the second with a folder and
// a file in it. Listings answer only when the test lets them.
class FakeCore {
  workspaces = [workspace('wa', '默认空间', []), workspace('wb', '项目', [folder('f1', '合同', [file('r1', '甲.docx')]), file('r2', '乙.txt')])];
  listings: Array<{ parentId: string | null; answer: (items: ResourceNode[]) => void }> = [];
  invoke = async (command: string, args: unknown): Promise<unknown> => {
    switch (command) {
      case 'switch_data_profile':
        return { ok: true, pendingLegacyAvailable: false };
      case 'list_workspaces':
        return structuredClone(this.workspaces);
      case 'list_template_libraries':
        return [];
      case 'list_resource_children': {
        const { parentId } = args as { parentId: string | null };
        return new Promise<ResourcePage>((resolve) =>
          this.listings.push({ parentId, answer: (items) => resolve({ items, nextCursor: null, total: items.length }) }),
        );
      }
      default:
        throw `Command ${command} not found`;
    }
  };
}

let core: FakeCore;
let storage: Map<string, string>;
const g = globalThis as { window?: unknown; localStorage?: unknown };
beforeEach(() => {
  core = new FakeCore();
  storage = new Map();
  g.localStorage = { getItem: (k: string) => storage.get(k) ?? null, setItem: (k: string, v: string) => storage.set(k, v), removeItem: (k: string) => storage.delete(k) };
  g.window = { __TALLOW_IPC__: { invoke: core.invoke }, dispatchEvent: () => true };
  vi.stubGlobal('CustomEvent', class { constructor(public type: string, public init?: unknown) {} });
});
afterEach(() => {
  delete g.window;
  vi.unstubAllGlobals();
});

const stored = (name: string, value: string) => storage.set(`tallowmere.profile.user-local.${name}`, value);
const folderTab = (workspaceId: string, folderId: string) => ({ id: `folder:${workspaceId}:${folderId}`, type: 'folder', title: 't', icon: 'folder', workspaceId, folderId, viewMode: 'list' });

describe('a second start restores the folder tab of the last session', () => {
  it.each([
    ['the active tab is a folder of the second workspace', [folderTab('wa', ''), folderTab('wb', 'f1')], 'folder:wb:f1', null, 'wb'],
    ['the active tab is the root of the second workspace', [folderTab('wb', '')], 'folder:wb:', 'wa', 'wb'],
    ['no tab is stored: the last active workspace', [], null, 'wb', 'wb'],
    ['the stored tab names a workspace that is gone', [folderTab('gone', '')], 'folder:gone:', null, 'wa'],
  ])('%s', async (_case, tabs, activeTabId, lastActive, expected) => {
    stored('velko.tabs.v1', JSON.stringify(tabs));
    if (activeTabId) stored('velko.tabs.activeId', activeTabId);
    if (lastActive) stored('velko.lastActiveWorkspaceId', lastActive);
    await bootProfile({ userId: 'local', loginName: '', userName: '本地用户' });
    // Before anything mounts, the explorer holds the workspaces and shows the restored workspace.
    expect(explorerStore.state.activeId).toBe(expected);
    expect([...explorerStore.state.containers.keys()]).toEqual(['wa', 'wb']);
    // Without a stored tab, the boot opens the root of the restored workspace.
    expect(tabStore.activeTabId).toBe(activeTabId ?? `folder:${expected}:`);
  });

  it('shows the restored folder with its files as soon as its listing answers', async () => {
    stored('velko.tabs.v1', JSON.stringify([folderTab('wb', 'f1')]));
    stored('velko.tabs.activeId', 'folder:wb:f1');
    await bootProfile({ userId: 'local', loginName: '', userName: '本地用户' });
    const tab = tabStore.activeTab!;
    expect(explorerStore.container(tab.workspaceId)?.name).toBe('项目');
    explorerStore.showFolder(tab.workspaceId!, tab.folderId!);
    expect(explorerStore.state.currentFolderId).toBe('f1');
    core.listings[0].answer([file('r1', '甲.docx')]);
    await vi.waitFor(() => expect(explorerStore.state.centre.complete).toBe(true));
    expect(explorerStore.state.centre).toMatchObject({ containerId: 'wb', folderId: 'f1', total: 1 });
    expect(explorerStore.state.centre.items.map((n) => n.name)).toEqual(['甲.docx']);
  });

  it('a listing that answers after a newer one does not empty the folder view', async () => {
    await bootProfile({ userId: 'local', loginName: '', userName: '本地用户' });
    const first = explorerStore.loadCentre('wa', null);
    // A file arrives in the workspace; the tree reloads and so does the centre.
    core.workspaces[0].children = [file('r9', '新.txt')];
    const refreshed = explorerStore.refreshContainer('wa');
    await vi.waitFor(() => expect(core.listings).toHaveLength(2));
    core.listings[1].answer([file('r9', '新.txt')]);
    await refreshed;
    core.listings[0].answer([]);
    await first;
    expect(explorerStore.node('r9')?.name).toBe('新.txt');
    expect(explorerStore.state.centre.items.map((n) => n.name)).toEqual(['新.txt']);
  });
});
