import { describe, expect, it } from 'vitest';
import type { ResourceNode } from '../../../lib/ipc';
import { dropAllowed, topmostNodes, type DragSource } from './drops';
import { ALLOWED_EXTENSIONS, isAllowedFileName, refusedSummary, splitByType } from './filetypes';
import { formatBytes, recycledAge, summarizeExportReport } from './format';
import { committedName, findConflicts, numberedNames, renameSelection, splitExtension } from './names';
import { clickSelection, collapseSegments, stepSelection } from './selection';
import { nextHeaderSort, sortNodes, type SortSpec } from './sort';
import { buildTreeRows, filterContainer, indexContainers, visibleRows, type Container } from './tree';

const file = (name: string, extra: Partial<ResourceNode> = {}): ResourceNode => ({
  id: `f:${name}`,
  name,
  type: 'file',
  updatedAt: '2024-01-01T00:00:00Z',
  extension: name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : undefined,
  ...extra,
});
const folder = (name: string, children: ResourceNode[] = [], extra: Partial<ResourceNode> = {}): ResourceNode => ({
  id: `d:${name}`,
  name,
  type: 'folder',
  updatedAt: '2024-01-01T00:00:00Z',
  children,
  ...extra,
});
const names = (nodes: ResourceNode[]) => nodes.map((n) => n.name);

describe('automatic renaming at a clash', () => {
  it.each([
    ['a.txt', ['a.txt'], 'a (1).txt'],
    ['a.txt', ['a.txt', 'A (1).TXT'], 'a (2).txt'],
    ['.env', ['.env'], '.env (1)'],
    ['archive.tar.gz', ['archive.tar.gz'], 'archive.tar (1).gz'],
    ['报告', ['报告', '报告 (1)', '报告 (3)'], '报告 (2)'],
  ])('%s among %j becomes %s', (name, taken, expected) => {
    expect(numberedNames([file(name)], taken).get(`f:${name}`)).toBe(expected);
  });

  it('gives two clashing sources different names, and falls back to the time when all numbers are taken', () => {
    const chosen = numberedNames([file('a.txt'), { ...file('A.txt'), id: 'other' }], ['a.txt']);
    expect([...chosen.values()]).toEqual(['a (1).txt', 'A (2).txt']);
    const full = ['x.md', ...Array.from({ length: 9999 }, (_, i) => `x (${i + 1}).md`)];
    expect(numberedNames([file('x.md')], full, () => 1700000000000).get('f:x.md')).toBe('x (1700000000000).md');
  });

  it('finds clashes ignoring case; a move does not clash with the node itself, a copy does', () => {
    const source = file('Notes.md');
    const conflicts = findConflicts([source, file('new.md')], [{ ...file('notes.MD'), id: 'x' }, source]);
    expect(conflicts.map((c) => [c.sourceNode.name, c.existingNode.id])).toEqual([['Notes.md', 'x']]);
    expect(findConflicts([source], [source])).toEqual([]);
    expect(findConflicts([source], [source], 'copy').map((c) => c.existingNode.id)).toEqual([source.id]);
  });
});

describe('inline rename', () => {
  it.each([
    ['report.docx', 'final', 'file', 'final.docx'],
    ['report.docx', 'final.DOCX', 'file', 'final.DOCX'],
    ['report.docx', '  report  ', 'file', null],
    ['report.docx', 'report', 'file', null],
    ['docs', '   ', 'folder', null],
    ['docs', ' 文档 ', 'folder', '文档'],
    ['.env', 'prod.env', 'file', 'prod.env'],
    ['Makefile', 'GNUmakefile', 'file', 'GNUmakefile'],
  ] as const)('%s typed as %j stores %j', (old, typed, type, expected) => {
    expect(committedName(old, typed, type)).toBe(expected);
  });

  it('pre-selects the stem of a file and the whole name of a folder', () => {
    expect(renameSelection('report.final.docx', 'file')).toEqual([0, 12]);
    expect(renameSelection('.env', 'file')).toEqual([0, 4]);
    expect(renameSelection('a.b', 'folder')).toEqual([0, 3]);
    expect(splitExtension('.env')).toEqual({ stem: '.env', ext: '' });
  });
});

