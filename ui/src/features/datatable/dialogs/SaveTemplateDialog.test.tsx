// @vitest-environment jsdom
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore } from '../../../lib/ipc/testing';
import { AlertHost } from '../../../lib/notices/NoticeHosts';
import { SaveDataTableTemplateDialog } from './DataTableTemplateDialog';
import { SaveDirectoryTemplateDialog } from './DirectoryTemplateDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const q = (id: string) => document.querySelector(`[data-testid="${id}"]`);
const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === label);
const dialog = () => document.querySelector('[role="dialog"]');
const type = (el: HTMLInputElement | HTMLTextAreaElement, value: string) =>
  act(async () => {
    const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value')!.set!;
    setter.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
const click = (el: Element | undefined) => act(async () => void (el as HTMLElement).click());

let core: FakeCore;
let root: Root;
let closed: number;
let saved: unknown[];
const onSaved = (e: Event) => saved.push((e as CustomEvent).detail);

beforeEach(() => {
  core = new FakeCore();
  (window as unknown as Record<string, unknown>).__TALLOW_IPC__ = { invoke: core.invoke };
  closed = 0;
  saved = [];
  window.addEventListener('velko-data-table-template-saved', onSaved);
  root = createRoot(document.body.appendChild(document.createElement('div')));
});
afterEach(async () => {
  await act(async () => root.unmount());
  window.removeEventListener('velko-data-table-template-saved', onSaved);
  delete (window as unknown as Record<string, unknown>).__TALLOW_IPC__;
  document.body.innerHTML = '';
});

// Shows the dialog as it is in use: closing it takes it off the page.
async function show(make: (onClose: () => void) => ReactNode) {
  const render = (open: boolean) =>
    root.render(
      <>
        {open && make(() => (closed++, void render(false)))}
        <AlertHost />
      </>,
    );
  await act(async () => render(true));
}

const inputs = () => ({ name: dialog()!.querySelector('input')!, description: dialog()!.querySelector('textarea')! });

const dataTable = () => show((onClose) => <SaveDataTableTemplateDialog workspaceId="ws-1" resourceId="r-1" fileName="花名册.xlsx" relPath="人事/花名册.xlsx" onClose={onClose} />);
const folder = (folderId: string | null = 'f-1') =>
  show((onClose) => <SaveDirectoryTemplateDialog workspaceId="ws-1" folderId={folderId} folderName="合同" folderPath="/合同" libraryId="lib-1" onClose={onClose} />);

describe('the two save-as-template dialogs', () => {
  it.each([
    ['data table', dataTable, '存为数据表模板 — 花名册.xlsx', '', '如:员工花名册模板', '如:包含姓名/部门/薪资字段,用于员工数据管理', '💡 模板将保存当前数据表的表头结构'],
    ['folder', () => folder(), '存为目录模板 — 合同', '合同', '如:合同管理目录模板', '如:包含合同归档目录 + 数据表模板 + 文件模板的完整结构', '源文件夹:合同(/合同)'],
  ])('%s: its title, fields and texts', async (_kind, open, title, name, namePlaceholder, descriptionPlaceholder, help) => {
    await open();
    const { name: n, description: d } = inputs();
    expect(dialog()!.textContent).toContain(title);
    expect([n.value, n.placeholder, n.maxLength, d.placeholder, d.maxLength]).toEqual([name, namePlaceholder, 100, descriptionPlaceholder, 500]);
    expect(dialog()!.textContent).toContain(help);
    expect(dialog()!.textContent).toContain('模板名称 *');
    expect(dialog()!.textContent).toContain('模板描述(可选)');
    await click(button('取消'));
    expect([closed, core.calls]).toEqual([1, []]);
  });

  it.each([
    ['data table without a name', dataTable, '', '请输入模板名称'],
    ['folder with a blank name', () => folder(), '  ', '请输入模板名称'],
    ['folder without its id', () => folder(null), '合同', '缺少源文件夹信息'],
  ])('%s is refused before anything is sent', async (_case, open, name, message) => {
    await open();
    await type(inputs().name, name);
    await click(button('保存'));
    expect(q('alert')?.textContent).toContain(message);
    expect([core.calls, closed, button('保存')?.disabled]).toEqual([[], 0, false]);
  });

  it.each([
    [
      'data table',
      dataTable,
      'save_data_table_template',
      { workspaceId: 'ws-1', name: '花名册模板', description: '人事用', sourceResourceId: 'r-1', sourceFilePath: '人事/花名册.xlsx', visualizationHtml: null, folderBinding: null },
      [{ workspaceId: 'ws-1', sourceResourceId: 'r-1', templateName: '花名册模板' }],
    ],
    ['folder', () => folder(), 'save_directory_template', { libraryId: 'lib-1', name: '花名册模板', description: '人事用', sourceWorkspaceId: 'ws-1', sourceFolderResourceId: 'f-1' }, []],
  ])('%s: saves the trimmed texts, showing 保存中... until done, then closes', async (_kind, open, command, params, events) => {
    let finish!: () => void;
    core.on(command, () => new Promise<void>((r) => (finish = r)));
    await open();
    await type(inputs().name, ' 花名册模板 ');
    await type(inputs().description, ' 人事用 ');
    await click(button('保存'));
    expect(button('保存中...')?.disabled).toBe(true);
    await act(async () => finish());
    expect(core.calls).toEqual([{ command, args: { params } }]);
    expect([closed, saved, dialog()]).toEqual([1, events, null]);
  });

  it.each([
    ['data table', dataTable, 'save_data_table_template', '保存模板失败: 模板名称已存在'],
    ['folder', () => folder(), 'save_directory_template', '保存目录模板失败: 模板名称已存在'],
  ])('%s: a failed save is shown and the dialog stays, ready again', async (_kind, open, command, message) => {
    core.on(command, () => Promise.reject('模板名称已存在'));
    await open();
    await type(inputs().name, '花名册模板');
    await click(button('保存'));
    expect(q('alert')?.textContent).toContain(message);
    expect([closed, saved, button('保存')?.disabled, inputs().name.value]).toEqual([0, [], false, '花名册模板']);
  });
});
