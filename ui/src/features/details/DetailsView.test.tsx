// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { FakeCore } from '../../lib/ipc/testing';
import { ALERT_EVENT, type AlertDetail } from '../../lib/notices';
import { explorerStore } from '../explorer/store';
import { DetailsView } from './DetailsView';
import type { PaneSubject } from './selection';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let unmount: (() => void) | undefined;
afterEach(async () => {
  await act(async () => unmount?.());
  delete (window as unknown as Record<string, unknown>).__TALLOW_IPC__;
  document.body.innerHTML = '';
});

async function show(subject: PaneSubject, renderPreview?: (id: string) => React.ReactNode) {
  const root = createRoot(document.body.appendChild(document.createElement('div')));
  unmount = () => root.unmount();
  await act(async () => root.render(<DetailsView subject={subject} renderPreview={renderPreview} />));
  await act(() => new Promise((r) => setTimeout(r, 0)));
  return document.body.textContent ?? '';
}

const container = { id: 'w', name: '资料库', kind: 'library' as const, icon: null, description: '旧描述', locked: true, children: [] };
const pdf = { id: 'f1', name: '报告.pdf', type: 'file' as const, resourceKind: 'pdf', extension: 'pdf', updatedAt: '', rawSizeBytes: 2048, tags: ['年报'], fileMetadata: { pdf: { pages: 12, author: '张三' }, exif: null, office: null, media: null, fileHash: null, extractedAt: '' } };

describe('the details view', () => {
  it('shows a locked container with its note, and the empty and multiple states', async () => {
    expect(await show({ kind: 'none', container })).toContain('模板库 · 系统锁定');
    expect(document.body.textContent).toContain('系统模板库不可改名 / 删除,但描述仍可编辑');
    expect((document.querySelector('textarea') as HTMLTextAreaElement).value).toBe('旧描述');
    await act(async () => unmount?.());
    expect(await show({ kind: 'none' })).toBe('选择一项资源查看详情');
    await act(async () => unmount?.());
    expect(await show({ kind: 'many', count: 3 })).toContain('已选择 3 个项目');
  });

  it('saves a changed container description when it loses the focus, and says so when that fails', async () => {
    let fail = false;
    const library = { id: 'w', name: '资料库', icon: null, description: '旧描述', locked: true, children: [] };
    const core = new FakeCore()
      .on('update_template_library', (a) => {
        if (fail) throw '磁盘已满';
        library.description = (a.params as { description: string }).description;
        return library;
      })
      .on('list_template_libraries', () => [structuredClone(library)])
      .on('list_workspaces', () => []);
    (window as unknown as Record<string, unknown>).__TALLOW_IPC__ = { invoke: core.invoke };
    explorerStore.seed([], [structuredClone(library) as never], null);
    const alerts: string[] = [];
    const onAlert = (e: Event) => alerts.push((e as CustomEvent<AlertDetail>).detail.message);
    window.addEventListener(ALERT_EVENT, onAlert);
    await show({ kind: 'none', container });
    const box = document.querySelector('textarea') as HTMLTextAreaElement;
    const type = (text: string) => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(box, text);
      box.dispatchEvent(new Event('input', { bubbles: true }));
    };
    const blur = () => act(async () => void box.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));

    await blur();
    expect(core.commands()).not.toContain('update_template_library');
    await act(async () => type('新描述'));
    await blur();
    expect(core.calls.find((c) => c.command === 'update_template_library')?.args).toEqual({ params: { libraryId: 'w', name: '资料库', icon: null, description: '新描述' } });
    expect(alerts).toEqual([]);

    fail = true;
    await act(async () => type('再改一次'));
    await blur();
    expect(alerts).toEqual(['保存描述失败:磁盘已满']);
    expect(box.value).toBe('再改一次');
    window.removeEventListener(ALERT_EVENT, onAlert);
  });

  it('shows a file with its preview slot, basic information, tags and metadata', async () => {
    const text = await show({ kind: 'one', node: pdf, containerId: 'w', container }, (id) => <span>预览:{id}</span>);
    expect(text).toContain('预览:f1');
    expect(text).toContain('在新窗口打开原文件');
    expect(text).toContain('PDF 文档');
    expect(text).toContain('(2,048 字节)');
    expect(text).toContain('资料库');
    expect(text).toContain('年报');
    expect(text).toContain('PDF 信息');
    expect(text).toContain('页数12');
  });

  it('shows a plain icon without a preview renderer, and Markdown as rendered text', async () => {
    await show({ kind: 'one', node: pdf, containerId: 'w' });
    expect(document.querySelector('.tm-details-icon')).not.toBeNull();
    await act(async () => unmount?.());
    const core = new FakeCore().on('read_resource_text', () => '# 标题\n\n<img src=x onerror=alert(1)>正文');
    (window as unknown as Record<string, unknown>).__TALLOW_IPC__ = { invoke: core.invoke };
    await show({ kind: 'one', node: { id: 'm', name: '笔记.md', type: 'file', updatedAt: '' }, containerId: 'w' });
    expect(document.querySelector('.tm-details-markdown h1')?.textContent).toBe('标题');
    expect(document.querySelector('.tm-details-markdown img')?.getAttribute('onerror')).toBeNull();
    expect(core.calls[0]).toEqual({ command: 'read_resource_text', args: { workspaceId: 'w', resourceId: 'm' } });
  });
});
