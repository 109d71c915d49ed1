import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { partiesOf } from './catalogue_views';
import { withoutPasswords } from './registry';
import { toolBench, type ToolBench } from './testkit';

let b: ToolBench;
let raised: Array<{ type: string; detail: Record<string, unknown> }>;
beforeEach(() => {
  b = toolBench();
  raised = [];
  (globalThis as unknown as { window: { dispatchEvent: (e: Event) => boolean } }).window.dispatchEvent = (e: Event) => {
    raised.push({ type: e.type, detail: (e as CustomEvent).detail });
    return true;
  };
});
afterEach(() => b.uninstall());

describe('catalogue', () => {
  it('never hands on a password field, however deep', async () => {
    expect(withoutPasswords({ ok: true, data: { record: { username: 'u', password: 'p', nested: [{ password: 'q', k: 1 }] } } })).toEqual({
      ok: true,
      data: { record: { username: 'u', nested: [{ k: 1 }] } },
    });
  });
});

describe('fs_search', () => {
  it('asks the core with the clamped limit and gives catalogue paths', async () => {
    const f = b.ws.put(b.home, '合同/甲.pdf');
    b.core.on('search_resource_nodes', () => ({ items: [{ node: b.ws.view(f), ancestors: [], score: 1, summary: '摘要' }], total: 7, nextCursor: null }));
    const r = await b.run('fs_search', { query: '甲', target: 'content', limit: 999 });
    expect(b.core.calls.at(-1)?.args).toMatchObject({ workspaceId: b.home, query: '甲', limit: 200 });
    expect(r.data).toEqual({ query: '甲', target: 'content', count: 1, total: 7, hits: [{ path: '合同/甲.pdf', kind: 'file', size: 0, mtime: '2026-01-02T03:04:05Z', summary: '摘要' }] });
    expect(await b.run('fs_search', { query: ' ' })).toEqual({ ok: false, error: 'query 必填且非空' });
  });
});

describe('fs_stats', () => {
  it('keeps only valid filter values and refuses an unknown grouping', async () => {
    b.core.on('aggregate_resource_stats', () => ({ total: 2, totalSize: 10, groups: [{ key: 'pdf', count: 2, totalSize: 10 }] }));
    const r = await b.run('fs_stats', { group_by: 'extension', filter: { kind: 'link', lifecycle: 'record', path_prefix: '合同', extension: 'pdf' } });
    expect(b.core.calls.at(-1)?.args).toEqual({ workspaceId: b.home, groupBy: 'extension', filter: { lifecycle: 'record', pathPrefix: '合同', extension: 'pdf' } });
    expect(r.data).toEqual({ groupBy: 'extension', total: 2, totalSize: 10, groups: [{ key: 'pdf', count: 2, totalSize: 10 }] });
    expect((await b.run('fs_stats', { group_by: 'size' })).error).toBe('group_by 非法:"size"。可选值:kind / lifecycle / month / extension');
  });
});

describe('fs_filter', () => {
  it('maps the arguments to the request in camelCase', async () => {
    b.core.on('filter_resources_command', () => ({ items: [{ resourceId: 'r' }], total: 1, nextCursor: 'c2', degraded: false }));
    const r = await b.run('fs_filter', { template: 'composite', doc_type: '合同', date_from: '2024-01-01', parties: ['甲方'], amount_min: 10, recent_days: 7, limit: 9000 });
    expect(b.core.calls.at(-1)?.args).toEqual({
      request: { workspaceId: b.home, template: 'composite', docType: '合同', dateFrom: '2024-01-01', parties: ['甲方'], amountMin: 10, recentDays: 7, limit: 500 },
    });
    expect(r.data).toEqual({ items: [{ resourceId: 'r' }], total: 1, nextCursor: 'c2' });
  });
});

