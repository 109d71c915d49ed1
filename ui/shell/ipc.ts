// The interface's one way to the core: named commands over the desktop host's IPC bridge, and the
// core's events. Commands take one object of camelCase arguments and answer one JSON value; a
// failed command rejects with the core's error text (a string) unchanged.

export type UnlistenFn = () => Promise<void>;

export interface EventRecord<T> {
  event: string;
  id: number;
  payload: T;
}

export interface Channel<T = unknown> {
  id: number;
  onmessage: ((message: T) => void) | null;
}

// What the host places into the interface's pages as window.__TALLOW_IPC__.
export interface IpcBridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
  transformCallback(fn: (arg: never) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  Channel: new <T>(onmessage?: (message: T) => void) => Channel<T>;
}

function bridge(): IpcBridge | undefined {
  const w = (globalThis as { window?: { __TALLOW_IPC__?: IpcBridge } }).window;
  return w?.__TALLOW_IPC__;
}

function outsideRuntime(command: string): Error {
  return new Error(`无法调用 ${command}:不在桌面运行时中 (called outside the desktop runtime)`);
}

// True when the page carries the desktop host's bridge.
export function isDesktopRuntime(): boolean {
  return bridge() !== undefined;
}

// The bridge itself: command and arguments go through unchanged, the result comes back unchanged.
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(outsideRuntime(command));
  return b.invoke(command, args) as Promise<T>;
}

// The common call of a core command: no log, no time limit, no retry, no rewording of the error.
export function invokeCommand<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(command, args);
}

// The text of a failed call: an error object gives its message, any other value its string form.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

export type JsonCommandResult = { ok: boolean; data?: unknown; error?: string; [key: string]: unknown };

// For commands whose reply is a JSON text (the browser page commands): answers the parsed value,
// or {ok: false, error} when the call fails or the text is no JSON. Never rejects.
export async function invokeJsonCommand(
  command: string,
  args: Record<string, unknown> = {},
): Promise<JsonCommandResult> {
  try {
    const text = await invokeCommand<unknown>(command, args);
    return JSON.parse(text as string) as JsonCommandResult;
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}

// Hears the core's event `event`; with a window label, only events aimed at that label (or at
// everyone). Answers the function that ends the subscription.
export async function listen<T>(
  event: string,
  handler: (record: EventRecord<T>) => void,
  target?: string,
): Promise<UnlistenFn> {
  const b = bridge();
  if (!b) throw outsideRuntime('plugin:event|listen');
  const handlerId = b.transformCallback(handler as (arg: never) => void);
  let eventId: number;
  try {
    eventId = (await b.invoke('plugin:event|listen', {
      event,
      target: target === undefined ? { kind: 'Any' } : { kind: 'AnyLabel', label: target },
      handler: handlerId,
    })) as number;
  } catch (error) {
    b.unregisterCallback(handlerId);
    throw error;
  }
  return async () => {
    b.unregisterCallback(handlerId);
    await b.invoke('plugin:event|unlisten', { event, eventId });
  };
}

// A channel to pass as an argument value: the core can send it any number of messages.
export function createChannel<T>(onmessage?: (message: T) => void): Channel<T> {
  const b = bridge();
  if (!b) throw outsideRuntime('channel');
  return new b.Channel<T>(onmessage);
}

// The URL under which the host serves a local file by its absolute path.
export function convertFileSrc(path: string): string {
  return 'asset://localhost/' + encodeURIComponent(path);
}
