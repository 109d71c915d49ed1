import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { toolBench, type ToolBench } from './testkit';

let b: ToolBench;
let events: Array<{ type: string; detail: unknown }>;

beforeEach(() => {
  b = toolBench();
  events = [];
  (globalThis as unknown as { window: { dispatchEvent: (e: Event) => boolean } }).window.dispatchEvent = (e: Event) => {
    events.push({ type: e.type, detail: (e as CustomEvent).detail });
    return true;
  };
});
afterEach(() => b.uninstall());

const mutating = ['create_resource', 'update_resource', 'write_resource_text', 'soft_delete_resources', 'move_resource', 'deep_copy_resource', 'open_resource_in_local_app'];
const mutations = () => b.core.commands().filter((c) => mutating.includes(c));

describe('workspace paths', () => {
  it.each([
    ['a/../b', 'path 不能含 .. 或 . 段:a/../b'],
    ['./a', 'path 不能含 .. 或 . 段:./a'],
    ['a\\b.txt', '只接受工作空间路径或资源 ID，不接受绝对路径: a\\b.txt'],
    ['C:/Users/x.txt', '只接受工作空间路径或资源 ID，不接受绝对路径: C:/Users/x.txt'],
    ['file:///etc/passwd', '只接受工作空间路径或资源 ID，不接受绝对路径: file:///etc/passwd'],
  ])('refuses %s before any command runs, in every path tool', async (path, error) => {
    for (const [tool, args] of [
      ['fs_list', { path }],
      ['fs_read', { path }],
      ['fs_write', { path, content: 'x' }],
      ['fs_delete', { paths: [path] }],
      ['fs_copy', { path, target_path: 'x.txt' }],
      ['fs_move', { path: 'x.txt', target_path: path }],
    ] as const) {
      const r = await b.run(tool, args);
      expect(r.ok, tool).toBe(false);
      expect(tool === 'fs_delete' ? (r.data as { failed: Array<{ error: string }> }).failed[0].error : r.error, tool).toBe(error);
    }
    expect(b.core.calls.filter((c) => c.command !== 'list_workspaces')).toEqual([]);
  });

  it('resolves nested names, a trailing "/", a leading "/" as the root, and resource ids anywhere', async () => {
    const deep = b.ws.put(b.home, '合同/2024/甲方.txt', 'x');
    for (const path of ['合同/2024/甲方.txt', '/合同//2024/甲方.txt', deep.id, ` ${deep.id} `]) {
      const r = await b.run('fs_list', { path });
      expect(r, path).toMatchObject({ ok: true, data: { path: '合同/2024/甲方.txt', kind: 'file' } });
    }
    const folder = await b.run('fs_list', { path: '合同/2024/' });
    expect(folder.data).toMatchObject({ path: '合同/2024', count: 1, children: [{ path: '合同/2024/甲方.txt', kind: 'file', size: 1 }] });
  });

  it('matches names exactly and case-sensitively among similar siblings', async () => {
    const exact = b.ws.put(b.home, 'd/a.txt', 'exact');
    b.ws.put(b.home, 'd/A.TXT', 'upper');
    b.ws.put(b.home, 'd/aa.txt', 'longer');
    expect((await b.run('fs_read', { path: 'd/a.txt' })).data).toMatchObject({ content: '1|exact' });
    expect((await b.run('fs_read', { path: 'd/A.TXT' })).data).toMatchObject({ content: '1|upper' });
    expect((await b.run('fs_read', { path: 'd/A.txt' })).error).toBe('path "d/A.txt" 不存在');
    // One lookup per path, never a folder's every child.
    expect(b.core.commands().filter((c) => c === 'resolve_resource_path')).toHaveLength(3);
    expect(b.core.commands()).not.toContain('list_resource_children');
    expect(exact.text).toBe('exact');
  });

  it('does not resolve an id of another workspace', async () => {
    const other = b.ws.space('别的空间');
    const foreign = b.ws.put(other, 'secret.txt', 's');
    const r = await b.run('fs_read', { path: foreign.id });
    expect(r).toEqual({ ok: false, error: `path "${foreign.id}" 不存在` });
    expect(b.core.commands()).not.toContain('read_resource_text');
  });

  it('names the deepest existing folder of a missing path', async () => {
    b.ws.put(b.home, '合同/2024/');
    expect((await b.run('fs_list', { path: '合同/2023/x' })).error).toBe('path "合同/2023/x" 不存在(已存在最深一级:合同)');
    expect((await b.run('fs_list', { path: '无' })).error).toBe('path "无" 不存在(已存在最深一级:<根>)');
  });
});

