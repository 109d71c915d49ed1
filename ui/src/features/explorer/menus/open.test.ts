import { beforeEach, describe, expect, it } from 'vitest';
import type { TemplateLibraryRecord, WorkspaceRecord } from '../../../lib/ipc';
import { explorerStore } from '../store';
import { menuFor, supplyMenuActions } from './open';
import type { MenuEntry } from './entries';

const opened: unknown[] = [];
// The data table dialogs supply the directory template entry while mounted.
supplyMenuActions({
  useDirectoryTemplate: (workspaceId, workspaceName) => opened.push({ kind: 'use-directory', workspaceId, folderId: null, folderName: workspaceName }),
});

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
