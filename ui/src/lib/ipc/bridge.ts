// The bridge to the core. In the program it is the object the desktop host places into the
// interface's own pages (window.__TALLOW_IPC__). In end-to-end tests the page is served over HTTP by
// the test host, and the test sets window.__TALLOW_HTTP_TRANSPORT__ = { token } before the page's
// scripts run; the HTTP bridge is then built over the test host's /invoke and /events. It is only
// ever built for a page on a loopback address over plain HTTP, so no remote origin gets it.

export interface Channel<T = unknown> {
  id: number;
  onmessage: ((message: T) => void) | null;
}

export interface IpcBridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
  // This launch's value of the AI gateway header; the desktop host hands it to the top frame only.
  gatewayToken?: string | null;
  transformCallback(fn: (arg: never) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  Channel: new <T>(onmessage?: (message: T) => void) => Channel<T>;
}

interface HttpTransportSetting {
  token: string;
}

type Win = {
  __TALLOW_IPC__?: IpcBridge;
  __TALLOW_HTTP_TRANSPORT__?: HttpTransportSetting;
  location?: Location;
};

function win(): Win | undefined {
  return (globalThis as { window?: Win }).window;
}

let httpBridge: IpcBridge | undefined;

// The test host's transport when the test set it and the page is on a loopback address over
// plain HTTP; none otherwise.
function httpTransport(w: Win | undefined): { origin: string; token: string } | undefined {
  const setting = w?.__TALLOW_HTTP_TRANSPORT__;
  if (!setting || typeof setting.token !== 'string' || !w?.location || !isLoopbackHttp(w.location)) return undefined;
  return { origin: w.location.origin, token: setting.token };
}

export function bridge(): IpcBridge | undefined {
  const w = win();
  if (!w) return undefined;
  if (w.__TALLOW_IPC__) return w.__TALLOW_IPC__;
  const transport = httpTransport(w);
  if (!transport) return undefined;
  httpBridge ??= createHttpBridge(transport.origin, transport.token);
  return httpBridge;
}

// The headers that let a request through the core's AI gateway ("/api/ai/…" of the page's own
// origin): the window's per-launch gateway header, or the test host's bearer token.
export function gatewayHeaders(): Record<string, string> {
  const w = win();
  const token = w?.__TALLOW_IPC__?.gatewayToken;
  if (typeof token === 'string' && token !== '') return { 'X-Tallowmere-Gateway': token };
  const transport = httpTransport(w);
  return transport ? { Authorization: `Bearer ${transport.token}` } : {};
}

// Where the test host serves stored files when the HTTP bridge is in use ("/asset/" of the page's
// origin, the token as a query parameter since image and media requests carry no header); none
// in the program, whose host serves them under the asset scheme.
export function httpAssetAddress(path: string): string | undefined {
  const w = win();
  if (!w || w.__TALLOW_IPC__) return undefined;
  const transport = httpTransport(w);
  return transport && `${transport.origin}/asset/${encodeURIComponent(path)}?token=${encodeURIComponent(transport.token)}`;
}

export function isLoopbackHttp(location: Pick<Location, 'protocol' | 'hostname'>): boolean {
  return location.protocol === 'http:' && (location.hostname === '127.0.0.1' || location.hostname === 'localhost');
}

type Callback = (arg: unknown) => void;

interface Subscription {
  event: string;
  handler: number;
}

// Request bodies past this length go as a Blob.
const LARGE_BODY_CHARS = 1048576;

