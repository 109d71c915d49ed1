// The model-backed media tools: image generation, image and video understanding, speech in and
// out, OCR, video and music generation. Each resolves its scenario's model, reads its inputs from
// stored files of the workspace and saves what it makes as new files there; a failed save is
// reported per file and never fails the call.
import { errorText, invokeCommand, readFileBytes } from '../../../lib/ipc';
import { requestByteLimit } from '../context/budget';
import { AiInferenceError } from '../client/errors';
import { capabilityCodeForScenario, requireCapabilityOrConfirm } from '../../ai-settings/capabilities';
import {
  base64MemoryBytes,
  generateImage,
  generateMusic,
  generateVideo,
  modelLabel,
  ocrFile,
  ocrImage,
  scenarioChat,
  scenarioModel,
  speak,
  transcribe,
  type MediaDeps,
} from '../client/media';
import type { ToolResult } from '../loop/types';
import { announceWorkspaceChanged, boolArg, defineTool, failResult, okResult, textArg } from './common';
import { isFailure, locateFile, parsedOrFailure, type Found } from './located';
import { refreshFfmpegAvailability } from '../../../lib/ffmpeg';
import { childPath, ensureFolderPath } from './paths';
import type { AssistantTool, ToolRunContext } from './registry';

// ---- capability switches

// Asks whether the capability may be used now (the user may be offered to switch it on): the
// platform's switch that serves the scenario; without a platform everything is allowed.
export type CapabilityGate = (scenario: string, displayName: string) => Promise<boolean>;
let capabilityGate: CapabilityGate = (scenario, name) => requireCapabilityOrConfirm(capabilityCodeForScenario(scenario) ?? scenario, name);

export function setCapabilityGate(gate: CapabilityGate): void {
  capabilityGate = gate;
}

const CAPABILITY_NAMES: Record<string, string> = {
  image: '图片生成',
  vision: '视觉理解',
  tts: '语音合成',
  asr: '语音识别',
  ocr: '文字识别',
  'video-generation': '视频生成',
  video: '视频理解',
  music: '音乐生成',
};

// The refusal when the scenario cannot run: its capability is off, or it has no model.
async function scenarioRefusal(scenario: string, deps: MediaDeps): Promise<ToolResult | undefined> {
  const name = CAPABILITY_NAMES[scenario];
  if (!(await capabilityGate(scenario, name))) return failResult(`${name}能力已关闭。开启后重试即可。`);
  try {
    scenarioModel(scenario, deps);
  } catch (error) {
    return failResult(errorText(error));
  }
  return undefined;
}

// The model calls the tools make; tests replace them.
export const mediaDeps: MediaDeps = {};

// ---- names and bytes

const MIME_EXTENSIONS: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/jpg': 'jpg',
  'image/webp': 'webp',
  'image/gif': 'gif',
  'audio/mpeg': 'mp3',
  'audio/mp3': 'mp3',
  'audio/wav': 'wav',
  'audio/x-wav': 'wav',
  'audio/wave': 'wav',
  'audio/ogg': 'ogg',
  'video/mp4': 'mp4',
  'video/webm': 'webm',
};

export function extensionForMime(mime: string): string {
  return MIME_EXTENSIONS[mime.split(';')[0].trim().toLowerCase()] ?? 'bin';
}

const pad = (n: number) => String(n).padStart(2, '0');

