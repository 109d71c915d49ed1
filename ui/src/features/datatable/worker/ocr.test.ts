import { PDFDocument } from 'pdf-lib';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ResolvedModel } from '../../ai-settings/settings';
import { ModelScheduler } from '../../assistant/client/scheduler';
import { base64ToBytes, browserImageDecoder, imageCodec } from '../../assistant/tools/multimodal';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import { AutoExtractionPayloadLimitError, OperationTimeoutError } from './errors';
import { workerLimits } from './settings';
import { acquireContent, runTaskSteps, type ModelMessage, type StepDeps } from './steps';
import type { AutoExtractionTask, TaskContext } from './worker';

const MiB = 1048576;
const task: AutoExtractionTask = { id: 't1', workspaceId: 'w', dataTableResourceId: 'dt', sourceFileResourceId: 'f', status: 'running', attemptCount: 1, strategyMode: 'generic' };
const MODEL = (scenario: string): ResolvedModel => ({
  scenario,
  vendor: { id: 'v1', vendorType: 'openai', label: '厂家', apiKey: '', baseUrl: 'http://127.0.0.1:9/v1', models: [], enabled: true, createdAt: '', updatedAt: '' },
  model: { id: `${scenario}-model`, category: 'chat', capabilities: [], enabled: true },
  source: 'binding',
});

interface OcrCall {
  imageB64?: string;
  fileB64?: string;
  fileName?: string;
  task?: string;
  outputFormat?: string;
}

async function scannedPdf(pages: number): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  for (let k = 0; k < pages; k++) doc.addPage([200, 200]);
  return doc.save();
}

