// The steps of one background task: read the source, ask the text model for a route and the
// records, keep the values that pass the field rules, and hand them to the write end.
import { callCore, callTableMeta } from '../core_calls';
import { extractionPrompt, routePrompt, type PromptMessage } from '../prompts';
import type { ParsedDocument } from '../../assistant/tools/parse';
import { parseRecords, parseRoute, validatedRows } from './answers';
import { commitTaskRows } from './commit_task';
import { OperationTimeoutError, withinLimit } from './errors';
import { documentOcrFallback, ocrImageContent, ocrPdfContent, prepareImage, storeRecognition, type OcrContent, type OcrDeps, type PreparedImage } from './ocr_content';
import type { AutoExtractionTask, TaskContext } from './worker';

export interface ModelAnswer {
  content: string;
  // Who answered and what it cost, for the task's usage record.
  providerId?: string;
  modelId?: string;
  promptTokens?: number;
  completionTokens?: number;
  requestId?: string;
}

type ContentPart = { type: 'text'; text: string } | { type: 'image_url'; image_url: { url: string; detail: 'high' } };
export type ModelMessage = { role: PromptMessage['role']; content: string | ContentPart[] };

// One background model call; rejects as the model client does.
export type BackgroundModel = (
  scene: 'summary' | 'vision',
  messages: ModelMessage[],
  options: { maxTokens: number; stage: string; workloadId: string; attemptId: string; signal: AbortSignal },
) => Promise<ModelAnswer>;

export interface StepDeps extends OcrDeps {
  hasModel: (scene: 'summary' | 'vision' | 'ocr') => boolean;
  model: BackgroundModel;
}

interface Node {
  id: string;
  name: string;
  relPath?: string;
  mimeType?: string;
  rawSizeBytes?: number;
}

const IMAGE = /\.(jpe?g|png|gif|bmp|webp|tiff?)$/i;

// A lookup whose failure counts as nothing found; an abort or the step's time limit still fail.
async function optional<T>(work: Promise<T>, signal?: AbortSignal): Promise<T | null> {
  try {
    return await work;
  } catch (error) {
    if (signal?.aborted || error instanceof OperationTimeoutError) throw error;
    return null;
  }
}

function docText(doc: ParsedDocument | null): string {
  if (!doc) return '';
  return (doc.plain_text?.trim() ? doc.plain_text : (doc.sections ?? []).map((s) => s.text ?? '').join('\n\n')).trim();
}

function needsOcr(doc: ParsedDocument | null, isPdf: boolean, text: string): boolean {
  const meta = doc?.metadata ?? {};
  return meta.requires_ocr === 'true' || (isPdf && (meta.is_likely_scanned_or_empty === 'true' || text.length < 50));
}

// The first content that is at hand: a stored recognition, a table OCR of this very file, the
// file's text, a PDF's text layer; then OCR of images and scans, else the converter.
export async function acquireContent(task: AutoExtractionTask, node: Node, deps: StepDeps, ctx: TaskContext): Promise<OcrContent> {
  const { limits } = deps;
  const recognition = await optional(withinLimit(callCore('get_recognition_result', { resourceId: task.sourceFileResourceId }), limits.ipcMs), ctx.signal);
  const summary = recognition?.summary?.trim() ?? '';
  if (summary.length > 50) return { text: summary.replace(/^\[OCR识别结果\]\r?\n?/, ''), parseMethod: 'cached' };
  const [tableOcr, hash] = await Promise.all([
    callCore('get_file_summary', { resourceId: task.sourceFileResourceId, summaryKind: 'ocr-data-table-markdown' }).catch(() => null),
    callCore('compute_file_hash', { workspaceId: task.workspaceId, resourceId: task.sourceFileResourceId }).catch(() => ''),
  ]);
  if (tableOcr?.summaryText?.trim() && hash && tableOcr.contentHash === hash) return { text: tableOcr.summaryText, parseMethod: 'cached-table-ocr' };
  const text = await optional(withinLimit(callCore('read_resource_text', { workspaceId: task.workspaceId, resourceId: task.sourceFileResourceId }), limits.resourceReadMs), ctx.signal);
  if (typeof text === 'string' && text.trim() !== '') return { text, parseMethod: 'text' };
  const isPdf = /\.pdf$/i.test(node.name);
  if (isPdf) {
    const doc = await optional(withinLimit(callCore('doc_parse_resource', { workspaceId: task.workspaceId, resourceId: task.sourceFileResourceId }), limits.documentParseMs), ctx.signal);
    const t = docText(doc);
    if (t && !needsOcr(doc, true, t)) return { text: t, parseMethod: `docparse-${doc?.kind ?? 'pdf'}` };
  }
  const isImage = IMAGE.test(node.name);
  if (isImage || isPdf) {
    if (!deps.hasModel('ocr')) throw new Error('未配置 OCR 模型，无法处理图片或 PDF 文件');
    return isImage ? ocrImageContent(task, node, deps, ctx) : ocrPdfContent(task, node, deps, ctx);
  }
  await ctx.report('ocr_or_parse', 30);
  let doc: ParsedDocument = await withinLimit(callCore('doc_parse_resource', { workspaceId: task.workspaceId, resourceId: task.sourceFileResourceId }), limits.documentParseMs);
  if (doc && needsOcr(doc, false, docText(doc))) doc = await withinLimit(documentOcrFallback(task, node, doc, deps, ctx), limits.ocrMs);
  const t = docText(doc);
  if (!t) throw new Error('文档解析未返回可用文本');
  await storeRecognition(task.sourceFileResourceId, t);
  return { text: t, parseMethod: `docparse-${doc?.kind ?? 'document'}` };
}

