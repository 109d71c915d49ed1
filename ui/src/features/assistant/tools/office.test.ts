import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { scopedKey } from '../../../lib/storage';
import { clearLegacyCache, LEGACY_KEEP_SETTING } from './office_files';
import { toolBench, type MemNode, type ToolBench } from './testkit';

let b: ToolBench;
let runReply: (a: Record<string, unknown>) => unknown;
const settings = new Map<string, string>();
const g = globalThis as { localStorage?: unknown };

beforeEach(() => {
  b = toolBench();
  clearLegacyCache();
  settings.clear();
  g.localStorage = { getItem: (k: string) => settings.get(k) ?? null, setItem: (k: string, v: string) => settings.set(k, v), removeItem: (k: string) => settings.delete(k) };
  runReply = () => ({ success: true, exitCode: 0, stdout: '{"ok":true}' });
  b.core
    .on('resolve_blob_path', (a) => `/blob/${a.resourceId as string}`)
    .on('convert_legacy_office', (a) => ({ outPath: `/cache/${a.resourceId as string}.${a.targetFormat as string}`, cached: false }))
    .on('ploverkit_run', (a) => runReply(a))
    .on('ploverkit_spawn', () => ({ success: true, exitCode: 0, stdout: '' }))
    .on('plugin:path|resolve_directory', () => '/tmp')
    .on('delete_resources', (a) => {
      for (const id of a.resourceIds as string[]) b.ws.nodes.get(id)!.deleted = true;
      return null;
    })
    .on('overwrite_resource_blob', () => 42)
    .on('clone_resource_as_new_file', (a) => ({ newResourceId: b.ws.add(b.home, null, a.newName as string, 'file').id, newName: a.newName, bytes: 7 }));
});
afterEach(() => {
  b.uninstall();
  delete g.localStorage;
});

const runs = () => b.core.calls.filter((c) => c.command === 'ploverkit_run' || c.command === 'ploverkit_spawn');
const lastRun = () => runs()[runs().length - 1].args as { subcommand: string; args: string[] };

