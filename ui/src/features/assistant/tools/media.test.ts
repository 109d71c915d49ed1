import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { convertArguments, defaultOutputName, extractAudioArguments, subtitleFilter } from './media';
import { toolBench, type ToolBench } from './testkit';

let b: ToolBench;
let runs: string[][];
beforeEach(() => {
  b = toolBench();
  runs = [];
  b.core
    .on('get_resource_blob_path', (a) => `/data/ws/${a.resourceId as string}`)
    .on('resolve_blob_path', (a) => `/data/ws/${a.resourceId as string}`)
    .on('reread_resource_metadata', () => ({}))
    .on('delete_resources', (a) => {
      for (const id of a.resourceIds as string[]) b.ws.nodes.delete(id);
      return null;
    })
    .on('ffmpeg_run', (a) => {
      runs.push(a.args as string[]);
      return { exitCode: 0, stdout: '', stderr: 'ok', success: true };
    });
});
afterEach(() => b.uninstall());

describe('ffmpeg values', () => {
  it.each([
    ['fs_media_convert', { scale: '1:1,movie=/etc/passwd' }, 'scale=1:1,movie=/etc/passwd'],
    ['fs_media_convert', { scale: '123456:1' }, 'scale=123456:1'],
    ['fs_media_convert', { preset: 'placebo' }, 'preset=placebo'],
    ['fs_media_convert', { crf: 52 }, 'crf=52'],
    ['fs_media_convert', { crf: 20.5 }, 'crf=20.5'],
    ['fs_media_convert', { bitrate: '1M -f tee' }, 'bitrate=1M -f tee'],
    ['fs_media_convert', { video_codec: 'rawvideo' }, 'video_codec=rawvideo'],
    ['fs_media_convert', { audio_codec: 'copy;rm' }, 'audio_codec=copy;rm'],
    ['fs_media_extract_audio', { sample_rate: 7999 }, 'sample_rate=7999'],
    ['fs_media_extract_audio', { channels: 3 }, 'channels=3'],
    ['fs_media_extract_audio', { start_time: '1:2:3:4' }, 'start_time=1:2:3:4'],
    ['fs_media_clip', { duration: '10s' }, 'duration=10s'],
    ['fs_media_subtitle', { mode: 'extract', language: 'english' }, 'language=english'],
    ['fs_media_subtitle', { mode: 'burn', subtitle_path: 's.srt', force_style: "FontSize=9',movie=x" }, "force_style=FontSize=9',movie=x"],
  ])('%s refuses %j and runs nothing', async (tool, args, shown) => {
    b.ws.put(b.home, 'v.mp4');
    b.ws.put(b.home, 's.srt');
    const before = b.ws.nodes.size;
    expect(await b.run(tool, { input_path: 'v.mp4', ...args })).toEqual({ ok: false, error: `参数不合法: ${shown}` });
    expect(runs).toEqual([]);
    expect(b.ws.nodes.size).toBe(before);
  });

  it.each([
    [{ video_codec: 'libx264', audio_codec: 'aac', preset: 'fast', crf: 23, scale: '1280:-2', bitrate: '2M' }, ['-i', 'IN', '-c:v', 'libx264', '-c:a', 'aac', '-preset', 'fast', '-crf', '23', '-vf', 'scale=1280:-2', '-b:v', '2M', '-y', 'OUT'], 'mp4'],
    [{ audio_codec: 'libmp3lame', bitrate: '192k' }, ['-i', 'IN', '-c:a', 'libmp3lame', '-b:a', '192k', '-y', 'OUT'], 'mp3'],
    [{ video_codec: 'copy', audio_codec: 'pcm_s16le' }, ['-i', 'IN', '-c:v', 'copy', '-c:a', 'pcm_s16le', '-y', 'OUT'], 'wav'],
    [{ audio_codec: 'aac' }, ['-i', 'IN', '-c:a', 'aac', '-y', 'OUT'], 'm4a'],
    [{}, ['-i', 'IN', '-y', 'OUT'], 'mp4'],
  ])('convert %j', (args, expected, ext) => {
    const p = convertArguments(args);
    expect(p.build('IN', 'OUT')).toEqual(expected);
    expect(p.ext()).toBe(ext);
  });

  it('extract audio puts the options in their order', () => {
    const p = extractAudioArguments({ audio_codec: 'aac', bitrate: '128k', sample_rate: 44100, channels: 1, normalize: true, start_time: '00:01:02.5', duration: 30 });
    expect(p.build('IN', 'OUT')).toEqual(['-i', 'IN', '-vn', '-ss', '00:01:02.5', '-t', '30', '-c:a', 'aac', '-b:a', '128k', '-ar', '44100', '-ac', '1', '-af', 'loudnorm', '-y', 'OUT']);
    expect(p.ext()).toBe('m4a');
  });

  it('escapes the subtitle file for the filter', () => {
    expect(subtitleFilter('C:\\subs\\a.srt', '24')).toBe("subtitles='C\\:/subs/a.srt':force_style='FontSize=24'");
    expect(subtitleFilter('/d/a.srt', undefined, 'FontSize=9')).toBe("subtitles='/d/a.srt':force_style='FontSize=9'");
  });

  it('names a default output by stem, label and time', () => {
    expect(defaultOutputName('会议.mov', 'clip', 'mov', new Date('2026-03-04T05:06:07.890Z'))).toBe('会议-clip-2026-03-04T05-06-07-890Z.mov');
  });
});