describe('background OCR of images and scans', () => {
  let core: FakeCore;
  let uninstall = (): void => {};
  let blob: Uint8Array;
  let stored: string | null;
  let ocrCalls: OcrCall[];
  let ocrAnswer: (call: OcrCall) => { status?: number; text: string };
  let inFlight: number;
  let maxInFlight: number;
  let stages: Array<[string, number]>;
  let models: string[];
  let chats: Array<{ scene: string; stage: string; messages: ModelMessage[] }>;
  let chatAnswers: string[];

  const ctx = (): TaskContext => ({
    workerId: 'wk',
    signal: new AbortController().signal,
    report: async (stage, progress) => void stages.push([stage, progress]),
    check: async () => undefined,
    renew: async () => true,
    abort: () => undefined,
  });
  const limits = workerLimits({ payloadLimits: { autoExtractionPdfBytes: 64 * 1024 } as never });
  const deps = (): StepDeps => ({
    limits,
    hasModel: (scene) => models.includes(scene),
    model: async (scene, messages, o) => {
      chats.push({ scene, stage: o.stage, messages });
      return { content: chatAnswers.shift() ?? '' };
    },
    media: {
      resolve: (s) => (models.includes(s) ? MODEL(s) : undefined),
      scheduler: new ModelScheduler(),
      fetchImpl: (async (_url: string, init: RequestInit) => {
        const call = JSON.parse(String(init.body)) as OcrCall;
        ocrCalls.push(call);
        inFlight += 1;
        maxInFlight = Math.max(maxInFlight, inFlight);
        await new Promise((r) => setTimeout(r, 1));
        inFlight -= 1;
        const a = ocrAnswer(call);
        return new Response(JSON.stringify({ text: a.text }), { status: a.status ?? 200 });
      }) as unknown as typeof fetch,
    },
  });
  const node = (name: string, rawSizeBytes?: number) => ({ id: 'f', name, rawSizeBytes });
  // An image decoder that redraws any image as `jpegBytes` bytes, or cannot decode at all.
  const decoder = (jpegBytes: number | null) => {
    imageCodec.decode = async () => (jpegBytes === null ? null : { width: 1000, height: 1000, jpeg: async () => new Uint8Array(jpegBytes) });
  };

  beforeEach(() => {
    blob = new Uint8Array(10);
    stored = null;
    ocrCalls = [];
    ocrAnswer = () => ({ text: ' 识别文本 ' });
    inFlight = 0;
    maxInFlight = 0;
    stages = [];
    models = ['summary', 'ocr', 'vision'];
    chats = [];
    chatAnswers = [];
    decoder(null);
    core = new FakeCore()
      .on('get_recognition_result', () => (stored === null ? null : { summary: stored }))
      .on('upsert_recognition_result', (a) => void (stored = (a.params as { summary: string }).summary))
      .on('get_file_summary', () => null)
      .on('compute_file_hash', () => 'h')
      .on('read_resource_text', () => '')
      .on('doc_parse_resource', () => ({ kind: 'pdf', mime: 'application/pdf', plain_text: '', metadata: { is_likely_scanned_or_empty: 'true' } }))
      .on('get_resource_blob_path', () => '/blob/f')
      .on('read_file_bytes', () => Array.from(blob))
      .on('finalize_summary_with_llm_output', () => null);
    ({ uninstall } = installFakeCore(core));
  });
  afterEach(() => {
    uninstall();
    imageCodec.decode = browserImageDecoder;
  });

  const payloadError = async (work: Promise<unknown>) => {
    const error = await work.then(() => null, (e: unknown) => e);
    return error instanceof AutoExtractionPayloadLimitError ? [error.code, error.message] : ['no limit error', String(error)];
  };

  // Byte-sized cases run at a small scale; the limits are one unit soft and two units hard.
  const KiB16 = 16 * 1024;
  const scaled = (unit: number): StepDeps => ({ ...deps(), limits: { ...limits, imageSoftBytes: unit, imageHardBytes: 2 * unit } });

  it.each([
    ['known size over the hard limit', MiB, 3.5 * MiB, 0, null, 'auto_extraction_image_too_large', '图片大小 3.5MB，超过后台自动处理硬上限 2.0MB，请压缩后重试。'],
    ['known size just over the hard limit', KiB16, 2 * KiB16 + 1, 0, null, 'auto_extraction_image_too_large', ''],
    ['read bytes just over the hard limit', KiB16, undefined, 2 * KiB16 + 1, 1000, 'auto_extraction_image_too_large', ''],
    ['just under the hard limit, not downscaled', KiB16, undefined, 2 * KiB16 - 2, null, 'auto_extraction_image_downscale_failed', ''],
    ['just over the soft limit, undecodable', MiB, undefined, MiB + 1, null, 'auto_extraction_image_downscale_failed', '图片大小 1.0MB，自动降采样未成功。为避免内存溢出，已转为人工处理。'],
  ])('%s: refused before any OCR', async (_, unit, known, bytes, jpeg, code, message) => {
    blob = new Uint8Array(bytes);
    decoder(jpeg);
    const [gotCode, gotMessage] = await payloadError(acquireContent(task, node('scan.png', known), scaled(unit), ctx()));
    expect(gotCode).toBe(code);
    if (message) expect(gotMessage).toBe(message);
    expect(ocrCalls).toEqual([]);
    if (known !== undefined) expect(core.commands()).not.toContain('read_file_bytes');
  });

  it.each([
    ['just over the soft limit, downscaled', KiB16 + 1, 5000, 5000],
    ['just under the hard limit, downscaled', 2 * KiB16 - 2, 5000, 5000],
    ['just under the soft limit, undecodable, sent as it is', KiB16 - 3, null, KiB16 - 3],
  ])('%s: OCR gets a payload within the soft limit', async (_, bytes, jpeg, sent) => {
    blob = new Uint8Array(bytes);
    decoder(jpeg);
    const content = await acquireContent(task, node('scan.JPG'), scaled(KiB16), ctx());
    expect(ocrCalls).toHaveLength(1);
    expect(base64ToBytes(ocrCalls[0]!.imageB64!).length).toBe(sent);
    expect(ocrCalls[0]).toMatchObject({ task: 'table', outputFormat: 'markdown' });
    expect(content).toEqual({ text: '识别文本', parseMethod: 'ocr-image', image: { path: '/blob/f', mime: 'image/jpeg' } });
    expect(stages).toEqual([['ocr_or_parse', 30]]);
  });

  it('OCRs a 9-page scan as pages 1-8 and 9, one batch at a time', async () => {
    blob = await scannedPdf(9);
    const pageCounts: number[] = [];
    ocrAnswer = (call) => ({ text: call.fileName === 'scan-pages-1-8.pdf' ? '前八页' : '第九页' });
    const content = await acquireContent(task, node('scan.pdf', blob.length), deps(), ctx());
    for (const call of ocrCalls) pageCounts.push((await PDFDocument.load(base64ToBytes(call.fileB64!))).getPageCount());
    expect(stages).toEqual([['ocr_or_parse', 30], ['ocr_pdf_batch_1_of_2', 38], ['ocr_pdf_batch_2_of_2', 45]]);
    expect(ocrCalls.map((c) => c.fileName)).toEqual(['scan-pages-1-8.pdf', 'scan-pages-9-9.pdf']);
    expect(pageCounts).toEqual([8, 1]);
    expect(maxInFlight).toBe(1);
    expect(content).toEqual({ text: '[第 1-8 页]\n前八页\n\n[第 9-9 页]\n第九页', parseMethod: 'ocr-pdf-batched-2' });
    expect(stored).toBe('[OCR识别结果]\n[第 1-8 页]\n前八页\n\n[第 9-9 页]\n第九页');
  });

  it.each([
    ['a batch answering nothing is left out', (c: OcrCall) => ({ text: c.fileName === 'scan-pages-1-8.pdf' ? '   ' : '第九页' }), '[第 9-9 页]\n第九页'],
    ['no batch answering anything fails', () => ({ text: '' }), 'PDF 分批 OCR 未返回可用文本'],
  ])('%s', async (_, answer, expected) => {
    blob = await scannedPdf(9);
    ocrAnswer = answer;
    const got = await acquireContent(task, node('scan.pdf'), deps(), ctx()).then((c) => c.text, (e: Error) => e.message);
    expect(got).toBe(expected);
  });

  it.each([
    ['known size over the limit', 1.5 * MiB, 10, 'auto_extraction_pdf_too_large', 'PDF 大小 1.5MB，超过后台自动抽取上限 0.1MB，请拆分后重试。'],
    ['read bytes just over the limit', undefined, 64 * 1024 + 1, 'auto_extraction_pdf_too_large', ''],
  ])('PDF %s is refused before any OCR', async (_, known, bytes, code, message) => {
    blob = new Uint8Array(bytes);
    const [gotCode, gotMessage] = await payloadError(acquireContent(task, node('big.pdf', known), deps(), ctx()));
    expect(gotCode).toBe(code);
    if (message) expect(gotMessage).toBe(message);
    expect(ocrCalls).toEqual([]);
  });

  it.each([
    ['missing bytes', () => new Uint8Array(), 'PDF 缺少 bytes 或资源引用'],
    ['not a PDF', () => new TextEncoder().encode('not a pdf at all'), 'Failed to parse PDF document'],
  ])('a scan with %s fails with its text', async (_, bytes, text) => {
    blob = bytes();
    await expect(acquireContent(task, node('scan.pdf'), deps(), ctx())).rejects.toThrow(text);
    expect(ocrCalls).toEqual([]);
  });

  it.each([['scan.png'], ['scan.pdf']])('%s without an OCR model fails with the configuration text', async (name) => {
    models = ['summary'];
    await expect(acquireContent(task, node(name), deps(), ctx())).rejects.toThrow('未配置 OCR 模型，无法处理图片或 PDF 文件');
    expect(core.commands()).not.toContain('read_file_bytes');
  });

  it('stores the recognition and reuses it on the next attempt without OCR', async () => {
    ocrAnswer = () => ({ text: '发票号码 12345，金额 100 元，开票日期 2024-01-01，购买方某某有限公司，销售方某某科技有限公司' });
    const first = await acquireContent(task, node('scan.png'), deps(), ctx());
    expect(stored).toBe(`[OCR识别结果]\n${first.text}`);
    const again = await acquireContent(task, node('scan.png'), deps(), ctx());
    expect(again).toEqual({ text: first.text, parseMethod: 'cached' });
    expect(ocrCalls).toHaveLength(1);
  });

  it.each([
    ['OCR replaces the converter text', { text: '扫描正文' }, 200, '扫描正文', true],
    ['an OCR failure keeps the converter text', { text: '' }, 500, '原文', false],
  ])('a document needing OCR: %s', async (_, answer, status, text, finalized) => {
    core.on('doc_parse_resource', () => ({ kind: 'docx', plain_text: '原文', metadata: { requires_ocr: 'true' } })).on('get_file_summary', () => null);
    ocrAnswer = () => ({ ...answer, status });
    const content = await acquireContent(task, node('a.docx'), deps(), ctx());
    expect(content).toEqual({ text, parseMethod: 'docparse-docx' });
    expect(ocrCalls.map((c) => c.fileName)).toEqual(['a.docx']);
    expect(core.commands().includes('finalize_summary_with_llm_output')).toBe(finalized);
    expect(stored).toBe(`[OCR识别结果]\n${text}`);
  });

  it('a read that outlives its limit fails the task as a timeout instead of falling through', async () => {
    vi.useFakeTimers();
    try {
      core.on('read_resource_text', () => new Promise(() => undefined));
      const pending = acquireContent(task, node('a.txt'), deps(), ctx()).catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(limits.resourceReadMs + 1);
      expect(await pending).toBeInstanceOf(OperationTimeoutError);
    } finally {
      vi.useRealTimers();
    }
  });

  describe('multimodal route', () => {
    beforeEach(() => {
      core
        .on('get_data_table_meta', () => ({ fields: [{ name: '金额' }] }))
        .on('get_resource_node', (a) => ({ id: a.resourceId, name: a.resourceId === 'f' ? 'scan.png' : 't.xlsx' }));
    });

    it('sends the image with the extraction request to the vision model', async () => {
      decoder(null);
      chatAnswers = ['{"mode":"multimodal"}', 'no records'];
      await expect(runTaskSteps(task, ctx(), deps())).rejects.toThrow('结构化抽取未返回符合字段约束的记录');
      const extract = chats[1]!;
      expect([extract.scene, extract.stage]).toEqual(['vision', 'multimodal_extract']);
      const last = extract.messages[extract.messages.length - 1]!.content as Array<Record<string, unknown>>;
      expect(last[0]).toMatchObject({ type: 'text' });
      expect(last[1]).toEqual({ type: 'image_url', image_url: { url: `data:image/png;base64,${btoa('\0'.repeat(10))}`, detail: 'high' } });
    });

    it.each([
      ['no vision model', '{"mode":"multimodal"}', ['summary', 'ocr'], '路由要求多模态识别，但未配置视觉模型', []],
      ['a structured route', '{"mode":"structured"}', ['summary', 'ocr', 'vision'], '结构化抽取未返回符合字段约束的记录', [['summary', 'structured_extract']]],
    ])('%s', async (_, route, bound, error, extractCalls) => {
      models = bound;
      chatAnswers = [route, 'no records'];
      await expect(runTaskSteps(task, ctx(), deps())).rejects.toThrow(error);
      expect(chats.slice(1).map((c) => [c.scene, c.stage])).toEqual(extractCalls);
    });
  });
});
