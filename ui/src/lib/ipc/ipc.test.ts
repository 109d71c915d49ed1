import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createHttpBridge, parseEventBlock } from './bridge';
import { convertFileSrc, errorText, invokeCommand, invokeJsonCommand, isDesktopRuntime, listen } from './index';

// A stand-in for the host's bridge object: records calls, answers from a table.
class FakeBridge {
  calls: Array<{ command: string; args: unknown }> = [];
  callbacks = new Map<number, (arg: never) => void>();
  next = 1;
  answers = new Map<string, (args: unknown) => Promise<unknown>>();

  invoke(command: string, args?: unknown): Promise<unknown> {
    this.calls.push({ command, args });
    const answer = this.answers.get(command);
    return answer ? answer(args) : Promise.reject(`Command ${command} not found`);
  }
  transformCallback(fn: (arg: never) => void): number {
    const id = this.next++;
    this.callbacks.set(id, fn);
    return id;
  }
  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }
  Channel = class {};
}

let fake: FakeBridge;
const g = globalThis as { window?: unknown };

beforeEach(() => {
  fake = new FakeBridge();
  g.window = { __TALLOW_IPC__: fake };
});
afterEach(() => {
  delete g.window;
});

describe('invokeCommand', () => {
  it('passes the command and its arguments through and answers the reply unchanged', async () => {
    fake.answers.set('list_resource_children', async () => [{ id: 'r1' }]);
    const args = { workspaceId: 'w', parentId: null, cursor: null, limit: 50, searchQuery: null };
    await expect(invokeCommand('list_resource_children', args)).resolves.toEqual([{ id: 'r1' }]);
    expect(fake.calls).toEqual([{ command: 'list_resource_children', args }]);
  });

  it('rejects with the core error text itself, not an object', async () => {
    fake.answers.set('get_resource_node', () => Promise.reject('请先登录后再操作本地文件'));
    await expect(invokeCommand('get_resource_node', { workspaceId: 'w', resourceId: 'r' })).rejects.toBe('请先登录后再操作本地文件');
  });

  it('fails at once outside the desktop runtime, naming the command', async () => {
    delete g.window;
    expect(isDesktopRuntime()).toBe(false);
    await expect(invokeCommand('list_workspaces')).rejects.toThrow(/list_workspaces.*outside the desktop runtime/);
    expect(fake.calls).toHaveLength(0);
  });
});

describe('invokeJsonCommand', () => {
  it('answers the parsed reply text', async () => {
    fake.answers.set('browser_count', async () => '{"ok":true,"data":{"count":1}}');
    await expect(invokeJsonCommand('browser_count', { tabId: 't', selector: 'a' })).resolves.toEqual({ ok: true, data: { count: 1 } });
  });

  it('never rejects: a failed call and a reply that is no JSON both answer {ok: false, error}', async () => {
    fake.answers.set('browser_focus', () => Promise.reject('页签不存在'));
    fake.answers.set('browser_snapshot', async () => 'not json');
    await expect(invokeJsonCommand('browser_focus', { tabId: 't', refId: 'e1' })).resolves.toEqual({ ok: false, error: '页签不存在' });
    const bad = await invokeJsonCommand('browser_snapshot', { tabId: 't', maxElements: null });
    expect(bad.ok).toBe(false);
    expect(typeof bad.error).toBe('string');
  });
});

describe('listen', () => {
  it('subscribes through the event plugin and unsubscribes with the subscription id', async () => {
    fake.answers.set('plugin:event|listen', async () => 7);
    fake.answers.set('plugin:event|unlisten', async () => null);
    const heard: unknown[] = [];
    const unlisten = await listen<{ done: number }>('export:progress', (e) => heard.push(e.payload));

    const { command, args } = fake.calls[0];
    expect(command).toBe('plugin:event|listen');
    const { event, target, handler } = args as { event: string; target: unknown; handler: number };
    expect(event).toBe('export:progress');
    expect(target).toEqual({ kind: 'Any' });

    fake.callbacks.get(handler)!({ event: 'export:progress', id: 7, payload: { done: 3 } } as never);
    expect(heard).toEqual([{ done: 3 }]);

    await unlisten();
    expect(fake.calls[1]).toEqual({ command: 'plugin:event|unlisten', args: { event: 'export:progress', eventId: 7 } });
    expect(fake.callbacks.has(handler)).toBe(false);
  });

  it('aims at a window label when one is given, and forgets the handler when subscribing fails', async () => {
    fake.answers.set('plugin:event|listen', () => Promise.reject('Command plugin:event|listen not allowed by ACL'));
    await expect(listen('browser-navigate', () => {}, 'main')).rejects.toBe(
      'Command plugin:event|listen not allowed by ACL',
    );
    expect((fake.calls[0].args as { target: unknown }).target).toEqual({ kind: 'AnyLabel', label: 'main' });
    expect(fake.callbacks.size).toBe(0);
  });
});

