// Text of images and scans for the background worker, recognised through the assistant's OCR
// client. Every payload is bounded before it leaves: images are refused above the hard limit and
// downscaled towards the soft one, PDFs are refused above their limit and sent a few pages at a
// time, each batch dropped before the next is made, so a large scan never sits in memory twice.
import type { PDFDocument } from 'pdf-lib';
import { pdfLib } from '../../assistant/tools/pdfLib';
import { ocrFile, ocrImage, type MediaDeps, type OcrOptions } from '../../assistant/client/media';
import { bytesToBase64, mimeForName, visionImage } from '../../assistant/tools/multimodal';
import { withCachedRecognition, type ParsedDocument } from '../../assistant/tools/parse';
import { pdfOfPages } from '../../assistant/tools/pdfPages';
import { readFileBytes } from '../../../lib/ipc';
import { callCore } from '../core_calls';
import { AutoExtractionPayloadLimitError, base64Bytes, megabytes, OperationTimeoutError, withinLimit } from './errors';
import { planPdfBatches, type WorkerLimits } from './settings';
import type { AutoExtractionTask, TaskContext } from './worker';

// Where the stored image is, so a multimodal extraction can prepare it again.
export interface ImageRef {
  path: string;
  mime: string;
}

export interface OcrContent {
  text: string;
  parseMethod: string;
  image?: ImageRef;
}

export interface OcrDeps {
  limits: WorkerLimits;
  media: MediaDeps;
}

interface SourceNode {
  name: string;
  rawSizeBytes?: number;
}

const OCR_PREFIX = '[OCR识别结果]';

export function recognitionSummary(text: string): string {
  return `${OCR_PREFIX}\n${text}`;
}

// The stored recognition is a cache: failing to write it never fails the task.
export async function storeRecognition(resourceId: string, text: string): Promise<void> {
  await callCore('upsert_recognition_result', { params: { resourceId, summary: recognitionSummary(text) } }).catch(() => undefined);
}

async function blobPath(task: AutoExtractionTask): Promise<string> {
  const path = await callCore('get_resource_blob_path', { workspaceId: task.workspaceId, resourceId: task.sourceFileResourceId });
  return typeof path === 'string' ? path : '';
}

async function readBytes(path: string): Promise<Uint8Array> {
  if (path === '') return new Uint8Array();
  return readFileBytes(path);
}

function imageTooLarge(bytes: number, limits: WorkerLimits): AutoExtractionPayloadLimitError {
  return new AutoExtractionPayloadLimitError(
    `图片大小 ${megabytes(bytes)}，超过后台自动处理硬上限 ${megabytes(limits.imageHardBytes)}，请压缩后重试。`,
    'auto_extraction_image_too_large',
  );
}

function pdfTooLarge(bytes: number, limits: WorkerLimits): AutoExtractionPayloadLimitError {
  return new AutoExtractionPayloadLimitError(`PDF 大小 ${megabytes(bytes)}，超过后台自动抽取上限 ${megabytes(limits.pdfBytes)}，请拆分后重试。`, 'auto_extraction_pdf_too_large');
}

export interface PreparedImage {
  b64: string;
  mime: string;
}

// The stored image as Base64 within the limits: refused above the hard limit, downscaled towards
// the soft limit, refused when it stays above the soft limit. Throws AutoExtractionPayloadLimitError.
export async function prepareImage(ref: ImageRef, limits: WorkerLimits): Promise<PreparedImage> {
  let bytes: Uint8Array | undefined = await readBytes(ref.path);
  const size = base64Bytes(Math.ceil(bytes.length / 3) * 4);
  if (size > limits.imageHardBytes) throw imageTooLarge(size, limits);
  const { dataUrl, resized } = await visionImage(bytes, ref.mime, Math.floor((limits.imageSoftBytes * 4) / 3));
  bytes = undefined;
  const comma = dataUrl.indexOf(',');
  const b64 = dataUrl.slice(comma + 1);
  if (!resized && base64Bytes(b64.length) > limits.imageSoftBytes) {
    throw new AutoExtractionPayloadLimitError(`图片大小 ${megabytes(size)}，自动降采样未成功。为避免内存溢出，已转为人工处理。`, 'auto_extraction_image_downscale_failed');
  }
  return { b64, mime: dataUrl.slice(5, dataUrl.indexOf(';')) || ref.mime };
}

function ocrOptions(task: AutoExtractionTask, ctx: TaskContext, stage: string): OcrOptions {
  return { task: 'table', outputFormat: 'markdown', signal: ctx.signal, workloadKind: 'background', workloadId: task.id, stage };
}

