// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FileRowsPanel, TablePanel } from './SidePanel';
import { LAYOUT_REFUSED } from './fieldEditing';

const core = vi.hoisted(() => {
  const c = {
    calls: [] as Array<[string, Record<string, unknown>]>,
    handlers: new Map<string, (a: Record<string, unknown>) => unknown>(),
    answer: async (command: string, args: Record<string, unknown> = {}) => {
      c.calls.push([command, args]);
      const h = c.handlers.get(command);
      if (!h) throw new Error(`unexpected ${command}`);
      return h(args);
    },
  };
  return c;
});
const notices = vi.hoisted(() => ({ alert: vi.fn(), toast: vi.fn(), confirm: vi.fn(async () => true) }));
vi.mock('../../../lib/notices', async (orig) => ({ ...(await orig<object>()), showAlert: notices.alert, showToast: notices.toast, confirmDialog: notices.confirm }));
vi.mock('../core_calls', () => ({ callCore: core.answer }));
vi.mock('../../../lib/ipc', async (orig) => ({ ...(await orig<object>()), invokeCommand: core.answer }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
const events: Array<[string, unknown]> = [];
const listen = (e: Event) => events.push([e.type, (e as CustomEvent).detail]);
beforeEach(() => {
  core.calls = [];
  core.handlers = new Map();
  events.length = 0;
  for (const n of ['velko-data-table-cell-updated', 'velko-data-table-fields-saved', 'velko-exit-data-table-edit']) window.addEventListener(n, listen);
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  for (const n of ['velko-data-table-cell-updated', 'velko-data-table-fields-saved', 'velko-exit-data-table-edit']) window.removeEventListener(n, listen);
});

const settle = () => act(async () => new Promise((r) => setTimeout(r, 10)));
const byText = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === label)!;
function setInput(input: HTMLInputElement, value: string) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

describe("a file's rows in the side panel", () => {
  beforeEach(() => {
    core.handlers.set('list_file_data_tables', () => [{ data_table_resource_id: 'dt-1' }, { data_table_resource_id: 'dt-2' }]);
    core.handlers.set('get_file_extracted_rows', (a) => ({
      data_table_resource_id: a.dataTableResourceId,
      data_table_name: a.dataTableResourceId === 'dt-1' ? '名单' : '台账',
      workspace_id: 'ws-1',
      fields: [{ name: '姓名' }],
      rows: [{ row_number: a.dataTableResourceId === 'dt-1' ? 3 : 8, values: { 姓名: '张三' } }],
    }));
    core.handlers.set('update_data_table_cell', () => null);
  });

  it.each([
    ['仅当前数据表', [['dt-1', 3]]],
    ['同步所有 2 张数据表', [['dt-1', 3], ['dt-2', 8]]],
  ])('writes a corrected value, then as the user answers "%s"', async (choice, written) => {
    await act(async () => root.render(<FileRowsPanel fileId="f1" />));
    await settle();
    const [first] = [...host.querySelectorAll('input')] as HTMLInputElement[];
    await act(async () => {
      setInput(first!, '张三丰');
      first!.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
    });
    await settle();
    await act(async () => byText(choice).click());
    await settle();
    const writes = core.calls.filter(([c]) => c === 'update_data_table_cell').map(([, a]) => {
      const p = a.params as { dataTableResourceId: string; rowNumber: number; value: string; columnName: string; rowNumberIsExcel: boolean };
      expect([p.value, p.columnName, p.rowNumberIsExcel]).toEqual(['张三丰', '姓名', true]);
      return [p.dataTableResourceId, p.rowNumber];
    });
    expect(writes).toEqual(written);
    expect(events).toContainEqual(['velko-data-table-cell-updated', { dataTableResourceId: 'dt-1' }]);
  });

  it('alerts a failed write and asks nothing more', async () => {
    core.handlers.set('update_data_table_cell', () => Promise.reject(new Error('表被占用')));
    await act(async () => root.render(<FileRowsPanel fileId="f1" />));
    await settle();
    const [first] = [...host.querySelectorAll('input')] as HTMLInputElement[];
    await act(async () => {
      setInput(first!, 'x');
      first!.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
    });
    await settle();
    expect(notices.alert).toHaveBeenCalledWith('保存失败: 表被占用', { kind: 'error' });
    expect(document.body.textContent).not.toContain('同步更新提示');
  });
});

describe("a data table's fields in the side panel", () => {
  const TABLE = { workspaceId: 'ws-1', resourceId: 'dt-1', relPath: '名单.xlsx', fileName: '名单.xlsx' };
  beforeEach(() => {
    core.handlers.set('get_recognition_result', () => null);
  });

  it('saves the edited list with ids, leaves editing and tells the views', async () => {
    core.handlers.set('get_data_table_meta', () => ({ fields: [{ name: '姓名', type: 'text', field_id: 'fld_1' }], data_start_row: 2, description: '说明' }));
    core.handlers.set('update_data_table_fields', () => null);
    await act(async () => root.render(<TablePanel table={TABLE} />));
    await settle();
    await act(async () => byText('+ 新增').click());
    await act(async () => host.querySelector<HTMLButtonElement>('[data-testid="dt-field-save"]')!.click());
    await settle();
    const [, args] = core.calls.find(([c]) => c === 'update_data_table_fields')!;
    expect(args).toEqual({
      params: {
        resourceId: 'dt-1',
        workspaceId: 'ws-1',
        fields: [
          { fieldId: 'fld_1', name: '姓名', type: 'text', comment: null, visible: true },
          { name: '字段2', type: 'text', comment: null, visible: true },
        ],
        description: '说明',
      },
    });
    expect(events.map(([n]) => n)).toEqual(['velko-exit-data-table-edit', 'velko-data-table-fields-saved']);
  });

  it('refuses to edit an irregular header', async () => {
    core.handlers.set('get_data_table_meta', () => ({ fields: [{ name: 'a' }], header_rows: 3, data_start_row: 4 }));
    await act(async () => root.render(<TablePanel table={TABLE} />));
    await settle();
    expect(host.querySelector('[data-testid="dt-field-refused"]')?.textContent).toBe(LAYOUT_REFUSED);
    expect(host.querySelector('[data-testid="dt-field-editor"]')).toBeNull();
  });
});

describe('what the side panel says without structured data', () => {
  const empty = () => [...host.querySelectorAll('[data-testid="structured-empty"] > *')].map((e) => e.textContent);
  const META = () => ({ fields: [{ name: '姓名', type: 'text', field_id: 'fld_1' }], data_start_row: 2 });

  it('a file that put no rows into a data table', async () => {
    core.handlers.set('list_file_data_tables', () => []);
    core.handlers.set('get_recognition_result', () => null);
    await act(async () => root.render(<FileRowsPanel fileId="f-1" fileName="合同.docx" />));
    await settle();
    expect(empty()).toEqual(['合同.docx', '结构化数据', '暂无结构化数据', '右键文件 → "在模板引擎中打开"可识别文档待填字段; 或在 AI 对话中让 AI 识别文件中的结构化信息。']);
  });

  it.each([
    ['no stored result', () => null, ['名单.xlsx', '数据表 · 暂无抽取结果', '暂无结构化数据', '在 AI 对话中拖入文件并描述意图,AI 会自动生成表头创建数据表; 或选中数据表后拖入文件,AI 会抽取键值对写入新行。']],
    ['a stored result without suggestions', () => ({ structured_data: JSON.stringify({ type: 'data_table_extraction' }) }), []],
  ])('a data table with %s', async (_name, answer, shown) => {
    core.handlers.set('get_data_table_meta', META);
    core.handlers.set('get_recognition_result', answer);
    await act(async () => root.render(<TablePanel table={{ workspaceId: 'ws-1', resourceId: 'dt-1', relPath: '名单.xlsx', fileName: '名单.xlsx' }} />));
    await settle();
    expect(empty()).toEqual(shown);
    expect(host.querySelector('[data-testid="dt-field-editor"]')).not.toBeNull();
  });

  it('a stored result that cannot be read is a failure, not an empty table', async () => {
    core.handlers.set('get_data_table_meta', META);
    core.handlers.set('get_recognition_result', () => Promise.reject('database is locked'));
    await act(async () => root.render(<TablePanel table={{ workspaceId: 'ws-1', resourceId: 'dt-1', relPath: '名单.xlsx', fileName: '名单.xlsx' }} />));
    await settle();
    expect(empty()).toEqual([]);
    expect(host.textContent).toContain('加载失败: database is locked');
  });
});
