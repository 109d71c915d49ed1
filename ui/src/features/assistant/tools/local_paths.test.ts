import { afterEach, describe, expect, it } from 'vitest';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import { isComputerPath, withoutComputerPaths } from './local_paths';
import { parseWorkspacePath } from './paths';

const ROOT = '/home/me/.local/share/com.tallowmere.desktop';
const BLOB = `${ROOT}/profiles/user-1/workspaces/ws-1/.velko/blobs/00000000-0000-4000-8000-000000000001/发行版本 汇总.xlsx`;

describe('paths of the computer', () => {
  it.each<[string, boolean]>([
    [BLOB, true],
    ['/srv/data/com.tallowmere.desktop/profiles/u/x.txt', true],
    ['/home/me/a.docx', false],
    ['/media/a.mp4', false],
    ['~/a.md', true],
    ['C:\\\\Users\\\\a.docx', true],
    ['file:///a.txt', true],
    ['报告/周报.md', false],
    ['/报告/周报.md', false],
    ['/', false],
    ['notes/tmp/a.md', false],
  ])('%s', (path, computer) => {
    expect(isComputerPath(path)).toBe(computer);
    expect('error' in parseWorkspacePath(path)).toBe(computer);
  });
});

describe('tool results', () => {
  let uninstall: () => void = () => {};
  afterEach(() => uninstall());

  it('name stored files by their workspace path and other data-root paths by their last name', async () => {
    const core = new FakeCore().on('get_resource_node', (a) =>
      a.resourceId === '00000000-0000-4000-8000-000000000001' ? { relPath: '数据/发行版本 汇总.xlsx', name: '发行版本 汇总.xlsx' } : null,
    );
    ({ uninstall } = installFakeCore(core));
    const result = {
      ok: false,
      error: `读取文件失败 ${ROOT}/profiles/user-1/tmp/abc.pdf: No such file`,
      data: { file_path: BLOB, list: [`${ROOT}/profiles/user-1/workspaces/ws-1/.velko/blobs/gone/a.txt`], n: 3, note: '无关的文本' },
    };
    expect(await withoutComputerPaths(result)).toEqual({
      ok: false,
      error: '读取文件失败 abc.pdf: No such file',
      data: { file_path: '数据/发行版本 汇总.xlsx', list: ['gone'], n: 3, note: '无关的文本' },
    });
  });

  it('find the data root where the core keeps it, a portable folder of any name included', async () => {
    const portable = '/opt/桌面工作台/data';
    const core = new FakeCore()
      .on('get_data_root', () => `${portable}/`)
      .on('get_resource_node', (a) => (a.resourceId === 'r1' ? { relPath: '报告/周报.md', name: '周报.md' } : null));
    ({ uninstall } = installFakeCore(core));
    const stored = `${portable}/profiles/user-1/workspaces/ws-1/.velko/blobs/r1/周报.md`;
    expect(await withoutComputerPaths({ ok: false, error: `打开失败 ${stored}: 权限不足；另见 ${portable}/tmp/x.log`, data: { file_path: stored, other: `${portable}base/a.md` } })).toEqual({
      ok: false,
      error: '打开失败 报告/周报.md: 权限不足；另见 x.log',
      data: { file_path: '报告/周报.md', other: `${portable}base/a.md` },
    });
    // Asked once; from then on a path given inside it is refused, a workspace path beside it is not.
    await withoutComputerPaths({ ok: true, data: `${portable}/profiles/user-1/x` });
    expect(core.commands().filter((c) => c === 'get_data_root')).toHaveLength(1);
    expect('error' in parseWorkspacePath(stored)).toBe(true);
    expect('error' in parseWorkspacePath(portable)).toBe(true);
    expect('error' in parseWorkspacePath(`${portable}base/a.md`)).toBe(false);
  });
});
