import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import type { StoredToolCall } from '../conversations/types';
import { OPEN_TEXTS, offersEscalation, openListedPath, producedFilesOf, sourcesOf } from './outputs';

const toast = vi.hoisted(() => vi.fn());
const tabs = vi.hoisted(() => ({ inline: vi.fn(), html: vi.fn(async () => 'tab') }));
vi.mock('../../../lib/notices', async (orig) => ({ ...(await orig<object>()), showToast: toast }));
vi.mock('../../tabs', async () => ({ handleOpenMarkdownInline: tabs.inline, handleOpenHtmlInBrowser: tabs.html }));

let n = 0;
function call(name: string, args: object, ok = true, data?: unknown): StoredToolCall {
  return { id: `c${++n}`, name, arguments: JSON.stringify(args), ok, result: JSON.stringify({ ok, data }) };
}

describe('sources and produced files', () => {
  it('lists the distinct paths of the successful reads only', () => {
    const calls = [call('fs_read', { path: 'a.md' }), call('fs_read', { path: 'a.md' }), call('fs_read', { path: 'b.md' }, false), call('fs_list', { path: 'c' }), call('fs_read', { path: 'd/e.pdf' })];
    expect(sourcesOf(calls)).toEqual(['a.md', 'd/e.pdf']);
  });

  it.each([
    ['fs_write', { path: 'out/a.md' }, ['out/a.md']],
    ['fs_patch', { path: 'a.md' }, ['a.md']],
    ['fs_rename', { path: 'docs/old.txt', new_name: 'new.txt' }, ['docs/old.txt', 'docs/new.txt']],
    ['fs_rename', { path: 'old.txt', new_name: 'new.txt' }, ['old.txt', 'new.txt']],
    ['fs_copy', { path: 'x.pdf' }, ['x.pdf']],
    ['fs_download', { path: 'dl/y.zip' }, ['dl/y.zip']],
    ['fs_to_pdf', { path: 'a.docx' }, ['a.docx']],
    ['fs_merge_pdf', { path: 'm.pdf' }, ['m.pdf']],
    ['fs_split_pdf', { path: 's.pdf' }, ['s.pdf']],
    ['fs_read', { path: 'r.md' }, []],
  ])('counts %s %j as created or changed', (name, args, changed) => {
    expect(producedFilesOf([call(name, args)])).toEqual({ changed, found: [] });
  });

  it.each([
    ['fs_search', { hits: [{ path: 'a.pdf' }, { path: 'b.pdf' }] }, ['a.pdf', 'b.pdf']],
    ['fs_filter', { items: [{ path: 'c.pdf' }, { relPath: 'd/e.pdf' }] }, ['c.pdf', 'd/e.pdf']],
    ['fs_find_similar', { hits: [{ path: 'f.docx' }, { path: 'f.docx' }] }, ['f.docx']],
    ['fs_search', undefined, []],
  ])('counts what %s found', (name, data, found) => {
    expect(producedFilesOf([call(name, { query: 'q' }, true, data)])).toEqual({ changed: [], found });
  });

  it('leaves out failed calls', () => {
    expect(producedFilesOf([call('fs_write', { path: 'a.md' }, false), call('fs_search', {}, false, { hits: [{ path: 'x' }] })])).toEqual({ changed: [], found: [] });
  });
});

describe('the hint to look beyond the focus files', () => {
  it.each(['焦点里没找到', '焦点没找到', '要不要全空间找', '全空间找找', '全空间找', '搜整个空间', '搜索整个空间', '加上别的文件', '加别的文件', '其他文件'])(
    'is offered for a line with %s',
    (word) => {
      expect(offersEscalation(`结论如下。\n这里${word}?`)).toBe(true);
    },
  );

  it('is not offered for words inside a code fence, or without them', () => {
    expect(offersEscalation('看代码:\n```\n// 全空间找\n```\n完毕')).toBe(false);
    expect(offersEscalation('合同在 docs 里。')).toBe(false);
  });
});

describe('opening a listed path', () => {
  let core: FakeCore;
  let uninstall: () => void;
  const WS = { id: 'ws', name: '空间' };
  const node = (id: string, name: string, type = 'file') => ({ id, name, type, relPath: name });

  beforeEach(() => {
    toast.mockClear();
    tabs.inline.mockClear();
    tabs.html.mockClear();
    ({ core, uninstall } = installFakeCore());
    const children = [node('f1', 'docs', 'folder'), node('m1', 'a.md'), node('h1', 'p.html'), node('x1', 'b.xlsx')];
    core.on('list_resource_children', (a) => ({ items: children.filter((c) => !a.searchQuery || c.name.includes(String(a.searchQuery))) }));
    // Every node sits at the top, so a lookup goes one name deep.
    core.on('resolve_resource_path', (a) => {
      const found = children.find((c) => c.name === (a.names as string[])[0]);
      return found ? [found] : [];
    });
    core.on('open_resource_in_local_app', () => null);
  });
  afterEach(() => uninstall());

  it.each([
    ['gone.txt', true, OPEN_TEXTS.missing],
    ['docs', true, OPEN_TEXTS.folder],
  ])('says why %s cannot be opened', async (path, produced, text) => {
    await openListedPath(WS, path, produced);
    expect(toast).toHaveBeenCalledWith(text, 'warning');
  });

  it('opens Markdown inline, HTML of produced files in a browser tab, others in the local application', async () => {
    await openListedPath(WS, 'a.md', false);
    expect(tabs.inline).toHaveBeenCalledWith(WS, { id: 'm1', name: 'a.md' });
    await openListedPath(WS, 'p.html', true);
    expect(tabs.html).toHaveBeenCalledWith('ws', { id: 'h1', name: 'p.html' });
    await openListedPath(WS, 'p.html', false);
    await openListedPath(WS, 'b.xlsx', true);
    expect(core.calls.filter((c) => c.command === 'open_resource_in_local_app').map((c) => c.args.resourceId)).toEqual(['h1', 'x1']);
    expect(toast).not.toHaveBeenCalled();
  });

  it('shows the failure of the local application, and of a path of the computer', async () => {
    core.on('open_resource_in_local_app', () => {
      throw 'failed to open: no handler';
    });
    await openListedPath(WS, 'b.xlsx', true);
    expect(toast).toHaveBeenLastCalledWith(`${OPEN_TEXTS.failed}failed to open: no handler`, 'error');
    await openListedPath(WS, 'C:\\x.txt', true);
    expect(toast.mock.lastCall?.[0]).toMatch(/^打开失败:只接受工作空间路径/);
  });

  it('without the bridge says the browser cannot open local files', async () => {
    uninstall();
    const g = globalThis as { window?: unknown };
    const previous = g.window;
    g.window = {};
    try {
      await openListedPath(WS, 'b.xlsx', true);
    } finally {
      g.window = previous;
    }
    expect(toast).toHaveBeenCalledWith(OPEN_TEXTS.noBridge, 'warning');
    ({ core, uninstall } = installFakeCore());
  });
});
