// The loopback ports live previews serve on. A port is handed out with the time it went; when all
// are out, the one handed out longest ago is handed out again.
export const PORT_FIRST = 26315;
export const PORT_LAST = 26325;

export interface PortLease {
  port: number;
  handedAt: number;
  seq: number;
}

export class PortPool {
  // Oldest first: a port handed out again moves to the end.
  private readonly out = new Map<number, PortLease>();
  private seq = 0;

  constructor(private readonly now: () => number = Date.now) {}

  take(): PortLease {
    for (let port = PORT_FIRST; port <= PORT_LAST; port++) {
      if (!this.out.has(port)) return this.hand(port);
    }
    const oldest = this.out.keys().next().value as number;
    console.warn('[livePreview] 端口池耗尽, 复用端口', oldest);
    return this.hand(oldest);
  }

  // Gives the port back, unless it has been handed out again since this lease.
  release(lease: PortLease): void {
    if (this.out.get(lease.port)?.seq === lease.seq) this.out.delete(lease.port);
  }

  inUse(): number[] {
    return [...this.out.keys()];
  }

  private hand(port: number): PortLease {
    const lease = { port, handedAt: this.now(), seq: ++this.seq };
    this.out.delete(port);
    this.out.set(port, lease);
    return lease;
  }
}

export const portPool = new PortPool();
