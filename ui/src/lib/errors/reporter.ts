// The error reporter: uncaught script errors, failures of selected operations and the core's panic
// reports go to the server's error-report endpoint; what cannot be delivered waits in a queue of at
// most 50 records and is sent again every 30 seconds. With no server address (local mode) nothing
// is sent or queued.
import { APP_VERSION, deviceId, platformId } from '../app';
import { isDesktopRuntime, listen } from '../ipc';
import { readJson, writeJson } from '../storage';
import { isLocalMode, requestEnvelope } from '../server';

export const QUEUE_KEY = 'tallowmere.errorReporter.queue';
const QUEUE_MAX = 50;
const DEDUPE_MS = 60_000;
const FLUSH_EVERY_MS = 30_000;
const ENV_EVERY_MS = 30_000;

export interface ErrorReport {
  deviceId: string;
  appVersion: string;
  platform: string;
  category: string;
  errorCode: string;
  message: string;
  stack: string;
  contextJson: string;
  occurredAt: string;
}

const loadedAt = Date.now();
const recent = new Map<string, number>();
let envCache: { at: number; value: Record<string, unknown> } | undefined;

function safeJson(value: unknown, limit: number): string {
  const seen = new WeakSet<object>();
  try {
    const text = JSON.stringify(value, (_k, v) => {
      if (typeof v === 'object' && v !== null) {
        if (seen.has(v)) return '[Circular]';
        seen.add(v);
      }
      return v;
    });
    return (text ?? String(value)).slice(0, limit);
  } catch {
    return '[unstringifiable error]';
  }
}

export function describeError(error: unknown): { message: string; stack: string } {
  if (error instanceof Error) return { message: error.message || error.name, stack: error.stack ?? '' };
  if (typeof error === 'string') return { message: error, stack: '' };
  if (error && typeof error === 'object') {
    const o = error as { message?: unknown; stack?: unknown };
    if (typeof o.message === 'string') return { message: o.message, stack: typeof o.stack === 'string' ? o.stack : '' };
    return { message: safeJson(error, 1000), stack: '' };
  }
  return { message: String(error), stack: '' };
}

function envContext(): Record<string, unknown> {
  const now = Date.now();
  if (!envCache || now - envCache.at >= ENV_EVERY_MS) {
    envCache = {
      at: now,
      value: {
        os_locale: navigator.language,
        online: navigator.onLine,
        uptime_seconds: Math.floor((now - loadedAt) / 1000),
        app_version: APP_VERSION,
        desktop_bridge: isDesktopRuntime(),
      },
    };
  }
  return envCache.value;
}

function readQueue(): ErrorReport[] {
  const q = readJson<unknown>(QUEUE_KEY, []);
  return Array.isArray(q) ? (q as ErrorReport[]) : [];
}

function writeQueue(q: ErrorReport[]): void {
  writeJson(QUEUE_KEY, q.slice(-QUEUE_MAX));
}

async function send(report: ErrorReport): Promise<boolean> {
  try {
    const env = await requestEnvelope('/api/v1/client/error-report', { method: 'POST', body: report });
    return env.code === 0;
  } catch {
    return false;
  }
}

function isDuplicate(key: string, now: number): boolean {
  if (recent.size > 200) {
    for (const [k, at] of recent) if (now - at >= DEDUPE_MS) recent.delete(k);
  }
  const at = recent.get(key);
  if (at !== undefined && now - at < DEDUPE_MS) return true;
  recent.set(key, now);
  return false;
}

// Files one report; never throws.
export async function reportError(
  category: string,
  error: unknown,
  options: { errorCode?: string; ctx?: Record<string, unknown> } = {},
): Promise<void> {
  try {
    if (isLocalMode()) return;
    const { message, stack } = describeError(error);
    const errorCode = options.errorCode ?? 'unknown';
    const now = Date.now();
    if (isDuplicate(`${category}|${errorCode}|${message.slice(0, 200)}`, now)) return;
    const report: ErrorReport = {
      deviceId: deviceId(),
      appVersion: APP_VERSION,
      platform: await platformId(),
      category,
      errorCode,
      message: message.slice(0, 2000),
      stack: stack.slice(0, 12288),
      contextJson: safeJson({ ...options.ctx, env_context: envContext() }, 8192),
      occurredAt: new Date(now).toISOString(),
    };
    if (!(await send(report))) writeQueue([...readQueue(), report]);
  } catch (e) {
    console.warn('[errorReporter] report failed:', e);
  }
}

let flushing = false;

export async function flushQueue(): Promise<void> {
  if (flushing || isLocalMode()) return;
  flushing = true;
  try {
    const queued = readQueue();
    if (queued.length === 0) return;
    const kept: ErrorReport[] = [];
    for (const r of queued) if (!(await send(r))) kept.push(r);
    // Reports queued while flushing stay behind the ones kept.
    const added = readQueue().slice(queued.length);
    writeQueue([...kept, ...added]);
  } catch (e) {
    console.warn('[errorReporter] flush failed:', e);
  } finally {
    flushing = false;
  }
}

interface PanicReport {
  message: string;
  location: string;
  backtrace: string | null;
}

let installed = false;

export function installErrorReporter(): void {
  if (installed) return;
  installed = true;
  window.addEventListener('error', (e) => {
    void reportError('frontend', e.error ?? e.message, {
      errorCode: 'fe:runtime-unknown',
      ctx: { source: e.filename, line: e.lineno, column: e.colno },
    });
  });
  window.addEventListener('unhandledrejection', (e) => {
    void reportError('frontend', e.reason, { errorCode: 'fe:runtime-unhandled-rejection' });
  });
  if (isDesktopRuntime()) {
    listen<PanicReport>('tm-rust-panic', ({ payload }) => {
      void reportError('rust-panic', payload?.message ?? 'panic', {
        errorCode: 'rs:assert-general',
        ctx: { location: payload?.location, backtrace: (payload?.backtrace ?? '').slice(0, 4096) },
      });
    }).catch((e) => console.warn('[errorReporter] cannot hear tm-rust-panic:', e));
  }
  void flushQueue();
  setInterval(() => void flushQueue(), FLUSH_EVERY_MS);
}
