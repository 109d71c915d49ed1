import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ResolvedModel } from '../ai-settings/settings';
import { ModelScheduler } from '../assistant/client/scheduler';
import { installFakeCore, type FakeCore } from '../../lib/ipc/testing';
import { folderHashInput, FOLDER_PROMPT } from './summaryText';
import { sha256Hex, summarizeFileWithLlm, summarizeFolderForScenario, summaryDeps } from './summaryService';

const MODEL = (id: string, vendorType = 'openai', baseUrl = 'https://api.example.com/v1'): ResolvedModel => ({
  scenario: 'summary',
  vendor: { id: 'v1', vendorType, label: '厂家', apiKey: '', baseUrl, models: [], enabled: true, createdAt: '', updatedAt: '' },
  model: { id, category: 'chat', capabilities: [], enabled: true, contextWindow: 32000 },
  source: 'binding',
});

let core: FakeCore;
let uninstall: () => void;
let models: Record<string, ResolvedModel | undefined>;
let gateway: Array<{ path: string; body: Record<string, unknown> }>;
let answers: Record<string, (body: Record<string, unknown>) => { status?: number; json?: unknown }>;
let files: Map<string, Uint8Array>;

beforeEach(() => {
  ({ core, uninstall } = installFakeCore());
  models = { summary: MODEL('sum-model') };
  gateway = [];
  answers = { '/ai/chat': () => ({ json: { content: ' 摘要正文 ' } }) };
  files = new Map();
  summaryDeps.resolve = (s) => models[s];
  summaryDeps.scheduler = new ModelScheduler();
  summaryDeps.fetchImpl = (async (url: string, init?: RequestInit) => {
    if (url.startsWith('asset:')) {
      const bytes = files.get(decodeURIComponent(url.replace('asset://localhost/', '')));
      return bytes ? new Response(bytes as BodyInit) : new Response('', { status: 404 });
    }
    const path = url.replace(/^\/api/, '');
    const body = JSON.parse(String(init?.body)) as Record<string, unknown>;
    gateway.push({ path, body });
    const a = answers[path]?.(body) ?? { status: 500, json: { error: `no answer for ${path}` } };
    return new Response(JSON.stringify(a.json), { status: a.status ?? 200 });
  }) as unknown as typeof fetch;
  core
    .on('get_resource_preview', () => ({ previewKind: 'document', previewPath: null, mimeType: null }))
    .on('finalize_summary_with_llm_output', (a) => ({ summaryText: a.llmContent, modelId: a.model, version: 1, contentHash: a.contentHash }))
    .on('fail_summary_job', () => null);
});
afterEach(() => {
  uninstall();
  for (const k of Object.keys(summaryDeps) as (keyof typeof summaryDeps)[]) delete summaryDeps[k];
});

const prepared = (user: unknown = '文档正文') => ({ messages: [{ role: 'system', content: 'SYS' }, { role: 'user', content: user }], contentHash: 'h1', jobId: 'job-1' });
const argsOf = (command: string) => core.calls.filter((c) => c.command === command).map((c) => c.args);