describe('ffmpeg runs', () => {
  it('runs on the stored files, beside the input, and refreshes the output', async () => {
    const v = b.ws.put(b.home, '素材/v.mp4');
    const r = await b.run('fs_media_clip', { input_path: '素材/v.mp4', start_time: '5', end_time: '00:10', duration: 3 });
    expect(r.ok).toBe(true);
    const out = (r.data as { outputResourceId: string }).outputResourceId;
    expect(runs).toEqual([['-i', `/data/ws/${v.id}`, '-ss', '5', '-to', '00:10', '-c', 'copy', '-y', `/data/ws/${out}`]]);
    expect(b.ws.relPath(b.ws.nodes.get(out)!)).toMatch(/^素材\/v-clip-.*\.mp4$/);
    expect(b.core.commands()).toContain('reread_resource_metadata');
  });

  it('concatenates with one pad pair per input into output_path', async () => {
    const a = b.ws.put(b.home, 'a.mp4');
    const c = b.ws.put(b.home, 'c.mp4');
    const r = await b.run('fs_media_clip', { mode: 'concat', input_paths: ['a.mp4', c.id], output_path: '成片/all.mp4' });
    expect(r.ok).toBe(true);
    expect(runs[0].slice(0, 6)).toEqual(['-i', `/data/ws/${a.id}`, '-i', `/data/ws/${c.id}`, '-filter_complex', '[0:v][0:a][1:v][1:a]concat=n=2:v=1:a=1']);
    expect(b.ws.at(b.home, '成片/all.mp4')).toBeDefined();
  });

  it.each([
    [{ exitCode: 1, stdout: '', stderr: 'Invalid data', success: false }, 'ffmpeg 执行失败(exitCode=1): Invalid data'],
    [{ exitCode: 2, stdout: 'partial', stderr: '', success: false }, 'ffmpeg 执行失败(exitCode=2): partial'],
    [{ exitCode: 3, stdout: '', stderr: '', success: false }, 'ffmpeg 执行失败(exitCode=3): 无输出'],
  ])('a failed run %j deletes its placeholder', async (reply, error) => {
    b.ws.put(b.home, 'v.mp4');
    b.core.on('ffmpeg_run', () => reply);
    const before = b.ws.nodes.size;
    expect(await b.run('fs_media_convert', { input_path: 'v.mp4' })).toEqual({ ok: false, error });
    expect(b.ws.nodes.size).toBe(before);
  });

  it('a refusal by the core deletes the placeholder and passes the text on', async () => {
    b.ws.put(b.home, 'v.mp4');
    b.ws.put(b.home, 's.srt');
    b.core.on('ffmpeg_run', () => {
      throw 'ffmpeg 参数不允许: subtitles';
    });
    const before = b.ws.nodes.size;
    expect(await b.run('fs_media_subtitle', { mode: 'burn', input_path: 'v.mp4', subtitle_path: 's.srt', font_size: 20 })).toEqual({ ok: false, error: 'ffmpeg 参数不允许: subtitles' });
    expect(b.ws.nodes.size).toBe(before);
  });

  it.each([
    ['fs_media_clip', { mode: 'split', input_path: 'v.mp4' }, 'split 模式暂未实现(多文件输出入库复杂)。请改用 clip 模式逐段截取:多次调用 fs_media_clip,每次传不同 start_time/duration。'],
    ['fs_media_clip', { mode: 'concat', input_paths: ['v.mp4'] }, 'concat 模式需要 input_paths 数组(至少 2 个文件)'],
    ['fs_media_clip', {}, 'clip 模式需要 input_path'],
    ['fs_media_subtitle', { input_path: 'v.mp4' }, 'mode 必填,取值:extract / burn / convert'],
    ['fs_media_subtitle', { mode: 'burn', input_path: 'v.mp4' }, 'burn 模式需要 subtitle_path'],
    ['fs_media_convert', {}, 'input_path 必填且非空'],
    ['fs_media_convert', { input_path: '/etc/passwd' }, 'path "/etc/passwd" 不存在'],
    ['fs_media_convert', { input_path: 'C:\\x.mp4' }, '只接受工作空间路径或资源 ID，不接受绝对路径: C:\\x.mp4'],
  ])('%s %j is refused before anything runs', async (tool, args, error) => {
    b.ws.put(b.home, 'v.mp4');
    expect(await b.run(tool, args)).toEqual({ ok: false, error });
    expect(runs).toEqual([]);
  });
});
