// @vitest-environment jsdom
import { act, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { FakeCore } from '../../../lib/ipc/testing';
import { DataTableView } from './DataTableView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const TABLE = { workspaceId: 'ws', resourceId: 'dt-1', relPath: '名单.xlsx', fileName: '名单.xlsx' };
const META = { fields: [{ name: '姓名', type: 'text' }, { name: '金额', type: 'currency' }], data_start_row: 2 };
const pause = (ms = 20) => new Promise((r) => setTimeout(r, ms));
const text = (id: string) => document.querySelector(`[data-testid="${id}"]`)?.textContent ?? null;

let cleanup: (() => void) | undefined;
afterEach(() => act(() => cleanup?.()));

// The view in a tab that can be pinned, as the centre column holds it.
function PinnableTab() {
  const [pinned, setPinned] = useState(false);
  return <DataTableView table={TABLE} pin={{ pinned, toggle: () => setPinned(!pinned) }} />;
}

async function show(records: Array<Record<string, unknown>>, pending: unknown[] | string = [], pinnable = false) {
  const core = new FakeCore()
    .on('list_data_table_confirmation_requests', () => {
      if (typeof pending === 'string') throw pending;
      return pending;
    })
    .on('get_data_table_meta', () => META)
    .on('query_data_table', () => records)
    .on('list_data_table_source_files', () => [])
    .on('get_data_table_header_footer', () => null);
  (window as unknown as { __TALLOW_IPC__?: unknown }).__TALLOW_IPC__ = { invoke: core.invoke };
  const root = createRoot(document.body.appendChild(document.createElement('div')));
  cleanup = () => {
    root.unmount();
    delete (window as unknown as { __TALLOW_IPC__?: unknown }).__TALLOW_IPC__;
  };
  await act(async () => root.render(pinnable ? <PinnableTab /> : <DataTableView table={TABLE} />));
  await act(() => pause());
  return core;
}

function paste(data: string) {
  const grid = document.querySelector('[data-testid="dt-grid"]')!;
  const event = new Event('paste', { bubbles: true, cancelable: true }) as Event & { clipboardData: unknown };
  event.clipboardData = { getData: () => data };
  grid.dispatchEvent(event);
  return event;
}

describe('the data table view', () => {
  it('shows the footer totals and the mismatch bar for columns the fields do not match', async () => {
    await show([{ 姓名: '张三', 金额: 1, 多余: 'x' }]);
    expect(text('dt-footer')).toContain('共 1 行 · 2 列 · 已保存');
    expect(text('dt-mismatch')).toContain('检测到 XLSX 结构已变化(字段定义 2 列,XLSX 实际 3 列)');
    expect(text('dt-mismatch')).toContain('🔄 重新识别');
  });

  it('pasting three lines headed by the field names appends two rows and marks the view unsaved', async () => {
    await show([{ 姓名: '张三', 金额: 1 }]);
    let event!: Event;
    await act(async () => {
      event = paste('姓名\t金额\n李四\t2\n王五\t面议');
    });
    expect(event.defaultPrevented).toBe(true);
    expect(text('dt-footer')).toContain('共 3 行 · 2 列 · 有未保存的改动');
    expect(text('dt-invalid')).toContain('检测到 1 个单元格格式不合规(已标黄)');
  });

  it('plain text is left to the cell', async () => {
    await show([{ 姓名: '张三', 金额: 1 }]);
    let event!: Event;
    await act(async () => {
      event = paste('只是一句话');
    });
    expect(event.defaultPrevented).toBe(false);
    expect(text('dt-footer')).toContain('共 1 行');
  });

  it('a table without metadata says so', async () => {
    const core = new FakeCore().on('get_data_table_meta', () => null).on('get_data_table_header_footer', () => null);
    (window as unknown as { __TALLOW_IPC__?: unknown }).__TALLOW_IPC__ = { invoke: core.invoke };
    const root = createRoot(document.body.appendChild(document.createElement('div')));
    cleanup = () => root.unmount();
    await act(async () => root.render(<DataTableView table={TABLE} />));
    await act(() => pause());
    expect(text('data-table-view')).toBe('未找到数据表字段定义(sidecar JSON 缺失)');
  });

  it('lists the pending field confirmations of the table with their source, and a failed read with its retry', async () => {
    const core = await show([{ 姓名: '张三', 金额: 1 }], [{ id: 'req-1', status: 'pending', draftJson: JSON.stringify({ sourceFileName: '甲.pdf', conversationId: 'c1' }) }]);
    expect(text('dt-pending')).toContain('该数据表有 1 个未完成的字段确认');
    expect(text('dt-pending')).toContain('来源：甲.pdf');
    expect(core.calls.find((c) => c.command === 'list_data_table_confirmation_requests')!.args).toEqual({ params: { workspaceId: 'ws', dataTableResourceId: 'dt-1', status: 'pending' } });
    act(() => cleanup?.());
    await show([], 'Command list_data_table_confirmation_requests not found');
    expect(text('dt-pending')).toBe('待确认任务加载失败：Command list_data_table_confirmation_requests not found重试');
  });

  it('pins the tab from the toolbar where the tab can be pinned, and offers no pin elsewhere', async () => {
    await show([], [], true);
    const pin = () => document.querySelector<HTMLButtonElement>('[data-testid="dt-pin"]')!;
    const toolbar = () => [...document.querySelectorAll('[data-testid="dt-toolbar"] button')].map((b) => b.textContent?.trim());
    // Between the background tasks and the save-as-template button.
    expect(toolbar().slice(-4, -1)).toEqual(['⚙️ 后台任务', '📌 固定', '📋 存为模板']);
    expect(pin().title).toBe('固定页签 — 新打开文件不会自动切换,保持本表可见');
    await act(async () => pin().click());
    expect(pin().textContent).toBe('📌 已固定');
    expect(pin().title).toBe('取消固定 — 新打开文件会自动切换页签');
    await act(async () => pin().click());
    expect(pin().textContent).toBe('📌 固定');
    act(() => cleanup?.());
    await show([]);
    expect(document.querySelector('[data-testid="dt-pin"]')).toBeNull();
  });

  it('a scroll renders the rows that come into view, and only those', async () => {
    // jsdom lays nothing out: the grid gets a viewport of 300 × 600 pixels.
    const size = (name: 'clientHeight' | 'clientWidth', px: number) =>
      Object.defineProperty(HTMLElement.prototype, name, {
        configurable: true,
        get(this: HTMLElement) {
          return this.classList.contains('dt-grid') ? px : 0;
        },
      });
    size('clientHeight', 300);
    size('clientWidth', 600);
    try {
      await show(Array.from({ length: 500 }, (_, i) => ({ 姓名: `人${i}`, 金额: i })));
      const shownRows = () => [...document.querySelectorAll('.dt-row')].map((r) => Number(r.getAttribute('data-row')));
      expect(Math.max(...shownRows())).toBeLessThan(30);
      const grid = document.querySelector<HTMLElement>('[data-testid="dt-grid"]')!;
      grid.scrollTop = 6000;
      await act(async () => {
        grid.dispatchEvent(new Event('scroll'));
        await new Promise((r) => requestAnimationFrame(r));
      });
      const rows = shownRows();
      expect(rows).toContain(200);
      expect(Math.min(...rows)).toBeGreaterThan(180);
      expect(Math.max(...rows)).toBeLessThan(220);
      expect(document.querySelector('.dt-row[data-row="200"]')?.textContent).toContain('人200');
    } finally {
      delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
      delete (HTMLElement.prototype as { clientWidth?: number }).clientWidth;
    }
  });
});
