import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

function memoryStorage(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v), removeItem: (k: string) => void map.delete(k) };
}

let sent: Array<Record<string, unknown>>;
async function fresh(base = 'http://srv.test', code = 0) {
  vi.resetModules();
  sent = [];
  vi.stubGlobal('localStorage', memoryStorage(base ? { 'tallowmere.platformBaseUrl': base } : {}));
  vi.stubGlobal('window', { __TALLOW_IPC__: { invoke: async () => 'desktop-linux-x64' } });
  vi.stubGlobal('navigator', { language: 'zh-CN', onLine: true });
  vi.stubGlobal(
    'fetch',
    vi.fn(async (_url: string, init: RequestInit) => {
      sent.push(JSON.parse(String(init.body)));
      return Response.json({ code });
    }),
  );
  return import('./reporter');
}
afterEach(() => vi.unstubAllGlobals());
beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));

describe('reportError', () => {
  it('sends the record with its cut fields and drops repeats within a minute', async () => {
    const { reportError } = await fresh();
    const big = 'x'.repeat(5000);
    for (let i = 0; i < 5; i++) await reportError('frontend', new Error(big), { errorCode: 'fe:runtime-unknown', ctx: { line: 3 } });
    await reportError('frontend', new Error('other'), { errorCode: 'fe:runtime-unknown' });
    expect(sent).toHaveLength(2);
    const [r] = sent;
    expect(r).toMatchObject({ category: 'frontend', errorCode: 'fe:runtime-unknown', appVersion: '0.33.9', platform: 'desktop-linux-x64' });
    expect((r.message as string).length).toBe(2000);
    const ctx = JSON.parse(r.contextJson as string);
    expect(ctx.line).toBe(3);
    expect(ctx.env_context).toMatchObject({ os_locale: 'zh-CN', online: true, app_version: '0.33.9', desktop_bridge: true });
  });

  it.each([
    ['a text', 'boom', 'boom'],
    ['an object with a message', { message: 'm', stack: 's' }, 'm'],
    ['an error without a message', new TypeError(''), 'TypeError'],
  ])('turns %s into its message', async (_n, error, message) => {
    const { describeError } = await fresh();
    expect(describeError(error).message).toBe(message);
  });

  it('writes circular objects and unwritable ones safely', async () => {
    const { describeError } = await fresh();
    const o: Record<string, unknown> = { a: 1 };
    o.self = o;
    expect(describeError(o).message).toBe('{"a":1,"self":"[Circular]"}');
    expect(describeError({ toJSON: () => { throw new Error('no'); } }).message).toBe('[unstringifiable error]');
  });

  it('queues what is not delivered, keeping the last 50', async () => {
    const { reportError, QUEUE_KEY } = await fresh('http://srv.test', 500);
    for (let i = 0; i < 51; i++) await reportError('frontend', `e${i}`);
    const queue = JSON.parse(localStorage.getItem(QUEUE_KEY)!);
    expect(queue).toHaveLength(50);
    expect(queue[0].message).toBe('e1');
  });

  it('sends and queues nothing in local mode', async () => {
    const { reportError, QUEUE_KEY } = await fresh('');
    await reportError('frontend', 'x');
    expect(sent).toHaveLength(0);
    expect(localStorage.getItem(QUEUE_KEY)).toBeNull();
  });
});
