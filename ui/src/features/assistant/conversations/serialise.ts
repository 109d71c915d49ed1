// A tool result made fit for the stored conversation: binary payloads moved to the artifact
// store, long strings and arrays cut, deep nesting and cycles replaced, and the whole text capped.
import { artifactHash, type ArtifactSink } from './artifacts';

export const STRING_LIMIT = 16 * 1024;
export const RESULT_LIMIT = 64 * 1024;
const ARRAY_LIMIT = 100;
const DEPTH_LIMIT = 8;
const BINARY_KEY_MIN = 256;
const LOOKS_BINARY_MIN = 4096;
const DECODED_LIMIT = 64 * 1024 * 1024;
const SLICE = 32 * 1024;

export const CYCLE_TEXT = '[循环引用，已省略]';
export const DEPTH_TEXT = '[对象层级过深，已省略]';

const BINARY_KEY = /(base64|b64|b64_json|audio_b64|image_b64|file_b64)$/i;
const DATA_URL = /^data:([^;,]*)(;[^,]*)?;base64,/i;
const BASE64_CHARS = /^[A-Za-z0-9+/=\s_-]*$/;

function binaryKey(key: string | undefined, value: string): boolean {
  return key !== undefined && BINARY_KEY.test(key) && value.length > BINARY_KEY_MIN;
}

function looksBinary(key: string | undefined, value: string): boolean {
  if (DATA_URL.test(value) || binaryKey(key, value)) return true;
  return (
    value.length > LOOKS_BINARY_MIN &&
    BASE64_CHARS.test(value.slice(0, 256)) &&
    BASE64_CHARS.test(value.slice(-256))
  );
}

function mimeForKey(key: string | undefined): string {
  if (!key) return 'application/octet-stream';
  if (/audio/i.test(key)) return 'audio/mpeg';
  if (/image|b64_json/i.test(key)) return 'image/png';
  return 'application/octet-stream';
}

// Decodes base64 in slices into a blob; throws when the text is not base64 or too large.
export function decodeBase64(text: string): Blob {
  const clean = text.replace(/\s+/g, '').replace(/-/g, '+').replace(/_/g, '/');
  if (clean.length * 0.75 > DECODED_LIMIT) throw new Error('binary payload too large');
  const chunks: Uint8Array<ArrayBuffer>[] = [];
  for (let at = 0; at < clean.length; at += SLICE) {
    const bin = atob(clean.slice(at, at + SLICE));
    const bytes = new Uint8Array(bin.length);
    for (let k = 0; k < bin.length; k++) bytes[k] = bin.charCodeAt(k);
    chunks.push(bytes);
  }
  return new Blob(chunks);
}

async function extractString(key: string | undefined, value: string, sink: ArtifactSink): Promise<unknown> {
  const dataUrl = DATA_URL.exec(value);
  if (!dataUrl && !binaryKey(key, value)) return value;
  const payload = dataUrl ? value.slice(dataUrl[0].length) : value;
  const mime = (dataUrl?.[1] || mimeForKey(key)).toLowerCase();
  try {
    const blob = decodeBase64(payload);
    return await sink.put(blob, mime, `${mime}:${payload.length}:${artifactHash(payload)}`);
  } catch {
    return value; // left for the limits, which omit it as binary
  }
}

// Whether `extractString` would move this string to the artifact store.
function extractable(key: string | undefined, value: string): boolean {
  return DATA_URL.test(value) || binaryKey(key, value);
}

