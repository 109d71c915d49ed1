// A live preview of an office document: our office tool's "watch" server on a loopback port,
// its page in a frame and its event stream of marks, started and stopped by one file tab.
import { errorText, invokeCommand } from '../../lib/ipc';
import { Store } from '../../lib/store';
import { portPool, type PortLease, type PortPool } from './ports';

export type WatchState = 'idle' | 'starting' | 'running' | 'stopped' | 'error';

export interface LiveMark {
  id: string;
  path: string;
  color?: string;
  stale?: boolean;
  find?: string;
  matchedText?: string;
  note?: string;
  tofix?: string;
}

export interface LivePreviewState {
  watchState: WatchState;
  marks: LiveMark[];
  aiWatchActive: boolean;
  currentFilePath: string | null;
  currentPort: number | null;
  error: string | null;
}

export const idleLiveState = (): LivePreviewState => ({
  watchState: 'idle',
  marks: [],
  aiWatchActive: false,
  currentFilePath: null,
  currentPort: null,
  error: null,
});

// The one store the assistant and the tabs share: the assistant sets aiWatchActive; the tab whose
// session changed last writes its state.
class LivePreviewStore extends Store<LivePreviewState> {
  // The assistant's mark that it runs a live watch.
  setAiWatchActive(active: boolean): void {
    this.patch({ aiWatchActive: active });
  }
  // A tab's session state; the assistant's flag is left as it is.
  publish(state: Omit<LivePreviewState, 'aiWatchActive'>): void {
    this.patch(state);
  }
}

export const livePreviewStore = new LivePreviewStore(idleLiveState());

export const HEARTBEAT_MS = 5000;
export const HEARTBEAT_CHECK_MS = 1000;
export const RECONNECT_DELAY_MS = 2000;
export const RECONNECT_LIMIT = 3;

export const heartbeatText = (ms: number) => `Watch 服务器心跳超时(${ms}ms 无事件),可能已崩溃`;

interface SpawnReply {
  success?: boolean;
  exitCode?: number | null;
  stdout?: string;
  stderr?: string;
}

export interface EventStreamLike {
  addEventListener(type: string, listener: (e: MessageEvent) => void): void;
  onopen: ((e: Event) => void) | null;
  onerror: ((e: Event) => void) | null;
  close(): void;
}

export interface LiveSessionDeps {
  pool?: PortPool;
  openStream?: (url: string) => EventStreamLike;
  now?: () => number;
}

export interface LiveSessionView extends LivePreviewState {
  pageUrl: string | null;
  streamConnected: boolean;
}

// A new token for each start: the watch server answers only requests that carry it, so no other
// page or program on the machine can read the document through it.
function watchToken(): string {
  return Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
}

// Why a spawn did not succeed, in the office tool's own words where it gave any.
export function spawnFailureText(reply: SpawnReply | null | undefined): string | null {
  if (reply?.success) return null;
  return reply?.stderr || reply?.stdout || `启动 watch 失败(exit ${reply?.exitCode ?? -1})`;
}

export class LiveSession extends Store<LiveSessionView> {
  private lease: PortLease | null = null;
  private page: string | null = null;
  private stream: EventStreamLike | null = null;
  private heartbeat: ReturnType<typeof setInterval> | undefined;
  private reconnect: ReturnType<typeof setTimeout> | undefined;
  private reconnects = 0;
  private lastEventAt = 0;
  private generation = 0;
  private readonly pool: PortPool;
  private readonly openStream: (url: string) => EventStreamLike;
  private readonly now: () => number;

  constructor(
    readonly workspaceId: string,
    readonly resourceId: string,
    deps: LiveSessionDeps = {},
  ) {
    super({ ...idleLiveState(), pageUrl: null, streamConnected: false });
    this.pool = deps.pool ?? portPool;
    this.openStream = deps.openStream ?? ((url) => new EventSource(url) as unknown as EventStreamLike);
    this.now = deps.now ?? Date.now;
  }

  private update(patch: Partial<LiveSessionView>): void {
    this.patch(patch);
    const { watchState, marks, currentFilePath, currentPort, error } = this.state;
    livePreviewStore.publish({ watchState, marks, currentFilePath, currentPort, error });
  }