// The test host's HTTP form of the bridge: POST /invoke/<command> answers {ok, value} or
// {ok: false, error}; GET /events streams every event the core emits as server-sent events.
export function createHttpBridge(origin: string, token: string, fetchImpl: typeof fetch = fetch): IpcBridge {
  const auth = { Authorization: `Bearer ${token}` };
  const callbacks = new Map<number, Callback>();
  const subscriptions = new Map<number, Subscription>();
  let nextId = 1;
  let streaming = false;

  function transformCallback(fn: (arg: never) => void, once = false): number {
    const id = nextId++;
    callbacks.set(id, (arg) => {
      if (once) callbacks.delete(id);
      (fn as Callback)(arg);
    });
    return id;
  }

  function deliver(event: string, payload: unknown): void {
    for (const [eventId, s] of subscriptions) {
      if (s.event !== event) continue;
      const cb = callbacks.get(s.handler);
      try {
        cb?.({ event, id: eventId, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  async function stream(): Promise<void> {
    for (;;) {
      try {
        const res = await fetchImpl(`${origin}/events`, { headers: auth });
        if (!res.ok || !res.body) throw new Error(`events: ${res.status}`);
        const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
        let buffer = '';
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          buffer += value;
          let end: number;
          while ((end = buffer.indexOf('\n\n')) >= 0) {
            const block = buffer.slice(0, end);
            buffer = buffer.slice(end + 2);
            const parsed = parseEventBlock(block);
            if (parsed) deliver(parsed.event, parsed.payload);
          }
        }
      } catch {
        // The stream ends when the test host stops; try again shortly while the page lives.
      }
      await new Promise((r) => setTimeout(r, 500));
    }
  }

  async function invoke(command: string, args?: unknown): Promise<unknown> {
    command = String(command);
    const body = args === undefined || args === null ? {} : args;
    if (command === 'plugin:event|listen') {
      const { event, handler } = body as { event: string; handler: number };
      const eventId = nextId++;
      subscriptions.set(eventId, { event, handler });
      if (!streaming) {
        streaming = true;
        void stream();
      }
      return eventId;
    }
    if (command === 'plugin:event|unlisten') {
      subscriptions.delete((body as { eventId: number }).eventId);
      return null;
    }
    let res: Response;
    try {
      const text = JSON.stringify(body);
      res = await fetchImpl(`${origin}/invoke/${encodeURIComponent(command)}`, {
        method: 'POST',
        headers: { ...auth, 'Content-Type': 'application/json' },
        // Chromium uploads a large text body at a fraction of the rate it uploads the same bytes
        // as a Blob (some 20 s against 10 s for a downloaded file's 140 MB import).
        body: text.length > LARGE_BODY_CHARS ? new Blob([text]) : text,
      });
    } catch (error) {
      throw String((error as Error)?.message ?? error);
    }
    const reply = (await readJson(res)) as { ok?: boolean; value?: unknown; error?: unknown } | null;
    if (!reply || typeof reply.ok !== 'boolean') throw `invalid reply (${res.status})`;
    if (!reply.ok) throw reply.error;
    return reply.value;
  }

  class HttpChannel<T> implements Channel<T> {
    id: number;
    onmessage: ((message: T) => void) | null;
    constructor(onmessage?: (message: T) => void) {
      this.onmessage = onmessage ?? null;
      this.id = transformCallback(((m: T) => this.onmessage?.(m)) as (arg: never) => void);
    }
    toJSON(): string {
      return `__CHANNEL__:${this.id}`;
    }
  }

  return {
    invoke,
    transformCallback,
    unregisterCallback: (id) => void callbacks.delete(id),
    Channel: HttpChannel as IpcBridge['Channel'],
  };
}

// A reply body as JSON, or null when it is none. The bytes are taken whole and decoded at once:
// Chromium's own text reading (`Response.json()`) decodes the body piece by piece as it arrives,
// which for a large reply of Chinese text (a data table's page) costs the page's thread more.
async function readJson(res: Response): Promise<unknown> {
  try {
    return JSON.parse(new TextDecoder().decode(await res.arrayBuffer()));
  } catch {
    return null;
  }
}

export function parseEventBlock(block: string): { event: string; payload: unknown } | null {
  let event = 'message';
  const data: string[] = [];
  for (const line of block.split('\n')) {
    if (line.startsWith('event:')) event = line.slice(6).trim();
    else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ /, ''));
  }
  if (data.length === 0) return null;
  try {
    return { event, payload: JSON.parse(data.join('\n')) };
  } catch {
    return null;
  }
}
