import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { convertFileSrc, errorText, invokeCommand, invokeJsonCommand, isDesktopRuntime, listen } from './ipc';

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
    await expect(invokeCommand('get_resource_node', {})).rejects.toBe('请先登录后再操作本地文件');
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
    fake.answers.set('browser_click', async () => '{"ok":true,"data":{"clicked":1}}');
    await expect(invokeJsonCommand('browser_click', { tabId: 't' })).resolves.toEqual({ ok: true, data: { clicked: 1 } });
  });

  it('never rejects: a failed call and a reply that is no JSON both answer {ok: false, error}', async () => {
    fake.answers.set('browser_fill', () => Promise.reject('页签不存在'));
    fake.answers.set('browser_type', async () => 'not json');
    await expect(invokeJsonCommand('browser_fill')).resolves.toEqual({ ok: false, error: '页签不存在' });
    const bad = await invokeJsonCommand('browser_type');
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
});
