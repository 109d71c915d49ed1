// Running one tool call: the time limit, the office document locks shared across conversations,
// and the abridged result the model reads (large media replaced by where it was saved).
import type { ToolResult } from './types';

export const DEFAULT_TOOL_MS = 2 * 60 * 1000;
export const TOOL_LIMITS_MS: Readonly<Record<string, number>> = {
  music_generate: 3 * 60 * 1000,
  video_generate: 10 * 60 * 1000,
};

export function toolTimeoutText(ms: number): string {
  return `操作执行超过 ${Math.ceil(ms / 1000)} 秒，已自动中止`;
}

export class ToolTimeoutError extends Error {}

// Runs `run` under `ms`; rejects with the time-limit text when it is not done in time, and at
// once when `parent` aborts (a tool that ignores its signal does not hold the run). Either way
// the signal handed to the tool aborts so the tool can stop.
export async function withTimeLimit<T>(ms: number, parent: AbortSignal | undefined, run: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const ctrl = new AbortController();
  let onAbort = () => ctrl.abort(parent?.reason);
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    return await Promise.race([
      run(ctrl.signal),
      new Promise<never>((_, reject) => {
        onAbort = () => {
          ctrl.abort(parent?.reason);
          reject(new Error('aborted'));
        };
        if (parent?.aborted) onAbort();
        else parent?.addEventListener('abort', onAbort, { once: true });
        timer = setTimeout(() => {
          ctrl.abort();
          reject(new ToolTimeoutError(toolTimeoutText(ms)));
        }, ms);
      }),
    ]);
  } finally {
    clearTimeout(timer);
    parent?.removeEventListener('abort', onAbort);
  }
}

// ---- office locks

const LOCK_PREFIXES = ['fs_docx_', 'fs_xlsx_', 'fs_pptx_', 'fs_office_'];
export const LOCK_FORCE_RELEASE_MS = 5 * 60 * 1000;

export function officeLockKey(toolName: string, args: Record<string, unknown>): string | undefined {
  if (!LOCK_PREFIXES.some((p) => toolName.startsWith(p))) return undefined;
  const path = args.path;
  if (typeof path !== 'string' || !path) return undefined;
  return `office:${path.replace(/^\/+|\/+$/g, '')}`;
}

export class LockTable {
  private readonly locks = new Map<string, { convId: string; ts: number }>();

  constructor(private readonly now: () => number = Date.now) {}

  // Takes the lock for the conversation; answers the refusal text when another one holds it. A
  // lock held longer than five minutes is taken over.
  acquire(key: string, convId: string): string | undefined {
    const held = this.locks.get(key);
    if (held && held.convId !== convId && this.now() - held.ts < LOCK_FORCE_RELEASE_MS) {
      return held.convId
        ? `资源已被其他对话占用:${key}(持有者: ${held.convId})。请等待该对话结束或切换到对应对话继续操作。`
        : `资源被占用:${key}。请稍后重试。`;
    }
    this.locks.set(key, { convId, ts: this.now() });
    return undefined;
  }

  release(key: string, convId: string): void {
    if (this.locks.get(key)?.convId === convId) this.locks.delete(key);
  }

  releaseAll(convId: string): void {
    for (const [key, held] of this.locks) if (held.convId === convId) this.locks.delete(key);
  }
}

export const officeLocks = new LockTable();

// ---- abridged results

function pathIn(record: unknown): string | undefined {
  if (!record || typeof record !== 'object') return undefined;
  const r = record as Record<string, unknown>;
  for (const key of ['savedPath', 'saved_path', 'path', 'filePath']) if (typeof r[key] === 'string' && r[key]) return r[key] as string;
  return undefined;
}

// Where a media tool saved its file: the result's own path, else that of its saved file.
function savedPath(data: Record<string, unknown>): string {
  return pathIn(data) ?? pathIn(data.savedFile) ?? 'workspace';
}

const cut = (length: number, what: string, path: string) => `<已截断 ${length} 字符;${what}已保存到 ${path}>`;

function abridgeImage(image: unknown, path: string): unknown {
  if (!image || typeof image !== 'object') return image;
  const out = { ...(image as Record<string, unknown>) };
  if (typeof out.b64_json === 'string') out.b64_json = cut(out.b64_json.length, '图片', path);
  if (typeof out.url === 'string' && out.url.startsWith('data:')) out.url = cut(out.url.length, '图片', path);
  return out;
}

// The result as the model reads it: long audio, image and video payloads in `data` replaced.
export function abridgeForModel(result: ToolResult, toolName: string): ToolResult {
  if (!result.data || typeof result.data !== 'object' || Array.isArray(result.data)) return result;
  const data = { ...(result.data as Record<string, unknown>) };
  const path = savedPath(data);
  for (const key of ['audioB64', 'audio_b64']) {
    const v = data[key];
    if (typeof v === 'string' && v.length > 500) data[key] = cut(v.length, toolName === 'music_generate' ? '音乐文件' : '音频文件', path);
  }
  // Each generated image names its own saved file.
  const saved = Array.isArray(data.savedFiles) ? data.savedFiles : [];
  if (Array.isArray(data.images)) data.images = data.images.map((img, k) => abridgeImage(img, pathIn(saved[k]) ?? path));
  if (Array.isArray(data.data)) data.data = data.data.map((img) => abridgeImage(img, path));
  if (typeof data.b64_json === 'string') data.b64_json = cut(data.b64_json.length, '图片', path);
  for (const key of ['url', 'imageUrl', 'videoUrl', 'video_url']) {
    const v = data[key];
    if (typeof v !== 'string' || !v.startsWith('data:')) continue;
    data[key] = cut(v.length, v.startsWith('data:video') ? '视频文件' : '图片', path);
  }
  return { ...result, data };
}