describe('the import type filter', () => {
  it('holds the 82 listed extensions, each once, and accepts them in any case', () => {
    expect(new Set(ALLOWED_EXTENSIONS).size).toBe(ALLOWED_EXTENSIONS.length);
    expect(ALLOWED_EXTENSIONS).toHaveLength(82);
    expect(isAllowedFileName('Photo.JPG')).toBe(true);
    expect(isAllowedFileName('.env')).toBe(true);
    expect(isAllowedFileName('font.woff2')).toBe(true);
  });

  it.each(['Makefile', 'notes.', 'setup.exe', 'installer.msi', 'lib.so', 'a.docm', ''])('refuses %j', (name) => {
    expect(isAllowedFileName(name)).toBe(false);
  });

  it('splits items by their names and keeps their order', () => {
    const { allowed, refused } = splitByType(['a.md', 'b.exe', 'c.PDF', 'd'], (s) => s);
    expect(allowed).toEqual(['a.md', 'c.PDF']);
    expect(refused).toEqual(['b.exe', 'd']);
  });

  it('lists eight refused names, then one line for the rest', () => {
    const nine = Array.from({ length: 9 }, (_, i) => `tool${i}.exe`);
    const lines = refusedSummary(nine).split('\n');
    expect(lines[0]).toBe('以下 9 个文件格式不在支持列表内,已被拦截:');
    expect(lines.slice(1, 9)).toEqual(nine.slice(0, 8).map((n) => `  · ${n}`));
    expect(lines[9]).toBe('  · …还有 1 个文件');
    expect(lines[10]).toBe('');
    expect(lines[11]).toMatch(/^仅支持图片、文档/);
    expect(refusedSummary(['a.exe']).split('\n')).toHaveLength(4);
  });
});

describe('sorting', () => {
  const mixed = [
    file('张三.txt', { rawSizeBytes: 5, updatedAt: '2024-03-01T00:00:00Z' }),
    folder('空文件夹'),
    file('文件10.txt', { rawSizeBytes: 0, updatedAt: '2024-01-01T00:00:00Z' }),
    folder('有子目录', [folder('内层')]),
    file('文件2.md', { updatedAt: '2024-02-01T00:00:00Z' }),
    file('阿.pdf', { rawSizeBytes: 900, updatedAt: '2024-02-01T00:00:00Z' }),
  ];
  const sorted = (spec: SortSpec) => names(sortNodes(mixed, spec));

  it('puts folders with subfolders first, then folders, then files in the Chinese collation with numbers', () => {
    expect(sorted({ field: 'name', direction: 'asc' })).toEqual(['有子目录', '空文件夹', '阿.pdf', '文件2.md', '文件10.txt', '张三.txt']);
    expect(sorted({ field: 'name', direction: 'desc' })).toEqual(['有子目录', '空文件夹', '张三.txt', '文件10.txt', '文件2.md', '阿.pdf']);
  });

  it('sorts by size with a missing size as zero, ties by name', () => {
    expect(sorted({ field: 'size', direction: 'asc' })).toEqual(['有子目录', '空文件夹', '文件2.md', '文件10.txt', '张三.txt', '阿.pdf']);
  });

  it('sorts by time as text and by type label, ties by name; "default" keeps the delivered order', () => {
    expect(sorted({ field: 'updatedAt', direction: 'desc' })).toEqual(['有子目录', '空文件夹', '张三.txt', '文件2.md', '阿.pdf', '文件10.txt']);
    expect(sorted({ field: 'kind', direction: 'asc' })).toEqual(['有子目录', '空文件夹', '文件2.md', '阿.pdf', '文件10.txt', '张三.txt']);
    expect(sorted({ field: 'default', direction: 'asc' })).toEqual(names(mixed));
  });

  it('flips the active column and starts other columns in their own direction', () => {
    expect(nextHeaderSort({ field: 'name', direction: 'asc' }, 'name')).toEqual({ field: 'name', direction: 'desc' });
    expect(nextHeaderSort({ field: 'name', direction: 'asc' }, 'size')).toEqual({ field: 'size', direction: 'desc' });
    expect(nextHeaderSort({ field: 'size', direction: 'desc' }, 'name')).toEqual({ field: 'name', direction: 'asc' });
  });
});

