import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { mergeChunks } from './parse';
import { toolBench, type ToolBench } from './testkit';

let b: ToolBench;
beforeEach(() => {
  b = toolBench();
});
afterEach(() => b.uninstall());

const doc = (over: Record<string, unknown> = {}) => ({ mime: 'text/plain', kind: 'text', title: 't', plain_text: 'hello', sections: [], metadata: {}, ...over });

describe('fs_parse', () => {
  it('pages a spreadsheet with the clamped range and reads its range metadata', async () => {
    const f = b.ws.put(b.home, '数据/销售.xlsx');
    b.core.on('doc_parse_resource_range', () =>
      doc({ sections: [{ level: 1, title: 'S1', text: 'x'.repeat(3000) }], metadata: { sheet_names: 'S1,S2', total_rows: '5000', total_cols: '8', rows_returned: '2000', range_applied: 'S1[0:2000]' } }),
    );
    const r = await b.run('fs_parse', { path: '数据/销售.xlsx', sheet: 'S1', row_limit: 9999, col_limit: 0 });
    expect(b.core.calls.at(-1)?.args).toEqual({ workspaceId: b.home, resourceId: f.id, sheet: 'S1', startRow: null, rowLimit: 2000, startCol: null, colLimit: 1 });
    expect(r.data).toMatchObject({ range_mode: true, total_rows: 5000, total_cols: 8, rows_returned: 2000, sheet_names: ['S1', 'S2'], range_applied: 'S1[0:2000]', resource_id: f.id });
    const data = r.data as { hint: string; sections: Array<{ text: string }> };
    expect(data.hint).toContain('fs_data_table_query_sql');
    expect(data.sections[0].text).toHaveLength(3000);
    expect((await b.run('fs_parse', { path: '数据/销售.xlsx', chunk_index: 0 })).error).toMatch(/^path "数据\/销售.xlsx" 是表格文件\(xlsx\),不支持 chunk_index 参数。/);
  });

  it('cuts the text and the sections of an unchunked document', async () => {
    b.ws.put(b.home, 'a.docx');
    b.core.on('count_chunks', () => 0);
    const sections = Array.from({ length: 51 }, (_, i) => ({ level: 1, title: `s${i}`, text: i === 0 ? 'y'.repeat(1600) : 'z' }));
    b.core.on('doc_parse_resource', () => doc({ plain_text: 'w'.repeat(9000), sections }));
    const data = (await b.run('fs_parse', { path: 'a.docx' })).data as Record<string, unknown> & { sections: Array<{ text: string }> };
    expect(data).toMatchObject({ plain_text_total_chars: 9000, plain_text_truncated: true, sections_total: 51, sections_truncated: true });
    expect((data.plain_text as string).length).toBe(8000);
    expect(data.sections).toHaveLength(50);
    expect(data.sections[0].text).toBe(`${'y'.repeat(1500)}…(已截断)`);
  });

  it.each([
    [{ chunk_index: 3 }, 'chunk_index 3 越界(有效范围 [0, 1])。文件共 2 块,请用 0~1 的索引。'],
    [{ chunk_index: -1 }, 'chunk_index -1 越界(有效范围 [0, 1])。文件共 2 块,请用 0~1 的索引。'],
  ])('refuses %j on a chunked file', async (args, error) => {
    b.ws.put(b.home, 'long.pdf');
    b.core.on('count_chunks', () => 2).on('list_chunks', () => []);
    expect(await b.run('fs_parse', { path: 'long.pdf', ...args })).toEqual({ ok: false, error });
  });

  it('reads a chunk, merges all for a data table, and refuses a chunk of an unchunked file', async () => {
    b.ws.put(b.home, 'long.pdf');
    const chunks = [
      { chunkIndex: 0, charStart: 0, charEnd: 6, text: 'abcdef' },
      { chunkIndex: 1, charStart: 4, charEnd: 9, text: 'efghi' },
    ];
    b.core
      .on('count_chunks', () => 2)
      .on('list_chunks', () => chunks.map(({ text: _t, ...c }) => c))
      .on('get_chunk', (a) => chunks[a.chunkIndex as number]);
    expect((await b.run('fs_parse', { path: 'long.pdf', chunk_index: 1 })).data).toMatchObject({ chunk_index: 1, text: 'efghi', hint: '其余块索引: 0' });
    expect((await b.run('fs_parse', { path: 'long.pdf', recognition_context: 'data_table' })).data).toMatchObject({ merge_strategy: 'deterministic_char_range', plain_text: 'abcdefghi' });
    b.core.on('count_chunks', () => 0);
    expect((await b.run('fs_parse', { path: 'long.pdf', chunk_index: 0 })).error).toContain('只对超过 5000 字符的文档分块');
  });

  it('reads a scanned PDF as its recognised text when the stored bytes match', async () => {
    b.ws.put(b.home, 'scan.pdf');
    b.core
      .on('count_chunks', () => 0)
      .on('doc_parse_resource', () => doc({ mime: 'application/pdf', plain_text: '', metadata: { is_likely_scanned_or_empty: 'true' } }))
      .on('compute_file_hash', () => 'h1')
      .on('get_file_summary', () => ({ summaryText: '识别的正文', contentHash: 'h1', modelId: 'ocr-model' }));
    expect((await b.run('fs_parse', { path: 'scan.pdf' })).data).toMatchObject({ plain_text: '识别的正文' });
    b.core.on('compute_file_hash', () => 'h2');
    expect((await b.run('fs_parse', { path: 'scan.pdf' })).data).toMatchObject({ plain_text: '' });
  });

  it('parses in another workspace named by name and refuses folders and unknown spaces', async () => {
    const other = b.ws.space('归档');
    b.ws.put(other, 'x.txt');
    b.ws.put(b.home, 'd/');
    b.core.on('count_chunks', () => 0).on('doc_parse_resource', () => doc());
    expect((await b.run('fs_parse', { path: 'x.txt', workspace_name: '归档' })).data).toMatchObject({ workspace: '归档', plain_text: 'hello' });
    expect((await b.run('fs_parse', { path: 'd' })).error).toBe('path "d" 是文件夹,fs_parse 只能解析文件;改用 fs_overview 看文件夹清单');
    expect((await b.run('fs_parse', { path: 'x.txt', workspace_name: '无' })).error).toBe('空间 "无" 不存在。可用空间:主空间 / 归档');
  });

  it('merges overlapping chunks in order of their ranges', () => {
    expect(mergeChunks([{ charStart: 3, charEnd: 6, text: 'def' }, { charStart: 0, charEnd: 4, text: 'abcd' }, { charStart: 1, charEnd: 3, text: 'bc' }])).toBe('abcdef');
  });
});

