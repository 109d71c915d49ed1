// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { FakeCore } from '../../lib/ipc/testing';
import { SummaryView } from './SummaryView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let unmount: (() => void) | undefined;
afterEach(async () => {
  await act(async () => unmount?.());
  delete (window as unknown as Record<string, unknown>).__TALLOW_IPC__;
  document.body.innerHTML = '';
});

describe('the summary view', () => {
  it('says a file has no summary yet with the promise in bold, not in Markdown asterisks', async () => {
    const core = new FakeCore().on('get_file_summary', () => null).on('get_resource_description', () => null);
    (window as unknown as Record<string, unknown>).__TALLOW_IPC__ = { invoke: core.invoke };
    const root = createRoot(document.body.appendChild(document.createElement('div')));
    unmount = () => root.unmount();
    const node = { id: 'f1', name: '报告.pdf', type: 'file' as const, resourceKind: 'pdf', extension: 'pdf', updatedAt: '', rawSizeBytes: 1, tags: [] };
    await act(async () => root.render(<SummaryView subject={{ kind: 'one', node, containerId: 'w' } as never} />));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    const hint = document.querySelector('[data-testid="summary-empty"]')!;
    expect(hint.textContent!.trim()).toBe('尚未生成 AI 摘要。点右上角 ✨ 调 AI 模型生成 100-300 字客观摘要,不会覆盖你手写的描述。');
    expect(hint.querySelector('strong')?.textContent).toBe('不会覆盖你手写的描述');
  });
});