export async function ocrImageContent(task: AutoExtractionTask, node: SourceNode, deps: OcrDeps, ctx: TaskContext): Promise<OcrContent> {
  const { limits } = deps;
  if ((node.rawSizeBytes ?? 0) > limits.imageHardBytes) throw imageTooLarge(node.rawSizeBytes!, limits);
  await ctx.report('ocr_or_parse', 30);
  const ref: ImageRef = { path: await withinLimit(blobPath(task), limits.resourceReadMs), mime: mimeForName(node.name) };
  let prepared: PreparedImage | undefined = await withinLimit(prepareImage(ref, limits), limits.resourceReadMs);
  let text: string;
  try {
    text = (await withinLimit(ocrImage(prepared.b64, ocrOptions(task, ctx, 'content_ocr_image'), deps.media), limits.ocrMs)).text.trim();
  } finally {
    prepared = undefined;
  }
  if (text === '') throw new Error('OCR 未返回可用文本');
  await storeRecognition(task.sourceFileResourceId, text);
  return { text, parseMethod: 'ocr-image', image: ref };
}

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

async function batchBase64(source: PDFDocument, first: number, last: number): Promise<string> {
  const part = await pdfOfPages(source, first, last);
  const bytes = await part.save({ useObjectStreams: true });
  try {
    return bytesToBase64(bytes);
  } catch {
    throw new Error('PDF 批次 Base64 编码失败');
  }
}

// The stored PDF opened as it is: an encrypted file is refused rather than read around.
async function loadPdf(task: AutoExtractionTask, limits: WorkerLimits): Promise<PDFDocument> {
  const bytes = await withinLimit(blobPath(task).then(readBytes), limits.resourceReadMs);
  if (bytes.length === 0) throw new Error('PDF 缺少 bytes 或资源引用');
  if (bytes.length > limits.pdfBytes) throw pdfTooLarge(bytes.length, limits);
  return (await pdfLib()).PDFDocument.load(bytes, { ignoreEncryption: false, updateMetadata: false });
}

export async function ocrPdfContent(task: AutoExtractionTask, node: SourceNode, deps: OcrDeps, ctx: TaskContext): Promise<OcrContent> {
  const { limits } = deps;
  if ((node.rawSizeBytes ?? 0) > limits.pdfBytes) throw pdfTooLarge(node.rawSizeBytes!, limits);
  await ctx.report('ocr_or_parse', 30);
  const source = await loadPdf(task, limits);
  const pageCount = source.getPageCount();
  if (pageCount === 0) throw new Error('PDF 没有可处理的页面');
  const batches = planPdfBatches(pageCount, limits.pdfBatchPages, node.name);
  const parts: string[] = [];
  for (const batch of batches) {
    if (ctx.signal.aborted) throw ctx.signal.reason instanceof Error ? ctx.signal.reason : new Error(String(ctx.signal.reason));
    await ctx.report(batch.stage, batch.progress);
    let b64: string | undefined = await batchBase64(source, batch.firstPage, batch.lastPage);
    const range = `${batch.firstPage}-${batch.lastPage}`;
    let text: string;
    try {
      text = (await withinLimit(ocrFile(b64, batch.fileName, ocrOptions(task, ctx, `content_ocr_pdf:${range}`), deps.media), limits.ocrMs)).text.trim();
    } finally {
      b64 = undefined;
    }
    if (text !== '') parts.push(`[第 ${range} 页]\n${text}`);
    await nextTurn();
  }
  const text = parts.join('\n\n');
  if (text === '') throw new Error('PDF 分批 OCR 未返回可用文本');
  await storeRecognition(task.sourceFileResourceId, text);
  return { text, parseMethod: `ocr-pdf-batched-${batches.length}` };
}


// A document the converter could not read: its recognised text for these very bytes when one is
// stored, else the whole file through OCR, kept raw and stored for the next reader. An OCR
// failure leaves the converter's result as it was; only an abort or the time limit end the task.
export async function documentOcrFallback(task: AutoExtractionTask, node: SourceNode, doc: ParsedDocument, deps: OcrDeps, ctx: TaskContext): Promise<ParsedDocument> {
  const cached = await withCachedRecognition(task.workspaceId, { id: task.sourceFileResourceId }, doc);
  if (cached !== doc) return cached;
  try {
    let b64: string | undefined = bytesToBase64(await readBytes(await blobPath(task)));
    const hash = await callCore('compute_file_hash', { workspaceId: task.workspaceId, resourceId: task.sourceFileResourceId }).catch(() => '');
    let answer: Awaited<ReturnType<typeof ocrFile>>;
    try {
      answer = await ocrFile(b64, node.name, ocrOptions(task, ctx, 'content_ocr_document'), deps.media);
    } finally {
      b64 = undefined;
    }
    const text = answer.text.trim();
    if (text === '') return doc;
    if (typeof hash === 'string' && hash !== '') {
      await callCore('finalize_summary_with_llm_output', {
        workspaceId: task.workspaceId,
        resourceId: task.sourceFileResourceId,
        contentHash: hash,
        jobId: null,
        model: answer.resolved.model.id,
        llmContent: text,
        summaryKind: 'ocr-raw',
      }).catch(() => undefined);
    }
    return { ...doc, plain_text: text, metadata: { ...(doc.metadata ?? {}), ocr_source: 'ocr' } };
  } catch (error) {
    if (ctx.signal.aborted || error instanceof OperationTimeoutError) throw error;
    console.warn('[auto-extraction] document OCR failed; keeping the converter text:', error);
    return doc;
  }
}