describe('fs_list', () => {
  it('walks breadth first and cuts at 5000 entries', async () => {
    const top = b.ws.put(b.home, 'big/');
    for (let i = 0; i < 5001; i += 1) b.ws.add(b.home, top.id, `f${i}.txt`, 'file', '');
    b.ws.put(b.home, 'a.txt');
    const r = await b.run('fs_list', { recursive: true });
    const data = r.data as { count: number; truncated: boolean; children: Array<{ path: string }> };
    expect(data.count).toBe(5000);
    expect(data.truncated).toBe(true);
    expect(data.children.slice(0, 2).map((c) => c.path)).toEqual(['big', 'a.txt']);
  });
});

describe('fs_list paths', () => {
  it('gives each entry of the one subtree listing the path of its own folder, level by level', async () => {
    b.ws.put(b.home, 'a/x/深.txt');
    b.ws.put(b.home, 'a/1.txt');
    b.ws.put(b.home, 'b/2.txt');
    b.ws.put(b.home, 'b/y/');
    const r = await b.run('fs_list', { path: '/', recursive: true });
    expect((r.data as { children: Array<{ path: string; kind: string }> }).children.map((c) => `${c.kind}:${c.path}`)).toEqual([
      'folder:a',
      'folder:b',
      'folder:a/x',
      'file:a/1.txt',
      'file:b/2.txt',
      'folder:b/y',
      'file:a/x/深.txt',
    ]);
    const sub = await b.run('fs_list', { path: 'a', recursive: true });
    expect(sub.data).toMatchObject({ path: 'a', count: 3, truncated: false, children: [{ path: 'a/x' }, { path: 'a/1.txt' }, { path: 'a/x/深.txt' }] });
    expect(b.core.commands().filter((c) => c === 'list_resource_subtree')).toHaveLength(2);
  });
});

describe('fs_read', () => {
  const numbered = (n: number) => Array.from({ length: n }, (_, i) => i + 1);

  it.each([
    { text: 'a\nb\nc\n', args: {}, totalLines: 3, content: '1|a\n2|b\n3|c', endLine: 3 },
    { text: 'a\r\nb', args: {}, totalLines: 2, content: '1|a\n2|b', endLine: 2 },
    { text: numbered(12).join('\n'), args: { offset: 8, limit: 3 }, totalLines: 12, content: ' 8|8\n 9|9\n10|10', endLine: 10, nextOffset: 11 },
    { text: 'x', args: { limit: 99999 }, totalLines: 1, content: '1|x', endLine: 1 },
  ])('numbers lines right-aligned: $args', async ({ text, args, totalLines, content, endLine, nextOffset }) => {
    b.ws.put(b.home, 'n.txt', text);
    const r = await b.run('fs_read', { path: 'n.txt', ...args });
    expect(r.data).toMatchObject({ totalLines, content, endLine, truncated: nextOffset !== undefined });
    expect((r.data as { nextOffset?: number }).nextOffset).toBe(nextOffset);
  });

  it('answers an empty content with a note for an offset past the end', async () => {
    b.ws.put(b.home, 'three.txt', '1\n2\n3');
    const r = await b.run('fs_read', { path: 'three.txt', offset: 5 });
    expect(r).toMatchObject({ ok: true, data: { content: '', totalLines: 3, hint: 'offset 5 超过文件总行数 3,无内容' } });
  });

  it('cuts content over 100000 characters at a line and says how to go on', async () => {
    b.ws.put(b.home, 'long.txt', Array.from({ length: 300 }, () => 'x'.repeat(999)).join('\n'));
    const r = await b.run('fs_read', { path: 'long.txt' });
    const data = r.data as { content: string; endLine: number; nextOffset: number; hint: string; truncated: boolean };
    expect(data.content.length).toBeLessThanOrEqual(100000);
    expect(data.nextOffset).toBe(data.endLine + 1);
    expect(data.truncated).toBe(true);
    expect(data.hint).toBe('读到的内容超过 100000 字符已截断;如需更多请用更小的 limit + 翻 offset。');
  });

  it('refuses a folder', async () => {
    b.ws.put(b.home, '合同/');
    expect((await b.run('fs_read', { path: '合同' })).error).toBe('path "合同" 是文件夹,不能读;用 fs_list 看子项,或具体到某个文件再 fs_read');
  });
});

