import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeCore } from '../../lib/ipc/testing';
import { heartbeatText, livePreviewStore, LiveSession, spawnFailureText, type EventStreamLike } from './livePreview';
import { PORT_FIRST, PORT_LAST, PortPool } from './ports';
import { JobQueue } from './queue';

describe('the port pool', () => {
  it('hands out 26315–26325, then the port handed out longest ago', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    let t = 0;
    const pool = new PortPool(() => ++t);
    const leases = Array.from({ length: 11 }, () => pool.take());
    expect(leases.map((l) => l.port)).toEqual(Array.from({ length: 11 }, (_, i) => PORT_FIRST + i));
    expect(leases.at(-1)!.port).toBe(PORT_LAST);
    const twelfth = pool.take();
    expect(twelfth.port).toBe(26315);
    expect(warn.mock.calls[0][0]).toContain('端口池耗尽');
    expect(pool.take().port).toBe(26316); // the next oldest, not the one just handed again
    // The first holder's release does not free the port its successor holds.
    pool.release(leases[0]);
    expect(pool.inUse()).toContain(26315);
    pool.release(leases[5]);
    expect(pool.take().port).toBe(26320);
    warn.mockRestore();
  });
});

describe('the grid job queue', () => {
  it('runs at most two, skips cancelled jobs and never answers them', async () => {
    const q = new JobQueue(2);
    const gates: Array<() => void> = [];
    const started: number[] = [];
    const done: number[] = [];
    const tickets = [0, 1, 2, 3].map((i) =>
      q.add(
        () => new Promise<number>((r) => { started.push(i); gates[i] = () => r(i); }),
        (v) => done.push(v),
      ),
    );
    expect(started).toEqual([0, 1]);
    tickets[2].cancel(); // not started: skipped
    tickets[1].cancel(); // running: its result is dropped
    gates[1]();
    await vi.waitFor(() => expect(started).toEqual([0, 1, 3]));
    gates[0]();
    gates[3]();
    await vi.waitFor(() => expect(q.active).toBe(0));
    expect(done.sort()).toEqual([0, 3]);
  });
});