describe('helpers', () => {
  it('turns failures into text and local paths into asset URLs', () => {
    expect(errorText(new Error('boom'))).toBe('boom');
    expect(errorText('core text')).toBe('core text');
    expect(errorText(42)).toBe('42');
    expect(convertFileSrc('/home/u/报告 1.pdf')).toBe('asset://localhost/%2Fhome%2Fu%2F%E6%8A%A5%E5%91%8A%201.pdf');
  });

  it('gives the test host address for a file only on a loopback page over the HTTP transport', () => {
    const g = globalThis as { window?: unknown };
    const previous = g.window;
    const page = (origin: string, extra: Record<string, unknown> = {}) => {
      const u = new URL(origin);
      g.window = { location: { origin, protocol: u.protocol, hostname: u.hostname }, __TALLOW_HTTP_TRANSPORT__: { token: 't&1' }, ...extra };
    };
    try {
      page('http://127.0.0.1:4100');
      expect(convertFileSrc('/p/ws/a b.pdf')).toBe('http://127.0.0.1:4100/asset/%2Fp%2Fws%2Fa%20b.pdf?token=t%261');
      page('https://example.com');
      expect(convertFileSrc('/p/a.pdf')).toBe('asset://localhost/%2Fp%2Fa.pdf');
      page('http://127.0.0.1:4100', { __TALLOW_IPC__: { invoke: async () => null } });
      expect(convertFileSrc('/p/a.pdf')).toBe('asset://localhost/%2Fp%2Fa.pdf');
    } finally {
      g.window = previous;
    }
  });
});

describe('the command map', () => {
  it('refuses a misspelt argument key or command at type-check time', () => {
    // Never run: only the type check reads these lines.
    const check = () => {
      // @ts-expect-error workspaceID is not an argument of list_resource_children
      void invokeCommand('list_resource_children', { workspaceID: 'w' });
      // @ts-expect-error the profile key travels under "req"
      void invokeCommand('switch_data_profile', { profileKey: 'user-1' });
      // @ts-expect-error no such command
      void invokeCommand('list_workspace');
      void invokeCommand('list_workspaces');
    };
    expect(typeof check).toBe('function');
  });
});

describe('the HTTP transport', () => {
  function fakeHost() {
    const seen: Array<{ url: string; init?: RequestInit }> = [];
    let emit: (text: string) => void = () => {};
    const fetchImpl = (async (url: string, init?: RequestInit) => {
      seen.push({ url, init });
      if (url.endsWith('/events')) {
        const body = new ReadableStream<Uint8Array>({
          start(controller) {
            emit = (text) => controller.enqueue(new TextEncoder().encode(text));
          },
        });
        return new Response(body, { status: 200 });
      }
      const command = decodeURIComponent(url.split('/invoke/')[1]);
      if (command === 'get_platform_id') return Response.json({ ok: true, value: 'desktop-linux-x64' });
      if (command === 'html') return new Response('<html>', { status: 502 });
      return Response.json({ ok: false, error: `Command ${command} not found` });
    }) as typeof fetch;
    return { seen, fetchImpl, emit: (t: string) => emit(t) };
  }

  it('posts commands with the token and settles with the value or the core text', async () => {
    const host = fakeHost();
    const b = createHttpBridge('http://127.0.0.1:9', 'tok', host.fetchImpl);
    await expect(b.invoke('get_platform_id', undefined)).resolves.toBe('desktop-linux-x64');
    await expect(b.invoke('check_for_update', { req: {} })).rejects.toBe('Command check_for_update not found');
    await expect(b.invoke('html', {})).rejects.toBe('invalid reply (502)');
    expect(host.seen[0].url).toBe('http://127.0.0.1:9/invoke/get_platform_id');
    expect(host.seen[0].init?.body).toBe('{}');
    expect((host.seen[0].init?.headers as Record<string, string>).Authorization).toBe('Bearer tok');
  });

  it('sends a large argument whole, as the same JSON text in a Blob', async () => {
    const host = fakeHost();
    const b = createHttpBridge('http://127.0.0.1:9', 'tok', host.fetchImpl);
    const args = { params: { name: '大文件.zip' }, contentsBase64: ['QUJD'.repeat(300000)] };
    await expect(b.invoke('import_resources', args)).rejects.toBe('Command import_resources not found');
    const body = host.seen[0].init?.body;
    expect(body).toBeInstanceOf(Blob);
    expect(JSON.parse(await (body as Blob).text())).toEqual(args);
    expect((host.seen[0].init?.headers as Record<string, string>)['Content-Type']).toBe('application/json');
  });

  it('delivers streamed events to the subscriptions of that name only, until unlistened', async () => {
    const host = fakeHost();
    const b = createHttpBridge('http://127.0.0.1:9', 'tok', host.fetchImpl);
    const heard: unknown[] = [];
    const handler = b.transformCallback(((r: { payload: unknown }) => heard.push(r.payload)) as (a: never) => void);
    const id = (await b.invoke('plugin:event|listen', { event: 'tm-rust-panic', handler })) as number;
    await new Promise((r) => setTimeout(r, 0));
    host.emit('event: other\ndata: 1\n\nevent: tm-rust-panic\ndata: {"message":"x",\ndata: "n":2}\n\n');
    await new Promise((r) => setTimeout(r, 10));
    expect(heard).toEqual([{ message: 'x', n: 2 }]);
    await b.invoke('plugin:event|unlisten', { event: 'tm-rust-panic', eventId: id });
    host.emit('event: tm-rust-panic\ndata: 3\n\n');
    await new Promise((r) => setTimeout(r, 10));
    expect(heard).toHaveLength(1);
    expect(parseEventBlock('data: not json')).toBeNull();
  });
});
