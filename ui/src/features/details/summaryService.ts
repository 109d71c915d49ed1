// The summary service: the core prepares a document's input, the model of the "summary" scenario
// (else "chat") writes the summary, and the core stores and versions it. Audio and images, which
// the core cannot read as text, go through speech recognition or OCR first; folders are
// summarised from their children.
import { convertFileSrc, errorText, invokeCommand, type ResourceNode } from '../../lib/ipc';
import { readScopedText, writeScopedText } from '../../lib/storage';
import { getModelForScenario, type ResolvedModel } from '../ai-settings/settings';
import { AiInferenceError } from '../assistant/client/errors';
import { ocrFile, ocrImage, scenarioChat, transcribe, type MediaDeps } from '../assistant/client/media';
import { contextWindowOf, requestByteLimit } from '../assistant/context/budget';
import {
  AUDIO_PROMPT,
  childSummaryLine,
  FOLDER_PROMPT,
  folderHashInput,
  folderUserMessage,
  IMAGE_PROMPT,
  isLocalVendor,
  looksScanned,
  messageText,
  NO_CONFIG_ERROR,
  PLACEHOLDER_MODEL_ID,
  unsupportedTypeText,
} from './summaryText';

export { PLACEHOLDER_MODEL_ID } from './summaryText';
export const MANUAL_SUMMARY_HINT_DISABLED_KEY = 'velko.ai.summary.manualHintDisabled';

export interface SummaryRecord {
  summaryText?: string;
  modelId?: string;
  version?: number;
  createdAt?: string;
  contentHash?: string | null;
  summaryKind?: string;
}

// An inline vendor names a configured vendor; its key stays in the core.
export interface SummaryOptions {
  force?: boolean;
  model?: string;
  vendorType?: string;
  baseUrl?: string;
  vendorId?: string;
  temperature?: number;
  maxTokens?: number;
  summaryKind?: string;
}

export interface ManualSummaryHint {
  vendorLabel: string;
  vendorType: string;
  modelId: string;
}

// The model calls; tests replace them.
export const summaryDeps: MediaDeps & { fetchImpl?: typeof fetch } = {};

type ChatMessage = { role: string; content: unknown };

// ---- model choice

function inlineModel(o: SummaryOptions): ResolvedModel | undefined {
  if (!o.model || !o.vendorType || !o.baseUrl || !o.vendorId) return undefined;
  return {
    scenario: 'summary',
    source: 'binding',
    vendor: { id: o.vendorId, vendorType: o.vendorType, label: o.vendorType, apiKey: '', baseUrl: o.baseUrl, models: [], enabled: true, createdAt: '', updatedAt: '' },
    model: { id: o.model, category: 'chat', capabilities: [], enabled: true },
  };
}

function scenarioResolve(): ResolvedModel | undefined {
  return (summaryDeps.resolve ?? getModelForScenario)('summary') ?? (summaryDeps.resolve ?? getModelForScenario)('chat');
}

// The inline vendor, else the summary scenario's model, else the chat scenario's; throws the
// "no-config:" error when there is none.
function chooseModel(o: SummaryOptions): ResolvedModel {
  const m = inlineModel(o) ?? scenarioResolve();
  if (!m) throw new Error(NO_CONFIG_ERROR);
  return m;
}

async function chat(model: ResolvedModel, messages: ChatMessage[], o: SummaryOptions): Promise<string> {
  const { content } = await scenarioChat('summary', messages, { temperature: o.temperature ?? 0.3, maxTokens: o.maxTokens ?? 600 }, { ...summaryDeps, resolve: () => model });
  return content.trim();
}

// ---- bytes