class FakeStream implements EventStreamLike {
  static last: FakeStream | null = null;
  onopen: ((e: Event) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  closed = false;
  listeners = new Map<string, (e: MessageEvent) => void>();
  constructor(readonly url: string) {
    FakeStream.last = this;
  }
  addEventListener(type: string, l: (e: MessageEvent) => void) {
    this.listeners.set(type, l);
  }
  emit(data: string) {
    this.listeners.get('update')?.({ data } as MessageEvent);
  }
  close() {
    this.closed = true;
  }
}

describe('a live preview session', () => {
  let fake: ReturnType<typeof installFakeCore>;
  let pool: PortPool;
  let now = 0;
  const session = () => new LiveSession('w', 'r', { pool, openStream: (u) => new FakeStream(u), now: () => now });

  beforeEach(() => {
    vi.useFakeTimers();
    now = 0;
    pool = new PortPool();
    fake = installFakeCore();
    fake.core
      .on('get_resource_blob_path', () => '/p/workspaces/w/r.docx')
      .on('ploverkit_spawn', () => ({ success: true, exitCode: 0, stdout: '', stderr: '' }))
      .on('ploverkit_run', () => ({ success: true }));
    livePreviewStore.setAiWatchActive(true);
  });
  afterEach(() => {
    fake.uninstall();
    vi.useRealTimers();
  });

  it('starts the watch on a pool port, takes marks, and stops', async () => {
    const s = session();
    await s.start();
    const spawned = fake.core.calls[1] as { command: string; args: { subcommand: string; args: string[] } };
    const [, , , flag, token] = spawned.args.args;
    expect(spawned).toEqual({ command: 'ploverkit_spawn', args: { subcommand: 'watch', args: ['/p/workspaces/w/r.docx', '--port', '26315', '--token', token] } });
    expect(flag).toBe('--token');
    expect(token).toMatch(/^[0-9a-f]{32}$/);
    // The page and its events are asked for with this start's token; the page once the server
    // answers its event stream.
    expect(s.state).toMatchObject({ watchState: 'running', pageUrl: null, currentPort: 26315 });
    expect(FakeStream.last!.url).toBe(`http://127.0.0.1:26315/events?token=${token}`);
    FakeStream.last!.onopen!(new Event('open'));
    expect(s.state).toMatchObject({ pageUrl: `http://127.0.0.1:26315/?token=${token}`, streamConnected: true });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    FakeStream.last!.emit('{not json');
    FakeStream.last!.emit(JSON.stringify({ action: 'other', marks: [{ id: 'x' }] }));
    FakeStream.last!.emit(JSON.stringify({ action: 'mark-update', marks: [{ id: 'm1', path: '/body/p[2]' }] }));
    expect(warn).toHaveBeenCalledTimes(1);
    expect(s.state.marks).toEqual([{ id: 'm1', path: '/body/p[2]' }]);
    await s.stop();
    expect(fake.core.calls.at(-1)).toEqual({ command: 'ploverkit_run', args: { subcommand: 'unwatch', args: ['/p/workspaces/w/r.docx'] } });
    expect(s.state).toMatchObject({ watchState: 'stopped', marks: [] });
    expect(livePreviewStore.state.aiWatchActive).toBe(false);
    expect(pool.inUse()).toEqual([]);
    warn.mockRestore();
  });

  it('gives the heartbeat text when the watch goes quiet for 5 s', async () => {
    const s = session();
    await s.start();
    const stream = FakeStream.last!;
    now = 4000;
    vi.advanceTimersByTime(1000);
    FakeStream.last!.emit(JSON.stringify({ action: 'mark-update', marks: [] }));
    now = 8999;
    vi.advanceTimersByTime(1000);
    expect(s.state.watchState).toBe('running');
    now = 9000;
    vi.advanceTimersByTime(1000);
    expect(s.state).toMatchObject({ watchState: 'error', error: heartbeatText(5000) });
    expect(s.state.error).toBe('Watch 服务器心跳超时(5000ms 无事件),可能已崩溃');
    expect(stream.closed).toBe(true);
  });

  it('reconnects at most 3 times, 2 s apart', async () => {
    const s = session();
    await s.start();
    const streams = [FakeStream.last!];
    for (let i = 0; i < 4; i++) {
      streams.at(-1)!.onerror!(new Event('error'));
      vi.advanceTimersByTime(1999);
      expect(FakeStream.last).toBe(streams.at(-1));
      vi.advanceTimersByTime(1);
      if (FakeStream.last !== streams.at(-1)) streams.push(FakeStream.last!);
      now += 10; // events keep the heartbeat quiet out of this test
    }
    expect(streams).toHaveLength(4);
  });

  it.each([
    [{ success: false, exitCode: 2, stdout: 'out', stderr: 'bad file' }, 'bad file'],
    [{ success: false, exitCode: 2, stdout: 'out', stderr: '' }, 'out'],
    [{ success: false, exitCode: 3, stdout: '', stderr: '' }, '启动 watch 失败(exit 3)'],
  ])('a failed start shows why and gives the port back (%#)', async (reply, text) => {
    expect(spawnFailureText(reply)).toBe(text);
    fake.core.on('ploverkit_spawn', () => reply);
    const s = session();
    await s.start();
    expect(s.state).toMatchObject({ watchState: 'error', error: text, pageUrl: null });
    expect(pool.inUse()).toEqual([]);
    expect(livePreviewStore.state.aiWatchActive).toBe(false);
  });

  it('a stop while the watch starts ends the watch once it is up', async () => {
    let spawned!: (v: unknown) => void;
    fake.core.on('ploverkit_spawn', () => new Promise((r) => (spawned = r)));
    const s = session();
    const starting = s.start();
    await vi.waitFor(() => expect(fake.core.commands()).toContain('ploverkit_spawn'));
    await s.stop(false);
    spawned({ success: true, exitCode: 0, stdout: '', stderr: '' });
    await starting;
    expect(s.state.watchState).toBe('stopped');
    expect(fake.core.calls.at(-1)).toEqual({ command: 'ploverkit_run', args: { subcommand: 'unwatch', args: ['/p/workspaces/w/r.docx'] } });
    expect(pool.inUse()).toEqual([]);
    await new LiveSession('w', 'r2', { pool }).stop();
    expect(fake.core.calls.filter((c) => c.command === 'ploverkit_run')).toHaveLength(1);
  });

  it('a core refusal fails the start with its text', async () => {
    fake.core.on('ploverkit_spawn', () => {
      throw 'ploverkit_run: 路径不在允许的范围内: /x';
    });
    const s = session();
    await s.start();
    expect(s.state.error).toBe('ploverkit_run: 路径不在允许的范围内: /x');
  });
});