// The extraction messages with the image attached to the last one, for the vision model.
function withImage(messages: PromptMessage[], image: PreparedImage): ModelMessage[] {
  const last = messages[messages.length - 1]!;
  return [
    ...messages.slice(0, -1),
    { role: last.role, content: [{ type: 'text', text: last.content }, { type: 'image_url', image_url: { url: `data:${image.mime};base64,${image.b64}`, detail: 'high' } }] },
  ];
}

// One model call's cost on the task's record; a failure is only logged.
async function recordUsage(task: AutoExtractionTask, workerId: string, phase: string, a: ModelAnswer): Promise<void> {
  try {
    await callCore('record_data_table_auto_extraction_task_usage', {
      params: {
        taskId: task.id,
        workerId,
        attemptCount: task.attemptCount,
        phase,
        providerId: a.providerId ?? null,
        modelId: a.modelId ?? null,
        promptTokens: a.promptTokens ?? null,
        completionTokens: a.completionTokens ?? null,
        requestId: a.requestId ?? null,
      },
    });
  } catch (error) {
    console.warn('[auto-extraction] record usage failed:', error);
  }
}

export async function runTaskSteps(task: AutoExtractionTask, ctx: TaskContext, deps: StepDeps): Promise<void> {
  const { limits } = deps;
  const [meta, source, table] = await withinLimit(
    Promise.all([
      callTableMeta(task.dataTableResourceId),
      callCore('get_resource_node', { workspaceId: task.workspaceId, resourceId: task.sourceFileResourceId }),
      callCore('get_resource_node', { workspaceId: task.workspaceId, resourceId: task.dataTableResourceId }),
    ]),
    limits.ipcMs,
  );
  if (!meta) throw new Error('关联目标不再是有效数据表');
  if (!source || !table) throw new Error('源文件或目标数据表已不存在');
  if (!meta.fields?.length) throw new Error('数据表没有可抽取字段');
  await ctx.report('acquiring_content', 10);
  const content = await acquireContent(task, source, deps, ctx);
  await ctx.check();
  await ctx.report('route_decision', 48);
  if (!deps.hasModel('summary')) throw new Error('未配置后台抽取所需的文本模型');
  const call = async (scene: 'summary' | 'vision', messages: ModelMessage[], maxTokens: number, stage: string) => {
    const answer = await deps.model(scene, messages, { maxTokens, stage, workloadId: task.id, attemptId: [task.id, task.attemptCount, stage].join(':'), signal: ctx.signal });
    await recordUsage(task, ctx.workerId, stage, answer);
    return answer;
  };
  const route = parseRoute((await call('summary', routePrompt(source.name, content.text), 200, 'route_decision')).content);
  await ctx.check();
  await ctx.report('structured_extract', 65);
  const messages = extractionPrompt(source.name, content.text, meta.fields, task.strategyMode === 'configured' ? 'configured' : 'generic');
  let answer: ModelAnswer;
  if (route === 'multimodal' && content.image) {
    if (!deps.hasModel('vision')) throw new Error('路由要求多模态识别，但未配置视觉模型');
    let image: PreparedImage | undefined = await withinLimit(prepareImage(content.image, limits), limits.resourceReadMs);
    const multimodal = withImage(messages, image);
    image = undefined;
    answer = await call('vision', multimodal, 16384, 'multimodal_extract');
  } else {
    answer = await call('summary', messages, 16384, 'structured_extract');
  }
  const records = parseRecords(answer.content, meta.fields);
  if (records.length === 0) throw new Error('结构化抽取未返回符合字段约束的记录');
  await ctx.report('validating', 82);
  const rows = validatedRows(records, meta.fields);
  if (rows.length === 0) throw new Error('抽取结果未通过字段格式校验');
  await commitTaskRows(
    {
      task,
      meta,
      tablePath: table.relPath || table.name,
      sourcePath: source.relPath || source.name,
      sourceName: source.name,
      route,
      parseMethod: content.parseMethod,
      rows,
      limits,
    },
    ctx,
  );
}