describe('office tool wrappers', () => {
  let doc: MemNode, xls: MemNode, ppt: MemNode, csv: MemNode;
  beforeEach(() => {
    doc = b.ws.put(b.home, '合同/a.docx');
    xls = b.ws.put(b.home, 'b.xlsx');
    ppt = b.ws.put(b.home, 'c.pptx');
    csv = b.ws.put(b.home, 'in/d.csv');
  });

  it.each([
    ['fs_docx_get', { file_path: '合同/a.docx', element_path: '/body/p[1]' }, 'get', (f: string) => [f, '/body/p[1]', '--depth', '1', '--json']],
    ['fs_xlsx_get', { file_path: 'b.xlsx', element_path: '/Sheet1/A1', depth: 3 }, 'get', (f: string) => [f, '/Sheet1/A1', '--depth', '3', '--json']],
    ['fs_docx_set', { file_path: '合同/a.docx', element_path: '/body/p[2]', property: 'bold', value: true }, 'set', (f: string) => [f, '/body/p[2]', '--prop', 'bold=true', '--json']],
    [
      'fs_pptx_add',
      { file_path: 'c.pptx', parent_path: '/slide[1]', element_type: 'shape', properties: '{"text":"你好","size":12}', insert_after: '/slide[1]/shape[2]' },
      'add',
      (f: string) => [f, '/slide[1]', '--type', 'shape', '--after', '/slide[1]/shape[2]', '--prop', 'text=你好', '--prop', 'size=12', '--json'],
    ],
    ['fs_xlsx_remove', { file_path: 'b.xlsx', element_path: '/Sheet1/chart[1]' }, 'remove', (f: string) => [f, '/Sheet1/chart[1]', '--json']],
    ['fs_docx_move', { file_path: '合同/a.docx', element_path: '/body/p[5]', target_position: ' --before   /body/p[1] ' }, 'move', (f: string) => [f, '/body/p[5]', '--before', '/body/p[1]', '--json']],
    ['fs_pptx_swap', { file_path: 'c.pptx', element_path1: '/slide[1]', element_path2: '/slide[3]' }, 'swap', (f: string) => [f, '/slide[1]', '/slide[3]', '--json']],
    ['fs_office_query', { file_path: 'b.xlsx', selector: 'cell:has(formula)' }, 'query', (f: string) => [f, 'cell:has(formula)', '--json']],
    ['fs_office_view', { file_path: 'c.pptx', view_mode: 'svg', page: '2-5', max_lines: 40 }, 'view', (f: string) => [f, 'svg', '--page', '2-5', '--max-lines', '40', '--json']],
    ['fs_office_view', { file_path: '合同/a.docx' }, 'view', (f: string) => [f, 'text', '--json']],
    ['fs_office_validate', { file_path: 'b.xlsx' }, 'validate', (f: string) => [f, '--json']],
    ['fs_office_refresh', { file_path: '合同/a.docx' }, 'refresh', (f: string) => [f, '--json']],
    ['fs_office_help', { verb: 'add' }, 'help', () => ['all', 'add', '--json']],
    ['fs_office_raw', { file_path: '合同/a.docx', start: 10, end: 20 }, 'raw', (f: string) => [f, '/document', '--start', '10', '--end', '20', '--json']],
    [
      'fs_office_raw_set',
      { file_path: '合同/a.docx', part: '/document', xpath: '//w:p[1]', action: 'setattr', xml: 'w:val="x"' },
      'raw-set',
      (f: string) => [f, '/document', '--xpath', '//w:p[1]', '--action', 'setattr', '--xml', 'w:val="x"', '--json'],
    ],
    ['fs_office_raw_set', { file_path: '合同/a.docx', part: '/document', xpath: '//w:p[1]', action: 'remove', xml: '<x/>' }, 'raw-set', (f: string) => [f, '/document', '--xpath', '//w:p[1]', '--action', 'remove', '--json']],
    ['fs_office_add_part', { file_path: '合同/a.docx', part_type: 'header' }, 'add-part', (f: string) => [f, '--type', 'header', '--json']],
    ['fs_office_batch', { file_path: 'b.xlsx', commands: '[{"cmd":"set"}]', stop_on_error: true }, 'batch', (f: string) => [f, '--commands', '[{"cmd":"set"}]', '--stop-on-error', '--json']],
    ['fs_office_dump', { file_path: 'c.pptx' }, 'dump', (f: string) => [f, '/', '--json']],
    ['fs_office_mark', { file_path: '合同/a.docx', path: 'selected', props: { color: 'red', note: '改', other: 'x' } }, 'mark', (f: string) => [f, 'selected', '--prop', 'color=red', '--prop', 'note=改', '--json']],
    ['fs_office_unmark', { file_path: '合同/a.docx', all: true }, 'unmark', (f: string) => [f, '--all', '--json']],
    ['fs_office_unmark', { file_path: '合同/a.docx', path: '/body/p[1]' }, 'unmark', (f: string) => [f, '--path', '/body/p[1]', '--json']],
    ['fs_office_marks', { file_path: '合同/a.docx' }, 'get-marks', (f: string) => [f, '--json']],
    ['fs_office_goto', { file_path: '合同/a.docx', path: '/body/p[9]' }, 'goto', (f: string) => [f, '/body/p[9]', '--json']],
    ['fs_office_unwatch', { file_path: '合同/a.docx' }, 'unwatch', (f: string) => [f]],
    ['fs_office_save', { file_path: 'b.xlsx' }, 'save', (f: string) => [f, '--json']],
  ] as const)('%s builds its subcommand %#', async (tool, args, subcommand, expected) => {
    const byPath: Record<string, MemNode> = { '合同/a.docx': doc, 'b.xlsx': xls, 'c.pptx': ppt };
    const file = 'file_path' in args ? `/blob/${byPath[args.file_path].id}` : '';
    const r = await b.run(tool, args);
    expect(r.ok, r.error).toBe(true);
    expect(lastRun()).toEqual({ subcommand, args: expected(file) });
    expect((r.data as { stdout: string }).stdout).toBe('{"ok":true}');
  });

  it('gives the tool the stored files of other inputs, never a path the model wrote', async () => {
    await b.run('fs_xlsx_import', { file_path: 'b.xlsx', sheet_path: '/Sheet1', source_file: 'in/d.csv', header: true, start_cell: 'B2' });
    expect(lastRun()).toEqual({ subcommand: 'import', args: [`/blob/${xls.id}`, '/Sheet1', `/blob/${csv.id}`, '--header', '--start-cell', 'B2', '--json'] });
    const batch = b.ws.put(b.home, 'cmds.json');
    await b.run('fs_office_batch', { file_path: 'b.xlsx', input_file: batch.id });
    expect(lastRun().args).toEqual([`/blob/${xls.id}`, '--input', `/blob/${batch.id}`, '--json']);
    const before = runs().length;
    expect((await b.run('fs_xlsx_import', { file_path: 'b.xlsx', sheet_path: '/S', source_file: '/etc/passwd' })).error).toBe('文件路径 "/etc/passwd" 不存在');
    expect((await b.run('fs_office_batch', { file_path: 'b.xlsx', input_file: 'C:/x.json' })).error).toBe('只接受工作空间路径或资源 ID，不接受绝对路径: C:/x.json');
    expect(runs().length).toBe(before);
  });

  it('answers the tool fields with parsed output and the raw stdout', async () => {
    runReply = () => ({ success: true, exitCode: 0, stdout: '{"type":"paragraph","text":"甲方"}' });
    const r = await b.run('fs_docx_get', { file_path: doc.id, element_path: '/body/p[1]', depth: 2 });
    expect(r.data).toEqual({ path: '/body/p[1]', depth: 2, element: { type: 'paragraph', text: '甲方' }, stdout: '{"type":"paragraph","text":"甲方"}' });
    runReply = () => ({ success: true, exitCode: 0, stdout: 'plain text' });
    expect((await b.run('fs_office_view', { file_path: doc.id })).data).toEqual({ view_mode: 'text', content: 'plain text', stdout: 'plain text' });
  });

  it('starts the preview server in the background on the given port', async () => {
    const r = await b.run('fs_office_watch', { file_path: '合同/a.docx', port: 27000 });
    expect(b.core.calls.find((c) => c.command === 'ploverkit_spawn')!.args).toEqual({ subcommand: 'watch', args: [`/blob/${doc.id}`, '--port', '27000'] });
    expect(r.data).toMatchObject({ filePath: '合同/a.docx', port: 27000, sseEndpoint: 'http://127.0.0.1:27000/events', previewUrl: 'http://127.0.0.1:27000/' });
    await b.run('fs_office_watch', { file_path: '合同/a.docx' });
    expect(lastRun().args).toEqual([`/blob/${doc.id}`, '--port', '26315']);
  });
});