// Step 1: binary fields and data URLs replaced by artifact references; repeated objects by a note.
// The walk itself is synchronous: only the strings that go to the store are awaited, so a result
// of thousands of plain entries costs one pass instead of a pause per string.
export async function extractBinaries(value: unknown, sink: ArtifactSink | undefined): Promise<unknown> {
  const seen = new WeakSet<object>();
  const pending: Array<{ key: string | undefined; text: string; into: Record<string | number, unknown>; at: string | number }> = [];
  const walk = (v: unknown, key: string | undefined, into: Record<string | number, unknown>, at: string | number): void => {
    if (typeof v === 'string') {
      into[at] = v;
      if (sink && extractable(key, v)) pending.push({ key, text: v, into, at });
      return;
    }
    if (!v || typeof v !== 'object') {
      into[at] = v;
      return;
    }
    if (seen.has(v)) {
      into[at] = CYCLE_TEXT;
      return;
    }
    seen.add(v);
    if (Array.isArray(v)) {
      const out: unknown[] = [];
      into[at] = out;
      for (let i = 0; i < v.length; i += 1) walk(v[i], undefined, out as unknown as Record<number, unknown>, i);
      return;
    }
    const out: Record<string, unknown> = {};
    into[at] = out;
    for (const [k, item] of Object.entries(v)) walk(item, k, out, k);
  };
  const root: Record<string, unknown> = {};
  walk(value, undefined, root, 'value');
  // One store write at a time, in the order the walk met them, as before.
  for (const p of pending) p.into[p.at] = await extractString(p.key, p.text, sink!);
  return root.value;
}

// Step 2: what still looks binary is omitted, long strings and arrays cut, deep nesting replaced.
export function applyLimits(value: unknown): unknown {
  const seen = new WeakSet<object>();
  const walk = (v: unknown, key: string | undefined, depth: number): unknown => {
    if (typeof v === 'string') {
      if (looksBinary(key, v))
        return { omitted: true, reason: 'binary_payload', originalChars: v.length, placeholder: '[二进制内容未写入对话历史]' };
      if (v.length > STRING_LIMIT)
        return `${cutAt(v, STRING_LIMIT)}\n[内容已截断，原始长度 ${v.length} 字符]`;
      return v;
    }
    if (!v || typeof v !== 'object') return v;
    if (depth >= DEPTH_LIMIT) return DEPTH_TEXT;
    if (seen.has(v)) return CYCLE_TEXT;
    seen.add(v);
    if (Array.isArray(v)) {
      const kept = v.slice(0, ARRAY_LIMIT).map((item) => walk(item, undefined, depth + 1));
      if (v.length > ARRAY_LIMIT) kept.push(`[其余 ${v.length - ARRAY_LIMIT} 项已省略]`);
      return kept;
    }
    const out: Record<string, unknown> = {};
    for (const [k, item] of Object.entries(v)) out[k] = walk(item, k, depth + 1);
    return out;
  };
  return walk(value, undefined, 0);
}

// The first `max` UTF-16 units, never half a surrogate pair.
function cutAt(text: string, max: number): string {
  const code = text.charCodeAt(max - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? max - 1 : max);
}

const SERIALIZE_FAILED = JSON.stringify({
  ok: false,
  code: 'TOOL_RESULT_SERIALIZE_FAILED',
  error: '工具结果无法安全序列化，未写入原始内容。',
});

// Step 3 after steps 1 and 2: the JSON text to store.
export async function serialiseToolResult(result: unknown, sink?: ArtifactSink): Promise<string> {
  let text: string;
  try {
    text = JSON.stringify(applyLimits(await extractBinaries(result, sink))) ?? 'null';
  } catch {
    return SERIALIZE_FAILED;
  }
  if (text.length <= RESULT_LIMIT) return text;
  const r = (result && typeof result === 'object' ? result : {}) as { ok?: unknown; error?: unknown };
  const summary: Record<string, unknown> = { ok: r.ok ?? false };
  if (typeof r.error === 'string') summary.error = cutAt(r.error, Math.min(2000, r.error.length));
  Object.assign(summary, {
    code: 'TOOL_RESULT_TRUNCATED',
    truncated: true,
    originalChars: text.length,
    message: '工具结果超过对话历史持久化上限，已仅保留摘要。',
  });
  return JSON.stringify(summary);
}

// A stored result that predates the artifact store: at least 4096 characters with base64 markers
// and no artifact reference.
export function needsBinaryMigration(text: string): boolean {
  return (
    text.length >= LOOKS_BINARY_MIN &&
    !text.includes('"$artifact"') &&
    (/;base64,/.test(text) || /b64"|base64"/i.test(text))
  );
}

// Runs a stored result text through the serialiser again.
export async function migrateStoredResult(text: string, sink?: ArtifactSink): Promise<string> {
  try {
    return await serialiseToolResult(JSON.parse(text), sink);
  } catch {
    return text;
  }
}
