import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMemoryStorage } from '../../testing/memoryStorage';
import { fetchAuthCaptcha } from './session';

beforeEach(() => installMemoryStorage().setItem('tallowmere.platformBaseUrl', 'http://srv.test'));
afterEach(() => vi.unstubAllGlobals());

// The server's answer to the captcha request, then (for an address) the picture's bytes.
function serve(image: string, picture: Response = new Response(new Uint8Array([71, 73, 70]), { status: 200 })) {
  const urls: string[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string | URL) => {
      urls.push(String(url));
      return urls.length === 1 ? Response.json({ code: 0, data: { captchaId: 'c1', image } }) : picture;
    }),
  );
  return urls;
}

describe('the picture code', () => {
  it('is shown from the data URL it came as', async () => {
    const urls = serve('data:image/gif;base64,R0lGOA==');
    await expect(fetchAuthCaptcha()).resolves.toEqual({ captchaId: 'c1', image: 'data:image/gif;base64,R0lGOA==' });
    expect(urls).toHaveLength(1);
  });

  it.each([
    ['an absolute address', 'https://img.srv.test/c1.png', 'https://img.srv.test/c1.png'],
    ['an address on the server', '/captcha/c1.png', 'http://srv.test/captcha/c1.png'],
  ])('given as %s, is fetched and shown from an object URL', async (_, image, fetched) => {
    const urls = serve(image);
    const { image: shown } = await fetchAuthCaptcha();
    expect(shown).toMatch(/^blob:/);
    expect(urls[1]).toBe(fetched);
  });

  it('fails as the request does when its picture cannot be fetched', async () => {
    serve('https://img.srv.test/c1.png', new Response('', { status: 404 }));
    await expect(fetchAuthCaptcha()).rejects.toThrow('获取验证码失败');
  });
});
