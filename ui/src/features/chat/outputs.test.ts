import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore, installFakeCore } from '../../lib/ipc/testing';
import type { StoredToolCall } from '../assistant/conversations/types';
import { OPEN_TEXTS, offersEscalation, openListedPath, producedCount, producedFilesOf, sourcesOf } from './outputs';

const toast = vi.hoisted(() => vi.fn());
const tabs = vi.hoisted(() => ({ inline: vi.fn(), html: vi.fn(async () => 'tab') }));
vi.mock('../../lib/notices', async (orig) => ({ ...(await orig<object>()), showToast: toast }));
vi.mock('../tabs', async () => ({ handleOpenMarkdownInline: tabs.inline, handleOpenHtmlInBrowser: tabs.html }));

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
    ['fs_write', { path: 'out/a' }, { kind: 'file', path: 'out/a.md' }, ['out/a.md']],
    ['fs_write', { path: 'out/' }, { kind: 'folder', path: 'out' }, []],
    ['fs_patch', { path: 'a.md' }, undefined, ['a.md']],
    ['fs_rename', { path: 'docs/old.txt', new_name: 'new.txt' }, { oldPath: 'docs/old.txt', newPath: 'docs/new.txt' }, ['docs/new.txt']],
    ['fs_rename', { path: 'old.txt', new_name: 'new.txt' }, undefined, ['new.txt']],
    ['fs_copy', { path: 'x.pdf', target_path: 'y/x.pdf' }, { sourcePath: 'x.pdf', targetPath: 'y/x.pdf' }, ['y/x.pdf']],
    ['fs_move', { path: 'x.pdf', target_path: 'y/x.pdf' }, { sourcePath: 'x.pdf', targetPath: 'y/x.pdf' }, ['y/x.pdf']],
    ['fs_download', { url: 'https://example.org/y.zip' }, { path: 'dl/y.zip' }, ['dl/y.zip']],
    ['fs_to_pdf', { path: 'a.docx' }, { source_path: 'a.docx', output_path: 'a.pdf' }, ['a.pdf']],
    ['fs_merge_pdf', { paths: ['a.pdf', 'b.pdf'] }, { output_path: 'm.pdf' }, ['m.pdf']],
    ['fs_split_pdf', { path: 's.pdf' }, { output_files: [{ path: 's_1.pdf' }, { path: 's_2.pdf' }] }, ['s_1.pdf', 's_2.pdf']],
    ['fs_create_office', { target_path: '报告.docx' }, { target_path: '报告.docx' }, ['报告.docx']],
    ['fs_create_pptx', { target_path: '演示' }, { resource_path: '演示.pptx' }, ['演示.pptx']],
    ['fs_edit_office', { path: 'a.docx' }, { path: 'a.docx', changed_count: 2 }, ['a.docx']],
    ['fs_edit_office', { path: 'a.docx' }, { path: 'a.docx', changed_count: 0 }, []],
    ['fs_format_office', { path: 'a.docx' }, { reason: 'no_match', changed_count: 0 }, []],
    ['fs_read', { path: 'r.md' }, undefined, []],
  ])('counts %s %j answering %j as created or changed', (name, args, data, changed) => {
    expect(producedFilesOf([call(name, args, true, data)])).toEqual({ changed, found: [] });
  });

  it('counts a file once however many calls touched it, where it ended up', () => {
    const calls = [
      call('fs_write', { path: 'a' }, true, { kind: 'file', path: 'a.md' }),
      call('fs_patch', { path: 'a.md' }, true, { path: 'a.md' }),
      call('fs_rename', { path: 'a.md', new_name: 'b.md' }, true, { oldPath: 'a.md', newPath: 'b.md' }),
      call('fs_move', { path: 'b.md', target_path: 'done/b.md' }, true, { sourcePath: 'b.md', targetPath: 'done/b.md' }),
      call('fs_create_office', { target_path: 'c.docx' }, true, { target_path: 'c.docx' }),
    ];
    const produced = producedFilesOf(calls);
    expect(produced).toEqual({ changed: ['done/b.md', 'c.docx'], found: [] });
    expect(producedCount({ ...produced, found: ['c.docx', 'd.pdf'] })).toBe(3);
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
