import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ResourceNode } from '../../lib/ipc';
import { FakeCore, installFakeCore } from '../../lib/ipc/testing';
import { installMemoryStorage } from '../../testing/memoryStorage';
import { tabStore } from '../tabs';
import { openTemplateEngine } from './navigation';

const notices = vi.hoisted(() => ({ alert: vi.fn() }));
vi.mock('../../lib/notices', async (orig) => ({ ...(await orig<object>()), showAlert: notices.alert }));

const node = { id: 'r1', name: '合同.docx', type: 'file' } as ResourceNode;

describe('opening a file in the template engine', () => {
  let core: FakeCore;
  let uninstall: () => void;
  beforeEach(() => {
    installMemoryStorage();
    notices.alert.mockReset();
    ({ core, uninstall } = installFakeCore());
  });
  afterEach(() => uninstall());

  const engineTabs = () => tabStore.state.tabs.filter((t) => t.type === 'template-engine');

  it("opens on the stored file's absolute path, keeping the resource for the local program", async () => {
    core.on('get_resource_abs_paths', () => [{ abs_path: '/data/ws/r1.docx' }]);
    await openTemplateEngine('lib1', node);
    expect(core.calls[0]).toEqual({ command: 'get_resource_abs_paths', args: { workspaceId: 'lib1', resourceIds: ['r1'] } });
    expect(engineTabs().at(-1)).toMatchObject({ workspaceId: 'lib1', resourceId: 'r1', templateFilePath: '/data/ws/r1.docx', title: '合同.docx' });
    expect(notices.alert).not.toHaveBeenCalled();
  });

  it.each([
    ['no path', () => [], '无法获取文件路径: 合同.docx'],
    ['a failure', () => Promise.reject('resource not found: r1'), '打开模板引擎失败: resource not found: r1'],
  ])('%s opens no tab and says why', async (_name, answer, text) => {
    const before = engineTabs().length;
    core.on('get_resource_abs_paths', answer);
    await openTemplateEngine('lib1', { ...node, id: 'r2' });
    expect(engineTabs()).toHaveLength(before);
    expect(notices.alert).toHaveBeenCalledWith(text, { kind: 'error' });
  });
});
