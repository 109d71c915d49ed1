// The user's permission, given in the duplicate decision, to replace a file's previous result in
// one table. Held in memory only; it expires on its own.
export type OperationMode = 'reextract' | 'rerecognize';

export interface OperationModeGrant {
  dataTableResourceId: string;
  sourceFileResourceId: string;
  mode: OperationMode;
  createdAt: number;
  expiresAt: number;
}

export const GRANT_LIFETIME_MS = 30 * 60 * 1000;
const MIN_LIFETIME_MS = 1000;

export class OperationModeGrants {
  private readonly grants = new Map<string, OperationModeGrant>();

  constructor(private readonly now: () => number = Date.now) {}

  private static key(table: string, file: string): string {
    return `${table}\u0000${file}`;
  }

  grant(table: string, file: string, mode: OperationMode, lifetimeMs: number = GRANT_LIFETIME_MS): OperationModeGrant {
    const createdAt = this.now();
    const life = Number.isFinite(lifetimeMs) ? Math.max(MIN_LIFETIME_MS, lifetimeMs) : GRANT_LIFETIME_MS;
    const g = { dataTableResourceId: table, sourceFileResourceId: file, mode, createdAt, expiresAt: createdAt + life };
    this.grants.set(OperationModeGrants.key(table, file), g);
    return g;
  }

  // The live grant, or none; an expired one is removed.
  peek(table: string, file: string): OperationModeGrant | undefined {
    const key = OperationModeGrants.key(table, file);
    const g = this.grants.get(key);
    if (g && g.expiresAt <= this.now()) {
      this.grants.delete(key);
      return undefined;
    }
    return g;
  }

  take(table: string, file: string): OperationModeGrant | undefined {
    const g = this.peek(table, file);
    if (g) this.grants.delete(OperationModeGrants.key(table, file));
    return g;
  }

  revoke(table: string, file: string): void {
    this.grants.delete(OperationModeGrants.key(table, file));
  }
}

// The one set of grants of the window.
export const operationModeGrants = new OperationModeGrants();
