// Media requests, each on the model of its scenario: images, speech in and out, OCR, video and
// music, plus the one-question chat a vision or summary step needs. A vendor's model is asked
// through the core's AI gateway, a platform model straight at the platform. Every call waits for
// the scheduler's permit like the chat requests do.
import { PLATFORM_VENDOR_TYPE } from '../../ai-settings/platform';
import { getModelForScenario, getOcrPreprocess, type ResolvedModel } from '../../ai-settings/settings';
import { AiInferenceError, classifyVendorError } from './errors';
import { failureText, GATEWAY_BASE, gatewayHeaders } from '../../../lib/ipc';
import { chatOnceGateway, withRateLimitRetry, type GatewayChatRequest } from './gateway';
import { chatStreamPlatform, postPlatformMedia, postPlatformMusic } from './platform';
import { configuredLimits, relayLimits, scheduledWithLimits, watched } from './timeLimits';
import { modelScheduler, type ModelScheduler, type WorkloadKind } from './scheduler';

// How each scenario is named in its configuration hint.
const SCENARIO_LABELS: Record<string, string> = {
  image: '图片生成',
  vision: '视觉理解',
  tts: '语音合成',
  asr: '语音识别',
  ocr: 'OCR',
  'video-generation': '视频生成',
  video: '视频理解',
  music: '音乐生成',
  summary: '摘要',
};

export function noModelText(scenario: string): string {
  return `场景「${scenario}」无可用模型,请到 AI 设置中配置 ${SCENARIO_LABELS[scenario] ?? scenario} 模型`;
}

export interface MediaDeps {
  fetchImpl?: typeof fetch;
  scheduler?: ModelScheduler;
  resolve?: (scenario: string) => ResolvedModel | undefined;
}

// The scenario's model; AiInferenceError (kind "no-config") when none is configured.
export function scenarioModel(scenario: string, deps: MediaDeps = {}): ResolvedModel {
  const resolved = (deps.resolve ?? getModelForScenario)(scenario);
  if (!resolved) throw new AiInferenceError(noModelText(scenario), 'no-config');
  return resolved;
}

// "vendor label/model id", as tool results name the model used.
export function modelLabel(r: ResolvedModel): string {
  return `${r.vendor.label}/${r.model.id}`;
}

function vendorError(raw: string, cause?: unknown): AiInferenceError {
  const { errorCode, zh } = classifyVendorError(raw);
  return new AiInferenceError(zh, 'vendor', errorCode, cause ?? raw);
}

// The OCR preprocessing switches the platform's OCR takes.
function ocrPreprocessFields(): { useDocOrientationClassify: boolean; useDocUnwarping: boolean } {
  const { autoOrient, unwarp } = getOcrPreprocess();
  return { useDocOrientationClassify: autoOrient, useDocUnwarping: unwarp };
}

interface PostOptions {
  signal?: AbortSignal;
  kind?: WorkloadKind;
  // Background work names its workload and stage so the scheduler can fence a later attempt.
  workloadId?: string;
  stage?: string;
  // Large payloads reserve their size in the scheduler's memory budget.
  estimatedMemoryBytes?: number;
}

