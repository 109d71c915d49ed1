import { describe, expect, it } from 'vitest';
import type { ArtifactRef, ArtifactSink } from './artifacts';
import { applyLimits, CYCLE_TEXT, DEPTH_TEXT, needsBinaryMigration, serialiseToolResult, STRING_LIMIT } from './serialise';

// A sink that keeps blobs in memory and deduplicates by key, as the store does.
class MemorySink implements ArtifactSink {
  puts: { size: number; mime: string; key: string }[] = [];
  private readonly refs = new Map<string, ArtifactRef>();
  async put(blob: Blob, mime: string, key: string): Promise<ArtifactRef> {
    const known = this.refs.get(key);
    if (known) return known;
    this.puts.push({ size: blob.size, mime, key });
    const ref: ArtifactRef = { $artifact: { kind: 'indexeddb-blob', cacheKey: `k${this.puts.length}`, mime, size: blob.size } };
    this.refs.set(key, ref);
    return ref;
  }
}

const base64Of = (bytes: number) => btoa('\x07'.repeat(bytes));

describe('serialiseToolResult', () => {
  it('moves a 2 MB image_b64 field to the artifact store and stays under 64 KiB', async () => {
    const sink = new MemorySink();
    const text = await serialiseToolResult({ ok: true, data: { image_b64: base64Of(1_500_000) } }, sink);
    expect(text.length).toBeLessThan(64 * 1024);
    const parsed = JSON.parse(text);
    expect(parsed.data.image_b64.$artifact).toMatchObject({ kind: 'indexeddb-blob', mime: 'image/png', size: 1_500_000 });
  });

  it('stores a data URL once for two equal copies', async () => {
    const sink = new MemorySink();
    const url = `data:audio/wav;base64,${base64Of(3000)}`;
    await serialiseToolResult({ ok: true, a: url, b: [url] }, sink);
    expect(sink.puts).toEqual([expect.objectContaining({ mime: 'audio/wav', size: 3000 })]);
  });

  it('puts each stored payload back where it was and keeps every other value', async () => {
    const sink = new MemorySink();
    const url = `data:image/png;base64,${base64Of(600)}`;
    const shared = { n: 1 };
    const result = { ok: true, data: { count: 2, none: null, flag: false, items: [{ path: 'a', image_b64: base64Of(900) }, { path: 'b', preview: url }, shared, shared] } };
    const parsed = JSON.parse(await serialiseToolResult(result, sink));
    expect(parsed.data).toEqual({
      count: 2,
      none: null,
      flag: false,
      items: [
        { path: 'a', image_b64: { $artifact: expect.objectContaining({ cacheKey: 'k1', size: 900 }) } },
        { path: 'b', preview: { $artifact: expect.objectContaining({ cacheKey: 'k2', mime: 'image/png', size: 600 }) } },
        { n: 1 },
        CYCLE_TEXT,
      ],
    });
  });

  it('omits binary it could not store, with no sink', async () => {
    const parsed = JSON.parse(await serialiseToolResult({ ok: true, file_b64: base64Of(300) }));
    expect(parsed.file_b64).toEqual({ omitted: true, reason: 'binary_payload', originalChars: 400, placeholder: '[二进制内容未写入对话历史]' });
  });

  it('summarises a result whose text is over 64 KiB', async () => {
    const items = Array.from({ length: 100 }, () => 'y'.repeat(1000));
    const parsed = JSON.parse(await serialiseToolResult({ ok: false, error: 'e'.repeat(3000), items }));
    expect(parsed).toMatchObject({ ok: false, code: 'TOOL_RESULT_TRUNCATED', truncated: true, message: '工具结果超过对话历史持久化上限，已仅保留摘要。' });
    expect(parsed.error).toHaveLength(2000);
  });

  it('answers the failure text for a value that cannot be serialised', async () => {
    const parsed = JSON.parse(await serialiseToolResult({ ok: true, n: 1n }));
    expect(parsed.code).toBe('TOOL_RESULT_SERIALIZE_FAILED');
  });
});

describe('applyLimits', () => {
  it('cuts long strings and arrays, replaces deep nesting and cycles', () => {
    const deep: Record<string, unknown> = {};
    let at = deep;
    for (let i = 0; i < 10; i++) at = (at.n = {}) as Record<string, unknown>;
    const loop: Record<string, unknown> = { a: 1 };
    loop.self = loop;
    const out = applyLimits({ s: '字'.repeat(STRING_LIMIT + 5), list: Array.from({ length: 103 }, (_, i) => i), deep, loop }) as Record<string, any>;
    expect(out.s).toBe(`${'字'.repeat(STRING_LIMIT)}\n[内容已截断，原始长度 ${STRING_LIMIT + 5} 字符]`);
    expect(out.list).toHaveLength(101);
    expect(out.list[100]).toBe('[其余 3 项已省略]');
    expect(JSON.stringify(out.deep)).toContain(DEPTH_TEXT);
    expect(out.loop.self).toBe(CYCLE_TEXT);
  });

  it('never leaves half a surrogate pair at a cut', () => {
    const s = `${'a'.repeat(STRING_LIMIT - 1)}😀tail`;
    const cut = (applyLimits({ s }) as { s: string }).s;
    expect(cut.startsWith(`${'a'.repeat(STRING_LIMIT - 1)}\n`)).toBe(true);
  });
});

describe('needsBinaryMigration', () => {
  const cases: [string, string, boolean][] = [
    ['short', '{"image_b64":"abc"}', false],
    ['long with a base64 key', JSON.stringify({ image_b64: 'A'.repeat(5000) }), true],
    ['long with a data URL', JSON.stringify({ u: `data:image/png;base64,${'A'.repeat(5000)}` }), true],
    ['already migrated', JSON.stringify({ image_b64: { $artifact: {} }, pad: 'A'.repeat(5000) }), false],
    ['long plain text', JSON.stringify({ text: 'A'.repeat(5000) }), false],
  ];
  it.each(cases)('%s', (_n, text, expected) => expect(needsBinaryMigration(text)).toBe(expected));
});
