// The ffmpeg media tools: convert, clip, extract audio, subtitles. Every value the model gives is
// checked against a fixed form before an argument is built, the input and output are stored files
// of the workspace, and a failed run leaves no placeholder behind.
import { isFfmpegInstalled } from '../../../lib/ffmpeg';
import { errorText, invokeCommand, type ResourceNode } from '../../../lib/ipc';
import type { ToolResult } from '../loop/types';
import { announceWorkspaceChanged, defineTool, failResult, quoted, textArg } from './common';
import { isFailure, parsedOrFailure } from './located';
import { ensureFolderPath, resolveWorkspacePath, type Resolution } from './paths';
import type { AssistantTool, ToolRunContext } from './registry';

const PRESETS = ['ultrafast', 'superfast', 'veryfast', 'faster', 'fast', 'medium', 'slow', 'slower', 'veryslow'];
const CODECS = ['copy', 'libx264', 'libx265', 'libvpx-vp9', 'aac', 'libmp3lame', 'libopus', 'flac', 'pcm_s16le'];
const SUBTITLE_CODECS: Record<string, string> = { srt: 'subrip', ass: 'ass', vtt: 'webvtt' };
const OUTPUT_TAIL = 2000;

export class InvalidValue extends Error {
  constructor(name: string, value: unknown) {
    super(`参数不合法: ${name}=${typeof value === 'string' ? value : JSON.stringify(value)}`);
  }
}

function present(args: Record<string, unknown>, key: string): boolean {
  const v = args[key];
  return v !== undefined && v !== null && !(typeof v === 'string' && v.trim() === '');
}

function asText(v: unknown): string {
  return typeof v === 'number' ? String(v) : typeof v === 'string' ? v.trim() : '';
}

// The value of `key` when it matches `form`; undefined when absent; InvalidValue otherwise.
function checked(args: Record<string, unknown>, key: string, form: (text: string) => boolean): string | undefined {
  if (!present(args, key)) return undefined;
  const text = asText(args[key]);
  if (text === '' || !form(text)) throw new InvalidValue(key, args[key]);
  return text;
}

const intIn = (min: number, max: number) => (t: string) => /^\d+$/.test(t) && Number(t) >= min && Number(t) <= max;
const oneOf = (list: readonly string[]) => (t: string) => list.includes(t);
const TIME = (t: string) => /^\d+(\.\d+)?$/.test(t) || /^(\d{1,2}:)?\d{1,2}:\d{1,2}(\.\d{1,3})?$/.test(t);

export const VALUE_FORMS: Record<string, (t: string) => boolean> = {
  scale: (t) => /^-?\d{1,5}:-?\d{1,5}$/.test(t),
  preset: oneOf(PRESETS),
  crf: intIn(0, 51),
  bitrate: (t) => /^\d{1,6}[kKmM]?$/.test(t),
  video_codec: oneOf(CODECS),
  audio_codec: oneOf(CODECS),
  start_time: TIME,
  end_time: TIME,
  duration: TIME,
  segment_duration: TIME,
  sample_rate: intIn(8000, 192000),
  channels: oneOf(['1', '2']),
  language: (t) => /^[A-Za-z]{2,3}$/.test(t),
  force_style: (t) => /^FontSize=\d+$/.test(t),
  font_size: (t) => /^\d{1,3}$/.test(t),
  output_format: oneOf(Object.keys(SUBTITLE_CODECS)),
};

function value(args: Record<string, unknown>, key: string): string | undefined {
  return checked(args, key, VALUE_FORMS[key]);
}

// ---- stored files

interface StoredInput {
  node: ResourceNode;
  r: Resolution;
  file: string;
}

async function storedInput(ws: string, raw: string): Promise<StoredInput | ToolResult> {
  const p = parsedOrFailure(raw);
  if (isFailure(p)) return p;
  const r = await resolveWorkspacePath(ws, p);
  if (!r.node) return failResult(`path ${quoted(p.text)} 不存在`);
  if (r.node.type === 'folder') return failResult(`path ${quoted(p.text)} 是文件夹,请传入媒体文件`);
  const file = await invokeCommand('get_resource_blob_path', { workspaceId: ws, resourceId: r.node.id });
  return { node: r.node, r, file };
}

function stemAndExt(name: string): [string, string] {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? [name.slice(0, dot), name.slice(dot + 1)] : [name, ''];
}

export function defaultOutputName(inputName: string, label: string, ext: string, now: Date): string {
  return `${stemAndExt(inputName)[0]}-${label}-${now.toISOString().replace(/[:.]/g, '-')}.${ext}`;
}

