// HTTP to the maker's account, platform and update server. Its base address is the
// installation-wide setting "tallowmere.platformBaseUrl"; while it is empty the program runs with
// its one local account and nothing here is called.
import { readText, writeText, removeKey } from './storage';

export const PLATFORM_BASE_KEY = 'tallowmere.platformBaseUrl';
// A server that never answers must not leave a screen waiting for ever.
const REQUEST_TIME_LIMIT_MS = 15000;

export function serverBase(): string {
  return (readText(PLATFORM_BASE_KEY) ?? '').trim().replace(/\/+$/, '');
}

export function setServerBase(value: string): void {
  const v = value.trim();
  if (v) writeText(PLATFORM_BASE_KEY, v);
  else removeKey(PLATFORM_BASE_KEY);
}

export function isLocalMode(): boolean {
  return serverBase() === '';
}

export interface Envelope<T = unknown> {
  code: number;
  msg?: string;
  data?: T;
  message?: string;
}

export class ServerError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly code?: number,
  ) {
    super(message);
  }
}

function statusText(status: number): string {
  if (status === 401) return '登录已过期，请重新登录';
  if (status === 403) return '没有权限执行此操作';
  if (status === 404) return '请求的接口不存在';
  if (status >= 500) return '服务器繁忙，请稍后重试';
  return `请求失败（${status}）`;
}

export interface RequestOptions {
  method?: 'GET' | 'POST';
  body?: unknown;
  headers?: Record<string, string>;
}

// One request: answers the reply envelope of a 2xx reply; throws ServerError, its message ready to show,
// for a transport failure, a non-2xx reply and a body that is no JSON.
export async function requestEnvelope<T>(path: string, options: RequestOptions = {}): Promise<Envelope<T>> {
  const url = serverBase() + path;
  const headers: Record<string, string> = { ...options.headers };
  if (options.body !== undefined) headers['Content-Type'] = 'application/json';
  let res: Response;
  try {
    res = await fetch(url, {
      method: options.method ?? (options.body === undefined ? 'GET' : 'POST'),
      headers,
      body: options.body === undefined ? undefined : JSON.stringify(options.body),
      signal: AbortSignal.timeout(REQUEST_TIME_LIMIT_MS),
    });
  } catch (error) {
    const e = error as Error;
    const reason = e?.name === 'TimeoutError' ? 'request timeout' : (e?.message ?? String(error));
    throw new ServerError(`[网络请求失败] URL=${url} 错误=${reason}`, 0);
  }
  let text = '';
  try {
    text = await res.text();
  } catch (error) {
    throw new ServerError(`[网络请求失败] URL=${url} 错误=${(error as Error)?.message ?? error}`, 0);
  }
  let body: unknown;
  let parsed = true;
  try {
    body = JSON.parse(text);
  } catch {
    parsed = false;
  }
  if (!res.ok) {
    const b = parsed && body && typeof body === 'object' ? (body as Envelope) : undefined;
    const msg = (typeof b?.msg === 'string' && b.msg) || (typeof b?.message === 'string' && b.message);
    throw new ServerError(msg || statusText(res.status), res.status, b?.code);
  }
  if (!parsed || !body || typeof body !== 'object') {
    const head = text.trimStart().toLowerCase();
    throw new ServerError(
      head.startsWith('<!') || head.startsWith('<html') ? '网络连接异常，请检查网络后重试' : '服务器返回了无效的数据格式',
      res.status,
    );
  }
  return body as Envelope<T>;
}

// The data of a successful envelope (code 0); any other code fails with its msg or `failure`.
export async function requestData<T>(path: string, failure: string, options: RequestOptions = {}): Promise<T> {
  const env = await requestEnvelope<T>(path, options);
  if (env.code !== 0) throw new ServerError(env.msg || failure, 200, env.code);
  return env.data as T;
}

// Server and transport errors in friendlier words, for the sign-in forms.
export function friendlyError(text: string): string {
  const t = text.toLowerCase();
  const any = (words: string[]) => words.some((w) => t.includes(w.toLowerCase()));
  if (
    any(['ETIMEDOUT', 'ECONNREFUSED', 'ECONNRESET', 'ENOTFOUND', 'fetch failed', 'NetworkError', 'Failed to fetch', 'network', '网络请求失败'])
  ) {
    return '网络连接失败，请检查网络后重试';
  }
  if (any(['timeout', 'TIMEDOUT'])) return '请求超时，请稍后重试';
  if (any(['500', 'Internal Server Error'])) return '服务器繁忙，请稍后重试';
  return text;
}
