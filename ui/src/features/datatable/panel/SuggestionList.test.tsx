// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToolCallSuggestions } from './SuggestionList';

const calls = vi.hoisted(() => ({ list: [] as Array<[string, unknown]>, failWrite: false }));
const toast = vi.hoisted(() => vi.fn());
vi.mock('../../../lib/notices', async (orig) => ({ ...(await orig<object>()), showToast: toast }));
vi.mock('../core_calls', () => ({
  callCore: async (command: string, args: unknown) => {
    calls.list.push([command, args]);
    if (command === 'update_data_table_cell' && calls.failWrite) throw new Error('表被占用');
    return null;
  },
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
beforeEach(() => {
  calls.list = [];
  calls.failWrite = false;
  toast.mockClear();
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const RESULT = JSON.stringify({
  ok: true,
  data: {
    data_table_resource_id: 'dt-1',
    unfilled_suggestions: [
      { field_name: '姓名', field_display_name: '姓名', field_type: 'text', suggested_value: '李四', reason: '名字即姓名', confidence: 0.6, source_field: '名字', row_index: 0, excel_row: 4 },
      { field_name: '金额', field_display_name: '金额', field_type: 'currency', suggested_value: '30', reason: '', confidence: 0.9, source_field: '', row_index: 1, excel_row: 5 },
    ],
  },
});

const items = () => [...host.querySelectorAll('[data-testid="dt-suggestion"]')] as HTMLElement[];
const button = (item: HTMLElement, label: string) => [...item.querySelectorAll('button')].find((b) => b.textContent === label)!;

describe('the suggestions under an extraction tool call', () => {
  it('lists them by row, with the source relation and a low confidence marked', async () => {
    await act(async () => root.render(<ToolCallSuggestions result={RESULT} />));
    expect(host.textContent).toContain('📄 第 4 行');
    expect(host.textContent).toContain('📄 第 5 行');
    expect(items()[0]!.textContent).toContain('🔗 源文件「名字」→ 表头「姓名」');
    expect(items()[0]!.querySelector('.dt-low-confidence')?.textContent).toBe('60%');
    expect(items()[1]!.querySelector('.dt-low-confidence')).toBeNull();
  });

  it('leave the list once accepted or rejected, and stay when the write fails', async () => {
    await act(async () => root.render(<ToolCallSuggestions result={RESULT} />));
    calls.failWrite = true;
    await act(async () => button(items()[0]!, '接受').click());
    expect(toast).toHaveBeenCalledWith('❌ 写入数据表失败: 表被占用', 'error');
    expect(items()).toHaveLength(2);
    calls.failWrite = false;
    await act(async () => button(items()[0]!, '接受').click());
    expect(toast).toHaveBeenLastCalledWith('✅ 已接受建议:姓名 = 李四', 'success');
    expect(items().map((i) => i.textContent)).toEqual([expect.stringContaining('金额')]);
    await act(async () => button(items()[0]!, '拒绝').click());
    expect(host.querySelector('[data-testid="dt-suggestions"]')).toBeNull();
    expect(calls.list.map(([c]) => c)).toEqual(['update_data_table_cell', 'update_data_table_cell', 'upsert_data_table_field_mapping', 'refresh_data_table_field_strategy_comments']);
  });

  it('shows nothing for a result without a table or suggestions', async () => {
    await act(async () => root.render(<ToolCallSuggestions result={JSON.stringify({ ok: true, data: { unfilled_suggestions: [] } })} />));
    expect(host.innerHTML).toBe('');
  });
});
