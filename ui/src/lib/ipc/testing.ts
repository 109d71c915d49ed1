// A fake core for vitest: installs a bridge on `window` that answers from handlers and records
// every call. A command with no handler is refused as the core refuses a name it does not know.
export interface RecordedCall {
  command: string;
  args: Record<string, unknown>;
}

export type FakeHandler = (args: Record<string, unknown>) => unknown;

export class FakeCore {
  readonly calls: RecordedCall[] = [];
  readonly handlers = new Map<string, FakeHandler>();

  on(command: string, handler: FakeHandler): this {
    this.handlers.set(command, handler);
    return this;
  }

  commands(): string[] {
    return this.calls.map((c) => c.command);
  }

  readonly invoke = async (command: string, args?: unknown): Promise<unknown> => {
    const record = (args ?? {}) as Record<string, unknown>;
    this.calls.push({ command, args: record });
    const handler = this.handlers.get(command);
    if (!handler) throw `Command ${command} not found`;
    return handler(record);
  };
}

type Win = { window?: Record<string, unknown> };

// Puts the fake behind the interface's bridge; the returned function takes it away again.
export function installFakeCore(core: FakeCore = new FakeCore()): { core: FakeCore; uninstall: () => void } {
  const g = globalThis as unknown as Win;
  const previous = g.window;
  g.window = { ...(previous ?? {}), __TALLOW_IPC__: { invoke: core.invoke }, dispatchEvent: () => true };
  return {
    core,
    uninstall: () => {
      if (previous === undefined) delete g.window;
      else g.window = previous;
    },
  };
}