describe('document route', () => {
  it('prepares with the model context window, asks the model and finalises with the job', async () => {
    core.on('prepare_summary_input', () => prepared());
    const s = await summarizeFileWithLlm('w', 'r', { force: true });
    expect(argsOf('prepare_summary_input')).toEqual([{ workspaceId: 'w', resourceId: 'r', force: true, contextWindow: 32000 }]);
    expect(gateway[0].body).toMatchObject({ model: 'sum-model', vendorId: 'v1', temperature: 0.3, maxTokens: 600, messages: prepared().messages });
    expect(argsOf('finalize_summary_with_llm_output')).toEqual([
      { workspaceId: 'w', resourceId: 'r', contentHash: 'h1', jobId: 'job-1', model: 'sum-model', llmContent: '摘要正文', summaryKind: 'file' },
    ]);
    expect(s.summaryText).toBe('摘要正文');
  });

  it('falls back to the chat scenario, and fails with no-config without either', async () => {
    core.on('prepare_summary_input', () => prepared());
    models = { chat: MODEL('chat-model') };
    await summarizeFileWithLlm('w', 'r');
    expect(gateway[0].body.model).toBe('chat-model');
    models = {};
    await expect(summarizeFileWithLlm('w', 'r')).rejects.toThrow(/^no-config: /);
  });

  it('returns a cached summary unchanged, without a model call', async () => {
    core.on('prepare_summary_input', () => ({ cached: { summaryText: '旧', version: 2 }, messages: null, contentHash: null, jobId: null }));
    expect(await summarizeFileWithLlm('w', 'r')).toEqual({ summaryText: '旧', version: 2 });
    expect(gateway).toEqual([]);
  });

  it.each([
    ['未识别的文件类型: Some("pages")', /^\.pages 文件暂不支持 AI 摘要。/],
    ['资源不存在', /^资源不存在$/],
  ])('a prepare failure %s', async (error, text) => {
    core.on('prepare_summary_input', () => {
      throw error;
    });
    await expect(summarizeFileWithLlm('w', 'r')).rejects.toThrow(text);
  });

  it('ends the job on an empty answer and on a failed chat, storing nothing', async () => {
    core.on('prepare_summary_input', () => prepared());
    answers['/ai/chat'] = () => ({ json: { content: '  ' } });
    await expect(summarizeFileWithLlm('w', 'r')).rejects.toThrow('summarize: LLM 返回空 content,拒绝入库');
    answers['/ai/chat'] = () => ({ status: 400, json: { error: 'bad request body' } });
    await expect(summarizeFileWithLlm('w', 'r')).rejects.toThrow();
    expect(argsOf('fail_summary_job').map((a) => a.jobId)).toEqual(['job-1', 'job-1']);
    expect(argsOf('fail_summary_job')[0].error).toBe('LLM 返回空 content');
    expect(argsOf('finalize_summary_with_llm_output')).toEqual([]);
  });

  it('refuses a reply without messages', async () => {
    core.on('prepare_summary_input', () => ({ messages: [], contentHash: 'h', jobId: 'j' }));
    await expect(summarizeFileWithLlm('w', 'r')).rejects.toThrow(/messages/);
  });

  it('summarises a scanned PDF from its OCR text', async () => {
    models.ocr = MODEL('ocr-model');
    files.set('/blob/scan.pdf', new Uint8Array([37, 80, 68, 70]));
    core.on('get_resource_preview', () => ({ previewKind: 'pdf', previewPath: '/blob/scan.pdf', mimeType: 'application/pdf' }));
    core.on('prepare_summary_input', () => prepared([{ type: 'text', text: '此文档为扫描件' }]));
    answers['/ai/ocr'] = () => ({ json: { text: '识别出的合同全文'.repeat(10) } });
    await summarizeFileWithLlm('w', 'r');
    expect(gateway.map((g) => g.path)).toEqual(['/ai/ocr', '/ai/chat']);
    expect(gateway[0].body.outputFormat).toBe('markdown');
    expect(gateway[1].body.messages).toEqual([
      { role: 'system', content: 'SYS' },
      { role: 'user', content: `[PDF OCR 识别文本]\n${'识别出的合同全文'.repeat(10)}` },
    ]);
  });

  it('keeps the core messages when the OCR text of a scan is short', async () => {
    models.ocr = MODEL('ocr-model');
    files.set('/blob/scan.pdf', new Uint8Array([1]));
    core.on('get_resource_preview', () => ({ previewKind: 'pdf', previewPath: '/blob/scan.pdf', mimeType: 'application/pdf' }));
    core.on('prepare_summary_input', () => prepared('扫描件'));
    answers['/ai/ocr'] = () => ({ json: { text: '短' } });
    await summarizeFileWithLlm('w', 'r');
    expect(gateway[1].body.messages).toEqual(prepared('扫描件').messages);
  });
});

