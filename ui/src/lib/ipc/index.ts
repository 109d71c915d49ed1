// The interface's one way to the core: named commands over the bridge, and the core's events.
// A command takes one object of camelCase arguments and answers one JSON value; a failed command
// rejects with the core's error text (a string) unchanged.
import { bridge, httpAssetAddress, type Channel } from './bridge';
import type { ArgsOf, CommandName, ReplyOf } from './commands';

export type { Channel } from './bridge';
export { gatewayHeaders } from './bridge';
export { failureText, GATEWAY_BASE } from './gateway';
export type * from './commands';
// The records of the commands' arguments and replies, as the core reads and writes them.
export type * from './generated/core_commands';

export type UnlistenFn = () => Promise<void>;

export interface EventRecord<T> {
  event: string;
  id: number;
  payload: T;
}

// The desktop framework's own commands that the interface sends.
export interface FrameworkCommandMap {
  'plugin:event|listen': { args: { event: string; target: EventTarget; handler: number }; reply: number };
  'plugin:event|unlisten': { args: { event: string; eventId: number }; reply: unknown };
  'plugin:window|set_fullscreen': { args: { label: string; value: boolean }; reply: unknown };
  'plugin:window|is_fullscreen': { args: { label: string }; reply: boolean };
  'plugin:drag|start_drag': {
    args: { item: string[]; image: string; options: Record<string, never>; onEvent: Channel };
    reply: unknown;
  };
  'plugin:dialog|open': {
    args: { options: { directory: boolean; multiple: boolean; title: string; filters?: Array<{ name: string; extensions: string[] }> } };
    reply: unknown;
  };
  'plugin:path|resolve_directory': { args: { directory: number }; reply: string };
}

export type EventTarget = { kind: 'Any' } | { kind: 'AnyLabel'; label: string } | { kind: 'Webview'; label: string };

// Arguments may be left out when every key of the command is optional.
type ArgsParam<A> = {} extends A ? [args?: A] : [args: A];

function outsideRuntime(command: string): Error {
  return new Error(`无法调用 ${command}:不在桌面运行时中 (called outside the desktop runtime)`);
}

// True when the page carries a bridge to the core.
export function isDesktopRuntime(): boolean {
  return bridge() !== undefined;
}

function send(command: string, args: unknown): Promise<unknown> {
  const b = bridge();
  if (!b) return Promise.reject(outsideRuntime(command));
  return b.invoke(command, args ?? {});
}

// The bridge itself, for the desktop framework's commands: passed through unchanged.
export function invokeFramework<K extends keyof FrameworkCommandMap>(
  command: K,
  args: FrameworkCommandMap[K]['args'],
): Promise<FrameworkCommandMap[K]['reply']> {
  return send(command, args) as Promise<FrameworkCommandMap[K]['reply']>;
}

// The common call of a core command: no log, no time limit, no retry, no rewording of the error.
export function invokeCommand<K extends CommandName>(command: K, ...args: ArgsParam<ArgsOf<K>>): Promise<ReplyOf<K>> {
  return send(command, args[0]) as Promise<ReplyOf<K>>;
}

// A stored file's bytes through `read_file_bytes`, which answers them as a list of numbers.
// Rejects with the core's error text when the file cannot be read; no reply is no bytes.
export async function readFileBytes(path: string): Promise<Uint8Array> {
  return Uint8Array.from(((await send('read_file_bytes', { path })) as ArrayLike<number> | null) ?? []);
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
export async function invokeJsonCommand<K extends CommandName>(
  command: K,
  ...args: ArgsParam<ArgsOf<K>>
): Promise<JsonCommandResult> {
  try {
    const text = await invokeCommand(command, ...args);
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
  target?: string | EventTarget,
): Promise<UnlistenFn> {
  const b = bridge();
  if (!b) throw outsideRuntime('plugin:event|listen');
  const handlerId = b.transformCallback(handler as (arg: never) => void);
  let eventId: number;
  try {
    eventId = (await b.invoke('plugin:event|listen', {
      event,
      target: target === undefined ? { kind: 'Any' } : typeof target === 'string' ? { kind: 'AnyLabel', label: target } : target,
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

// The URL under which the host serves a local file by its absolute path (the test host's address
// when the page talks to it over HTTP).
export function convertFileSrc(path: string): string {
  return httpAssetAddress(path) ?? 'asset://localhost/' + encodeURIComponent(path);
}

// The plug-in host's invoke, handed to the code of a user plug-in tool: only the core's commands
// whose names begin with "plugin_".
export function pluginHostInvoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  if (!String(command).startsWith('plugin_')) {
    return Promise.reject(new Error(`插件无权调用命令: ${command}(仅允许 plugin_ 前缀)`));
  }
  return send(command, args ?? {});
}