describe('fs_overview', () => {
  it('gives the core the path by names and refuses a path naming nothing', async () => {
    const d = b.ws.put(b.home, 'a/b/');
    b.core.on('query_folder_overview', (a) => (a.folderPath === 'a/b' ? { selfNode: { id: d.id }, children: [], childrenTotal: 0, truncated: false } : { children: [], childrenTotal: 0, truncated: false }));
    expect((await b.run('fs_overview', { path: d.id })).ok).toBe(true);
    expect(await b.run('fs_overview', { path: 'x/y' })).toEqual({ ok: false, error: '路径不存在: "x/y"。请检查拼写或先 fs_list 看根目录。' });
    expect((await b.run('fs_overview', {})).ok).toBe(true);
  });
});

describe('fs_find_similar', () => {
  it.each([
    ['["甲公司", {"name": "乙公司"}]', ['甲公司', '乙公司']],
    ['{"parties": [{"value": "丙"}]}', ['丙']],
    ['not json', []],
  ])('reads parties from %s', (json, parties) => {
    expect(partiesOf(json)).toEqual(parties);
  });

  it('takes the doc type and parties of the given resource, explicit arguments winning', async () => {
    b.core.on('get_resource_metadata', () => ({ docType: '合同', metadata: [{ metadataKind: 'entities.party', contentJson: '["甲公司"]' }] }));
    b.core.on('find_similar_resources', () => ({ hits: [{ resourceId: 'r2', name: 'b.pdf', relPath: 'x/b.pdf', metadataKind: 'entities.party', importance: 1, domain: 'd', contentJson: '{}' }], total: 1 }));
    const r = await b.run('fs_find_similar', { resource_id: 'r1', doc_type: '发票' });
    expect(b.core.calls.at(-1)?.args).toEqual({ request: { workspaceId: b.home, docType: '发票', parties: ['甲公司'], limit: 50 } });
    expect(r.data).toMatchObject({ total: 1, count: 1, hits: [{ path: 'x/b.pdf', resourceId: 'r2' }] });
  });
});

describe('export_resources', () => {
  it.each([
    [{ scope_kind: 'workspace', paths: ['a'] }, 'scope_kind 为 workspace 时 paths 必须是空数组,收到: ["a"]'],
    [{ scope_kind: 'folder', paths: [] }, 'scope_kind 为 folder 时 paths 必须恰好包含一个路径,收到: []'],
    [{ scope_kind: 'folder', paths: ['f.txt'] }, 'path "f.txt" 是文件,与 scope_kind=folder 不符'],
    [{ scope_kind: 'file', paths: ['d'] }, 'path "d" 是文件夹,与 scope_kind=file 不符'],
    [{ scope_kind: 'disk', paths: [] }, 'scope_kind 非法:"disk"。可选值:workspace / folder / file'],
  ])('refuses %j without asking the dialog', async (args, error) => {
    b.ws.put(b.home, 'f.txt');
    b.ws.put(b.home, 'd/');
    expect(await b.run('export_resources', args)).toEqual({ ok: false, error });
    expect(raised).toEqual([]);
  });

  it.each([
    [{ kind: 'done', report: { copied: 1 } }, { ok: true, data: { scope: { kind: 'folder', label: '文件夹「d」', resourceIds: ['ID'] }, report: { copied: 1 } } }],
    [{ kind: 'cancelled' }, { ok: false, error: '用户取消了导出操作' }],
    [{ kind: 'error', error: 'disk full' }, { ok: false, error: '导出失败: disk full' }],
  ])('settles as the dialog does: %j', async (settlement, expected) => {
    const d = b.ws.put(b.home, 'd/');
    const pending = b.run('export_resources', { scope_kind: 'folder', paths: ['d'] });
    await new Promise((r) => setTimeout(r, 0));
    expect(raised[0]).toMatchObject({ type: 'velko-export-request', detail: { workspaceId: b.home, scope: { kind: 'folder', label: '文件夹「d」', resourceIds: [d.id] } } });
    (raised[0].detail.settleCallback as (s: unknown) => void)(settlement);
    expect(JSON.parse(JSON.stringify(await pending).replace(d.id, 'ID'))).toEqual(expected);
  });
});