describe('selection and breadcrumbs', () => {
  const order = ['a', 'b', 'c', 'd'];
  it('selects, toggles and ranges', () => {
    let s = clickSelection({ ids: [], anchor: null }, 'b', { toggle: false, range: true }, order);
    expect(s).toEqual({ ids: ['b'], anchor: 'b' });
    s = clickSelection(s, 'd', { toggle: false, range: true }, order);
    expect(s).toEqual({ ids: ['b', 'c', 'd'], anchor: 'b' });
    s = clickSelection(s, 'c', { toggle: true, range: false }, order);
    expect(s).toEqual({ ids: ['b', 'd'], anchor: 'd' });
    s = clickSelection(s, 'a', { toggle: true, range: false }, order);
    expect(s).toEqual({ ids: ['b', 'd', 'a'], anchor: 'a' });
    expect(clickSelection(s, 'x', { toggle: false, range: true }, order)).toEqual({ ids: ['x'], anchor: 'x' });
  });

  it('steps with the arrow keys and stops at the ends', () => {
    expect(stepSelection({ ids: ['d'], anchor: 'd' }, order, 1)).toBe('d');
    expect(stepSelection({ ids: ['b'], anchor: 'b' }, order, -1)).toBe('a');
    expect(stepSelection({ ids: ['a', 'b'], anchor: 'b' }, order, 1)).toBe('a');
  });

  it('shows five segments, and collapses six to the first, "…" and the last three', () => {
    expect(collapseSegments([1, 2, 3, 4, 5], false).shown).toEqual([1, 2, 3, 4, 5]);
    expect(collapseSegments([1, 2, 3, 4, 5, 6], false)).toEqual({ shown: [1, 4, 5, 6], hidden: [2, 3], hiddenAt: 1 });
  });
});