// prefix-YYYYMMDD-HHMMSS.ext in local time.
export function defaultMediaName(prefix: string, mime: string, now: Date): string {
  const day = `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}`;
  const time = `${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
  return `${prefix}-${day}-${time}.${extensionForMime(mime)}`;
}

function splitExtension(name: string): [string, string] {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
}

// The k-th (1-based) of several files saved under one name: "a.png", "a-2.png", "a-3.png", …
export function numberedName(name: string, k: number): string {
  if (k <= 1) return name;
  const [stem, ext] = splitExtension(name);
  return `${stem}-${k}${ext}`;
}

export function bytesToBase64(bytes: Uint8Array): string {
  let bin = '';
  for (let at = 0; at < bytes.length; at += 0x8000) bin += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  return btoa(bin);
}

export function base64ToBytes(b64: string): Uint8Array {
  const clean = b64.replace(/^data:[^,]*,/, '').replace(/\s+/g, '');
  const bin = atob(clean);
  const out = new Uint8Array(bin.length);
  for (let k = 0; k < bin.length; k++) out[k] = bin.charCodeAt(k);
  return out;
}

const EXTENSION_MIMES: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  webp: 'image/webp',
  gif: 'image/gif',
  bmp: 'image/bmp',
  tif: 'image/tiff',
  tiff: 'image/tiff',
  mp3: 'audio/mpeg',
  wav: 'audio/wav',
  ogg: 'audio/ogg',
  m4a: 'audio/mp4',
  flac: 'audio/flac',
  aac: 'audio/aac',
  opus: 'audio/ogg',
  mp4: 'video/mp4',
  webm: 'video/webm',
  mov: 'video/quicktime',
  mkv: 'video/x-matroska',
  avi: 'video/x-msvideo',
  pdf: 'application/pdf',
};

function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export function mimeForName(name: string): string {
  return EXTENSION_MIMES[extensionOf(name)] ?? 'application/octet-stream';
}

interface StoredFile extends Found {
  bytes: Uint8Array;
}

async function readStored(ws: string, args: Record<string, unknown>, key: string): Promise<StoredFile | ToolResult> {
  const at = await locateFile(ws, { path: args[key] }, (q) => `${key} ${q} 是文件夹,请传入文件`);
  if (isFailure(at)) return at;
  const path = await invokeCommand('get_resource_blob_path', { workspaceId: ws, resourceId: at.node.id });
  const bytes = await readFileBytes(path);
  return { ...at, bytes };
}

// ---- saving

export type SavedFile = { savedPath: string; nodeId: string } | { savedPath: string; error: string };

interface SaveTarget {
  folderId: string | null;
  folderPath: string;
  name: string;
}

// Where a made file goes: the save path (folders made, an extension added from the MIME type when
// its last segment has none), else the current folder under the default name.
async function saveTarget(ctx: ToolRunContext, savePath: string, defaultName: string, mime: string): Promise<SaveTarget | { error: string }> {
  if (savePath === '') {
    const folderId = ctx.currentFolderId ?? null;
    let folderPath = '';
    if (folderId) {
      const node = await invokeCommand('get_resource_node', { workspaceId: ctx.workspaceId, resourceId: folderId }).catch(() => null);
      folderPath = node?.relPath ?? '';
    }
    return { folderId, folderPath, name: defaultName };
  }
  const p = parsedOrFailure(savePath);
  if (isFailure(p)) return { error: p.error ?? savePath };
  if (p.segments.length === 0 || p.folderMark) return { error: `save_path "${savePath}" 必须是含文件名的路径` };
  let name = p.segments[p.segments.length - 1];
  if (splitExtension(name)[1] === '') name = `${name}.${extensionForMime(mime)}`;
  const folders = p.segments.slice(0, -1);
  if (folders.length === 0) return { folderId: null, folderPath: '', name };
  const folder = await ensureFolderPath(ctx.workspaceId, folders);
  if ('error' in folder) return { error: folder.error };
  return { folderId: folder.id, folderPath: folders.join('/'), name };
}

async function importBytes(ws: string, t: SaveTarget, name: string, mime: string, bytes: Uint8Array): Promise<SavedFile> {
  const savedPath = childPath(t.folderPath, name);
  try {
    const created = await invokeCommand('import_resources', {
      params: { workspaceId: ws, parentId: t.folderId, files: [{ fileName: name, mimeType: mime, size: bytes.length, relativePath: name, bytes: Array.from(bytes) }] },
    });
    const node = Array.isArray(created) ? created[0] : undefined;
    if (!node) return { savedPath, error: `导入失败: ${name}` };
    return { savedPath: childPath(t.folderPath, node.name ?? name), nodeId: node.id };
  } catch (error) {
    return { savedPath, error: errorText(error) };
  }
}

// Saves one made file; a failure is the saved file's error, never the call's.
async function saveOne(ctx: ToolRunContext, savePath: string, prefix: string, mime: string, bytes: Uint8Array): Promise<SavedFile> {
  const t = await saveTarget(ctx, savePath, defaultMediaName(prefix, mime, new Date()), mime);
  if ('error' in t) return { savedPath: savePath, error: t.error };
  const saved = await importBytes(ctx.workspaceId, t, t.name, mime, bytes);
  if ('nodeId' in saved) announceWorkspaceChanged(ctx.workspaceId);
  return saved;
}

// The bytes behind a made file's address: a data URL decoded here, anything else fetched by the
// core (which refuses what it must not reach).
async function fetchedBytes(url: string): Promise<{ bytes: Uint8Array; mime?: string }> {
  if (url.startsWith('data:')) return { bytes: base64ToBytes(url), mime: /^data:([^;,]+)/.exec(url)?.[1] };
  const file = await invokeCommand('fs_download_from_url', { url });
  return { bytes: Uint8Array.from(file?.body ?? []), mime: file?.content_type };
}

// ---- images for vision

export const LONG_SIDE_LIMIT = 2048;
const FALLBACK_STEPS: ReadonlyArray<readonly [number, number]> = [
  [1, 0.85],
  [0.75, 0.85],
  [0.75, 0.7],
  [0.5, 0.85],
  [0.5, 0.7],
  [0.35, 0.7],
  [0.25, 0.6],
];

// The (scale, quality) pairs tried in turn; the first two bring the longer side to 2048 pixels.
export function downscaleSteps(width: number, height: number): Array<readonly [number, number]> {
  const longer = Math.max(width, height);
  const steps: Array<readonly [number, number]> = [];
  if (longer > LONG_SIDE_LIMIT) {
    const s = LONG_SIDE_LIMIT / longer;
    steps.push([s, 0.85], [s, 0.7]);
  }
  return [...steps, ...FALLBACK_STEPS];
}

export interface DecodedImage {
  width: number;
  height: number;
  // The image scaled and drawn on white, as JPEG bytes.
  jpeg(scale: number, quality: number): Promise<Uint8Array>;
}

export type ImageDecoder = (bytes: Uint8Array, mime: string) => Promise<DecodedImage | null>;

// The browser's decoder: an undecodable image answers null.
export const browserImageDecoder: ImageDecoder = async (bytes, mime) => {
  if (typeof createImageBitmap !== 'function' || typeof document === 'undefined') return null;
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type: mime }));
  } catch {
    return null;
  }
  return {
    width: bitmap.width,
    height: bitmap.height,
    async jpeg(scale, quality) {
      const canvas = document.createElement('canvas');
      canvas.width = Math.max(1, Math.round(bitmap.width * scale));
      canvas.height = Math.max(1, Math.round(bitmap.height * scale));
      const g = canvas.getContext('2d');
      if (!g) throw new Error('canvas 不可用');
      g.fillStyle = '#ffffff';
      g.fillRect(0, 0, canvas.width, canvas.height);
      g.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
      const blob = await new Promise<Blob | null>((r) => canvas.toBlob(r, 'image/jpeg', quality));
      if (!blob) throw new Error('图片编码失败');
      return new Uint8Array(await blob.arrayBuffer());
    },
  };
};

export const imageCodec: { decode: ImageDecoder } = { decode: browserImageDecoder };

const base64Length = (bytes: number) => Math.ceil(bytes / 3) * 4;

// The image as a data URL within the base64 budget and 2048 pixels on its longer side, redrawn
// as JPEG when needed; an undecodable image, or one no step brings within both, is sent as the
// last step made it (or unchanged when it could not be decoded).
export async function visionImage(bytes: Uint8Array, mime: string, budget: number): Promise<{ dataUrl: string; resized: boolean }> {
  const unchanged = () => ({ dataUrl: `data:${mime};base64,${bytesToBase64(bytes)}`, resized: false });
  const image = await imageCodec.decode(bytes, mime);
  if (!image) return unchanged();
  const longer = Math.max(image.width, image.height);
  if (longer <= LONG_SIDE_LIMIT && base64Length(bytes.length) <= budget) return unchanged();
  let last: Uint8Array | undefined;
  for (const [scale, quality] of downscaleSteps(image.width, image.height)) {
    if (longer * scale > LONG_SIDE_LIMIT + 0.5) continue;
    last = await image.jpeg(scale, quality);
    if (base64Length(last.length) <= budget) break;
  }
  if (!last) return unchanged();
  return { dataUrl: `data:image/jpeg;base64,${bytesToBase64(last)}`, resized: true };
}

// ---- tools

const IMAGE_SIZES = ['1024x1024', '1024x1792', '1792x1024', '512x512', '256x256'];
const VIDEO_SIZES = ['1280x720', '720x1280', '960x960'];
const OCR_TASKS = ['ocr', 'table', 'formula', 'chart', 'seal'];
const OCR_DOCUMENTS = ['pdf', 'ofd', 'docx', 'xlsx'];

function notAllowed(key: string, value: unknown): ToolResult {
  return failResult(`参数不合法: ${key}=${typeof value === 'string' ? value : JSON.stringify(value)}`);
}

function optionalChoice(args: Record<string, unknown>, key: string, choices: readonly string[], fallback?: string): string | undefined | ToolResult {
  const v = args[key];
  if (v === undefined || v === null || v === '') return fallback;
  return typeof v === 'string' && choices.includes(v.trim()) ? v.trim() : notAllowed(key, v);
}

const failureOf = (error: unknown) => failResult(errorText(error));

async function imageGenerate(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const prompt = textArg(args, 'prompt');
  if (prompt === '') return failResult('prompt 必填');
  const size = optionalChoice(args, 'size', IMAGE_SIZES, '1024x1024');
  if (isFailure(size)) return size;
  const count = args.count === undefined || args.count === null ? 1 : Number(args.count);
  if (!Number.isInteger(count) || count < 1 || count > 10) return notAllowed('count', args.count);
  const refusal = await scenarioRefusal('image', mediaDeps);
  if (refusal) return refusal;
  let answer: Awaited<ReturnType<typeof generateImage>>;
  try {
    answer = await generateImage(prompt, { size, count, signal: ctx.signal }, mediaDeps);
  } catch (error) {
    return failureOf(error);
  }
  const savePath = textArg(args, 'save_path');
  const first = await saveTarget(ctx, savePath, defaultMediaName('image', 'image/png', new Date()), 'image/png');
  const savedFiles: SavedFile[] = [];
  for (const [k, image] of answer.images.entries()) {
    if ('error' in first) {
      savedFiles.push({ savedPath: savePath, error: first.error });
      continue;
    }
    const name = numberedName(first.name, k + 1);
    try {
      const got = image.b64_json ? { bytes: base64ToBytes(image.b64_json), mime: 'image/png' } : await fetchedBytes(image.url ?? '');
      if (got.bytes.length === 0) throw new Error('图片内容为空');
      savedFiles.push(await importBytes(ctx.workspaceId, first, name, got.mime || 'image/png', got.bytes));
    } catch (error) {
      savedFiles.push({ savedPath: childPath(first.folderPath, name), error: errorText(error) });
    }
  }
  if (savedFiles.some((f) => 'nodeId' in f)) announceWorkspaceChanged(ctx.workspaceId);
  return okResult({ images: answer.images, modelUsed: modelLabel(answer.resolved), savedFiles });
}

async function visionDescribe(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  if (textArg(args, 'image_path') === '') return failResult('image_path 必填');
  const question = textArg(args, 'question') || '请描述这张图片';
  const refusal = await scenarioRefusal('vision', mediaDeps);
  if (refusal) return refusal;
  const file = await readStored(ctx.workspaceId, args, 'image_path');
  if (isFailure(file)) return file;
  const resolved = scenarioModel('vision', mediaDeps);
  const budget = Math.floor(requestByteLimit(resolved.vendor.vendorType) * 0.6);
  const image = await visionImage(file.bytes, mimeForName(file.node.name), budget);
  const messages = [{ role: 'user', content: [{ type: 'text', text: question }, { type: 'image_url', image_url: { url: image.dataUrl } }] }];
  try {
    const answer = await scenarioChat('vision', messages, { signal: ctx.signal, estimatedMemoryBytes: base64MemoryBytes(image.dataUrl.length) }, mediaDeps);
    return okResult({ description: answer.content, modelUsed: modelLabel(answer.resolved), imageResized: image.resized });
  } catch (error) {
    return failureOf(error);
  }
}

async function ttsSpeak(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const text = textArg(args, 'text');
  if (text === '') return failResult('text 必填');
  const refusal = await scenarioRefusal('tts', mediaDeps);
  if (refusal) return refusal;
  try {
    const answer = await speak(text, { voice: textArg(args, 'voice') || undefined, signal: ctx.signal }, mediaDeps);
    const mime = answer.mime || 'audio/mpeg';
    const savedFile = await saveOne(ctx, textArg(args, 'save_path'), 'tts', mime, base64ToBytes(answer.audio_b64));
    return okResult({ audio_b64: answer.audio_b64, mime, modelUsed: modelLabel(answer.resolved), savedFile });
  } catch (error) {
    return failureOf(error);
  }
}

export function asrWithoutFfmpegText(what: string): string {
  return `音频格式 ${what} 不被 ASR 模型直接支持,需要 ffmpeg 转码到 WAV(PCM 16kHz 16bit mono)。请先在技能管理中安装 ffmpeg 技能包后重试。`;
}

async function asrTranscribe(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  if (textArg(args, 'audio_path') === '') return failResult('audio_path 必填');
  const language = textArg(args, 'language');
  if (language !== '' && !/^[a-z]{2}$/i.test(language)) return notAllowed('language', args.language);
  const refusal = await scenarioRefusal('asr', mediaDeps);
  if (refusal) return refusal;
  const file = await readStored(ctx.workspaceId, args, 'audio_path');
  if (isFailure(file)) return file;
  const ext = extensionOf(file.node.name);
  let b64 = bytesToBase64(file.bytes);
  let fileName = file.node.name;
  let mime = mimeForName(fileName);
  if (ext !== 'wav') {
    if (!(await refreshFfmpegAvailability())) return failResult(asrWithoutFfmpegText(mime !== 'application/octet-stream' ? mime : fileName));
    try {
      b64 = String(await invokeCommand('ffmpeg_transcode_audio_to_wav', { inputB64: b64, inputExt: ext || 'bin' }));
    } catch (error) {
      return failureOf(error);
    }
    fileName = `${splitExtension(fileName)[0]}.wav`;
    mime = 'audio/wav';
  }
  try {
    const answer = await transcribe(b64, fileName, mime, { language: language ? language.toLowerCase() : undefined, signal: ctx.signal }, mediaDeps);
    return okResult({ text: answer.text, modelUsed: modelLabel(answer.resolved) });
  } catch (error) {
    return failureOf(error);
  }
}

// ---- OCR structuring

const STRUCTURE_CHUNK = 6000;
const SHORT_TEXT = 100;
export const STRUCTURE_SHORT_LOG = '[ocrStructurize] 结构化后长度异常偏短,降级返原文避免丢内容';

// Chunks of at most 6000 characters, cut at a blank line or line break in a chunk's second half
// when there is one.
export function structureChunks(text: string): string[] {
  const chunks: string[] = [];
  let rest = text;
  while (rest.length > STRUCTURE_CHUNK) {
    const window = rest.slice(0, STRUCTURE_CHUNK);
    let cut = window.lastIndexOf('\n\n');
    if (cut < STRUCTURE_CHUNK / 2) cut = window.lastIndexOf('\n');
    cut = cut >= STRUCTURE_CHUNK / 2 ? cut + 1 : STRUCTURE_CHUNK;
    chunks.push(rest.slice(0, cut));
    rest = rest.slice(cut);
  }
  if (rest !== '') chunks.push(rest);
  return chunks;
}

export function structurePrompt(fileName: string, raw: string): string {
  return [
    '你是 OCR 文本结构化助手。下面是 OCR 识别后的散乱文本，请整理为规范的 Markdown，目标是让 AI 更容易解读文件内容、让数据表能准确抽取字段值。',
    '',
    '规则：',
    '1. 标签与值成对出现时，写成一行：**标签**：值。',
    '2. 表格内容用 Markdown 表格语法输出。',
    '3. 按原文层级使用标题（#、##、###）。',
    '4. 保留全部信息，不得删减或改写数据。',
    '5. 去除 OCR 噪声（乱码、重复的页眉页脚、孤立符号）。',
    '6. 原文中的字段标签保持不变。',
    '7. 只输出整理后的 Markdown，不要任何解释。',
    '',
    `文件名：${fileName}`,
    'OCR 原始文本：',
    '---',
    raw,
    '---',
    '请输出整理后的 Markdown：',
  ].join('\n');
}

// The OCR text tidied into Markdown chunk by chunk by the summary model; a chunk whose answer is
// empty or fails stays as it was, and a result shorter than half the input is dropped for it.
export async function structureOcrText(fileName: string, text: string, signal: AbortSignal, deps: MediaDeps = mediaDeps): Promise<string> {
  if (text.length < SHORT_TEXT) return text;
  const parts: string[] = [];
  for (const chunk of structureChunks(text)) {
    try {
      const answer = await scenarioChat('summary', [{ role: 'user', content: structurePrompt(fileName, chunk) }], { temperature: 0.1, maxTokens: 2000, signal }, deps);
      parts.push(answer.content.trim() !== '' ? answer.content : chunk);
    } catch (error) {
      if (error instanceof AiInferenceError && error.kind === 'aborted') throw error;
      parts.push(chunk);
    }
  }
  const joined = parts.join('\n\n');
  if (joined.length < text.length / 2) {
    console.warn(STRUCTURE_SHORT_LOG);
    return text;
  }
  return joined;
}

async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', bytes as BufferSource);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

async function ocrImageTool(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  if (textArg(args, 'image_path') === '') return failResult('image_path 必填');
  const task = optionalChoice(args, 'task', OCR_TASKS);
  if (isFailure(task)) return task;
  const format = optionalChoice(args, 'output_format', ['text', 'markdown']);
  if (isFailure(format)) return format;
  const refusal = await scenarioRefusal('ocr', mediaDeps);
  if (refusal) return refusal;
  const file = await readStored(ctx.workspaceId, args, 'image_path');
  if (isFailure(file)) return file;
  const forDataTable = textArg(args, 'recognition_context') === 'data_table';
  const isDocument = OCR_DOCUMENTS.includes(extensionOf(file.node.name));
  const hash = await sha256Hex(file.bytes);
  const b64 = bytesToBase64(file.bytes);
  let answer: { text: string; resolved: Parameters<typeof modelLabel>[0] };
  try {
    answer = isDocument
      ? await ocrFile(b64, file.node.name, { task, outputFormat: 'markdown', signal: ctx.signal }, mediaDeps)
      : await ocrImage(b64, { task, outputFormat: format, signal: ctx.signal, workloadKind: 'interactive' }, mediaDeps);
  } catch (error) {
    return failureOf(error);
  }
  const text = forDataTable ? answer.text : await structureOcrText(file.node.name, answer.text, ctx.signal);
  const model = modelLabel(answer.resolved);
  const extra: Record<string, unknown> = {};
  if (args.force_refresh === true) extra.force_refresh_ignored = true;
  try {
    await invokeCommand('finalize_summary_with_llm_output', {
      workspaceId: ctx.workspaceId,
      resourceId: file.node.id,
      contentHash: hash,
      jobId: null,
      model: answer.resolved.model.id,
      llmContent: text,
      summaryKind: forDataTable ? 'ocr-data-table-markdown' : 'ocr-raw',
    });
  } catch (error) {
    extra.cache_persistence = `failed: ${errorText(error)}`;
  }
  try {
    await invokeCommand('upsert_recognition_result', { params: { resourceId: file.node.id, summary: `[OCR识别结果]\n${text}` } });
    announceWorkspaceChanged(ctx.workspaceId);
  } catch (error) {
    extra.recognition_persistence = `failed: ${errorText(error)}`;
  }
  return okResult({ text, modelUsed: model, fileType: isDocument ? 'document' : 'image', ...extra });
}

// ---- video

const HAPPYHORSE = 'happyhorse-1.0';

function videoModeModel(model: string, modes: { edit: boolean; ref: boolean; image: boolean }): string | ToolResult {
  if (model === HAPPYHORSE) {
    if (modes.edit) return `${HAPPYHORSE}-video-edit`;
    if (modes.ref) return `${HAPPYHORSE}-r2v`;
    if (modes.image) return `${HAPPYHORSE}-i2v`;
    return `${HAPPYHORSE}-t2v`;
  }
  if (modes.edit || modes.ref) return failResult(`模型 ${model} 不支持参考视频或视频编辑模式`);
  return model;
}

async function dataUrlOf(ws: string, args: Record<string, unknown>, key: string): Promise<string | undefined | ToolResult> {
  if (textArg(args, key) === '') return undefined;
  const file = await readStored(ws, args, key);
  if (isFailure(file)) return file;
  return `data:${mimeForName(file.node.name)};base64,${bytesToBase64(file.bytes)}`;
}

async function videoGenerate(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  if (textArg(args, 'prompt') === '') return failResult('prompt 不能为空');
  const size = optionalChoice(args, 'size', VIDEO_SIZES);
  if (isFailure(size)) return size;
  const duration = args.duration === undefined || args.duration === null ? undefined : Number(args.duration);
  if (duration !== undefined && (!Number.isInteger(duration) || duration < 3 || duration > 15)) return notAllowed('duration', args.duration);
  const refusal = await scenarioRefusal('video-generation', mediaDeps);
  if (refusal) return refusal;
  const model = videoModeModel(scenarioModel('video-generation', mediaDeps).model.id, {
    edit: textArg(args, 'video_path') !== '',
    ref: textArg(args, 'ref_video_path') !== '',
    image: textArg(args, 'image_path') !== '',
  });
  if (isFailure(model)) return model;
  const inputs: Record<string, string | undefined> = {};
  for (const [key, field] of [['image_path', 'imageUrl'], ['ref_video_path', 'refVideoUrl'], ['video_path', 'sourceVideoUrl']] as const) {
    const url = await dataUrlOf(ctx.workspaceId, args, key);
    if (isFailure(url)) return url;
    inputs[field] = url;
  }
  try {
    const answer = await generateVideo(textArg(args, 'prompt'), { ...inputs, size, duration, modelIdOverride: model, signal: ctx.signal }, mediaDeps);
    let savedFile: SavedFile;
    try {
      const got = await fetchedBytes(answer.videoUrl);
      savedFile = await saveOne(ctx, textArg(args, 'save_path'), 'video', 'video/mp4', got.bytes);
    } catch (error) {
      savedFile = { savedPath: textArg(args, 'save_path'), error: errorText(error) };
    }
    return okResult({ videoUrl: answer.videoUrl, posterUrl: answer.posterUrl, modelUsed: modelLabel(answer.resolved), savedFile });
  } catch (error) {
    return failureOf(error);
  }
}

export const VIDEO_FRAME_COUNT = 6;
export const VIDEO_TOO_LARGE_TEXT = '视频超过模型字节上限,需抽帧压缩,但 ffmpeg 技能包未安装。请先在技能管理中安装 ffmpeg 后重试,或换更小的视频。';

async function videoUnderstand(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  if (textArg(args, 'video_path') === '') return failResult('video_path 不能为空');
  const question = textArg(args, 'question') || '请描述这个视频的内容(画面 + 声音)';
  const refusal = await scenarioRefusal('video', mediaDeps);
  if (refusal) return refusal;
  const file = await readStored(ctx.workspaceId, args, 'video_path');
  if (isFailure(file)) return file;
  const resolved = scenarioModel('video', mediaDeps);
  const b64 = bytesToBase64(file.bytes);
  const dataUrl = `data:${mimeForName(file.node.name)};base64,${b64}`;
  let content: unknown[];
  let framed = false;
  // The whole request carries the question and a little JSON around the video.
  if (dataUrl.length + question.length * 3 + 1024 <= requestByteLimit(resolved.vendor.vendorType)) {
    content = [{ type: 'text', text: question }, { type: 'video_url', video_url: { url: dataUrl } }];
  } else {
    if (!(await refreshFfmpegAvailability())) return failResult(VIDEO_TOO_LARGE_TEXT);
    let frames: string[];
    try {
      frames = await invokeCommand('ffmpeg_extract_frames', {
        inputB64: b64,
        inputExt: extensionOf(file.node.name) || 'mp4',
        frameCount: VIDEO_FRAME_COUNT,
        maxWidth: 1280,
        jpegQuality: 3,
      });
    } catch (error) {
      return failureOf(error);
    }
    framed = true;
    content = [
      { type: 'text', text: `${question}\n\n(注:原视频过大,已自动抽 ${frames.length} 帧关键画面供理解)` },
      ...frames.map((f) => ({ type: 'image_url', image_url: { url: `data:image/jpeg;base64,${f}` } })),
    ];
  }
  try {
    const answer = await scenarioChat('video', [{ role: 'user', content }], { signal: ctx.signal, estimatedMemoryBytes: base64MemoryBytes(b64.length) }, mediaDeps);
    return okResult({ description: answer.content, modelUsed: modelLabel(answer.resolved), videoName: file.node.name, ...(framed ? { frameMode: true, frameCount: content.length - 1 } : {}) });
  } catch (error) {
    return failureOf(error);
  }
}

async function musicGenerate(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const prompt = textArg(args, 'prompt');
  if (prompt === '') return failResult('prompt 必填');
  const isInstrumental = boolArg(args, 'is_instrumental', false);
  const refusal = await scenarioRefusal('music', mediaDeps);
  if (refusal) return refusal;
  const lyrics = textArg(args, 'lyrics') || undefined;
  try {
    const answer = await generateMusic(
      prompt,
      { lyrics, isInstrumental, referVoice: textArg(args, 'refer_voice') || undefined, referInstrumental: textArg(args, 'refer_instrumental') || undefined, signal: ctx.signal },
      mediaDeps,
    );
    const mime = answer.mime || 'audio/mpeg';
    const savedFile = await saveOne(ctx, textArg(args, 'save_path'), 'music', mime, base64ToBytes(answer.audioB64));
    return okResult({
      audioB64: answer.audioB64,
      mime,
      lengthMs: answer.lengthMs,
      modelUsed: modelLabel(answer.resolved),
      prompt,
      ...(lyrics ? { lyrics } : {}),
      isInstrumental,
      savedFile,
    });
  } catch (error) {
    return failureOf(error);
  }
}

const S = { type: 'string' } as const;
const SAVE = { ...S, description: '工作空间内的保存路径;不给则存到当前文件夹' };

export const MULTIMODAL_TOOLS: readonly AssistantTool[] = [
  {
    definition: defineTool(
      'image_generate',
      '按描述生成图片并保存到工作空间(默认当前文件夹,image-年月日-时分秒.png;多张时第 2 张起加 -2、-3)。',
      { prompt: S, size: { ...S, enum: IMAGE_SIZES }, count: { type: 'integer', description: '1-10,默认 1' }, save_path: SAVE },
      ['prompt'],
    ),
    run: imageGenerate,
  },
  {
    definition: defineTool(
      'vision_describe',
      '看图回答问题(默认“请描述这张图片”);大图会自动缩小后发送。',
      { image_path: { ...S, description: '图片路径或资源 ID' }, question: S, recognition_context: S },
      ['image_path'],
    ),
    run: visionDescribe,
  },
  {
    definition: defineTool('tts_speak', '把文字合成语音并保存(默认 tts-年月日-时分秒.mp3)。', { text: S, voice: S, save_path: SAVE }, ['text']),
    run: ttsSpeak,
  },
  {
    definition: defineTool(
      'asr_transcribe',
      '把音频转写为文字;非 WAV 音频需要 ffmpeg 先转码。',
      { audio_path: S, language: { ...S, description: 'ISO 639-1 语言代码,如 zh、en' } },
      ['audio_path'],
    ),
    run: asrTranscribe,
  },
  {
    definition: defineTool(
      'ocr_image',
      '识别图片或文档(PDF、OFD、DOCX、XLSX)中的文字,整理为 Markdown 并存为文件的识别结果;每次调用都重新识别。',
      {
        image_path: S,
        task: { ...S, enum: OCR_TASKS },
        output_format: { ...S, enum: ['text', 'markdown'] },
        recognition_context: S,
        allow_vision_escalation: { type: 'boolean' },
        requires_visual_evidence: { type: 'boolean' },
        force_refresh: { type: 'boolean' },
      },
      ['image_path'],
    ),
    run: ocrImageTool,
  },
  {
    definition: defineTool(
      'video_generate',
      '按描述生成视频(可给参考图片、参考视频或待编辑视频),下载后保存(默认 video-年月日-时分秒.mp4)。',
      {
        prompt: S,
        image_path: S,
        ref_video_path: S,
        video_path: S,
        size: { ...S, enum: VIDEO_SIZES },
        duration: { type: 'integer', description: '3-15 秒' },
        save_path: SAVE,
      },
      ['prompt'],
    ),
    run: videoGenerate,
  },
  {
    definition: defineTool(
      'video_understand',
      '理解视频内容(画面与声音);视频过大时用 ffmpeg 抽 6 帧关键画面代替。',
      { video_path: S, question: S },
      ['video_path'],
    ),
    run: videoUnderstand,
  },
  {
    definition: defineTool(
      'music_generate',
      '按描述(可带歌词)生成音乐并保存(默认 music-年月日-时分秒.mp3)。',
      { prompt: S, lyrics: S, is_instrumental: { type: 'boolean' }, refer_voice: S, refer_instrumental: S, save_path: SAVE },
      ['prompt'],
    ),
    run: musicGenerate,
  },
];
