import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TemplateLibraryRecord, WorkspaceRecord } from '../../lib/ipc';
import { activateUserProfile } from '../profile';
import { saveWorkspaceAsTemplate } from './commands';
import { explorerStore } from './store';

// A core holding workspaces and template libraries in memory.
class FakeCore {
  workspaces: WorkspaceRecord[] = [];
  libraries: TemplateLibraryRecord[] = [];
  calls: string[] = [];
  invoke = async (command: string, args: unknown) => {
    this.calls.push(command);
    const a = args as { params?: Record<string, unknown> };
    switch (command) {
      case 'list_workspaces':
        return structuredClone(this.workspaces);
      case 'list_template_libraries':
        return structuredClone(this.libraries);
      case 'create_template_library':
        this.libraries.push({ id: `lib${this.libraries.length + 1}`, children: [], ...(a.params as object) } as unknown as TemplateLibraryRecord);
        return this.libraries.at(-1);
      case 'switch_data_profile':
        return { ok: true, pendingLegacyAvailable: false };
      case 'deep_copy_resource':
        return { id: 'copy', name: 'copy', type: 'file' };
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
  await activateUserProfile('7');
  core.workspaces = [
    { id: 'w1', name: '项目', type: 'personal', icon: 'folder', description: null, locked: false, children: [{ id: 'n1', name: 'a.md', type: 'file', updatedAt: '' }] } as unknown as WorkspaceRecord,
  ];
  explorerStore.seed(core.workspaces, [], 'w1');
  core.calls = [];
});
afterEach(() => {
  delete g.window;
  vi.unstubAllGlobals();
});

describe('containers made by the explorer', () => {
  it('shows the template library that saving a workspace as a template made, without a restart', async () => {
    await saveWorkspaceAsTemplate('w1');
    expect(explorerStore.state.libraries.map((l) => l.name)).toEqual(['项目 模板库']);
    expect(core.calls).toContain('list_template_libraries');
  });

  it.each([
    ['a loaded workspace', 'w1', ['list_workspaces']],
    ['an id not loaded yet', 'new', ['list_template_libraries', 'list_workspaces']],
    ['no id', null, ['list_template_libraries', 'list_workspaces']],
  ])('reloads for %s only the lists it may be in', async (_what, id, lists) => {
    await explorerStore.refreshContainer(id);
    expect(core.calls.filter((c) => c.startsWith('list_')).sort()).toEqual(lists);
  });
});