describe('tree rows and drops', () => {
  const inner = folder('内层', [file('深.md')]);
  const outer = folder('外层', [inner, file('b.md', { tags: ['合同'] })]);
  const counted = folder('未载入', [], { childCount: 3, children: undefined });
  const ws: Container = { id: 'w1', name: '空间一', kind: 'workspace', type: 'personal', icon: 'folder', description: null, locked: false, children: [outer, counted, file('a.md')] };
  const other: Container = { ...ws, id: 'w2', name: '空间二', children: [file('c.md')] };
  const lib: Container = { id: 'l1', name: '模板库', kind: 'library', icon: 'template_library', description: null, locked: false, children: [] };
  const sortChildren = (n: readonly ResourceNode[]) => sortNodes(n, { field: 'name', direction: 'asc' });
  const base = { workspaces: [ws, other], libraries: [lib], activeId: 'w1', expandedContainers: new Set<string>(), expandedFolders: new Set<string>(), filter: null, dragging: false, sortChildren };
  const labels = (rows: ReturnType<typeof buildTreeRows>) => rows.map((r) => (r.kind === 'node' ? r.node.name : r.kind === 'container' ? `[${r.container.name}]` : r.kind === 'section' ? `#${r.label}` : '+drop'));

  it('lists sections, containers and the visible nodes at fixed heights', () => {
    const rows = buildTreeRows({ ...base, expandedFolders: new Set([outer.id]) });
    expect(labels(rows)).toEqual(['#空间', '[空间一]', '外层', '内层', 'b.md', '未载入', 'a.md', '[空间二]', '#模板', '[模板库]']);
    expect(rows.map((r) => r.top).slice(0, 4)).toEqual([0, 36, 76, 110]);
    const expander = rows.find((r) => r.kind === 'node' && r.node.name === '未载入');
    expect(expander?.kind === 'node' && expander.expandable).toBe(true);
    expect(labels(buildTreeRows({ ...base, dragging: true }))).toContain('+drop');
  });

  it('reduces the active container to the hits and their ancestors while filtering', () => {
    const filter = filterContainer(ws, ' 合同 ');
    expect(filter.hits).toBe(1);
    expect(labels(buildTreeRows({ ...base, filter }))).toEqual(['#空间', '[空间一]', '外层', 'b.md', '[空间二]', '#模板', '[模板库]']);
  });

  it('draws only the rows in the window and ten on either side', () => {
    const many: Container = { ...ws, children: Array.from({ length: 1000 }, (_, i) => ({ ...file(`n${i}.md`), id: `n${i}` })) };
    const rows = buildTreeRows({ ...base, workspaces: [many], libraries: [] });
    const [start, end] = visibleRows(rows, 34 * 500, 600);
    expect(rows[start + 10].top).toBeLessThanOrEqual(34 * 500);
    expect(end - start).toBeLessThan(60);
  });

  it('refuses drops into the dragged folder or below it, and onto the root the nodes already lie in', () => {
    const index = indexContainers([ws, other, lib]);
    const world = { containers: new Map([ws, other, lib].map((c) => [c.id, c])), index };
    const drag: DragSource = { nodes: [outer], sourceWorkspaceId: 'w1' };
    expect(dropAllowed(drag, { workspaceId: 'w1', folderId: inner.id, kind: 'folder' }, world)).toBe(false);
    expect(dropAllowed(drag, { workspaceId: 'w1', folderId: outer.id, kind: 'folder' }, world)).toBe(false);
    expect(dropAllowed(drag, { workspaceId: 'w1', folderId: null, kind: 'center-blank' }, world)).toBe(false);
    expect(dropAllowed(drag, { workspaceId: 'w2', folderId: null, kind: 'workspace' }, world)).toBe(true);
    expect(dropAllowed(drag, { workspaceId: 'w1', folderId: counted.id, kind: 'folder' }, world)).toBe(true);
    expect(dropAllowed(drag, { workspaceId: 'w1', folderId: 'f:a.md', kind: 'folder' }, world)).toBe(false);
    expect(topmostNodes([inner, outer, file('a.md')], index).map((n) => n.name)).toEqual(['外层', 'a.md']);
  });
});

describe('texts', () => {
  it('sums up export reports by the first matching rule', () => {
    const r = { totalFiles: 10, copied: 8, renamed: 0, skipped: 0, failed: [] as Array<{ relPath: string; reason: string }> };
    expect(summarizeExportReport({ ...r, copied: 7, renamed: 1, failed: [{ relPath: 'a', reason: 'x' }, { relPath: 'b', reason: 'y' }] })).toBe('已导出 8/10,失败 2 个');
    expect(summarizeExportReport({ ...r, skipped: 1, renamed: 1 })).toBe('已导出 8 个,重命名 1,跳过 1');
    expect(summarizeExportReport({ ...r, skipped: 2 })).toBe('已导出 8 个,跳过 2 个同名');
    expect(summarizeExportReport({ ...r, renamed: 2 })).toBe('已导出 8 个,重命名 2 个同名');
    expect(summarizeExportReport(r)).toBe('已导出 10 个文件');
  });

  it('shows ages in whole units and sizes in steps of 1,024', () => {
    const now = Date.parse('2024-05-01T12:00:00Z');
    const ago = (s: number) => recycledAge(new Date(now - s * 1000).toISOString(), now);
    expect([ago(30), ago(90), ago(150), ago(3 * 3600), ago(2 * 86400)]).toEqual(['刚刚', '刚刚', '2 分钟前', '3 小时前', '2 天前']);
    expect([formatBytes(1023), formatBytes(1536), formatBytes(5 * 1024 ** 2), formatBytes(3 * 1024 ** 3)]).toEqual(['1023 B', '1.5 KB', '5.0 MB', '3.00 GB']);
  });
});
