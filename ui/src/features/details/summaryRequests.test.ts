// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ResolvedModel } from '../ai-settings/settings';
import { ModelScheduler } from '../assistant/client/scheduler';
import { FakeCore } from '../../lib/ipc/testing';
import { loadRecognition } from './RecognitionView';
import { CANCELLED, enqueueSummaryRequest, requestSummaries, runSummaryRequest, summaryDialogs } from './summaryRequests';
import { isManualSummaryHintDisabled, sha256Hex, summaryDeps } from './summaryService';

const MODEL = (vendorType: string, baseUrl: string): ResolvedModel => ({
  scenario: 'summary',
  vendor: { id: 'v1', vendorType, label: '云厂商', apiKey: '', baseUrl, models: [], enabled: true, createdAt: '', updatedAt: '' },
  model: { id: 'm1', category: 'chat', capabilities: [], enabled: true },
  source: 'binding',
});
const CLOUD = MODEL('openai', 'https://api.example.com/v1');
const LOCAL = MODEL('openai', 'http://127.0.0.1:11434/v1');

let core: FakeCore;
let model: ResolvedModel | undefined;
let events: Array<{ type: string; detail: unknown }>;
let files: Map<string, Uint8Array>;
const heard = ['velko-summary-updated', 'velko-alert', 'velko-toast'];
const record = (e: Event) => events.push({ type: e.type, detail: (e as CustomEvent).detail });
const pause = (ms = 0) => new Promise((r) => setTimeout(r, ms));

beforeEach(() => {
  core = new FakeCore();
  (window as unknown as Record<string, unknown>).__TALLOW_IPC__ = { invoke: core.invoke };
  localStorage.clear();
  events = [];
  files = new Map();
  for (const h of heard) window.addEventListener(h, record);
  model = LOCAL;
  summaryDeps.resolve = () => model;
  summaryDeps.scheduler = new ModelScheduler();
  summaryDeps.fetchImpl = (async (url: string) => {
    if (url.startsWith('asset:')) {
      const b = files.get(decodeURIComponent(url.replace('asset://localhost/', '')));
      return b ? new Response(b as BodyInit) : new Response('', { status: 404 });
    }
    return new Response(JSON.stringify({ content: '新摘要' }));
  }) as unknown as typeof fetch;
  core
    .on('get_resource_preview', () => ({ previewKind: 'document', previewPath: null }))
    .on('prepare_summary_input', () => ({ messages: [{ role: 'user', content: 'x' }], contentHash: 'h', jobId: 'j' }))
    .on('finalize_summary_with_llm_output', (a) => ({ summaryText: a.llmContent, modelId: a.model, version: 2 }))
    .on('get_file_summary', () => null);
});
afterEach(() => {
  for (const h of heard) window.removeEventListener(h, record);
  delete (window as unknown as Record<string, unknown>).__TALLOW_IPC__;
  for (const k of Object.keys(summaryDeps) as (keyof typeof summaryDeps)[]) delete summaryDeps[k];
  summaryDialogs.set(null);
});

const fileRequest = { workspaceId: 'w', resourceId: 'r', resourceName: 'a.docx', nodeType: 'file' as const };
const types = () => events.map((e) => e.type);

describe('a summary asked for one file', () => {
  it('runs at once on a local model, with the notice, and announces the new summary', async () => {
    const s = await runSummaryRequest(fileRequest);
    expect(s?.summaryText).toBe('新摘要');
    expect(summaryDialogs.state).toBeNull();
    expect(types()).toEqual(['velko-toast', 'velko-summary-updated']);
    expect((events[0].detail as { message: string }).message).toContain('正在调用 AI 模型生成摘要,请稍候…(大文件可能需要 10-30 秒)');
    expect(core.calls.find((c) => c.command === 'prepare_summary_input')?.args.force).toBe(true);
  });

  it('asks before a cloud model; a refusal runs nothing', async () => {
    model = CLOUD;
    const run = runSummaryRequest(fileRequest);
    await pause();
    const d = summaryDialogs.state;
    expect(d).toMatchObject({ kind: 'cost', fileName: 'a.docx', hint: { vendorLabel: '云厂商', modelId: 'm1' } });
    if (d?.kind === 'cost') d.resolve({ confirmed: false, neverAsk: true });
    await expect(run).rejects.toThrow(CANCELLED);
    expect(core.commands()).toEqual([]);
    expect(isManualSummaryHintDisabled()).toBe(false);
  });

  it('stops asking once told to', async () => {
    model = CLOUD;
    const run = runSummaryRequest(fileRequest);
    await pause();
    const d = summaryDialogs.state;
    if (d?.kind === 'cost') d.resolve({ confirmed: true, neverAsk: true });
    await run;
    expect(isManualSummaryHintDisabled()).toBe(true);
    await runSummaryRequest(fileRequest);
    expect(summaryDialogs.state).toBeNull();
  });

  it('words a missing model and other failures for the menus', async () => {
    model = undefined;
    await enqueueSummaryRequest(fileRequest);
    expect(events.at(-1)).toEqual({
      type: 'velko-alert',
      detail: { message: '未配置 AI 模型。请到右上角齿轮 → AI 设置里给「文档摘要」或「文本对话」场景绑定模型,然后重试。', title: '需要先配置 AI', kind: 'warning' },
    });
    model = LOCAL;
    await enqueueSummaryRequest({ ...fileRequest, nodeType: 'folder', resourceId: 'nowhere' });
    expect(events.at(-1)).toEqual({ type: 'velko-alert', detail: { message: '摘要失败:folder 节点未找到', title: '摘要失败', kind: 'error' } });
  });
});