describe('office argument checks', () => {
  beforeEach(() => {
    b.ws.put(b.home, 'a.docx');
    b.ws.put(b.home, 'b.xlsx');
    b.ws.put(b.home, 'n.txt');
    b.ws.put(b.home, '文件夹/');
  });

  it.each([
    ['fs_docx_get', { element_path: '/body' }, '缺少 file_path 参数'],
    ['fs_docx_get', { file_path: 'b.xlsx', element_path: '/body' }, 'fs_docx_* 工具仅支持 .doc/.docx 格式,当前文件扩展名: .xlsx'],
    ['fs_xlsx_set', { file_path: 'a.docx', element_path: '/S/A1', property: 'v', value: 1 }, 'fs_xlsx_* 工具仅支持 .xls/.xlsx 格式,当前文件扩展名: .docx'],
    ['fs_pptx_remove', { file_path: 'n.txt', element_path: '/slide[1]' }, 'fs_pptx_* 工具仅支持 .ppt/.pptx 格式,当前文件扩展名: .txt'],
    ['fs_office_dump', { file_path: 'b.xlsx' }, 'fs_office_dump 工具仅支持 .docx/.pptx 格式,当前文件扩展名: .xlsx'],
    ['fs_office_refresh', { file_path: 'b.xlsx' }, 'fs_office_refresh 工具仅支持 .doc/.docx 格式,当前文件扩展名: .xlsx'],
    ['fs_docx_get', { file_path: 'a.docx' }, '缺少 element_path 参数'],
    ['fs_docx_set', { file_path: 'a.docx', element_path: '/body/p[1]', value: 'x' }, '缺少 property 参数'],
    ['fs_docx_set', { file_path: 'a.docx', element_path: '/body/p[1]', property: 'bold' }, '缺少 value 参数'],
    ['fs_docx_add', { file_path: 'a.docx', element_type: 'p' }, '缺少 parent_path 参数(例如 /body)'],
    ['fs_docx_add', { file_path: 'a.docx', parent_path: '/body', element_type: 'p', properties: '{bad' }, 'properties 参数不是有效的 JSON: {bad'],
    ['fs_docx_move', { file_path: 'a.docx', element_path: '/body/p[1]' }, '缺少 target_position 参数'],
    ['fs_docx_swap', { file_path: 'a.docx', element_path1: '/body/p[1]' }, '缺少 element_path2 参数'],
    ['fs_xlsx_import', { file_path: 'b.xlsx', sheet_path: '/Sheet1' }, '缺少 source_file 参数'],
    ['fs_office_query', { file_path: 'a.docx' }, '缺少 selector 参数'],
    ['fs_office_merge', { file_path: 'a.docx' }, '缺少 data 参数'],
    ['fs_office_merge', { file_path: 'a.docx', data: 'not json' }, 'data 参数不是有效的 JSON: not json'],
    ['fs_office_batch', { file_path: 'a.docx', commands: '[oops' }, 'commands 参数不是有效的 JSON: [oops'],
    ['fs_office_raw_set', { file_path: 'a.docx', part: '/document', xpath: '//p', action: 'replace' }, '缺少 xml 参数'],
    ['fs_office_add_part', { file_path: 'a.docx' }, '缺少 part_type 参数'],
    ['fs_office_view', { file_path: 'a.docx', view_mode: 'svg' }, '查看模式 "svg" 仅支持 pptx 格式,当前文件扩展名: .docx'],
    ['fs_office_view', { file_path: 'b.xlsx', view_mode: 'forms' }, '查看模式 "forms" 仅支持 docx 格式,当前文件扩展名: .xlsx'],
    ['fs_office_watch', {}, 'file_path 参数必填'],
    ['fs_office_mark', { file_path: 'a.docx' }, 'path 参数必填'],
    ['fs_office_open', {}, 'file_path 参数必填'],
    ['fs_office_unmark', { file_path: 'a.docx', path: '/body/p[1]', all: true }, 'path 和 all 不能同时指定'],
    ['fs_office_unmark', { file_path: 'a.docx' }, '必须指定 path 或 all'],
    ['fs_docx_get', { file_path: '无.docx', element_path: '/body' }, '文件路径 "无.docx" 不存在'],
    ['fs_office_view', { file_path: '文件夹' }, '路径 "文件夹" 是文件夹,不是文件'],
    ['fs_office_view', { file_path: 'C:\\Users\\x.docx' }, '只接受工作空间路径或资源 ID，不接受绝对路径: C:\\Users\\x.docx'],
    ['fs_office_view', { file_path: 'a/../a.docx' }, 'path 不能含 .. 或 . 段:a/../a.docx'],
  ])('%s %j', async (tool, args, error) => {
    expect(await b.run(tool, args)).toEqual({ ok: false, error });
    expect(runs()).toEqual([]);
    expect(b.core.commands()).not.toContain('convert_legacy_office');
  });

  it('reads a leading "/" as the workspace root, never the disk', async () => {
    await b.run('fs_office_view', { file_path: '/a.docx' });
    expect(lastRun().args[0]).toBe(`/blob/${b.ws.at(b.home, 'a.docx')!.id}`);
  });
});

