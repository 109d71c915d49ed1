// Large binary tool outputs kept beside the conversations, installation-wide, for 24 hours: an
// IndexedDB store of blobs that results refer to instead of holding the bytes.
import { openDatabase, requestDone, transactionDone } from '../../../lib/idb';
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

function uuid(): string {
  return globalThis.crypto?.randomUUID?.() ?? `${Date.now().toString(36)}${Math.random().toString(36).slice(2)}`;
}

export class ArtifactStore implements ArtifactSink {
  private db?: Promise<IDBDatabase>;
  private readonly byDedupKey = new Map<string, ArtifactRef>();
  private swept = false;

  constructor(private readonly now: () => number = Date.now) {}

  private open(): Promise<IDBDatabase> {
    this.db ??= openDatabase(DB_NAME, 1, (db) => {
      const store = db.createObjectStore(STORE, { keyPath: 'cacheKey' });
      store.createIndex('expiresAt', 'expiresAt', { unique: false });
    });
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
    await transactionDone(tx);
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
    const record = (await requestDone(db.transaction(STORE, 'readonly').objectStore(STORE).get(cacheKey))) as ArtifactRecord | undefined;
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
      await transactionDone(tx);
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