describe('fs_write', () => {
  it('makes the folders and the .md file of "报告/周报" and tells the explorer', async () => {
    const r = await b.run('fs_write', { path: '报告/周报', content: '# 周报' });
    expect(r).toMatchObject({ ok: true, data: { kind: 'file', path: '报告/周报.md', created: true, contentWritten: true, autoExtAdded: '.md' } });
    expect(b.ws.at(b.home, '报告')?.type).toBe('folder');
    expect(b.ws.at(b.home, '报告/周报.md')?.text).toBe('# 周报');
    expect(events).toContainEqual({ type: 'velko-resource-metadata-updated', detail: { workspaceId: b.home, changed: true, resourceId: '' } });
  });

  it('makes a folder with its description for a trailing "/"', async () => {
    const r = await b.run('fs_write', { path: '合同/', description: '季度合同存档' });
    expect(r).toMatchObject({ ok: true, data: { kind: 'folder', path: '合同', created: true, descriptionWritten: true } });
    expect(b.ws.at(b.home, '合同')?.description).toBe('季度合同存档');
  });

  it('overwrites an existing file, also when named by its id', async () => {
    const f = b.ws.put(b.home, 'a/b.txt', 'old');
    expect((await b.run('fs_write', { path: 'a/b.txt', content: 'new' })).data).toMatchObject({ created: false, overwritten: true, id: f.id });
    expect((await b.run('fs_write', { path: f.id, content: 'newer' })).data).toMatchObject({ created: false, overwritten: true, path: 'a/b.txt' });
    expect(f.text).toBe('newer');
    expect(b.ws.children(b.home, null).map((n) => n.name)).toEqual(['a']);
  });

  it.each([
    ['an existing folder', '合同', 'path "合同" 已存在但是文件夹,无法当文件覆盖。如要建文件夹请加末尾 /。'],
    ['a file in the way of a folder', 'x.txt/y.md', 'path "x.txt" 已存在但不是文件夹(type=file)'],
  ])('refuses %s and changes nothing', async (_, path, error) => {
    b.ws.put(b.home, '合同/');
    b.ws.put(b.home, 'x.txt', 'keep');
    const before = b.ws.nodes.size;
    expect(await b.run('fs_write', { path, content: 'c' })).toEqual({ ok: false, error });
    expect(b.ws.nodes.size).toBe(before);
    expect(b.ws.at(b.home, 'x.txt')?.text).toBe('keep');
  });

  it('reports a write that fails after the file was made', async () => {
    b.core.on('write_resource_text', () => {
      throw 'content too large: 99 bytes > 10485760 bytes limit';
    });
    const r = await b.run('fs_write', { path: 'big.txt', content: 'x' });
    expect(r).toMatchObject({ ok: false, error: '文件已创建但写入内容失败: content too large: 99 bytes > 10485760 bytes limit' });
  });

  it('refuses content that is not text', async () => {
    expect(await b.run('fs_write', { path: 'a.txt', content: 42 })).toEqual({ ok: false, error: 'content 必须是字符串' });
    expect(mutations()).toEqual([]);
  });
});

