import { afterEach, describe, expect, it } from 'vitest';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import { bindFolder, collectCandidates, enqueueFolderFiles, filterCandidates, type BindingCandidate } from './folderBinding';

let uninstall: (() => void) | undefined;
afterEach(() => uninstall?.());
const withCore = (core: FakeCore) => {
  uninstall = installFakeCore(core).uninstall;
  return core;
};

const TABLE: BindingCandidate = { resourceId: 'dt-1', name: '名单.xlsx', relPath: '人事/名单.xlsx', source: 'workspace', containerName: '我的空间' };

function prompts(answer = true) {
  const said: string[] = [];
  return { said, p: { alert: (m: string, t?: string) => void said.push(`${t ?? ''}|${m}`), confirm: async (m: string, t: string) => (said.push(`${t}?${m}`), answer) } };
}

describe('candidates', () => {
  const nodes = [
    { id: 'a', name: '名单.xlsx', type: 'file', isDataTable: true, relPath: '名单.xlsx' },
    { id: 'b', name: '普通.xlsx', type: 'file' },
    { id: 'c', name: '人事', type: 'folder', children: [{ id: 'd', name: '考勤.XLSX', type: 'file', isDataTable: true }] },
    { id: 'e', name: '说明.docx', type: 'file', isDataTable: true },
  ];
  const all = collectCandidates(nodes, 'workspace', '我的空间');

  it('are the data table workbooks at any depth', () => {
    expect(all.map((c) => [c.resourceId, c.relPath])).toEqual([['a', '名单.xlsx'], ['d', '考勤.XLSX']]);
  });

  it.each([
    ['', ['a', 'd']],
    ['KAO', []],
    ['考勤', ['d']],
    ['我的', ['a', 'd']],
  ])('search %j matches name, path and container', (q, ids) => {
    expect(filterCandidates(all, new Set(), q).map((c) => c.resourceId)).toEqual(ids);
  });

  it('leave out tables already bound', () => {
    expect(filterCandidates(all, new Set(['a']), '').map((c) => c.resourceId)).toEqual(['d']);
  });
});

describe('binding a folder', () => {
  it.each([
    ['no choice', null, '提示|请先选择一个数据表'],
    ['a template-library table', { ...TABLE, source: 'template' as const }, '无法关联模板数据表|数据表必须位于当前工作空间；模板库中的表请先复制到当前工作空间后再关联。'],
  ])('%s is refused without a call', async (_, choice, text) => {
    const core = withCore(new FakeCore());
    const { said, p } = prompts();
    expect(await bindFolder('ws', 'f', choice, p)).toBe('refused');
    expect(said).toEqual([text]);
    expect(core.calls).toEqual([]);
  });

  it('asks when too few fields carry a strategy; declining creates nothing', async () => {
    const core = withCore(new FakeCore().on('get_data_table_strategy_readiness', () => ({ sufficient: false, aiExtractionFieldCount: 0, visibleFieldCount: 4 })));
    const { said, p } = prompts(false);
    expect(await bindFolder('ws', 'f', TABLE, p)).toBe('declined');
    expect(said).toEqual(['字段策略覆盖不足?当前仅 0/4 个可见字段带有【AI提取】策略标识。继续关联后，后台任务会按通用抽取模式执行并写入数据表。是否继续？']);
    expect(core.commands()).toEqual(['get_data_table_strategy_readiness']);
  });

  it('binds a ready table', async () => {
    const core = withCore(
      new FakeCore().on('get_data_table_strategy_readiness', () => ({ sufficient: true, aiExtractionFieldCount: 3, visibleFieldCount: 4 })).on('create_folder_binding', () => null),
    );
    const { said, p } = prompts();
    expect(await bindFolder('ws', 'f', TABLE, p)).toBe('bound');
    expect(said).toEqual([]);
    expect(core.calls[1]).toEqual({ command: 'create_folder_binding', args: { params: { workspaceId: 'ws', folderResourceId: 'f', dataTableResourceId: 'dt-1' } } });
  });

  it('a failed creation says so', async () => {
    withCore(new FakeCore().on('get_data_table_strategy_readiness', () => ({ sufficient: true })).on('create_folder_binding', () => { throw '绑定已存在'; }));
    const { said, p } = prompts();
    expect(await bindFolder('ws', 'f', TABLE, p)).toBe('failed');
    expect(said).toEqual(['|关联数据表失败: 绑定已存在']);
  });
});

describe('queueing the folder\'s files', () => {
  it.each([
    [() => 3, '已创建 3 个后台自动抽取任务'],
    [() => 0, '没有需要新建的后台自动抽取任务'],
    [() => { throw 'x'; }, '后台自动抽取任务创建失败，请稍后重试'],
  ])('%#', async (reply, text) => {
    withCore(new FakeCore().on('enqueue_data_table_auto_extraction_tasks', reply));
    expect(await enqueueFolderFiles('ws', 'f')).toBe(text);
  });
});