describe('audio and image routes', () => {
  beforeEach(() => {
    models.asr = MODEL('asr-model');
    models.ocr = MODEL('ocr-model');
  });

  it('transcribes audio, hashes its bytes and finalises without a job', async () => {
    const bytes = new Uint8Array([1, 2, 3, 4]);
    files.set('/blob/a.mp3', bytes);
    core.on('get_resource_preview', () => ({ previewKind: 'audio', previewPath: '/blob/a.mp3', mimeType: null }));
    answers['/ai/asr'] = () => ({ json: { text: '会议录音内容' } });
    await summarizeFileWithLlm('w', 'r1', { force: true });
    expect(gateway[0].body).toMatchObject({ fileName: 'audio-r1', mime: 'audio/mpeg', audioB64: 'AQIDBA==' });
    expect((gateway[1].body.messages as Array<{ content: string }>)[1].content).toBe('[音频转录文本]\n会议录音内容');
    expect(argsOf('finalize_summary_with_llm_output')[0]).toMatchObject({ jobId: null, summaryKind: 'file', contentHash: await sha256Hex(bytes) });
    expect(core.commands()).not.toContain('prepare_summary_input');
  });

  it('returns the stored summary unless forced', async () => {
    core.on('get_resource_preview', () => ({ previewKind: 'audio', previewPath: '/blob/a.mp3', mimeType: null }));
    core.on('get_file_summary', () => ({ summaryText: '已有', version: 4 }));
    expect(await summarizeFileWithLlm('w', 'r')).toEqual({ summaryText: '已有', version: 4 });
    expect(gateway).toEqual([]);
  });

  it.each([
    ['audio', null, {}, 'summarize audio: 拿不到音频 preview URL,无法读取字节'],
    ['audio', '/blob/missing', {}, 'summarize audio: 读取失败 HTTP 404'],
    ['audio', '/blob/x', { '/ai/asr': { text: '' } }, 'summarize audio: ASR 返回空转录(可能音频过短或全是静默)'],
    ['audio', '/blob/x', { '/ai/asr': { text: '话' }, '/ai/chat': { content: '' } }, 'summarize audio: LLM 返回空 content,拒绝入库'],
    ['image', null, {}, 'summarize image: 拿不到图片 preview URL,无法读取字节'],
    ['image', '/blob/x', { '/ai/ocr': { text: ' ' } }, 'summarize image: OCR 返回空文本(可能图片无法识别或为纯图形)'],
    ['image', '/blob/x', { '/ai/ocr': { text: '字' }, '/ai/chat': { content: '' } }, 'summarize image: LLM 返回空 content,拒绝入库'],
  ])('%s at %s fails with its text', async (kind, path, scripted, text) => {
    files.set('/blob/x', new Uint8Array([9]));
    core.on('get_resource_preview', () => ({ previewKind: kind, previewPath: path, mimeType: null }));
    for (const [p, json] of Object.entries(scripted)) answers[p] = () => ({ json });
    await expect(summarizeFileWithLlm('w', 'r', { force: true })).rejects.toThrow(text);
    expect(argsOf('finalize_summary_with_llm_output')).toEqual([]);
  });

  it('wraps a failed OCR of an image', async () => {
    files.set('/blob/x', new Uint8Array([9]));
    core.on('get_resource_preview', () => ({ previewKind: 'image', previewPath: '/blob/x', mimeType: 'image/png' }));
    answers['/ai/ocr'] = () => ({ status: 500, json: { error: 'vendor down' } });
    await expect(summarizeFileWithLlm('w', 'r', { force: true })).rejects.toThrow(/^summarize image: OCR 识别失败 — /);
  });

  it('takes the document route when the preview lookup fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    core.on('get_resource_preview', () => {
      throw 'no preview';
    });
    core.on('prepare_summary_input', () => prepared());
    await summarizeFileWithLlm('w', 'r');
    expect(core.commands()).toContain('prepare_summary_input');
    warn.mockRestore();
  });
});

describe('folder summaries', () => {
  const children = [
    { id: 'c1', name: '合同.docx', type: 'file' as const, updatedAt: '', description: '采购' },
    { id: 'c2', name: '草稿.md', type: 'file' as const, updatedAt: '' },
    { id: 'c3', name: '附件', type: 'folder' as const, updatedAt: '' },
  ];
  beforeEach(() => {
    core.on('get_file_summary', (a) =>
      a.summaryKind === 'folder' ? null : a.resourceId === 'c1' ? { summaryText: '合同摘要', modelId: 'm' } : a.resourceId === 'c2' ? { summaryText: '占位', modelId: 'placeholder-truncated' } : null,
    );
  });

  it('lists the children, sends no placeholder line and hashes the child ids', async () => {
    await summarizeFolderForScenario('w', 'f', children, { force: true });
    const messages = gateway[0].body.messages as Array<{ role: string; content: string }>;
    expect(messages[0]).toEqual({ role: 'system', content: FOLDER_PROMPT });
    expect(messages[1].content).toBe('文件夹包含 3 个子项:\n\n1. [file] 合同.docx\n  描述: 采购\n  摘要: 合同摘要\n\n2. [file] 草稿.md\n\n3. [folder] 附件');
    expect(argsOf('get_file_summary').some((a) => a.resourceId === 'c3')).toBe(false);
    expect(argsOf('finalize_summary_with_llm_output')).toEqual([
      { workspaceId: 'w', resourceId: 'f', contentHash: await sha256Hex(folderHashInput(['c1', 'c2', 'c3'])), jobId: null, model: 'sum-model', llmContent: '摘要正文', summaryKind: 'folder' },
    ]);
  });

  it('returns the stored folder summary unless forced, and refuses an empty answer', async () => {
    core.on('get_file_summary', (a) => (a.summaryKind === 'folder' ? { summaryText: '旧的', version: 1 } : null));
    expect(await summarizeFolderForScenario('w', 'f', children)).toEqual({ summaryText: '旧的', version: 1 });
    expect(gateway).toEqual([]);
    answers['/ai/chat'] = () => ({ json: { content: '' } });
    await expect(summarizeFolderForScenario('w', 'f', children, { force: true })).rejects.toThrow('summarize folder: LLM 返回空 content,拒绝入库');
  });

  it('hashes as SHA-256 of the UTF-8 text', async () => {
    expect(await sha256Hex('abc')).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
  });
});