interface Placeholder {
  id: string;
  file: string;
}

// The output resource, made empty before the run; its stored file is ffmpeg's target.
async function placeholder(ws: string, args: Record<string, unknown>, input: StoredInput, label: string, ext: string): Promise<Placeholder | ToolResult> {
  const out = textArg(args, 'output_path');
  let parentId: string | null = input.r.deepestId;
  let name = defaultOutputName(input.node.name, label, ext, new Date());
  if (out !== '') {
    const p = parsedOrFailure(out);
    if (isFailure(p)) return p;
    if (p.segments.length === 0 || p.folderMark) return failResult(`output_path ${quoted(out)} 必须是含文件名的路径`);
    parentId = null;
    if (p.segments.length > 1) {
      const folder = await ensureFolderPath(ws, p.segments.slice(0, -1));
      if ('error' in folder) return failResult(folder.error);
      parentId = folder.id;
    }
    name = p.segments[p.segments.length - 1];
  }
  const node = await invokeCommand('create_resource', { params: { workspaceId: ws, parentId, name, type: 'file', icon: null, mimeType: null } });
  try {
    return { id: node.id, file: String(await invokeCommand('resolve_blob_path', { workspaceId: ws, resourceId: node.id })) };
  } catch (error) {
    await removeQuietly(ws, node.id);
    throw error;
  }
}

async function removeQuietly(ws: string, id: string): Promise<void> {
  try {
    await invokeCommand('delete_resources', { workspaceId: ws, resourceIds: [id] });
  } catch (error) {
    console.warn('[media] placeholder removal failed:', errorText(error));
  }
}

interface RunReply {
  exitCode?: number;
  stdout?: string;
  stderr?: string;
  success?: boolean;
}

async function runFfmpeg(ws: string, out: Placeholder, args: string[]): Promise<ToolResult> {
  let reply: RunReply;
  try {
    reply = await invokeCommand('ffmpeg_run', { args });
  } catch (error) {
    await removeQuietly(ws, out.id);
    announceWorkspaceChanged(ws);
    return failResult(errorText(error));
  }
  const exitCode = reply?.exitCode ?? -1;
  if (exitCode !== 0 || reply?.success === false) {
    await removeQuietly(ws, out.id);
    announceWorkspaceChanged(ws);
    return failResult(`ffmpeg 执行失败(exitCode=${exitCode}): ${reply?.stderr || reply?.stdout || '无输出'}`);
  }
  await invokeCommand('reread_resource_metadata', { workspaceId: ws, resourceId: out.id });
  announceWorkspaceChanged(ws);
  return { ok: true, data: { exitCode, stdout: (reply.stdout ?? '').slice(-OUTPUT_TAIL), stderr: (reply.stderr ?? '').slice(-OUTPUT_TAIL), outputResourceId: out.id } };
}

// Checks the values, resolves the input, makes the output and runs the arguments `build` gives.
async function mediaCall(
  args: Record<string, unknown>,
  ctx: ToolRunContext,
  plan: () => { label: string; ext: (input: StoredInput) => string; build: (input: string, output: string) => string[] },
  inputRaw = textArg(args, 'input_path'),
): Promise<ToolResult> {
  if (inputRaw === '') return failResult('input_path 必填且非空');
  let p: ReturnType<typeof plan>;
  try {
    p = plan();
  } catch (error) {
    if (error instanceof InvalidValue) return failResult(error.message);
    throw error;
  }
  const input = await storedInput(ctx.workspaceId, inputRaw);
  if (isFailure(input)) return input;
  const out = await placeholder(ctx.workspaceId, args, input, p.label, p.ext(input));
  if (isFailure(out)) return out;
  return runFfmpeg(ctx.workspaceId, out, p.build(input.file, out.file));
}

function audioExtension(codec: string | undefined): string {
  return codec === 'pcm_s16le' ? 'wav' : codec === 'aac' ? 'm4a' : 'mp3';
}

