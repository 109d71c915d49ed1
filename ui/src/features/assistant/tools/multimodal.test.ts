import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ResolvedModel } from '../../ai-settings/settings';
import { ModelScheduler } from '../client/scheduler';
import { serialiseToolResult } from '../conversations/serialise';
import {
  base64ToBytes,
  bytesToBase64,
  defaultMediaName,
  downscaleSteps,
  imageCodec,
  mediaDeps,
  numberedName,
  setCapabilityGate,
  structureChunks,
  structureOcrText,
  visionImage,
  type DecodedImage,
} from './multimodal';
import { toolBench, type ToolBench } from './testkit';

const MODEL = (scenario: string, vendorType = 'openai', id = `${scenario}-model`): ResolvedModel => ({
  scenario,
  vendor: { id: 'v1', vendorType, label: '厂家', apiKey: '', baseUrl: 'http://127.0.0.1:9/v1', models: [], enabled: true, createdAt: '', updatedAt: '' },
  model: { id, category: 'chat', capabilities: [], enabled: true },
  source: 'binding',
});

interface GatewayCall {
  path: string;
  body: Record<string, unknown>;
}

let b: ToolBench;
let gateway: GatewayCall[];
let answers: Record<string, (body: Record<string, unknown>) => { status?: number; json?: unknown; text?: string }>;
let models: Record<string, ResolvedModel | undefined>;
let ffmpeg: boolean;
let files: Map<string, Uint8Array>;

beforeEach(() => {
  b = toolBench();
  gateway = [];
  answers = {};
  ffmpeg = true;
  files = new Map();
  models = Object.fromEntries(['image', 'vision', 'tts', 'asr', 'ocr', 'video-generation', 'video', 'music', 'summary'].map((s) => [s, MODEL(s)]));
  mediaDeps.resolve = (s) => models[s];
  mediaDeps.scheduler = new ModelScheduler();
  mediaDeps.fetchImpl = (async (url: string, init: RequestInit) => {
    const path = url.replace(/^\/api/, '');
    const body = JSON.parse(String(init.body)) as Record<string, unknown>;
    gateway.push({ path, body });
    const a = answers[path]?.(body) ?? { status: 500, json: { error: `no answer for ${path}` } };
    return new Response(a.text ?? JSON.stringify(a.json), { status: a.status ?? 200 });
  }) as unknown as typeof fetch;
  b.core
    .on('get_resource_blob_path', (a) => `/blob/${a.resourceId as string}`)
    .on('read_file_bytes', (a) => Array.from(files.get((a.path as string).slice(6)) ?? new Uint8Array()))
    .on('ffmpeg_check_availability', () => ffmpeg)
    .on('get_resource_node', (a) => {
      const n = b.ws.nodes.get(a.resourceId as string);
      return n ? b.ws.view(n) : null;
    })
    .on('finalize_summary_with_llm_output', () => ({}))
    .on('upsert_recognition_result', () => ({}));
});
afterEach(() => {
  b.uninstall();
  setCapabilityGate(async () => true);
  for (const k of Object.keys(mediaDeps) as (keyof typeof mediaDeps)[]) delete mediaDeps[k];
});

function stored(path: string, bytes: Uint8Array | string) {
  const node = b.ws.put(b.home, path);
  files.set(node.id, typeof bytes === 'string' ? new TextEncoder().encode(bytes) : bytes);
  return node;
}

const PNG_B64 = bytesToBase64(new Uint8Array([137, 80, 78, 71, 1, 2, 3]));

describe('default names', () => {
  it.each([
    ['image', 'image/png', 'image-20260305-070809.png'],
    ['tts', 'audio/mpeg', 'tts-20260305-070809.mp3'],
    ['tts', 'audio/wav; codecs=1', 'tts-20260305-070809.wav'],
    ['music', 'audio/ogg', 'music-20260305-070809.ogg'],
    ['video', 'video/webm', 'video-20260305-070809.webm'],
    ['video', 'application/x-unknown', 'video-20260305-070809.bin'],
  ])('%s %s', (prefix, mime, name) => {
    expect(defaultMediaName(prefix, mime, new Date(2026, 2, 5, 7, 8, 9))).toBe(name);
  });

  it.each([
    ['a.png', 1, 'a.png'],
    ['a.png', 2, 'a-2.png'],
    ['a.b.png', 3, 'a.b-3.png'],
    ['noext', 2, 'noext-2'],
  ])('%s number %d', (name, k, out) => expect(numberedName(name, k)).toBe(out));
});