  async start(): Promise<void> {
    if (this.state.watchState === 'starting' || this.state.watchState === 'running') return;
    const generation = ++this.generation;
    this.update({ watchState: 'starting', error: null, marks: [] });
    try {
      const path = String(await invokeCommand('get_resource_blob_path', { workspaceId: this.workspaceId, resourceId: this.resourceId }));
      if (generation !== this.generation) return;
      this.lease = this.pool.take();
      const port = this.lease.port;
      const lease = this.lease;
      const token = watchToken();
      const reply = await invokeCommand('ploverkit_spawn', { subcommand: 'watch', args: [path, '--port', String(port), '--token', token] });
      if (generation !== this.generation) {
        // Stopped while the watch started: end it, or it would run with nobody to stop it.
        this.pool.release(lease);
        // A watch that cannot be ended ends with its process at the next start.
        if (!spawnFailureText(reply)) void invokeCommand('ploverkit_run', { subcommand: 'unwatch', args: [path] }).catch(() => {});
        return;
      }
      const failure = spawnFailureText(reply);
      if (failure) throw new Error(failure);
      // The tool answers before its server listens: the page is shown once its event stream opens,
      // so the frame does not load an address nothing answers yet.
      this.page = `http://127.0.0.1:${port}/?token=${token}`;
      this.update({ watchState: 'running', currentFilePath: path, currentPort: port, pageUrl: null });
      this.reconnects = 0;
      this.connect(`http://127.0.0.1:${port}/events?token=${token}`);
    } catch (error) {
      if (generation !== this.generation) return;
      this.releasePort();
      this.closeStream();
      livePreviewStore.setAiWatchActive(false);
      this.update({ watchState: 'error', error: errorText(error), pageUrl: null });
    }
  }

  // Ends the watch; `wait` false (closing the tab) does not wait for the tool.
  async stop(wait = true): Promise<void> {
    if (this.state.watchState === 'idle') return;
    this.generation++;
    const path = this.state.currentFilePath;
    this.closeStream();
    this.releasePort();
    livePreviewStore.setAiWatchActive(false);
    this.page = null;
    this.update({ watchState: 'stopped', marks: [], pageUrl: null, currentPort: null });
    if (!path) return;
    // Stopped on this side either way; a watch that cannot be ended ends with its process.
    const done = invokeCommand('ploverkit_run', { subcommand: 'unwatch', args: [path] }).catch(() => {});
    if (wait) await done;
  }

  async jump(elementPath: string): Promise<void> {
    const path = this.state.currentFilePath;
    if (!path || !elementPath.trim()) return;
    try {
      await invokeCommand('ploverkit_run', { subcommand: 'goto', args: [path, elementPath.trim(), '--json'] });
    } catch (error) {
      console.warn('[livePreview] goto failed:', errorText(error));
    }
  }

  private connect(url: string): void {
    this.closeStream();
    const stream = this.openStream(url);
    this.stream = stream;
    this.lastEventAt = this.now();
    stream.onopen = () => {
      if (this.stream === stream) this.update({ streamConnected: true, pageUrl: this.page });
    };
    stream.addEventListener('update', (e) => this.onUpdate(e));
    stream.onerror = () => {
      if (this.stream !== stream) return;
      this.closeStream();
      if (this.state.watchState !== 'running') return;
      if (this.reconnects >= RECONNECT_LIMIT) return;
      this.reconnects++;
      this.reconnect = setTimeout(() => {
        if (this.state.watchState === 'running') this.connect(url);
      }, RECONNECT_DELAY_MS);
    };
    this.heartbeat = setInterval(() => {
      if (this.now() - this.lastEventAt < HEARTBEAT_MS) return;
      this.closeStream();
      this.update({ watchState: 'error', error: heartbeatText(HEARTBEAT_MS) });
    }, HEARTBEAT_CHECK_MS);
  }

  private onUpdate(e: MessageEvent): void {
    this.lastEventAt = this.now();
    let data: { action?: string; marks?: unknown };
    try {
      data = JSON.parse(String(e.data));
    } catch (error) {
      console.warn('[livePreview] unparsable event data:', errorText(error));
      return;
    }
    if (data?.action === 'mark-update' && Array.isArray(data.marks)) this.update({ marks: data.marks as LiveMark[] });
  }

  private closeStream(): void {
    clearInterval(this.heartbeat);
    clearTimeout(this.reconnect);
    this.heartbeat = undefined;
    this.reconnect = undefined;
    this.stream?.close();
    this.stream = null;
    if (this.state.streamConnected) this.update({ streamConnected: false });
  }

  private releasePort(): void {
    if (this.lease) this.pool.release(this.lease);
    this.lease = null;
  }
}

export const WATCH_STATE_TEXT: Record<WatchState, string> = {
  idle: '未启动',
  starting: '启动中...',
  running: '运行中',
  stopped: '已停止',
  error: '错误',
};