describe('fs_organize', () => {
  it('collects samples without moving anything', async () => {
    b.ws.put(b.home, 'in/a.txt');
    b.ws.put(b.home, 'in/sub/');
    b.ws.put(b.home, '归档/合同/');
    b.core
      .on('get_file_summary', () => ({ summaryText: '一份合同' }))
      .on('doc_parse_resource', () => doc({ plain_text: 'p'.repeat(500) }))
      .on('list_placement_corrections', () => [{ from_path: 'a', to_path: 'b' }]);
    const r = await b.run('fs_organize', { paths: ['in/a.txt', 'in/sub', 'nope'], target_folder: '归档', max_preview_chars: 100 });
    const data = r.data as { samples: Array<Record<string, unknown>>; targetFolder: { subfolders: Array<{ path: string }> }; hint: string };
    expect(data.samples.map((s) => s.kind)).toEqual(['file', 'skipped', 'error']);
    expect(data.samples[0]).toMatchObject({ summary: '一份合同', preview: 'p'.repeat(100) });
    expect(data.targetFolder.subfolders.map((f) => f.path)).toEqual(['归档/合同']);
    expect(data.hint.startsWith('请基于以上素材给用户提出归类方案')).toBe(true);
    expect(b.core.commands().filter((c) => ['move_resource', 'update_resource', 'create_resource'].includes(c))).toEqual([]);
  });

  it('refuses more than 50 paths', async () => {
    expect((await b.run('fs_organize', { paths: Array.from({ length: 51 }, (_, i) => `f${i}`) })).error).toBe('paths 数量 51 超出单次最大值 50;请分批处理(如先整理前 50 个,再 organize 剩余)。');
  });
});

describe('recognition cache', () => {
  const summary = { version: 2, summaryText: '识别正文', contentHash: 'h1', createdAt: '2026-01-01' };

  it.each([
    [{}, null, 'h1', { ok: false, error: '文件 "s.png" 尚无 ocr-raw 缓存；如需新结果请调用 ocr_image。', data: { state: 'missing', source: 'ocr_cache', cacheKind: 'ocr-raw' } }],
    [{ expected_content_hash: 'h0' }, summary, 'h1', { ok: false, errorCode: 'cache_invalidated' }],
    [{ recognition_context: 'data_table' }, summary, 'h1', { ok: true, data: { text: '识别正文', cacheKind: 'ocr-data-table-markdown', contentHash: 'h1', version: 2 } }],
  ])('fs_read_recognition %j', async (args, cached, _hash, expected) => {
    b.ws.put(b.home, 's.png');
    b.core.on('get_file_summary', () => cached);
    expect(await b.run('fs_read_recognition', { path: 's.png', ...args })).toMatchObject(expected);
  });

  it.each([
    [null, 'h1', 'missing'],
    [summary, 'h1', 'valid'],
    [summary, 'h2', 'stale'],
  ])('fs_get_recognition_status with %j and hash %s is %s', async (cached, hash, state) => {
    b.ws.put(b.home, 's.png');
    b.core.on('get_file_summary', () => cached).on('compute_file_hash', () => hash);
    expect((await b.run('fs_get_recognition_status', { path: 's.png' })).data).toMatchObject({ state, currentContentHash: hash });
  });

  it('does not call a cache valid when the file cannot be hashed', async () => {
    b.ws.put(b.home, 's.png');
    b.core.on('get_file_summary', () => summary).on('compute_file_hash', () => {
      throw 'blob file missing on disk: s.png';
    });
    expect((await b.run('fs_get_recognition_status', { path: 's.png' })).data).toMatchObject({ state: 'stale', hashError: 'blob file missing on disk: s.png' });
  });
});