describe('office run failures', () => {
  beforeEach(() => b.ws.put(b.home, 'a.docx'));

  it.each([
    [{ success: false, exitCode: 2, stdout: 'out text', stderr: 'err text' }, 'err text'],
    [{ success: false, exitCode: 2, stdout: 'out text' }, 'out text'],
    [{ success: false, exitCode: 5, stdout: '' }, '查看文档失败(exit 5)'],
    [{ success: true, exitCode: 1, stdout: '' }, '查看文档失败(exit 1)'],
  ])('a failed run answers its error stream, else its output, else the name and exit code: %j', async (reply, error) => {
    runReply = () => reply;
    expect(await b.run('fs_office_view', { file_path: 'a.docx' })).toEqual({ ok: false, error });
  });

  it('a run that throws answers the name and "异常"', async () => {
    runReply = () => {
      throw 'ploverkit_run: 找不到 ploverkit 可执行文件';
    };
    expect((await b.run('fs_docx_get', { file_path: 'a.docx', element_path: '/body' })).error).toBe('查看元素异常: ploverkit_run: 找不到 ploverkit 可执行文件');
  });
});

describe('view output files', () => {
  beforeEach(() => b.ws.put(b.home, 'a.docx'));

  it('writes a PDF view without an output path to the scratch folder and names it only', async () => {
    const r = await b.run('fs_office_view', { file_path: 'a.docx', view_mode: 'pdf' });
    const out = lastRun().args[3];
    expect(lastRun().args.slice(1, 3)).toEqual(['pdf', '--out']);
    expect(out).toMatch(/^\/tmp\/ploverkit-view-\d+-\d{1,4}\.pdf$/);
    expect(r.data).toMatchObject({ view_mode: 'pdf', output_path: out.slice('/tmp/'.length) });
  });

  it('writes into a new workspace file at the output path, and removes it when the run fails', async () => {
    // As the core: a resource just made has no stored file, and no path is given for one that is
    // not there, until something is written to it.
    const create = b.core.handlers.get('create_resource')!;
    const unwritten = new Set<string>();
    b.core
      .on('create_resource', (a) => {
        const node = create(a) as { id: string };
        unwritten.add(node.id);
        return node;
      })
      .on('write_resource_text', (a) => {
        unwritten.delete(a.resourceId as string);
        b.ws.nodes.get(a.resourceId as string)!.text = a.content as string;
        return {};
      })
      .on('resolve_blob_path', (a) => {
        if (unwritten.has(a.resourceId as string)) throw `ploverkit: blob file not found at /blob/${a.resourceId as string}`;
        return `/blob/${a.resourceId as string}`;
      });
    const merged = await b.run('fs_office_merge', { file_path: 'a.docx', data: '{"客户":"张三"}', output_path: '已发/信.docx' });
    const copy = b.ws.at(b.home, '已发/信.docx')!;
    expect(lastRun().args).toEqual([`/blob/${b.ws.at(b.home, 'a.docx')!.id}`, '--data', '{"客户":"张三"}', '--output', `/blob/${copy.id}`, '--json']);
    expect(merged.data).toMatchObject({ output_path: '已发/信.docx', replaced_keys: ['客户'] });
    const r = await b.run('fs_office_view', { file_path: 'a.docx', view_mode: 'screenshot', output_path: '截图/首页.png' });
    const shot = b.ws.at(b.home, '截图/首页.png')!;
    expect(lastRun().args).toEqual([`/blob/${b.ws.at(b.home, 'a.docx')!.id}`, 'screenshot', '--out', `/blob/${shot.id}`, '--json']);
    expect(r.data).toMatchObject({ output_path: '截图/首页.png' });
    runReply = () => ({ success: false, exitCode: 1, stdout: '', stderr: 'no renderer' });
    expect((await b.run('fs_office_view', { file_path: 'a.docx', view_mode: 'screenshot', output_path: '截图/次页.png' })).error).toBe('no renderer');
    expect(b.ws.at(b.home, '截图/次页.png')).toBeUndefined();
    expect(b.ws.at(b.home, '截图/首页.png')).toBeDefined();
  });
});