export async function sha256Hex(data: ArrayBuffer | Uint8Array | string): Promise<string> {
  const bytes = typeof data === 'string' ? new TextEncoder().encode(data) : data instanceof Uint8Array ? data : new Uint8Array(data);
  const digest = await crypto.subtle.digest('SHA-256', bytes as BufferSource);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// Base64 of the bytes, encoded in blocks of 32,768 so no call gets a huge argument list.
export function arrayBufferToBase64(data: ArrayBuffer | Uint8Array): string {
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
  let bin = '';
  for (let at = 0; at < bytes.length; at += 0x8000) bin += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  return btoa(bin);
}

interface Preview {
  previewKind?: string | null;
  previewPath?: string | null;
  mimeType?: string | null;
}

async function preview(workspaceId: string, resourceId: string): Promise<Preview | null> {
  return await invokeCommand('get_resource_preview', { workspaceId, resourceId });
}

// The stored file's bytes through its preview address; throws "{prefix}拿不到…" or "读取失败 HTTP".
async function previewBytes(p: Preview | null, prefix: string, what: string): Promise<{ bytes: Uint8Array; mime: string | null }> {
  if (!p?.previewPath) throw new Error(`${prefix}拿不到${what} preview URL,无法读取字节`);
  const res = await (summaryDeps.fetchImpl ?? fetch)(convertFileSrc(p.previewPath));
  if (!res.ok) throw new Error(`${prefix}读取失败 HTTP ${res.status}`);
  return { bytes: new Uint8Array(await res.arrayBuffer()), mime: p.mimeType ?? null };
}

// ---- reads

export async function getLatestSummary(resourceId: string, summaryKind = 'file'): Promise<SummaryRecord | null> {
  return (await invokeCommand('get_file_summary', { resourceId, summaryKind })) ?? null;
}

export function listRecognitionResults(workspaceId: string): Promise<unknown> {
  return invokeCommand('list_recognition_results', { workspaceId });
}

// The core's placeholder summary, made without a model.
export function summarizeFile(workspaceId: string, resourceId: string): Promise<unknown> {
  return invokeCommand('summarize_file', { workspaceId, resourceId });
}

function finalize(workspaceId: string, resourceId: string, contentHash: string, jobId: string | null, model: string, llmContent: string, summaryKind: string) {
  return invokeCommand('finalize_summary_with_llm_output', { workspaceId, resourceId, contentHash, jobId, model, llmContent, summaryKind });
}

// ---- routes

async function mediaRoute(
  kind: 'audio' | 'image',
  workspaceId: string,
  resourceId: string,
  p: Preview | null,
  model: ResolvedModel,
  o: SummaryOptions,
): Promise<SummaryRecord> {
  const prefix = `summarize ${kind}: `;
  if (!o.force) {
    const stored = await getLatestSummary(resourceId, 'file');
    if (stored) return stored;
  }
  const { bytes, mime } = await previewBytes(p, prefix, kind === 'audio' ? '音频' : '图片');
  const contentHash = await sha256Hex(bytes);
  let text: string;
  if (kind === 'audio') {
    try {
      text = (await transcribe(arrayBufferToBase64(bytes), `audio-${resourceId}`, mime || 'audio/mpeg', {}, summaryDeps)).text.trim();
    } catch (error) {
      throw new Error(`${prefix}ASR 转录失败 — ${errorText(error)}`);
    }
    if (!text) throw new Error(`${prefix}ASR 返回空转录(可能音频过短或全是静默)`);
  } else {
    let b64 = arrayBufferToBase64(bytes);
    try {
      // The image tools come with the assistant's code, loaded only when an image is summarised.
      const { visionImage } = await import('../assistant/tools/multimodal');
      const scaled = await visionImage(bytes, mime || 'image/png', requestByteLimit(model.vendor.vendorType));
      b64 = scaled.dataUrl.replace(/^data:[^,]*,/, '');
    } catch (error) {
      console.warn('[summary] image down-scaling failed, sending it unscaled:', errorText(error));
    }
    try {
      text = (await ocrImage(b64, { task: 'ocr', outputFormat: 'markdown' }, summaryDeps)).text.trim();
    } catch (error) {
      throw new Error(`${prefix}OCR 识别失败 — ${errorText(error)}`);
    }
    if (!text) throw new Error(`${prefix}OCR 返回空文本(可能图片无法识别或为纯图形)`);
  }
  const label = kind === 'audio' ? '[音频转录文本]' : '[图片 OCR 识别文本]';
  const answer = await chat(model, [{ role: 'system', content: kind === 'audio' ? AUDIO_PROMPT : IMAGE_PROMPT }, { role: 'user', content: `${label}\n${text}` }], o);
  if (!answer) throw new Error(`${prefix}LLM 返回空 content,拒绝入库`);
  return finalize(workspaceId, resourceId, contentHash, null, model.model.id, answer, 'file');
}

interface Prepared {
  cached?: SummaryRecord | null;
  messages?: ChatMessage[] | null;
  contentHash?: string | null;
  jobId?: string | null;
}

// A scan's prepared text replaced by the PDF's OCR text when that says more; failures keep the
// core's messages.
async function scannedPdfMessages(messages: ChatMessage[], p: Preview | null): Promise<ChatMessage[]> {
  const user = messages.find((m) => m.role === 'user');
  if (!user || p?.previewKind !== 'pdf' || !looksScanned(messageText(user.content))) return messages;
  try {
    const { bytes } = await previewBytes(p, 'summarize pdf: ', 'PDF ');
    const { text } = await ocrFile(arrayBufferToBase64(bytes), 'document.pdf', { outputFormat: 'markdown' }, summaryDeps);
    if ([...text].length <= 50) return messages;
    const system = messages.find((m) => m.role === 'system');
    return [...(system ? [system] : []), { role: 'user', content: `[PDF OCR 识别文本]\n${text}` }];
  } catch (error) {
    console.warn('[summary] scanned PDF OCR failed:', errorText(error));
    return messages;
  }
}

async function documentRoute(workspaceId: string, resourceId: string, p: Preview | null, model: ResolvedModel, o: SummaryOptions): Promise<SummaryRecord> {
  let prepared: Prepared;
  try {
    prepared = await invokeCommand('prepare_summary_input', {
      workspaceId,
      resourceId,
      force: o.force ?? false,
      contextWindow: contextWindowOf([model.model.id], model.model.contextWindow),
    });
  } catch (error) {
    const text = errorText(error);
    throw new Error(unsupportedTypeText(text) ?? text);
  }
  if (prepared.cached) return prepared.cached;
  if (!prepared.messages?.length || !prepared.contentHash) throw new Error('summarize: prepare_summary_input 未返回 messages 或 contentHash');
  const jobId = prepared.jobId ?? null;
  const fail = (error: string) => (jobId ? invokeCommand('fail_summary_job', { jobId, error }).catch((e) => console.warn('[summary] fail_summary_job failed:', errorText(e))) : undefined);
  const messages = await scannedPdfMessages(prepared.messages, p);
  let answer: string;
  try {
    answer = await chat(model, messages, o);
  } catch (error) {
    const text = errorText(error);
    await fail(text);
    throw error instanceof AiInferenceError ? error : new Error(`summarize chat failed: ${text}`);
  }
  if (!answer) {
    await fail('LLM 返回空 content');
    throw new Error('summarize: LLM 返回空 content,拒绝入库');
  }
  return finalize(workspaceId, resourceId, prepared.contentHash, jobId, model.model.id, answer, o.summaryKind ?? 'file');
}

// Summarises one file with the model; rejects with the texts of the route taken.
export async function summarizeFileWithLlm(workspaceId: string, resourceId: string, options: SummaryOptions = {}): Promise<SummaryRecord> {
  const model = chooseModel(options);
  let p: Preview | null = null;
  try {
    p = await preview(workspaceId, resourceId);
  } catch (error) {
    console.warn('[summary] preview routing failed, taking the document route:', errorText(error));
  }
  if (p?.previewKind === 'audio' || p?.previewKind === 'image') return mediaRoute(p.previewKind, workspaceId, resourceId, p, model, options);
  return documentRoute(workspaceId, resourceId, p, model, options);
}

// The summary a user asked for (menus, the summary view): always a fresh one.
export function summarizeFileForScenario(workspaceId: string, resourceId: string, options: SummaryOptions = {}): Promise<SummaryRecord> {
  return summarizeFileWithLlm(workspaceId, resourceId, { force: true, ...options });
}

// A folder's summary from its children's names, types, descriptions and model-made summaries.
export async function summarizeFolderForScenario(
  workspaceId: string,
  folderId: string,
  children: readonly ResourceNode[],
  options: SummaryOptions = {},
): Promise<SummaryRecord> {
  if (!options.force) {
    const stored = await getLatestSummary(folderId, 'folder');
    if (stored) return stored;
  }
  const model = chooseModel(options);
  const listed = await Promise.all(
    children.map(async (c) => ({
      id: c.id,
      name: c.name,
      type: c.type,
      description: c.description,
      summary: c.type === 'file' ? childSummaryLine(await getLatestSummary(c.id, 'file').catch(() => null)) : null,
    })),
  );
  const answer = await chat(model, [{ role: 'system', content: FOLDER_PROMPT }, { role: 'user', content: folderUserMessage(listed) }], { ...options, temperature: 0.3, maxTokens: 600 });
  if (!answer) throw new Error('summarize folder: LLM 返回空 content,拒绝入库');
  const contentHash = await sha256Hex(folderHashInput(children.map((c) => c.id)));
  return finalize(workspaceId, folderId, contentHash, null, model.model.id, answer, 'folder');
}

// ---- manual-summary question

export function isManualSummaryHintDisabled(): boolean {
  return readScopedText(MANUAL_SUMMARY_HINT_DISABLED_KEY) === '1';
}

export function setManualSummaryHintDisabled(disabled: boolean): void {
  writeScopedText(MANUAL_SUMMARY_HINT_DISABLED_KEY, disabled ? '1' : '0');
}

// The model a manual summary would use when it costs money; null when no question is needed.
export function getManualSummaryHint(): ManualSummaryHint | null {
  if (isManualSummaryHintDisabled()) return null;
  const m = scenarioResolve();
  if (!m || isLocalVendor(m.vendor.vendorType, m.vendor.baseUrl)) return null;
  return { vendorLabel: m.vendor.label, vendorType: m.vendor.vendorType, modelId: m.model.id };
}

// After the assistant read a file: a summary in the background unless it has one by a model.
export function triggerReadAfterSummarize(workspaceId: string, resourceId: string): void {
  void (async () => {
    try {
      const s = await getLatestSummary(resourceId, 'file');
      if (s?.summaryText && s.modelId !== PLACEHOLDER_MODEL_ID) return;
      if (!scenarioResolve()) {
        console.info('[summary] no model bound, no summary after reading');
        return;
      }
      await summarizeFileWithLlm(workspaceId, resourceId);
    } catch (error) {
      console.warn('[summary] summary after reading failed:', errorText(error));
    }
  })();
}