describe('required arguments come first, before any model call', () => {
  it.each([
    ['image_generate', {}, 'prompt 必填'],
    ['image_generate', { prompt: '猫', size: '800x600' }, '参数不合法: size=800x600'],
    ['image_generate', { prompt: '猫', count: 0 }, '参数不合法: count=0'],
    ['image_generate', { prompt: '猫', count: 1.5 }, '参数不合法: count=1.5'],
    ['vision_describe', { question: '这是什么' }, 'image_path 必填'],
    ['tts_speak', { text: '   ' }, 'text 必填'],
    ['asr_transcribe', {}, 'audio_path 必填'],
    ['asr_transcribe', { audio_path: 'a.wav', language: 'chinese' }, '参数不合法: language=chinese'],
    ['ocr_image', {}, 'image_path 必填'],
    ['ocr_image', { image_path: 'a.png', task: 'poem' }, '参数不合法: task=poem'],
    ['video_generate', {}, 'prompt 不能为空'],
    ['video_generate', { prompt: 'x', duration: 20 }, '参数不合法: duration=20'],
    ['video_generate', { prompt: 'x', size: '1920x1080' }, '参数不合法: size=1920x1080'],
    ['video_understand', {}, 'video_path 不能为空'],
    ['music_generate', {}, 'prompt 必填'],
  ])('%s %j', async (tool, args, error) => {
    expect(await b.run(tool, args)).toEqual({ ok: false, error });
    expect(gateway).toEqual([]);
  });

  it.each([
    ['image_generate', { prompt: '猫' }, 'image', '场景「image」无可用模型,请到 AI 设置中配置 图片生成 模型'],
    ['tts_speak', { text: '你好' }, 'tts', '场景「tts」无可用模型,请到 AI 设置中配置 语音合成 模型'],
    ['video_understand', { video_path: 'v.mp4' }, 'video', '场景「video」无可用模型,请到 AI 设置中配置 视频理解 模型'],
  ])('%s without a model answers the configuration hint', async (tool, args, scenario, error) => {
    models[scenario] = undefined;
    expect(await b.run(tool, args)).toEqual({ ok: false, error });
    expect(gateway).toEqual([]);
  });

  it('a switched-off capability the user keeps off answers its name', async () => {
    const asked: string[] = [];
    setCapabilityGate(async (scenario, name) => {
      asked.push(`${scenario}:${name}`);
      return false;
    });
    expect(await b.run('image_generate', { prompt: '猫' })).toEqual({ ok: false, error: '图片生成能力已关闭。开启后重试即可。' });
    expect(await b.run('vision_describe', { image_path: 'x.png' })).toEqual({ ok: false, error: '视觉理解能力已关闭。开启后重试即可。' });
    expect(asked).toEqual(['image:图片生成', 'vision:视觉理解']);
    expect(gateway).toEqual([]);
  });
});