describe('legacy files', () => {
  let legacy: MemNode;
  beforeEach(() => {
    legacy = b.ws.put(b.home, '档案/合同.doc');
  });

  const setArgs = () => ({ file_path: '档案/合同.doc', element_path: '/body/p[1]', property: 'bold', value: 'true' });

  it('reads through a converted copy, converting once while the copy is cached', async () => {
    await b.run('fs_docx_get', { file_path: '档案/合同.doc', element_path: '/body' });
    await b.run('fs_docx_get', { file_path: legacy.id, element_path: '/body' });
    expect(b.core.calls.filter((c) => c.command === 'convert_legacy_office').map((c) => c.args)).toEqual([{ workspaceId: b.home, resourceId: legacy.id, targetFormat: 'docx' }]);
    expect(runs().map((c) => (c.args.args as string[])[0])).toEqual([`/cache/${legacy.id}.docx`, `/cache/${legacy.id}.docx`]);
    expect(b.core.commands()).not.toContain('overwrite_resource_blob');
    expect(b.core.commands()).not.toContain('clone_resource_as_new_file');
  });

  it('replaces the legacy file and renames it after a change by default, then converts afresh', async () => {
    const r = await b.run('fs_docx_set', setArgs());
    expect(b.core.calls.find((c) => c.command === 'overwrite_resource_blob')!.args).toEqual({ workspaceId: b.home, resourceId: legacy.id, sourcePath: `/cache/${legacy.id}.docx` });
    expect(legacy.name).toBe('合同.docx');
    expect(r.data).toMatchObject({ written_back: { mode: 'replace', name: '合同.docx', resource_id: legacy.id } });
    b.ws.put(b.home, '档案/旧.doc');
    await b.run('fs_docx_get', { file_path: '档案/旧.doc', element_path: '/body' });
    await b.run('fs_docx_get', { file_path: '档案/旧.doc', element_path: '/body' });
    expect(b.core.calls.filter((c) => c.command === 'convert_legacy_office')).toHaveLength(2);
  });

  it('keeps the legacy file and adds the new one when the profile asks to keep legacy files', async () => {
    settings.set(scopedKey(LEGACY_KEEP_SETTING), 'true');
    const r = await b.run('fs_docx_set', setArgs());
    expect(b.core.calls.find((c) => c.command === 'clone_resource_as_new_file')!.args).toEqual({ workspaceId: b.home, resourceId: legacy.id, newName: '合同.docx', sourcePath: `/cache/${legacy.id}.docx` });
    expect(legacy.name).toBe('合同.doc');
    expect(r.data).toMatchObject({ written_back: { mode: 'copy', name: '合同.docx' } });
    await b.run('fs_docx_set', setArgs());
    expect(b.core.calls.filter((c) => c.command === 'convert_legacy_office')).toHaveLength(2);
  });

  it('writes nothing back when the change fails, and leaves the raw XML tool on the stored file', async () => {
    runReply = () => ({ success: false, exitCode: 1, stderr: 'bad path' });
    expect((await b.run('fs_docx_set', setArgs())).error).toBe('bad path');
    expect(legacy.name).toBe('合同.doc');
    runReply = () => ({ success: true, exitCode: 0, stdout: '<w:document/>' });
    await b.run('fs_office_raw', { file_path: '档案/合同.doc' });
    expect(lastRun().args[0]).toBe(`/blob/${legacy.id}`);
  });

  it('converts for real with fs_office_convert_legacy in either mode', async () => {
    const copy = await b.run('fs_office_convert_legacy', { path: '档案/合同.doc' });
    expect(copy.data).toMatchObject({ source_path: '档案/合同.doc', source_format: 'doc', target_format: 'docx', output_mode: 'copy', output_name: '合同.docx', source_preserved: true, bytes: 7 });
    const replaced = await b.run('fs_office_convert_legacy', { path: legacy.id, output_mode: 'replace' });
    expect(replaced.data).toMatchObject({ output_mode: 'replace', output_path: '档案/合同.docx', output_resource_id: legacy.id, source_preserved: false, bytes: 42, new_resource_id: null });
  });

  it.each([
    ['a.docx', '文件 "a.docx" 已经是新版 .docx 格式,无需再次转换。'],
    ['n.txt', '文件 "n.txt" 不是可转换的旧版 Office 文件。fs_office_convert_legacy 仅支持 .doc/.xls/.ppt,当前真实格式为 .txt。'],
    ['README', '文件 "README" 不是可转换的旧版 Office 文件。fs_office_convert_legacy 仅支持 .doc/.xls/.ppt,当前真实格式为 .(无)。'],
  ])('fs_office_convert_legacy refuses %s', async (name, error) => {
    b.ws.put(b.home, name);
    expect((await b.run('fs_office_convert_legacy', { path: name })).error).toBe(error);
    expect(b.core.commands()).not.toContain('convert_legacy_office');
  });
});

