// Large binary tool outputs kept beside the conversations, installation-wide, for 24 hours: an
// IndexedDB store of blobs that results refer to instead of holding the bytes.
import { fnv1a32 } from '../context/budget';

const DB_NAME = 'tallowmere-tool-artifacts';
const STORE = 'artifacts';
const LIFETIME_MS = 24 * 60 * 60 * 1000;

export interface ArtifactRecord {
  cacheKey: string;
  blob: Blob;
  mime: string;
  size: number;
  createdAt: string;
  expiresAt: string;
}

export interface ArtifactRef {
  $artifact: {
    kind: 'indexeddb-blob' | 'remote-url' | 'temp-file' | 'workspace-resource';
    cacheKey?: string;
    url?: string;
    path?: string;
    mime?: string;
    size?: number;
    createdAt?: string;
    expiresAt?: string;
  };
}

// What the serialiser needs of the store. `put` rejects when the blob cannot be kept.
export interface ArtifactSink {
  put(blob: Blob, mime: string, dedupKey: string): Promise<ArtifactRef>;
}

// The deduplication hash of a decoded text: over its first and last 2048 characters and its length.
export function artifactHash(text: string): string {
  const head = text.slice(0, 2048);
  const tail = text.length > 2048 ? text.slice(-2048) : '';
  return fnv1a32(`${head}${tail}${text.length}`).toString(36);
}

function openDb(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    if (typeof indexedDB === 'undefined') {
      reject(new Error('IndexedDB unavailable'));
      return;
    }
    const req = indexedDB.open(DB_NAME, 1);
    req.onupgradeneeded = () => {
      const store = req.result.createObjectStore(STORE, { keyPath: 'cacheKey' });
      store.createIndex('expiresAt', 'expiresAt', { unique: false });
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

function done(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error ?? new Error('transaction aborted'));
  });
}

function uuid(): string {
  return globalThis.crypto?.randomUUID?.() ?? `${Date.now().toString(36)}${Math.random().toString(36).slice(2)}`;
}

export class ArtifactStore implements ArtifactSink {
  private db?: Promise<IDBDatabase>;
  private readonly byDedupKey = new Map<string, ArtifactRef>();
  private swept = false;

  constructor(private readonly now: () => number = Date.now) {}

  private open(): Promise<IDBDatabase> {
    this.db ??= openDb();
    return this.db;
  }

  async put(blob: Blob, mime: string, dedupKey: string): Promise<ArtifactRef> {
    await this.sweepOnce();
    const known = this.byDedupKey.get(dedupKey);
    if (known && Date.parse(known.$artifact.expiresAt ?? '') > this.now()) return known;
    const hash = dedupKey.split(':').pop() ?? '';
    const created = this.now();
    const record: ArtifactRecord = {
      cacheKey: `tool-artifact-${hash}-${uuid()}`,
      blob,
      mime,
      size: blob.size,
      createdAt: new Date(created).toISOString(),
      expiresAt: new Date(created + LIFETIME_MS).toISOString(),
    };
    const db = await this.open();
    const tx = db.transaction(STORE, 'readwrite');
    tx.objectStore(STORE).put(record);
    await done(tx);
    const ref: ArtifactRef = {
      $artifact: {
        kind: 'indexeddb-blob',
        cacheKey: record.cacheKey,
        mime,
        size: record.size,
        createdAt: record.createdAt,
        expiresAt: record.expiresAt,
      },
    };
    this.byDedupKey.set(dedupKey, ref);
    return ref;
  }

  // The blob of a stored artifact, or undefined when it is missing or expired.
  async get(cacheKey: string): Promise<ArtifactRecord | undefined> {
    await this.sweepOnce();
    const db = await this.open();
    const record = await new Promise<ArtifactRecord | undefined>((resolve, reject) => {
      const req = db.transaction(STORE, 'readonly').objectStore(STORE).get(cacheKey);
      req.onsuccess = () => resolve(req.result as ArtifactRecord | undefined);
      req.onerror = () => reject(req.error);
    });
    if (!record || Date.parse(record.expiresAt) <= this.now()) return undefined;
    return record;
  }

  // Removes expired records; runs once per start-up, at the first use.
  async sweepOnce(): Promise<void> {
    if (this.swept) return;
    this.swept = true;
    try {
      const db = await this.open();
      const tx = db.transaction(STORE, 'readwrite');
      const range = IDBKeyRange.upperBound(new Date(this.now()).toISOString());
      const req = tx.objectStore(STORE).index('expiresAt').openCursor(range);
      req.onsuccess = () => {
        const cursor = req.result;
        if (!cursor) return;
        cursor.delete();
        cursor.continue();
      };
      await done(tx);
    } catch (error) {
      console.warn('[tool-artifacts] sweep failed:', error);
    }
  }
}

// The address to show an artifact at: an object URL of the blob, the remote URL, or the
// framework's file URL of a local path; undefined when it expired or cannot be resolved.
export async function resolveArtifactUrl(
  ref: ArtifactRef,
  store: ArtifactStore,
  fileUrl: (path: string) => string,
): Promise<string | undefined> {
  const a = ref.$artifact;
  if (a.expiresAt && Date.parse(a.expiresAt) <= Date.now()) return undefined;
  switch (a.kind) {
    case 'indexeddb-blob': {
      const record = a.cacheKey ? await store.get(a.cacheKey).catch(() => undefined) : undefined;
      return record ? URL.createObjectURL(record.blob) : undefined;
    }
    case 'remote-url':
      return a.url;
    case 'temp-file':
    case 'workspace-resource':
      return a.path && a.path.startsWith('/') ? fileUrl(a.path) : undefined;
  }
}