export function convertArguments(args: Record<string, unknown>) {
  const vc = value(args, 'video_codec');
  const ac = value(args, 'audio_codec');
  const preset = value(args, 'preset');
  const crf = value(args, 'crf');
  const scale = value(args, 'scale');
  const bitrate = value(args, 'bitrate');
  return {
    label: '转码',
    ext: () => (vc === undefined || vc === 'copy' ? (ac === 'libmp3lame' ? 'mp3' : ac === 'pcm_s16le' ? 'wav' : ac === 'aac' ? 'm4a' : 'mp4') : 'mp4'),
    build: (input: string, output: string) => {
      const a = ['-i', input];
      if (vc) a.push('-c:v', vc);
      if (ac) a.push('-c:a', ac);
      if (preset) a.push('-preset', preset);
      if (crf) a.push('-crf', crf);
      if (scale) a.push('-vf', `scale=${scale}`);
      if (bitrate && vc && vc !== 'copy') a.push('-b:v', bitrate);
      else if (bitrate && ac && ac !== 'copy') a.push('-b:a', bitrate);
      a.push('-y', output);
      return a;
    },
  };
}

export function extractAudioArguments(args: Record<string, unknown>) {
  const ac = value(args, 'audio_codec');
  const bitrate = value(args, 'bitrate');
  const rate = value(args, 'sample_rate');
  const channels = value(args, 'channels');
  const start = value(args, 'start_time');
  const duration = value(args, 'duration');
  const normalize = args.normalize === true;
  return {
    label: 'audio',
    ext: () => audioExtension(ac),
    build: (input: string, output: string) => {
      const a = ['-i', input, '-vn'];
      if (start) a.push('-ss', start);
      if (duration) a.push('-t', duration);
      if (ac) a.push('-c:a', ac);
      if (bitrate) a.push('-b:a', bitrate);
      if (rate) a.push('-ar', rate);
      if (channels) a.push('-ac', channels);
      if (normalize) a.push('-af', 'loudnorm');
      a.push('-y', output);
      return a;
    },
  };
}

async function fsMediaConvert(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  return mediaCall(args, ctx, () => convertArguments(args));
}

async function fsMediaExtractAudio(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  return mediaCall(args, ctx, () => extractAudioArguments(args));
}

async function fsMediaClip(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const mode = textArg(args, 'mode') || 'clip';
  if (mode === 'split') return failResult('split 模式暂未实现(多文件输出入库复杂)。请改用 clip 模式逐段截取:多次调用 fs_media_clip,每次传不同 start_time/duration。');
  if (mode === 'concat') {
    const inputs = Array.isArray(args.input_paths) ? args.input_paths.filter((x): x is string => typeof x === 'string' && x.trim() !== '') : [];
    if (inputs.length < 2) return failResult('concat 模式需要 input_paths 数组(至少 2 个文件)');
    const resolved: StoredInput[] = [];
    for (const raw of inputs) {
      const one = await storedInput(ctx.workspaceId, raw);
      if (isFailure(one)) return one;
      resolved.push(one);
    }
    const out = await placeholder(ctx.workspaceId, args, resolved[0], '拼接', 'mp4');
    if (isFailure(out)) return out;
    const a = resolved.flatMap((r) => ['-i', r.file]);
    const pads = resolved.map((_, k) => `[${k}:v][${k}:a]`).join('');
    a.push('-filter_complex', `${pads}concat=n=${resolved.length}:v=1:a=1`, '-y', out.file);
    return runFfmpeg(ctx.workspaceId, out, a);
  }
  if (mode !== 'clip') return failResult(`mode 非法:${quoted(mode)}。可选值:clip / concat / split`);
  if (textArg(args, 'input_path') === '') return failResult('clip 模式需要 input_path');
  return mediaCall(args, ctx, () => {
    const start = value(args, 'start_time');
    const end = value(args, 'end_time');
    const duration = value(args, 'duration');
    return {
      label: 'clip',
      ext: (input) => stemAndExt(input.node.name)[1] || 'mp4',
      build: (input, output) => {
        const a = ['-i', input];
        if (start) a.push('-ss', start);
        if (end) a.push('-to', end);
        else if (duration) a.push('-t', duration);
        a.push('-c', 'copy', '-y', output);
        return a;
      },
    };
  });
}

// The subtitles filter's file name: forward slashes, every ":" escaped, between single quotes.
export function subtitleFilter(path: string, fontSize?: string, style?: string): string {
  let f = `subtitles='${path.replace(/\\/g, '/').replace(/:/g, '\\:')}'`;
  if (fontSize) f += `:force_style='FontSize=${fontSize}'`;
  else if (style) f += `:force_style='${style}'`;
  return f;
}

