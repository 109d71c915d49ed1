import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { TemplateLibraryRecord, WorkspaceRecord } from '../../../lib/ipc';
import { explorerStore } from '../store';
import { menuFor } from './open';
import type { MenuEntry } from './entries';

const opened = vi.hoisted(() => [] as unknown[]);
vi.mock('../../datatable', () => ({ collectCandidates: () => [], openDataTableDialog: (d: unknown) => opened.push(d) }));

const entry = (entries: MenuEntry[], label: string) => entries.find((e) => e.label === label);

beforeEach(() => {
  opened.length = 0;
  explorerStore.seed(
    [{ id: 'w1', name: '项目', type: 'personal', icon: 'folder', description: null, locked: false, children: [] } as unknown as WorkspaceRecord],
    [{ id: 'l1', name: '模板', icon: 'folder', description: null, children: [] } as unknown as TemplateLibraryRecord],
    'w1',
  );
});

describe('the container menu', () => {
  it("offers a workspace's directory templates at its root, and no library's", () => {
    entry(menuFor({ kind: 'container', containerId: 'w1' }, 'left'), '引用模板...')?.action?.();
    expect(opened).toEqual([expect.objectContaining({ kind: 'use-directory', workspaceId: 'w1', folderId: null, folderName: '项目' })]);
    expect(entry(menuFor({ kind: 'container', containerId: 'l1' }, 'left'), '引用模板...')).toBeUndefined();
  });
});