describe('image_generate', () => {
  it('saves two images under a save path as a.png and a-2.png, making the folder', async () => {
    answers['/ai/image-generate'] = () => ({ json: { images: [{ b64_json: PNG_B64 }, { b64_json: PNG_B64 }] } });
    const r = await b.run('image_generate', { prompt: '两只猫', count: 2, save_path: '图片/a.png' });
    expect(gateway).toEqual([
      { path: '/ai/image-generate', body: { vendorType: 'openai', vendorId: 'v1', baseUrl: 'http://127.0.0.1:9/v1', model: 'image-model', prompt: '两只猫', size: '1024x1024', n: 2 } },
    ]);
    const a = b.ws.at(b.home, '图片/a.png')!;
    const a2 = b.ws.at(b.home, '图片/a-2.png')!;
    expect(r).toEqual({
      ok: true,
      data: {
        images: [{ b64_json: PNG_B64 }, { b64_json: PNG_B64 }],
        modelUsed: '厂家/image-model',
        savedFiles: [
          { savedPath: '图片/a.png', nodeId: a.id },
          { savedPath: '图片/a-2.png', nodeId: a2.id },
        ],
      },
    });
    const imported = b.core.calls.filter((c) => c.command === 'import_resources').map((c) => (c.args.params as { files: { bytes: number[] }[] }).files[0].bytes);
    expect(imported).toEqual([Array.from(base64ToBytes(PNG_B64)), Array.from(base64ToBytes(PNG_B64))]);
  });

  it('goes to the current folder under the default name; a save path without extension gets .png', async () => {
    vi.useFakeTimers({ now: new Date(2026, 11, 17, 9, 5, 7), toFake: ['Date'] });
    try {
      answers['/ai/image-generate'] = () => ({ json: { images: [{ b64_json: PNG_B64 }] } });
      const folder = b.ws.put(b.home, '素材/');
      const r1 = await b.run('image_generate', { prompt: '猫' }, { currentFolderId: folder.id });
      expect((r1.data as { savedFiles: unknown[] }).savedFiles).toEqual([{ savedPath: '素材/image-20261217-090507.png', nodeId: b.ws.at(b.home, '素材/image-20261217-090507.png')!.id }]);
      const r2 = await b.run('image_generate', { prompt: '猫', save_path: 'logo' });
      expect((r2.data as { savedFiles: unknown[] }).savedFiles).toEqual([{ savedPath: 'logo.png', nodeId: b.ws.at(b.home, 'logo.png')!.id }]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a failed save is reported per image and the call still succeeds', async () => {
    answers['/ai/image-generate'] = () => ({ json: { images: [{ url: 'https://img.example/1.png' }, { b64_json: PNG_B64 }] } });
    b.core.on('fs_download_from_url', () => {
      throw 'HTTP 403';
    });
    const r = await b.run('image_generate', { prompt: '猫', save_path: 'p.png' });
    expect(r.ok).toBe(true);
    expect((r.data as { savedFiles: unknown[] }).savedFiles).toEqual([
      { savedPath: 'p.png', error: 'HTTP 403' },
      { savedPath: 'p-2.png', nodeId: b.ws.at(b.home, 'p-2.png')!.id },
    ]);
  });

  it.each([
    ['a refused save path', { save_path: '../x.png' }, 'path 不能含 .. 或 . 段:../x.png'],
    ['a save path naming a folder', { save_path: 'x/' }, 'save_path "x/" 必须是含文件名的路径'],
  ])('%s fails each save, not the call', async (_, args, error) => {
    answers['/ai/image-generate'] = () => ({ json: { images: [{ b64_json: PNG_B64 }] } });
    const r = await b.run('image_generate', { prompt: '猫', ...args });
    expect(r.ok).toBe(true);
    expect((r.data as { savedFiles: unknown[] }).savedFiles).toEqual([{ savedPath: args.save_path, error }]);
  });

  it.each([
    [{ json: { images: [] } }, 'image 响应格式异常'],
    [{ status: 401, json: { error: 'invalid api key' } }, 'AI 厂家拒绝请求:API Key / 授权令牌无效或已过期。请到右上角齿轮 → AI 配置 中检查并重新填写 API Key。'],
  ])('a failed answer %j is the failure and saves nothing', async (answer, error) => {
    answers['/ai/image-generate'] = () => answer;
    const before = b.ws.nodes.size;
    expect(await b.run('image_generate', { prompt: '猫' })).toEqual({ ok: false, error });
    expect(b.ws.nodes.size).toBe(before);
  });

  it('a 2 MB image is stored under the record limit', async () => {
    const big = 'A'.repeat(2 * 1024 * 1024);
    answers['/ai/image-generate'] = () => ({ json: { images: [{ b64_json: big }] } });
    const r = await b.run('image_generate', { prompt: '大图', save_path: 'big.png' });
    const sizes: number[] = [];
    const sink = { put: async (blob: Blob, mime: string) => (sizes.push(blob.size), { $artifact: { kind: 'indexeddb-blob' as const, cacheKey: 'k', mime, size: blob.size } }) };
    const record = await serialiseToolResult(r, sink);
    expect(new TextEncoder().encode(record).length).toBeLessThan(64 * 1024);
    expect(sizes).toEqual([1.5 * 1024 * 1024]);
  });
});

describe('vision', () => {
  const fakeImage = (width: number, height: number, sizes: (scale: number, quality: number) => number) => {
    const drawn: Array<[number, number]> = [];
    imageCodec.decode = async (): Promise<DecodedImage> => ({
      width,
      height,
      jpeg: async (scale, quality) => {
        drawn.push([Number(scale.toFixed(4)), quality]);
        return new Uint8Array(sizes(scale, quality));
      },
    });
    return drawn;
  };
  afterEach(async () => {
    imageCodec.decode = (await import('./multimodal')).browserImageDecoder;
  });

  it('starts with the pair that brings the longer side to 2048 pixels', () => {
    expect(downscaleSteps(4096, 1000).slice(0, 3)).toEqual([[0.5, 0.85], [0.5, 0.7], [1, 0.85]]);
    expect(downscaleSteps(800, 600)[0]).toEqual([1, 0.85]);
  });

  it.each([
    ['small and within budget: unchanged', 800, 600, 1000, () => 100, [], false],
    ['too long a side: first 2048 step that fits', 4096, 2048, 3000, () => 1000, [[0.5, 0.85]], true],
    ['too long and too heavy: steps until the budget holds', 4096, 2048, 3000, (s: number, q: number) => (s * q > 0.3 ? 5000 : 1000), [[0.5, 0.85], [0.5, 0.7], [0.5, 0.85], [0.5, 0.7], [0.35, 0.7]], true],
    ['over budget only: the fixed steps', 1000, 1000, 3000, (s: number) => (s >= 0.75 ? 5000 : 1500), [[1, 0.85], [0.75, 0.85], [0.75, 0.7], [0.5, 0.85]], true],
  ])('%s', async (_, w, h, bytes, sizes, drawn, resized) => {
    const seen = fakeImage(w, h, sizes);
    const r = await visionImage(new Uint8Array(bytes), 'image/png', 2500);
    expect(seen).toEqual(drawn);
    expect(r.resized).toBe(resized);
    expect(r.dataUrl.startsWith(resized ? 'data:image/jpeg;base64,' : 'data:image/png;base64,')).toBe(true);
  });

  it('sends an undecodable image unchanged', async () => {
    imageCodec.decode = async () => null;
    const bytes = new Uint8Array(10_000);
    expect(await visionImage(bytes, 'image/webp', 10)).toEqual({ dataUrl: `data:image/webp;base64,${bytesToBase64(bytes)}`, resized: false });
  });

  it('asks the vision model one question with the image', async () => {
    imageCodec.decode = async () => null;
    stored('照片/猫.jpg', new Uint8Array([1, 2, 3]));
    answers['/ai/chat'] = () => ({ json: { content: '一只猫' } });
    const r = await b.run('vision_describe', { image_path: '照片/猫.jpg' });
    expect(r).toEqual({ ok: true, data: { description: '一只猫', modelUsed: '厂家/vision-model', imageResized: false } });
    expect(gateway[0].path).toBe('/ai/chat');
    expect(gateway[0].body.messages).toEqual([
      { role: 'user', content: [{ type: 'text', text: '请描述这张图片' }, { type: 'image_url', image_url: { url: 'data:image/jpeg;base64,AQID' } }] },
    ]);
  });

  it('refuses paths outside the workspace before reading anything', async () => {
    expect(await b.run('vision_describe', { image_path: 'file:///etc/passwd' })).toEqual({ ok: false, error: '只接受工作空间路径或资源 ID，不接受绝对路径: file:///etc/passwd' });
    expect(b.core.commands()).not.toContain('read_file_bytes');
  });
});

describe('speech', () => {
  it('tts saves the audio under the default name and answers it', async () => {
    const audio = bytesToBase64(new Uint8Array([9, 9, 9]));
    answers['/ai/tts'] = () => ({ json: { audio_b64: audio } });
    const r = await b.run('tts_speak', { text: '你好', voice: 'alloy', save_path: '音频/问候' });
    expect(gateway[0].body).toMatchObject({ input: '你好', voice: 'alloy', model: 'tts-model' });
    expect(r).toEqual({ ok: true, data: { audio_b64: audio, mime: 'audio/mpeg', modelUsed: '厂家/tts-model', savedFile: { savedPath: '音频/问候.mp3', nodeId: b.ws.at(b.home, '音频/问候.mp3')!.id } } });
  });

  it('asr sends WAV as it is', async () => {
    stored('a.wav', 'RIFF');
    answers['/ai/asr'] = () => ({ json: { text: '你好世界' } });
    expect(await b.run('asr_transcribe', { audio_path: 'a.wav', language: 'ZH' })).toEqual({ ok: true, data: { text: '你好世界', modelUsed: '厂家/asr-model' } });
    expect(gateway[0].body).toMatchObject({ audioB64: btoa('RIFF'), fileName: 'a.wav', mime: 'audio/wav', language: 'zh' });
    expect(b.core.commands()).not.toContain('ffmpeg_transcode_audio_to_wav');
  });

  it('asr converts other audio through ffmpeg first', async () => {
    stored('会议.mp3', 'ID3');
    b.core.on('ffmpeg_transcode_audio_to_wav', () => btoa('RIFFWAVE'));
    answers['/ai/asr'] = () => ({ json: { text: '开会' } });
    expect((await b.run('asr_transcribe', { audio_path: '会议.mp3' })).ok).toBe(true);
    expect(b.core.calls.find((c) => c.command === 'ffmpeg_transcode_audio_to_wav')!.args).toEqual({ inputB64: btoa('ID3'), inputExt: 'mp3' });
    expect(gateway[0].body).toMatchObject({ audioB64: btoa('RIFFWAVE'), fileName: '会议.wav', mime: 'audio/wav' });
  });

  it('asr of non-WAV audio without ffmpeg says to install it', async () => {
    ffmpeg = false;
    stored('会议.m4a', 'x');
    expect(await b.run('asr_transcribe', { audio_path: '会议.m4a' })).toEqual({
      ok: false,
      error: '音频格式 audio/mp4 不被 ASR 模型直接支持,需要 ffmpeg 转码到 WAV(PCM 16kHz 16bit mono)。请先在技能管理中安装 ffmpeg 技能包后重试。',
    });
    expect(gateway).toEqual([]);
  });
});

describe('ocr_image', () => {
  it('images go to the image OCR; the text is cached by hash and stored as recognition', async () => {
    const node = stored('票据.png', new Uint8Array([1, 2]));
    answers['/ai/ocr'] = () => ({ json: { text: '金额 100' } });
    const r = await b.run('ocr_image', { image_path: '票据.png', task: 'table', force_refresh: true });
    expect(r).toEqual({ ok: true, data: { text: '金额 100', modelUsed: '厂家/ocr-model', fileType: 'image', force_refresh_ignored: true } });
    expect(gateway[0].body).toMatchObject({ imageB64: 'AQI=', task: 'table' });
    expect(b.core.calls.find((c) => c.command === 'finalize_summary_with_llm_output')!.args).toEqual({
      workspaceId: b.home,
      resourceId: node.id,
      contentHash: 'a12871fee210fb8619291eaea194581cbd2531e4b23759d225f6806923f63222',
      jobId: null,
      model: 'ocr-model',
      llmContent: '金额 100',
      summaryKind: 'ocr-raw',
    });
    expect(b.core.calls.find((c) => c.command === 'upsert_recognition_result')!.args).toEqual({ params: { resourceId: node.id, summary: '[OCR识别结果]\n金额 100' } });
  });

  it('documents go whole to the file OCR with Markdown; a data-table context skips tidying', async () => {
    stored('合同.pdf', '%PDF');
    const long = '甲方：某公司\n'.repeat(20);
    answers['/ai/ocr'] = () => ({ json: { text: long } });
    const r = await b.run('ocr_image', { image_path: '合同.pdf', recognition_context: 'data_table' });
    expect(gateway.map((g) => g.path)).toEqual(['/ai/ocr']);
    expect(gateway[0].body).toMatchObject({ fileB64: btoa('%PDF'), fileName: '合同.pdf', outputFormat: 'markdown' });
    expect(r.data).toMatchObject({ text: long, fileType: 'document' });
    expect(b.core.calls.find((c) => c.command === 'finalize_summary_with_llm_output')!.args.summaryKind).toBe('ocr-data-table-markdown');
  });

  it('a cache the core cannot write is reported, not hidden', async () => {
    stored('s.png', 'x');
    answers['/ai/ocr'] = () => ({ json: { text: '短' } });
    b.core.on('finalize_summary_with_llm_output', () => {
      throw 'db locked';
    });
    expect((await b.run('ocr_image', { image_path: 's.png' })).data).toMatchObject({ text: '短', cache_persistence: 'failed: db locked' });
  });
});

describe('OCR structuring', () => {
  it('cuts at a line break in the second half of a chunk', () => {
    const text = `${'a'.repeat(4000)}\n${'b'.repeat(4000)}\n\n${'c'.repeat(100)}`;
    expect(structureChunks(text).map((c) => c.length)).toEqual([4001, 4102]);
    expect(structureChunks('x'.repeat(13000)).map((c) => c.length)).toEqual([6000, 6000, 1000]);
    expect(structureChunks('short')).toEqual(['short']);
  });

  it.each([
    ['a short text is left alone', 'x'.repeat(99), [], 'x'.repeat(99)],
    ['a tidied answer replaces the chunk', 'y'.repeat(150), [{ json: { content: '# 标题\n' + 'y'.repeat(150) } }], '# 标题\n' + 'y'.repeat(150)],
    ['an empty answer keeps the chunk', 'y'.repeat(150), [{ json: { content: '' } }], 'y'.repeat(150)],
    ['a failed answer keeps the chunk', 'y'.repeat(150), [{ status: 500, json: { error: 'boom' } }], 'y'.repeat(150)],
    ['a result under half the input is dropped', 'y'.repeat(150), [{ json: { content: '短' } }], 'y'.repeat(150)],
  ])('%s', async (_, input, replies, out) => {
    const queue = [...replies];
    answers['/ai/chat'] = () => queue.shift()!;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await structureOcrText('f.png', input, new AbortController().signal)).toBe(out);
    expect(gateway.length).toBe(replies.length);
    if (replies.length) {
      expect(gateway[0].body).toMatchObject({ model: 'summary-model', temperature: 0.1, maxTokens: 2000 });
      const prompt = (gateway[0].body.messages as { content: string }[])[0].content;
      expect(prompt.startsWith('你是 OCR 文本结构化助手。')).toBe(true);
      expect(prompt).toContain(`文件名：f.png\nOCR 原始文本：\n---\n${input}\n---\n请输出整理后的 Markdown：`);
    }
    warn.mockRestore();
  });
});

describe('video', () => {
  it.each([
    ['happyhorse-1.0', {}, 'happyhorse-1.0-t2v'],
    ['happyhorse-1.0', { image_path: 'i.png' }, 'happyhorse-1.0-i2v'],
    ['happyhorse-1.0', { ref_video_path: 'r.mp4', image_path: 'i.png' }, 'happyhorse-1.0-r2v'],
    ['happyhorse-1.0', { video_path: 'e.mp4', ref_video_path: 'r.mp4' }, 'happyhorse-1.0-video-edit'],
    ['kling-v2', { image_path: 'i.png' }, 'kling-v2'],
  ])('%s with %j uses %s', async (model, inputs, used) => {
    models['video-generation'] = MODEL('video-generation', 'kling', model);
    for (const p of Object.values(inputs)) stored(p, 'v');
    answers['/ai/video-generate'] = () => ({ json: { videoUrl: 'data:video/mp4;base64,AAAA' } });
    const r = await b.run('video_generate', { prompt: '海浪', ...inputs, save_path: 'out.mp4' });
    expect(gateway[0].body.model).toBe(used);
    expect(r.data).toMatchObject({ videoUrl: 'data:video/mp4;base64,AAAA', modelUsed: `厂家/${used}`, savedFile: { savedPath: 'out.mp4' } });
  });

  it('other models refuse reference and edit modes', async () => {
    models['video-generation'] = MODEL('video-generation', 'kling', 'kling-v2');
    expect(await b.run('video_generate', { prompt: 'x', video_path: 'e.mp4' })).toEqual({ ok: false, error: '模型 kling-v2 不支持参考视频或视频编辑模式' });
    expect(gateway).toEqual([]);
  });

  it('a small video goes whole; a large one as six frames, or not at all without ffmpeg', async () => {
    stored('小.mp4', 'tiny');
    answers['/ai/chat'] = () => ({ json: { content: '海边' } });
    expect((await b.run('video_understand', { video_path: '小.mp4' })).data).toEqual({ description: '海边', modelUsed: '厂家/video-model', videoName: '小.mp4' });
    expect((gateway[0].body.messages as { content: { type: string }[] }[])[0].content.map((c) => c.type)).toEqual(['text', 'video_url']);

    models.video = MODEL('video', 'deepseek');
    stored('大.mp4', new Uint8Array(900 * 1024));
    b.core.on('ffmpeg_extract_frames', () => ['f1', 'f2', 'f3', 'f4', 'f5', 'f6']);
    const r = await b.run('video_understand', { video_path: '大.mp4', question: '讲了什么' });
    expect(r.data).toEqual({ description: '海边', modelUsed: '厂家/video-model', videoName: '大.mp4', frameMode: true, frameCount: 6 });
    expect(b.core.calls.find((c) => c.command === 'ffmpeg_extract_frames')!.args).toMatchObject({ inputExt: 'mp4', frameCount: 6, maxWidth: 1280, jpegQuality: 3 });
    const content = (gateway[1].body.messages as { content: { type: string; text?: string }[] }[])[0].content;
    expect(content[0].text).toBe('讲了什么\n\n(注:原视频过大,已自动抽 6 帧关键画面供理解)');
    expect(content.length).toBe(7);

    ffmpeg = false;
    expect(await b.run('video_understand', { video_path: '大.mp4' })).toEqual({
      ok: false,
      error: '视频超过模型字节上限,需抽帧压缩,但 ffmpeg 技能包未安装。请先在技能管理中安装 ffmpeg 后重试,或换更小的视频。',
    });
    // Base64 of the 900 KiB clip is slow on a busy machine.
  }, 20_000);
});

describe('music_generate', () => {
  it('asks the music scene and saves the audio', async () => {
    const audio = bytesToBase64(new Uint8Array([7, 7]));
    answers['/ai/chat-stream'] = () => ({ json: { audioB64: audio, lengthMs: 30000 } });
    const r = await b.run('music_generate', { prompt: '轻快', lyrics: '啦啦', save_path: 'm.mp3' });
    expect(gateway[0].body).toMatchObject({ scene: 'music', prompt: '轻快', lyrics: '啦啦', is_instrumental: false, model: 'music-model' });
    expect(r).toEqual({
      ok: true,
      data: { audioB64: audio, mime: 'audio/mpeg', lengthMs: 30000, modelUsed: '厂家/music-model', prompt: '轻快', lyrics: '啦啦', isInstrumental: false, savedFile: { savedPath: 'm.mp3', nodeId: b.ws.at(b.home, 'm.mp3')!.id } },
    });
  });

  it('an answer without audio fails', async () => {
    answers['/ai/chat-stream'] = () => ({ json: {} });
    expect(await b.run('music_generate', { prompt: '轻快' })).toEqual({ ok: false, error: '音乐生成响应格式异常:缺少 audioB64' });
  });
});

describe('what the model reads of a media result', () => {
  it('names the saved file of each image and of the audio', async () => {
    const { abridgeForModel } = await import('../loop/execution');
    const b64 = 'A'.repeat(1000);
    const image = abridgeForModel(
      { ok: true, data: { images: [{ b64_json: b64 }, { b64_json: b64 }], savedFiles: [{ savedPath: '图/a.png', nodeId: 'n1' }, { savedPath: '图/a-2.png', error: '磁盘已满' }] } },
      'image_generate',
    );
    expect((image.data as { images: unknown[] }).images).toEqual([{ b64_json: '<已截断 1000 字符;图片已保存到 图/a.png>' }, { b64_json: '<已截断 1000 字符;图片已保存到 图/a-2.png>' }]);
    const speech = abridgeForModel({ ok: true, data: { audio_b64: b64, savedFile: { savedPath: '音频/问候.mp3', nodeId: 'n2' } } }, 'tts_speak');
    expect((speech.data as { audio_b64: string }).audio_b64).toBe('<已截断 1000 字符;音频文件已保存到 音频/问候.mp3>');
    const music = abridgeForModel({ ok: true, data: { audioB64: b64 } }, 'music_generate');
    expect((music.data as { audioB64: string }).audioB64).toBe('<已截断 1000 字符;音乐文件已保存到 workspace>');
  });
});