// POSTs one media request for the resolved model and answers the parsed JSON body, or the body
// text under `text` when it is not JSON. Rejects with the classified vendor failure, or "aborted".
async function postMedia(path: string, r: ResolvedModel, fields: Record<string, unknown>, options: PostOptions, deps: MediaDeps): Promise<Record<string, unknown>> {
  const { fetchImpl = fetch, scheduler = modelScheduler } = deps;
  const modelFields = { model: r.model.id, ...fields };
  const body = { vendorType: r.vendor.vendorType, vendorId: r.vendor.id, baseUrl: r.vendor.baseUrl, ...modelFields };
  const attempt = () =>
    scheduler.run(
      { kind: options.kind ?? 'interactive', providerKey: r.vendor.id, modelId: r.model.id, estimatedMemoryBytes: options.estimatedMemoryBytes, workloadId: options.workloadId, stage: options.stage },
      options.signal,
      async (signal) => {
        if (r.vendor.vendorType === PLATFORM_VENDOR_TYPE) {
          if (path === '/ai/chat-stream') return postPlatformMusic(modelFields, signal, { fetchImpl });
          return postPlatformMedia(path.replace(/^\/ai\//, ''), { ...modelFields, ...(path === '/ai/ocr' ? ocrPreprocessFields() : {}) }, signal, { fetchImpl });
        }
        let res: Response;
        try {
          res = await fetchImpl(`${GATEWAY_BASE}${path}`, {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', Accept: 'application/json', ...gatewayHeaders() },
            body: JSON.stringify(body),
            signal,
          });
        } catch (error) {
          if (signal.aborted) throw new AiInferenceError('已中止本轮对话', 'aborted', 'aborted');
          throw vendorError(String((error as Error)?.message ?? error), error);
        }
        if (!res.ok) throw vendorError(await failureText(res));
        const text = await res.text();
        try {
          const v = JSON.parse(text) as unknown;
          return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : { text };
        } catch {
          return { text };
        }
      },
    );
  return withRateLimitRetry(attempt);
}

// A base64 text's share of the memory budget: two string copies and the decoded bytes.
export function base64MemoryBytes(length: number): number {
  return Math.ceil(2 * length + 0.75 * length);
}

export interface GeneratedImage {
  url?: string;
  b64_json?: string;
}

export async function generateImage(
  prompt: string,
  options: { size?: string; count?: number; responseFormat?: string; signal?: AbortSignal },
  deps: MediaDeps = {},
): Promise<{ images: GeneratedImage[]; resolved: ResolvedModel }> {
  if (prompt.trim() === '') throw new AiInferenceError('prompt 不能为空', 'no-config');
  const resolved = scenarioModel('image', deps);
  const answer = await postMedia('/ai/image-generate', resolved, { prompt, size: options.size, n: options.count, responseFormat: options.responseFormat }, options, deps);
  const images = answer.images;
  if (!Array.isArray(images) || images.length === 0) throw new AiInferenceError('image 响应格式异常', 'vendor');
  return { images: images as GeneratedImage[], resolved };
}

export async function speak(
  text: string,
  options: { voice?: string; format?: string; signal?: AbortSignal },
  deps: MediaDeps = {},
): Promise<{ audio_b64: string; mime?: string; resolved: ResolvedModel }> {
  if (text.trim() === '') throw new AiInferenceError('text 不能为空', 'no-config');
  const resolved = scenarioModel('tts', deps);
  const answer = await postMedia('/ai/tts', resolved, { input: text, voice: options.voice, responseFormat: options.format }, options, deps);
  if (typeof answer.audio_b64 !== 'string' || answer.audio_b64 === '') throw new AiInferenceError('tts 响应格式异常', 'vendor');
  return { audio_b64: answer.audio_b64, mime: typeof answer.mime === 'string' ? answer.mime : undefined, resolved };
}

export async function transcribe(
  audioB64: string,
  fileName: string,
  mime: string,
  options: { language?: string; audioUrl?: string; signal?: AbortSignal },
  deps: MediaDeps = {},
): Promise<{ text: string; resolved: ResolvedModel }> {
  if (audioB64 === '' && !options.audioUrl) throw new AiInferenceError('audio 字节或 audioUrl 至少传一个', 'no-config');
  const resolved = scenarioModel('asr', deps);
  const fields = { ...(audioB64 !== '' ? { audioB64 } : { audioUrl: options.audioUrl }), fileName, mime, language: options.language };
  const answer = await postMedia('/ai/asr', resolved, fields, { ...options, estimatedMemoryBytes: base64MemoryBytes(audioB64.length) }, deps);
  if (typeof answer.text !== 'string') throw new AiInferenceError('asr 响应格式异常', 'vendor');
  return { text: answer.text, resolved };
}

export interface OcrOptions {
  task?: string;
  outputFormat?: string;
  signal?: AbortSignal;
  workloadKind?: WorkloadKind;
  workloadId?: string;
  stage?: string;
}

async function ocr(fields: Record<string, unknown>, payloadLength: number, options: OcrOptions, deps: MediaDeps) {
  const resolved = scenarioModel('ocr', deps);
  const answer = await postMedia(
    '/ai/ocr',
    resolved,
    { ...fields, task: options.task, outputFormat: options.outputFormat },
    { signal: options.signal, kind: options.workloadKind, workloadId: options.workloadId, stage: options.stage, estimatedMemoryBytes: base64MemoryBytes(payloadLength) },
    deps,
  );
  if (typeof answer.text !== 'string') throw new AiInferenceError('OCR 响应格式异常', 'vendor');
  return { text: answer.text, resolved };
}

export async function ocrImage(imageB64: string, options: OcrOptions, deps: MediaDeps = {}): Promise<{ text: string; resolved: ResolvedModel }> {
  if (imageB64 === '') throw new AiInferenceError('imageB64 不能为空', 'no-config');
  return ocr({ imageB64 }, imageB64.length, options, deps);
}

export async function ocrFile(fileB64: string, fileName: string, options: OcrOptions, deps: MediaDeps = {}): Promise<{ text: string; resolved: ResolvedModel }> {
  if (fileB64 === '') throw new AiInferenceError('fileB64 不能为空', 'no-config');
  return ocr({ fileB64, fileName }, fileB64.length, options, deps);
}

export interface VideoOptions {
  imageUrl?: string;
  refVideoUrl?: string;
  sourceVideoUrl?: string;
  size?: string;
  duration?: number;
  modelIdOverride?: string;
  signal?: AbortSignal;
}

export async function generateVideo(prompt: string, options: VideoOptions, deps: MediaDeps = {}): Promise<{ videoUrl: string; posterUrl?: string; resolved: ResolvedModel }> {
  if (prompt.trim() === '') throw new AiInferenceError('prompt 不能为空', 'no-config');
  const base = scenarioModel('video-generation', deps);
  const resolved = options.modelIdOverride ? { ...base, model: { ...base.model, id: options.modelIdOverride } } : base;
  const { signal, modelIdOverride: _override, ...fields } = options;
  const payload = (fields.imageUrl?.length ?? 0) + (fields.refVideoUrl?.length ?? 0) + (fields.sourceVideoUrl?.length ?? 0);
  const answer = await postMedia('/ai/video-generate', resolved, { prompt, ...fields }, { signal, estimatedMemoryBytes: base64MemoryBytes(payload) }, deps);
  if (typeof answer.videoUrl !== 'string' || answer.videoUrl === '') throw new AiInferenceError('video 响应格式异常', 'vendor');
  return { videoUrl: answer.videoUrl, posterUrl: typeof answer.posterUrl === 'string' ? answer.posterUrl : undefined, resolved };
}

export interface MusicOptions {
  lyrics?: string;
  isInstrumental?: boolean;
  referVoice?: string;
  referInstrumental?: string;
  modelIdOverride?: string;
  signal?: AbortSignal;
}

export async function generateMusic(
  prompt: string,
  options: MusicOptions,
  deps: MediaDeps = {},
): Promise<{ audioB64: string; mime?: string; lengthMs?: number; resolved: ResolvedModel }> {
  if (prompt.trim() === '') throw new AiInferenceError('prompt 不能为空', 'no-config');
  const base = scenarioModel('music', deps);
  const resolved = options.modelIdOverride ? { ...base, model: { ...base.model, id: options.modelIdOverride } } : base;
  const fields = {
    scene: 'music',
    prompt,
    lyrics: options.lyrics,
    is_instrumental: options.isInstrumental ?? false,
    refer_voice: options.referVoice,
    refer_instrumental: options.referInstrumental,
  };
  const answer = await postMedia('/ai/chat-stream', resolved, fields, { signal: options.signal }, deps);
  if (typeof answer.audioB64 !== 'string' || answer.audioB64 === '') throw new AiInferenceError('音乐生成响应格式异常:缺少 audioB64', 'vendor');
  return {
    audioB64: answer.audioB64,
    mime: typeof answer.mime === 'string' ? answer.mime : undefined,
    lengthMs: typeof answer.lengthMs === 'number' ? answer.lengthMs : undefined,
    resolved,
  };
}

// One chat answer from the scenario's model (vision, summary): its text. A platform model answers
// on the platform's stream under the scenario as its scene, assembled.
export async function scenarioChat(
  scenario: string,
  messages: unknown[],
  options: { temperature?: number; maxTokens?: number; signal?: AbortSignal; estimatedMemoryBytes?: number },
  deps: MediaDeps = {},
): Promise<{ content: string; resolved: ResolvedModel }> {
  const resolved = scenarioModel(scenario, deps);
  const { scheduler = modelScheduler } = deps;
  const request: GatewayChatRequest = {
    vendorType: resolved.vendor.vendorType,
    vendorId: resolved.vendor.id,
    baseUrl: resolved.vendor.baseUrl,
    model: resolved.model.id,
    messages,
    temperature: options.temperature,
    maxTokens: options.maxTokens,
  };
  const platform = resolved.vendor.vendorType === PLATFORM_VENDOR_TYPE;
  const answer = await withRateLimitRetry(() =>
    scheduledWithLimits(
      scheduler,
      { kind: 'interactive', providerKey: resolved.vendor.id, modelId: resolved.model.id, estimatedMemoryBytes: options.estimatedMemoryBytes },
      options.signal,
      configuredLimits(platform),
      (signal, watch) =>
        platform
          ? chatStreamPlatform({ model: resolved.model.id, scene: scenario, messages, temperature: options.temperature, maxTokens: options.maxTokens }, watched({}, watch), signal, { fetchImpl: deps.fetchImpl })
          : chatOnceGateway({ ...request, timeouts: relayLimits(configuredLimits(false)) }, signal, deps.fetchImpl),
    ),
  );
  return { content: answer.content, resolved };
}