describe('batch summaries', () => {
  it('skip files that already have a summary, and pop the result up when asked', async () => {
    core.on('get_file_summary', (a) => (a.resourceId === 'done' ? { summaryText: '有了', modelId: 'm' } : null));
    const batchOptions = { showSummaryPopup: true, skipSummarized: true };
    expect(await runSummaryRequest({ ...fileRequest, resourceId: 'done', batchOptions })).toBeNull();
    expect(core.commands()).toEqual(['get_file_summary']);
    await runSummaryRequest({ ...fileRequest, batchOptions });
    expect(types()).toEqual(['velko-summary-updated', 'velko-alert']);
    expect(events[1].detail).toMatchObject({ title: '✨ 摘要: a.docx', message: expect.stringMatching(/^【AI 摘要】\(模型: m1, v2\)\n\n新摘要/) });
  });

  it('ask first for folders and several items; a dismissed dialog starts nothing', async () => {
    const asked: unknown[] = [];
    const onAsk = (e: Event) => asked.push((e as CustomEvent).detail);
    window.addEventListener('velko-ai-summarize', onAsk);
    const targets = [
      { resourceId: 'a', name: 'a', nodeType: 'file' as const },
      { resourceId: 'b', name: 'b', nodeType: 'file' as const },
      { resourceId: 'f', name: 'f', nodeType: 'folder' as const },
    ];
    let done = requestSummaries('w', targets);
    expect(summaryDialogs.state).toMatchObject({ kind: 'batch', files: 2, folders: 1, singleFolder: false });
    const d1 = summaryDialogs.state;
    if (d1?.kind === 'batch') d1.resolve(null);
    await done;
    expect(asked).toEqual([]);
    done = requestSummaries('w', targets);
    const d2 = summaryDialogs.state;
    if (d2?.kind === 'batch') d2.resolve({ showSummaryPopup: false, skipSummarized: true });
    await done;
    expect(asked.map((a) => (a as { resourceId: string }).resourceId)).toEqual(['a', 'b', 'f']);
    expect(asked[2]).toMatchObject({ nodeType: 'folder', batchOptions: { showSummaryPopup: false, skipSummarized: true } });
    await requestSummaries('w', [targets[0]]);
    expect(asked.at(-1)).toEqual({ workspaceId: 'w', resourceId: 'a', resourceName: 'a', nodeType: 'file' });
    window.removeEventListener('velko-ai-summarize', onAsk);
  });
});

describe('the recognition state', () => {
  it.each([
    ['missing without a stored text', null, [1], 'missing', undefined],
    ['fresh when the hash matches', 'same', [1, 2], 'fresh', false],
    ['stale when the file changed', 'old-hash', [1, 2], 'stale', false],
    ['stale when the file cannot be hashed', 'same', null, 'stale', true],
  ])('%s', async (_what, hash, bytes, state, unknown) => {
    if (bytes) files.set('/blob/f', new Uint8Array(bytes));
    const current = bytes ? await sha256Hex(new Uint8Array(bytes)) : 'x';
    core.on('get_resource_preview', () => ({ previewKind: 'image', previewPath: bytes ? '/blob/f' : null }));
    core.on('get_file_summary', (a) => (hash && a.summaryKind === 'ocr-raw' ? { summaryText: '文字', version: 1, contentHash: hash === 'same' ? current : hash } : null));
    const r = await loadRecognition('w', 'f');
    expect(r.state).toBe(state);
    if (r.state !== 'missing') expect(r.hashUnknown).toBe(unknown);
  });
});