async function fsMediaSubtitle(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const mode = textArg(args, 'mode');
  if (!['extract', 'burn', 'convert'].includes(mode)) return failResult('mode 必填,取值:extract / burn / convert');
  if (textArg(args, 'input_path') === '') return failResult('input_path 必填且非空');
  const subtitleRaw = textArg(args, 'subtitle_path');
  if ((mode === 'burn' || mode === 'convert') && subtitleRaw === '') return failResult(`${mode} 模式需要 subtitle_path`);
  let language: string | undefined;
  let format: string;
  let fontSize: string | undefined;
  let style: string | undefined;
  try {
    language = value(args, 'language');
    format = value(args, 'output_format') ?? 'srt';
    fontSize = value(args, 'font_size');
    style = value(args, 'force_style');
  } catch (error) {
    if (error instanceof InvalidValue) return failResult(error.message);
    throw error;
  }
  let subtitle: StoredInput | undefined;
  if (subtitleRaw !== '') {
    const s = await storedInput(ctx.workspaceId, subtitleRaw);
    if (isFailure(s)) return s;
    subtitle = s;
  }
  const codec = SUBTITLE_CODECS[format];
  const inputRaw = mode === 'convert' ? subtitleRaw : textArg(args, 'input_path');
  return mediaCall(
    args,
    ctx,
    () => ({
      label: `subtitle-${mode}`,
      ext: () => (mode === 'burn' ? 'mp4' : format),
      build: (input, output) => {
        if (mode === 'extract') return ['-i', input, '-map', language ? `0:s:m:language:${language}` : '0:s:0', '-c:s', codec, '-y', output];
        if (mode === 'burn') return ['-i', input, '-vf', subtitleFilter(subtitle!.file, fontSize, style), '-c:v', 'libx264', '-c:a', 'copy', '-y', output];
        return ['-i', input, '-c:s', codec, '-y', output];
      },
    }),
    inputRaw,
  );
}

const S = { type: 'string' } as const;
const withFfmpeg = <T extends { isAvailable?: () => boolean }>(d: T): T => ({ ...d, isAvailable: isFfmpegInstalled });

export const MEDIA_TOOLS: readonly AssistantTool[] = [
  {
    definition: withFfmpeg(
      defineTool(
        'fs_media_convert',
        '用 ffmpeg 转码音视频(格式、编码、画质、分辨率、码率),结果存为新文件。',
        {
          input_path: S,
          output_path: S,
          video_codec: { ...S, enum: CODECS },
          audio_codec: { ...S, enum: CODECS },
          preset: { ...S, enum: PRESETS },
          crf: { type: 'integer', description: '0-51' },
          scale: { ...S, description: '宽:高,如 1280:-2' },
          bitrate: { ...S, description: '如 800k、2M' },
        },
        ['input_path'],
      ),
    ),
    run: fsMediaConvert,
  },
  {
    definition: withFfmpeg(
      defineTool(
        'fs_media_clip',
        '用 ffmpeg 截取片段(clip,默认)或拼接多个文件(concat)。时间写秒数或 [hh:]mm:ss[.fff]。',
        {
          mode: { ...S, enum: ['clip', 'concat', 'split'] },
          input_path: S,
          input_paths: { type: 'array', items: S },
          output_path: S,
          start_time: S,
          end_time: S,
          duration: S,
          segment_duration: S,
        },
      ),
    ),
    run: fsMediaClip,
  },
  {
    definition: withFfmpeg(
      defineTool(
        'fs_media_extract_audio',
        '用 ffmpeg 从视频中提取音频(默认 mp3),可设编码、码率、采样率、声道、响度归一和时间范围。',
        {
          input_path: S,
          output_path: S,
          audio_codec: { ...S, enum: CODECS },
          bitrate: S,
          sample_rate: { type: 'integer', description: '8000-192000' },
          channels: { type: 'integer', enum: [1, 2] },
          normalize: { type: 'boolean' },
          start_time: S,
          duration: S,
        },
        ['input_path'],
      ),
    ),
    run: fsMediaExtractAudio,
  },
  {
    definition: withFfmpeg(
      defineTool(
        'fs_media_subtitle',
        '用 ffmpeg 处理字幕:extract 提取内嵌字幕,burn 把字幕烧录进视频,convert 转换字幕格式(srt / ass / vtt)。',
        {
          mode: { ...S, enum: ['extract', 'burn', 'convert'] },
          input_path: S,
          subtitle_path: S,
          output_path: S,
          language: { ...S, description: '2-3 个字母的语言代码' },
          output_format: { ...S, enum: ['srt', 'ass', 'vtt'] },
          font_size: { type: 'integer' },
          force_style: { ...S, description: 'FontSize=数字' },
        },
        ['mode', 'input_path'],
      ),
    ),
    run: fsMediaSubtitle,
  },
];
