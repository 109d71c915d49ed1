import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { friendlyError, requestData, requestEnvelope } from './server';

beforeEach(() => {
  const map = new Map<string, string>([['tallowmere.platformBaseUrl', 'http://srv.test/']]);
  (globalThis as { localStorage?: unknown }).localStorage = {
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => map.set(k, v),
    removeItem: (k: string) => map.delete(k),
  };
});
afterEach(() => vi.unstubAllGlobals());

function answer(status: number, body: string) {
  vi.stubGlobal('fetch', vi.fn(async () => new Response(body, { status })));
}

describe('replies of the account server', () => {
  it.each([
    [200, '{"code":0,"data":{"a":1}}', null],
    [401, '', '登录已过期，请重新登录'],
    [403, 'x', '没有权限执行此操作'],
    [404, '', '请求的接口不存在'],
    [502, '<html>', '服务器繁忙，请稍后重试'],
    [418, '', '请求失败（418）'],
    [400, '{"msg":"参数错误"}', '参数错误'],
    [400, '{"message":"bad"}', 'bad'],
    [200, '<html><body>portal', '网络连接异常，请检查网络后重试'],
    [200, '<!doctype html>', '网络连接异常，请检查网络后重试'],
    [200, '{"code":0,', '服务器返回了无效的数据格式'],
  ])('status %i with %j', async (status, body, failure) => {
    answer(status, body);
    const call = requestEnvelope('/api/v1/auth/me');
    if (failure === null) await expect(call).resolves.toEqual({ code: 0, data: { a: 1 } });
    else await expect(call).rejects.toThrow(failure);
  });

  it('joins the base without its trailing slash, and a non-zero code fails with its msg', async () => {
    const fetchMock = vi.fn(async () => Response.json({ code: 1001, msg: '用户名或密码错误' }));
    vi.stubGlobal('fetch', fetchMock);
    await expect(requestData('/api/v1/auth/login', '登录失败', { body: {} })).rejects.toThrow('用户名或密码错误');
    expect((fetchMock.mock.calls[0] as unknown[])[0]).toBe('http://srv.test/api/v1/auth/login');
  });

  it('gives up on a server that does not answer, as a transport failure', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new DOMException('signal timed out', 'TimeoutError'))));
    await expect(requestEnvelope('/x')).rejects.toThrow('[网络请求失败] URL=http://srv.test/x 错误=request timeout');
  });

  it('names the address on a transport failure', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    await expect(requestEnvelope('/x')).rejects.toThrow('[网络请求失败] URL=http://srv.test/x 错误=Failed to fetch');
  });
});

describe('friendlier words', () => {
  it.each([
    ['[网络请求失败] URL=a 错误=x', '网络连接失败，请检查网络后重试'],
    ['connect ECONNREFUSED', '网络连接失败，请检查网络后重试'],
    ['Request Timeout', '请求超时，请稍后重试'],
    ['HTTP 500', '服务器繁忙，请稍后重试'],
    ['用户名或密码错误', '用户名或密码错误'],
  ])('%s', (text, shown) => expect(friendlyError(text)).toBe(shown));
});