describe('fs_patch', () => {
  it.each([
    { args: { old: 'bc', new: 'B' }, ok: true, text: 'aB $& b', data: { replacedCount: 1 } },
    { args: { old: 'x', new: 'y' }, ok: false, error: 'old 在 "p.txt" 中没找到。检查大小写 / 多余空格;或带更多上下文重试。', data: { matchCount: 0 } },
    { args: { old: 'a', new: '$&$1' }, ok: true, text: '$&$1b', data: { replacedCount: 1 }, given: 'ab' },
    { args: { old: 'b', new: 'B', replace_all: true }, ok: true, text: 'aBc $& B', data: { replacedCount: 2 } },
    { args: { old: '', new: 'x' }, ok: false, error: 'old 不能为空字符串(避免无意义全文替换)' },
    { args: { old: 'B', new: 'x' }, ok: false, error: 'old 在 "p.txt" 中没找到。检查大小写 / 多余空格;或带更多上下文重试。', data: { matchCount: 0 } },
  ])('$args', async ({ args, ok, text, data, error, given }) => {
    const f = b.ws.put(b.home, 'p.txt', given ?? 'abc $& b');
    const r = await b.run('fs_patch', { path: 'p.txt', ...args });
    expect(r.ok).toBe(ok);
    if (error) expect(r.error).toBe(error);
    if (data) expect(r.data).toMatchObject(data);
    expect(f.text).toBe(text ?? given ?? 'abc $& b');
  });

  it('refuses a text found twice without replace_all and writes nothing', async () => {
    const f = b.ws.put(b.home, 'p.txt', 'b b');
    const r = await b.run('fs_patch', { path: 'p.txt', old: 'b', new: 'c' });
    expect(r).toEqual({ ok: false, error: 'old 在 "p.txt" 中匹配 2 处,不唯一。请带更多上下文使其唯一,或加 `replace_all: true` 全部替换。', data: { matchCount: 2 } });
    expect(f.text).toBe('b b');
    expect(mutations()).toEqual([]);
  });
});

describe('fs_delete', () => {
  it('recycles each path and reports the ones that failed', async () => {
    b.ws.put(b.home, 'a.txt');
    b.ws.put(b.home, 'd/');
    const r = await b.run('fs_delete', { paths: ['a.txt', 'd', 'missing.txt'] });
    expect(r.ok).toBe(false);
    expect(r.data).toEqual({ deleted: [{ path: 'a.txt', kind: 'file' }, { path: 'd', kind: 'folder' }], failed: [{ path: 'missing.txt', error: 'path "missing.txt" 不存在' }], total: 3 });
    expect(b.ws.children(b.home, null)).toEqual([]);
    expect(events.filter((e) => e.type === 'velko-resource-deleted')).toEqual([{ type: 'velko-resource-deleted', detail: { nodeIds: expect.any(Array) } }]);
    expect((events.find((e) => e.type === 'velko-resource-deleted')?.detail as { nodeIds: string[] }).nodeIds).toHaveLength(2);
  });

  it.each([[{}], [{ paths: [] }], [{ paths: [' '] }], [{ paths: 'a.txt' }]])('refuses %j', async (args) => {
    expect(await b.run('fs_delete', args)).toEqual({ ok: false, error: 'paths 必填且非空数组' });
  });
});

describe('fs_rename', () => {
  it.each([
    ['a.xls', 'a.xlsx', false],
    ['a.doc', 'a.docx', false],
    ['a.ppt', 'a.pptx', false],
    ['a.txt', 'a.md', true],
    ['a.txt', 'b.txt', true],
  ])('%s → %s', async (from, to, allowed) => {
    const f = b.ws.put(b.home, `d/${from}`);
    const r = await b.run('fs_rename', { path: `d/${from}`, new_name: to });
    expect(r.ok).toBe(allowed);
    if (!allowed) {
      expect(r.code).toBe('UNSAFE_RENAME_FORMAT_CONVERSION');
      expect(r.error).toContain(`已阻止将 .${from.split('.')[1]} 直接重命名为 .${to.split('.')[1]}：重命名不会转换旧版 Office 二进制内容。`);
      expect(f.name).toBe(from);
      expect(mutations()).toEqual([]);
    } else {
      expect(r.data).toMatchObject({ oldPath: `d/${from}`, newPath: `d/${to}`, newName: to, id: f.id });
      expect(((r.data as { formatWarning?: { code: string } }).formatWarning)?.code).toBe(from.split('.')[1] === to.split('.')[1] ? undefined : 'CONTENT_FORMAT_UNCHANGED');
      expect(f.name).toBe(to);
    }
  });

  it.each(['a/b', 'a\\b', ''])('refuses the new name %j', async (newName) => {
    b.ws.put(b.home, 'x.txt');
    const r = await b.run('fs_rename', { path: 'x.txt', new_name: newName });
    expect(r.ok).toBe(false);
    expect(mutations()).toEqual([]);
  });
});