describe('creation, editing, formatting and backups', () => {
  it('makes an Office file from a Markdown canvas in the target folder', async () => {
    const md = b.ws.put(b.home, '草稿/周报.md', '# 周报\n- 完成');
    b.core.on('create_office_from_markdown', (a) => ({ resource: { id: 'r1', name: (a.params as { fileName: string }).fileName }, format: 'docx', bytesWritten: 900 }));
    const r = await b.run('fs_create_office', { source_canvas_path: '草稿/周报.md', target_path: '输出/周报.docx', format: 'docx' });
    const params = b.core.calls.find((c) => c.command === 'create_office_from_markdown')!.args.params;
    expect(params).toEqual({ workspaceId: b.home, parentFolderId: b.ws.at(b.home, '输出')!.id, fileName: '周报.docx', markdown: '# 周报\n- 完成', format: 'docx', sourceCanvasId: md.id });
    expect(r.data).toMatchObject({ resource_id: 'r1', target_path: '输出/周报.docx', format: 'docx', bytes_written: 900 });
  });

  it.each([
    ['fs_create_office', { source_canvas_path: 'x.md', target_path: 'a.docx', format: 'xlsx' }, 'target_path 的文件名必须以 .xlsx 结尾'],
    ['fs_create_office', { source_canvas_path: 'x.md', target_path: 'a.docx', format: 'docx', template: 'x' }, 'fs_create_office 不支持模板参数(template);请直接给出内容'],
    ['fs_create_pptx', { target_path: 'p', slides: [{ layout: 'title' }, { layout: 'hero' }] }, 'slides[1].layout 无效: "hero", 合法值: blank, title, titleContent, twoContent, titleOnly'],
    ['fs_edit_office', { path: 'n.txt', find: 'a', replace: 'b' }, 'fs_edit_office 仅支持 .docx / .xlsx / .pptx;文件 "n.txt" 不在范围内。纯文本文件改用 fs_patch。'],
    ['fs_format_office', { path: 'a.docx', find_text: '标题' }, '至少传 1 个格式参数(font_size / font_color / text_align / line_height)'],
  ])('%s refuses %j', async (tool, args, error) => {
    b.ws.put(b.home, 'x.md', '# x');
    b.ws.put(b.home, 'n.txt');
    b.ws.put(b.home, 'a.docx');
    expect((await b.run(tool, args)).error).toBe(error);
    expect(b.core.commands().filter((c) => /office|pptx|ploverkit/.test(c))).toEqual([]);
  });

  it('builds slides with the default font sizes and a .pptx name', async () => {
    b.core.on('build_pptx_from_slides', () => ({ resourceId: 'p1', slideCount: 1, sizeBytes: 3000 }));
    const r = await b.run('fs_create_pptx', { target_path: '演示/季度', slides: [{ layout: 'titleContent', title: { text: '季度' }, content: { text: '• 收入', fontSize: 20 } }] });
    const params = b.core.calls.find((c) => c.command === 'build_pptx_from_slides')!.args.params as { fileName: string; slides: Array<Record<string, unknown>> };
    expect(params.fileName).toBe('季度.pptx');
    expect(params.slides[0]).toMatchObject({ layout: 'titleContent', title: { text: '季度', fontSize: 36 }, content: { text: '• 收入', fontSize: 20 }, subtitle: null });
    expect(r.data).toEqual({ resource_path: '演示/季度.pptx', resource_id: 'p1', slide_count: 1, size_bytes: 3000 });
  });

  it.each([
    [{ ok: false, reason: 'unavailable' }, 'Ploverkit 未安装,无法直接修改 Office 文档。建议:用 fs_open 在 WPS / Word 中打开,手动按提示修改。'],
    [{ ok: false, reason: 'all_failed', detail: 'set 失败', restored: true }, 'Office 写入失败(reason=all_failed):set 失败。原文件已自动从备份恢复。'],
    [{ ok: false }, 'Office 写入失败(reason=unknown):无详情'],
  ])('fs_edit_office reports the core failure %j', async (report, error) => {
    b.ws.put(b.home, 'a.docx');
    b.core.on('edit_office_document', () => report);
    expect((await b.run('fs_edit_office', { path: 'a.docx', find: '甲', replace: '' })).error).toBe(error);
  });

  it('fs_edit_office sends a find-and-replace and answers the counts', async () => {
    const doc = b.ws.put(b.home, 'a.docx');
    b.core.on('edit_office_document', () => ({ ok: true, operation: 'find_replace', changedCount: 1, attemptedCount: 1, backupPath: 'a.bak-1.docx', restored: false, results: [{ success: true, output: 'ok' }] }));
    const r = await b.run('fs_edit_office', { path: 'a.docx', find: '甲方', replace: '乙方' });
    expect(b.core.calls.find((c) => c.command === 'edit_office_document')!.args).toEqual({ workspaceId: b.home, resourceId: doc.id, operation: 'find_replace', findText: '甲方', replaceText: '乙方', caseSensitive: false });
    expect(r.data).toMatchObject({ changed_count: 1, backup_path: 'a.bak-1.docx', results: [{ success: true, output: 'ok', error: null }] });
  });

  it('fs_format_office answers no_match as ok, naming the backup', async () => {
    b.ws.put(b.home, 'a.docx');
    b.core.on('format_office_document', () => ({ ok: true, changedCount: 0, attemptedCount: 0, backupPath: 'a.bak-2.docx', results: [] }));
    const r = await b.run('fs_format_office', { path: 'a.docx', find_text: '标题', font_size: 20 });
    expect(r).toMatchObject({ ok: true, data: { reason: 'no_match', changed_count: 0 } });
    expect((r.data as { message: string }).message).toContain('a.bak-2.docx');
  });

  it('lists and restores backups', async () => {
    const doc = b.ws.put(b.home, 'a.docx');
    b.core.on('recovery_list_backups', () => ({ originalFileName: 'a.docx', backups: [] }));
    expect((await b.run('recovery_list', { path: 'a.docx' })).data).toMatchObject({ backup_count: 0, message: '该文件暂无 .bak 备份(可能从未经 fs_edit_office 改过)。' });
    b.core.on('recovery_restore_backup', () => ({ restored: true, preRestoreSnapshot: 'a.pre-restore.docx', bytesRestored: 10 }));
    const r = await b.run('recovery_restore', { path: 'a.docx', backup_file_name: 'a.bak-1.docx' });
    expect(b.core.calls.find((c) => c.command === 'recovery_restore_backup')!.args).toEqual({ params: { workspaceId: b.home, resourceId: doc.id, backupFileName: 'a.bak-1.docx' } });
    expect(r.data).toMatchObject({ restored: true, pre_restore_snapshot: 'a.pre-restore.docx', bytes_restored: 10 });
  });
});
