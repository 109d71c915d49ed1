import { beforeEach, describe, expect, it } from 'vitest';
import { setProfileScope } from '../../lib/storage';
import { installMemoryStorage, type MemoryStorage } from '../../testing/memoryStorage';
import { reorderTarget, removedBrowserTabs, TabStore, type CenterTab } from './store';

let storage: MemoryStorage;
beforeEach(() => {
  storage = installMemoryStorage();
  setProfileScope('user-7');
});

const folder = (n: number, pinned = false): CenterTab => ({ id: `folder:w:${n}`, type: 'folder', title: `f${n}`, icon: 'folder', workspaceId: 'w', folderId: String(n), pinned });
const file = (n: number, pinned = false): CenterTab => ({ id: `file:w:${n}`, type: 'file', title: `d${n}.md`, icon: 'file', workspaceId: 'w', resourceId: String(n), pinned });

function filled(make: (i: number) => CenterTab): TabStore {
  const s = new TabStore();
  for (let i = 0; i < 20; i++) s.openTab(make(i));
  return s;
}

describe('opening at the limit of 20 tabs', () => {
  it.each([
    ['replaces the first unpinned folder tab in place', (i: number) => (i < 3 ? file(i) : folder(i)), 3],
    ['replaces the first unpinned tab when no folder tab is unpinned', (i: number) => (i < 2 ? folder(i, true) : file(i)), 2],
  ])('%s', (_name, make, index) => {
    const s = filled(make);
    s.openTab(file(99));
    expect(s.tabs).toHaveLength(20);
    expect(s.tabs[index].id).toBe('file:w:99');
    expect(s.rightFocusTab?.id).toBe('file:w:99');
  });

  it('grows past 20 when every tab is pinned', () => {
    const s = filled((i) => file(i, true));
    s.openTab(file(99));
    expect(s.tabs).toHaveLength(21);
    expect(s.tabs[20].id).toBe('file:w:99');
  });
});

describe('the tab list', () => {
  it('re-activates an open tab instead of adding it twice', () => {
    const s = new TabStore();
    s.openTab(file(1));
    s.openTab(file(2));
    s.openTab(file(1));
    expect(s.tabs.map((t) => t.id)).toEqual(['file:w:1', 'file:w:2']);
    expect(s.activeTabId).toBe('file:w:1');
  });

  it('keeps a pinned active tab in the centre and moves only the right focus', () => {
    const s = new TabStore();
    s.openTab(file(1));
    s.togglePinTab('file:w:1');
    s.openTab(file(2));
    expect(s.activeTabId).toBe('file:w:1');
    expect(s.rightFocusTab?.id).toBe('file:w:2');
  });

  it('activates the neighbour when the active tab closes, and nothing when the last one goes', () => {
    const s = new TabStore();
    [1, 2, 3].forEach((n) => s.openTab(file(n)));
    s.closeTab('file:w:3');
    expect(s.activeTabId).toBe('file:w:2');
    s.switchTab('file:w:1');
    s.closeTab('file:w:1');
    expect(s.activeTabId).toBe('file:w:2');
    s.closeTab('file:w:2');
    expect(s.activeTabId).toBe('');
    expect(storage.getItem('tallowmere.profile.user-7.velko.tabs.activeId')).toBeNull();
  });

  it('reorders by drop slot: the third tab dropped right of the fifth lands at index 4', () => {
    const s = new TabStore();
    [0, 1, 2, 3, 4, 5].forEach((n) => s.openTab(file(n)));
    s.reorderTabs(2, reorderTarget(2, 5));
    expect(s.tabs.map((t) => t.resourceId)).toEqual(['0', '1', '3', '4', '2', '5']);
  });

  it('close-all leaves one folder tab and reports every browser tab as gone', () => {
    const s = new TabStore();
    s.createBrowserTab('https://a', 'A');
    s.createBrowserTab('', '');
    s.openTab(file(1));
    const before = s.tabs;
    s.closeAllTabs('w', '', '默认空间');
    expect(s.tabs).toEqual([{ id: 'folder:w:', type: 'folder', title: '默认空间', icon: 'folder', workspaceId: 'w', folderId: '', viewMode: 'list' }]);
    expect(removedBrowserTabs(before, s.tabs)).toHaveLength(2);
    expect(before[1].title).toBe('新标签页');
    expect(before[0].id).toMatch(/^browser-[0-9a-f-]{36}$/);
  });

  it('restores from the profile: a list that is no array is empty, a stale active id falls to the first tab', () => {
    storage.setItem('tallowmere.profile.user-7.velko.tabs.v1', JSON.stringify([file(1), file(2)]));
    storage.setItem('tallowmere.profile.user-7.velko.tabs.activeId', 'file:w:gone');
    const s = new TabStore();
    expect(s.hydrateFromProfile().activeTabId).toBe('file:w:1');
    storage.setItem('tallowmere.profile.user-7.velko.tabs.v1', '{"not":"a list"}');
    expect(s.hydrateFromProfile().tabs).toEqual([]);
    storage.setItem('tallowmere.profile.user-7.velko.tabs.v1', 'not json');
    expect(s.hydrateFromProfile().tabs).toEqual([]);
  });

  it('renames browser tabs saved as "browser:" + UUID to ids the core accepts, the active one too', () => {
    const uuid = '0b5e8a5e-2c1f-4f4e-9a39-3d3c6f1f0a11';
    const old = { id: `browser:${uuid}`, type: 'browser', title: 'x', icon: 'browser', url: 'https://x.example' };
    storage.setItem('tallowmere.profile.user-7.velko.tabs.v1', JSON.stringify([file(1), old]));
    storage.setItem('tallowmere.profile.user-7.velko.tabs.activeId', `browser:${uuid}`);
    const restored = new TabStore().hydrateFromProfile();
    expect(restored.tabs.map((t) => t.id)).toEqual(['file:w:1', `browser-${uuid}`]);
    expect(restored.activeTabId).toBe(`browser-${uuid}`);
    expect(restored.activeTabId).toMatch(/^[A-Za-z0-9_-]{1,64}$/);
  });

  it('saves after every change under the profile scope', () => {
    const s = new TabStore();
    s.openTab(file(1));
    expect(JSON.parse(storage.getItem('tallowmere.profile.user-7.velko.tabs.v1')!)).toHaveLength(1);
    expect(storage.getItem('tallowmere.profile.user-7.velko.tabs.activeId')).toBe('file:w:1');
    storage.setItem = () => {
      throw new Error('full');
    };
    s.openTab(file(2));
    expect(s.tabs).toHaveLength(2);
  });
});
