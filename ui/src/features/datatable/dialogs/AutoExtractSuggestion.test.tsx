// @vitest-environment jsdom
// The corner card for files that landed in bound folders: what it names, how long it stays, and
// the batch it hands to the assistant.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { writeText } from '../../../lib/storage';
import { installMemoryStorage } from '../../../testing/memoryStorage';
import { aiIntentQueue } from '../../assistant/handover/intents';
import { AutoExtractSuggestionCard, SUGGESTION_EVENT, SUGGESTION_SHOWN_MS } from './AutoExtractSuggestion';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
const SUGGESTION = {
  workspaceId: 'ws-1',
  folderId: 'dir',
  files: [
    { id: 'f1', name: '发票1.pdf' },
    { id: 'f2', name: '发票2.pdf' },
  ],
  bindings: [{ dataTableResourceId: 'dt-1', dataTableName: '台账.xlsx' }, { dataTableResourceId: 'dt-2' }],
};

beforeEach(async () => {
  installMemoryStorage();
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root.render(<AutoExtractSuggestionCard />));
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  for (const i of aiIntentQueue.list('ws-1').queued) aiIntentQueue.ack(i.taskId);
  vi.useRealTimers();
});

const card = () => host.querySelector('[data-testid="auto-extract-suggestion"]') as HTMLElement | null;
const suggest = (detail: unknown) => act(async () => void window.dispatchEvent(new CustomEvent(SUGGESTION_EVENT, { detail })));
const click = (label: string) => act(async () => [...card()!.querySelectorAll('button')].find((b) => b.textContent === label)!.click());

describe('the automatic extraction suggestion', () => {
  it('names the files and the tables, and hands the batch to the assistant', async () => {
    writeText('tallowmere.dataTable.multimodalEnabled', 'true');
    const tabs: unknown[] = [];
    const onTab = (e: Event) => tabs.push((e as CustomEvent).detail);
    window.addEventListener('velko-set-right-tab', onTab);
    await suggest(SUGGESTION);
    expect(card()!.textContent).toContain('检测到可自动抽取');
    expect(card()!.textContent).toContain('文件:发票1.pdf, 发票2.pdf');
    expect(card()!.textContent).toContain('目标数据表:台账.xlsx, dt-2');
    await click('去 AI 对话抽取');
    window.removeEventListener('velko-set-right-tab', onTab);
    expect(card()).toBeNull();
    const [intent] = aiIntentQueue.list('ws-1').queued;
    expect(intent).toMatchObject({
      type: 'folder-extract',
      payload: { workspaceId: 'ws-1', folderId: 'dir', files: SUGGESTION.files, bindings: SUGGESTION.bindings, useMultimodal: true },
      presentation: { kind: 'action', actionId: 'data-table.extract-folder', label: '批量抽取到数据表', icon: '✨', summary: '已加载文件结构，准备按关联关系批量抽取' },
    });
    expect((intent!.presentation as { tags: Array<{ label: string }> }).tags.map((t) => t.label)).toEqual(['发票1.pdf', '发票2.pdf', '台账.xlsx', 'dt-2']);
    expect(tabs).toEqual([{ tab: 'ai', ensureVisible: true }]);
  });

  it('goes when ignored, and by itself after 10 seconds, handing nothing over', async () => {
    await suggest(SUGGESTION);
    await click('忽略');
    expect(card()).toBeNull();
    vi.useFakeTimers();
    await suggest(SUGGESTION);
    await act(async () => void vi.advanceTimersByTime(SUGGESTION_SHOWN_MS - 1));
    expect(card()).not.toBeNull();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(card()).toBeNull();
    expect(aiIntentQueue.list('ws-1').queued).toEqual([]);
  });

  it('shows nothing for a suggestion without files or tables', async () => {
    await suggest({ ...SUGGESTION, files: [] });
    await suggest({ ...SUGGESTION, bindings: [] });
    expect(card()).toBeNull();
  });
});
