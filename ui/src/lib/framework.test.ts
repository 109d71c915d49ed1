import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pickFolder, pickImportPaths, startDragOut, viewerOutputPath } from './framework';
import { pluginHostInvoke } from './ipc';

let calls: Array<[string, unknown]>;
let answers: Record<string, (args: unknown) => unknown>;
beforeEach(() => {
  calls = [];
  answers = {};
  vi.stubGlobal('window', {
    __TALLOW_IPC__: {
      invoke: async (c: string, a: unknown) => {
        calls.push([c, a]);
        if (!answers[c]) throw `Command ${c} not found`;
        return answers[c](a);
      },
      transformCallback: () => 9,
      unregisterCallback: () => {},
      Channel: class {
        id = 9;
      },
    },
  });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.unstubAllGlobals());

describe('framework facilities', () => {
  it('asks for a folder with the default title and reads anything but a text as cancelled', async () => {
    answers['plugin:dialog|open'] = () => '/home/u/导出';
    await expect(pickFolder()).resolves.toBe('/home/u/导出');
    expect(calls[0]).toEqual(['plugin:dialog|open', { options: { directory: true, multiple: false, title: '选择导出目标目录' } }]);
    answers['plugin:dialog|open'] = () => null;
    await expect(pickFolder('t')).resolves.toBeNull();
  });

  it('asks the chooser for several files of the offered types, or for folders', async () => {
    answers['plugin:dialog|open'] = () => null;
    await pickImportPaths('file', ['md', 'pdf']);
    await pickImportPaths('folder', ['md', 'pdf']);
    expect(calls).toEqual([
      ['plugin:dialog|open', { options: { directory: false, multiple: true, title: '导入文件', filters: [{ name: '支持的文件', extensions: ['md', 'pdf'] }] } }],
      ['plugin:dialog|open', { options: { directory: true, multiple: true, title: '导入文件夹' } }],
    ]);
  });

  it.each([
    ['a list of paths', ['/h/a.md', '/h/b.pdf'], ['/h/a.md', '/h/b.pdf']],
    ['one path', '/h/资料', ['/h/资料']],
    ['a cancel', null, []],
    ['something else', { path: '/h' }, []],
  ])('reads %s from the chooser as the paths to import', async (_what, answer, paths) => {
    answers['plugin:dialog|open'] = () => answer;
    await expect(pickImportPaths('file', ['md'])).resolves.toEqual(paths);
  });

  it('answers no paths when the chooser fails', async () => {
    await expect(pickImportPaths('folder', [])).resolves.toEqual([]);
  });

  it('drags out every file below the resources, and starts nothing for an empty folder', async () => {
    answers['get_resource_abs_paths_recursive'] = () => [{ abs_path: '/a/1.pdf' }, { abs_path: '/a/2.pdf' }];
    answers['plugin:drag|start_drag'] = () => null;
    await startDragOut('w', ['f']);
    expect(calls[1][0]).toBe('plugin:drag|start_drag');
    expect(calls[1][1]).toMatchObject({ item: ['/a/1.pdf', '/a/2.pdf'], image: '', options: {} });
    calls = [];
    answers['get_resource_abs_paths_recursive'] = () => [];
    await startDragOut('w', ['empty']);
    expect(calls.map(([c]) => c)).toEqual(['get_resource_abs_paths_recursive']);
  });

  it('names viewer outputs in the temporary folder with its own separator', () => {
    expect(viewerOutputPath('/tmp/', 'pdf', 5)).toMatch(/^\/tmp\/ploverkit-view-5-\d{1,4}\.pdf$/);
    expect(viewerOutputPath('C:\\Temp', 'png', 5)).toMatch(/^C:\\Temp\\ploverkit-view-5-\d{1,4}\.png$/);
  });

  it('lets a plug-in call only commands named plugin_*, without reaching the core otherwise', async () => {
    await expect(pluginHostInvoke('list_workspaces')).rejects.toThrow('插件无权调用命令: list_workspaces(仅允许 plugin_ 前缀)');
    expect(calls).toEqual([]);
    answers['plugin_scan_qrcode'] = () => 'ok';
    await expect(pluginHostInvoke('plugin_scan_qrcode')).resolves.toBe('ok');
    expect(calls).toEqual([['plugin_scan_qrcode', {}]]);
  });
});