describe('fs_open and fs_annotate', () => {
  it('opens a file and refuses a folder', async () => {
    const f = b.ws.put(b.home, 'r.pdf');
    b.ws.put(b.home, 'd/');
    b.core.on('open_resource_in_local_app', () => null);
    expect(await b.run('fs_open', { path: 'r.pdf' })).toEqual({ ok: true, data: { path: 'r.pdf', opened: true } });
    expect(b.core.calls.at(-1)).toEqual({ command: 'open_resource_in_local_app', args: { workspaceId: b.home, resourceId: f.id } });
    expect((await b.run('fs_open', { path: 'd' })).error).toBe('path "d" 是文件夹,无法用应用打开。请用 fs_list 列内容。');
  });

  it('overwrites only the keys given, an empty value clearing', async () => {
    const f = b.ws.put(b.home, 'r.pdf');
    f.description = '旧';
    f.tags = ['t'];
    expect((await b.run('fs_annotate', { path: 'r.pdf', tags: ['合同', '2024'] })).data).toEqual({
      path: 'r.pdf',
      descriptionUpdated: false,
      tagsUpdated: true,
      currentDescription: '旧',
      currentTags: ['合同', '2024'],
    });
    expect((await b.run('fs_annotate', { path: 'r.pdf', description: '' })).data).toMatchObject({ currentDescription: '', currentTags: ['合同', '2024'] });
    expect(await b.run('fs_annotate', { path: 'r.pdf' })).toEqual({ ok: false, error: '至少传 description 或 tags 之一,否则无事可做' });
  });
});

describe('fs_copy and fs_move', () => {
  it('copies across workspaces named by name, making the target folders and naming the copy', async () => {
    b.ws.put(b.home, '合同/a.txt', 'A');
    const archive = b.ws.space('归档');
    const r = await b.run('fs_copy', { path: '合同/a.txt', target_path: '2024/甲/b.txt', target_workspace_name: '归档' });
    expect(r).toMatchObject({ ok: true, data: { kind: 'file', sourcePath: '合同/a.txt', targetPath: '2024/甲/b.txt', targetWorkspace: '归档' } });
    expect(b.ws.at(archive, '2024/甲/b.txt')?.text).toBe('A');
    expect(b.ws.at(b.home, '合同/a.txt')).toBeDefined();
  });

  it('moves and renames, keeping the id', async () => {
    const f = b.ws.put(b.home, 'in/a.txt');
    const r = await b.run('fs_move', { path: 'in/a.txt', target_path: 'out/b.txt' });
    expect(r.data).toMatchObject({ id: f.id, finalName: 'b.txt', sourceWorkspace: '主空间', targetWorkspace: '主空间' });
    expect(b.ws.at(b.home, 'out/b.txt')?.id).toBe(f.id);
    expect(b.ws.at(b.home, 'in/a.txt')).toBeUndefined();
  });

  it.each([
    [{ path: 'a.txt', target_path: 'b.txt', target_workspace_name: '无' }, '目标空间 "无" 不存在。可用空间:主空间'],
    [{ path: 'a.txt', target_path: 'b.txt', source_workspace_name: '无' }, '源空间 "无" 不存在。可用空间:主空间'],
    [{ path: 'nope.txt', target_path: 'b.txt' }, '源路径 "nope.txt" 在当前空间不存在。可先用 fs_search 定位。'],
    [{ path: 'a.txt', target_path: 'dir/' }, 'target_path "dir/" 必须是含最终名称的完整路径,不能以 / 结尾'],
    [{ path: 'd', target_path: 'd/sub/d' }, '不能把文件夹 "d" 复制或移动到它自身或其子文件夹中: "d/sub/d"'],
  ])('refuses %j and changes nothing', async (args, error) => {
    b.ws.put(b.home, 'a.txt');
    b.ws.put(b.home, 'd/');
    for (const tool of ['fs_copy', 'fs_move']) {
      expect(await b.run(tool, args)).toEqual({ ok: false, error });
    }
    expect(mutations()).toEqual([]);
  });
});

describe('core failures', () => {
  it('pass through as the tool error', async () => {
    b.ws.put(b.home, 'a.txt');
    b.core.on('read_resource_text', () => {
      throw 'file too large: 20000000 bytes > 10485760 bytes limit';
    });
    expect(await b.run('fs_read', { path: 'a.txt' })).toEqual({ ok: false, error: 'file too large: 20000000 bytes > 10485760 bytes limit' });
  });

  it('a missing command answers as the core does', async () => {
    b.ws.put(b.home, 'a.txt');
    expect(await b.run('fs_open', { path: 'a.txt' })).toEqual({ ok: false, error: 'Command open_resource_in_local_app not found' });
  });
});
