import ExcelJS from 'exceljs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import { qualityReport } from './route';
import {
  PREFETCH_FAILED_LOG,
  PREFETCH_TRUNCATED,
  prefetchCounters,
  prefetchRecognition,
  recommendedUpgrade,
  resetPrefetch,
  type PrefetchPackage,
} from './prefetch';

const HASH = 'a'.repeat(64);
let core: FakeCore;
let uninstall: () => void;

beforeEach(() => {
  resetPrefetch();
  ({ core, uninstall } = installFakeCore());
});
afterEach(() => uninstall());

const rows = (n: number) => Array.from({ length: n }, (_, i) => `| ${i} | 名称${i} | ${i * 10} |`).join('\n');

// A workbook of four sheets; the first has a merged title, a hidden row and column and a formula.
async function workbookBytes(): Promise<number[]> {
  const wb = new ExcelJS.Workbook();
  const a = wb.addWorksheet('汇总');
  a.getCell('A1').value = '标题';
  a.mergeCells('A1:C1');
  a.getCell('A2').value = 1;
  a.getCell('B2').value = { formula: 'A2+1' } as ExcelJS.CellFormulaValue;
  a.getCell('A3').value = 2;
  a.getRow(3).hidden = true;
  a.getColumn(3).hidden = true;
  for (const name of ['明细', '说明', '附表']) wb.addWorksheet(name).getCell('A1').value = name;
  return [...new Uint8Array(await wb.xlsx.writeBuffer())];
}

function fileCore(o: { hash?: string | Error; summary?: unknown; sheets?: Record<string, string>; bytes?: number[]; document?: unknown } = {}) {
  core
    .on('compute_file_hash', () => {
      if (o.hash instanceof Error) throw o.hash.message;
      return o.hash ?? HASH;
    })
    .on('get_file_summary', () => {
      if (o.summary instanceof Error) throw o.summary.message;
      return o.summary ?? null;
    })
    .on('doc_parse_resource_range', (args) => {
      const sheet = (args.sheet as string | null) ?? '汇总';
      if (sheet === '说明') throw '工作表读取失败';
      const text = o.sheets?.[sheet] ?? rows(3);
      return { mime: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', kind: 'xlsx', title: null, plain_text: text, sections: [{ level: 1, title: sheet, text }], metadata: { sheet_names: '汇总,明细,说明,附表', total_rows: '60', total_cols: '3', rows_returned: sheet === '汇总' ? '40' : '60', range_applied: 'A1:C40' } };
    })
    .on('get_resource_node', () => ({ id: 'r1', size: String(o.bytes?.length ?? 0) }))
    .on('get_resource_blob_path', () => '/blobs/r1')
    .on('read_file_bytes', () => o.bytes ?? [])
    .on('doc_parse_resource', () => o.document);
}

const one = (name = '台账.xlsx', over: Record<string, unknown> = {}) => [{ workspaceId: 'ws', resourceId: 'r1', fileName: name, ...over }];

describe('reading a spreadsheet ahead of a request', () => {
  it('samples the first three sheets, cuts and marks a long sample, counts the layout and says what was left out', async () => {
    fileCore({ sheets: { 汇总: 'x'.repeat(4100) }, bytes: await workbookBytes() });
    const { packages, context } = await prefetchRecognition(one());
    const [p] = packages;
    const ranges = core.calls.filter((c) => c.command === 'doc_parse_resource_range').map((c) => c.args);
    expect(ranges).toEqual([null, '明细', '说明'].map((sheet) => ({ workspaceId: 'ws', resourceId: 'r1', sheet, startRow: 0, rowLimit: 40, startCol: 0, colLimit: 24 })));
    expect(p.sourceKind).toBe('spreadsheet');
    expect(p.spreadsheet!.sheetNames).toEqual(['汇总', '明细', '说明', '附表']);
    // The third sheet failed to read and is left out; the fourth was never sampled.
    expect(p.spreadsheet!.samples.map((s) => [s.sheetName, s.truncated])).toEqual([
      ['汇总', true],
      ['明细', false],
    ]);
    const first = p.spreadsheet!.samples[0];
    expect(first.sample).toBe(`${'x'.repeat(4000)}\n${PREFETCH_TRUNCATED}`);
    expect(first.usedRange).toEqual({ totalRows: 60, totalCols: 3, rangeApplied: 'A1:C40' });
    expect(first.headerCandidates).toEqual([{ row: 0, confidence: 0.35, reason: expect.stringContaining('本地范围解析已提供首段样本') }]);
    expect(p.spreadsheet!.layoutSignals).toEqual({ mergedRanges: 1, hiddenRows: 1, hiddenColumns: 1, formulas: 1, formatting: 'unavailable', scanTruncated: false });
    expect(p.truncated).toBe(true);
    expect(p.quality.mode).toBe('native_parse');
    expect(p).toMatchObject({ version: 2, resourceId: 'r1', fileName: '台账.xlsx', extension: 'xlsx', contentHash: HASH, cacheStatus: 'miss', costClass: { prefetch: 'local' }, ocrCache: { status: 'miss' } });

    expect(context.startsWith('\n\n<recognition_prefetch version="2">\n以下是客户端在本轮开始前通过本地只读代码生成的文件样本与缓存元数据。')).toBe(true);
    expect(context.endsWith('\n</recognition_prefetch>')).toBe(true);
    const json = JSON.parse(context.split('\n').at(-2)!) as PrefetchPackage[];
    expect(json).toHaveLength(1);
    expect(json[0]).not.toHaveProperty('timings');
    expect(json[0].spreadsheet!.samples[0].sample).toBe(first.sample);
  });

  it('names a CSV file\'s one sheet "CSV" and reads no further sheet', async () => {
    core
      .on('compute_file_hash', () => '')
      .on('get_file_summary', () => null)
      .on('doc_parse_resource_range', () => ({ mime: 'text/csv', plain_text: 'a,b\n1,2', sections: [], metadata: { total_rows: '2', rows_returned: '2' } }))
      .on('get_resource_node', () => ({ size: '7' }))
      .on('get_resource_blob_path', () => '/blobs/r1')
      .on('read_file_bytes', () => [...new TextEncoder().encode('a,b\n1,2')]);
    const [p] = (await prefetchRecognition(one('a.csv'))).packages;
    expect(core.commands().filter((c) => c === 'doc_parse_resource_range')).toHaveLength(1);
    expect(p.spreadsheet!.samples.map((s) => [s.sheetName, s.sample, s.truncated])).toEqual([['CSV', 'a,b\n1,2', false]]);
    // No workbook in the bytes: every layout signal is unavailable. No hash: nothing to compare.
    expect(p.spreadsheet!.layoutSignals.mergedRanges).toBe('unavailable');
    expect(p.spreadsheet!.layoutSignals.formulas).toBe('unavailable');
    expect(p).toMatchObject({ contentHash: null, cacheStatus: 'bypass', truncated: false, ocrCache: { status: 'unavailable' } });
  });
});

describe('the stored table OCR text', () => {
  const good = `| 姓名 | 金额 |\n|---|---|\n| 张三 | 100 |\n| 李四 | 200 |\n${'备注'.repeat(60)}`;
  it.each([
    ['a refresh bypasses it', { refresh: true }, { summary: { summaryText: good, contentHash: HASH, createdAt: 't' } }, 'bypass'],
    ['no hash: it cannot be checked', {}, { hash: new Error('读不到文件') }, 'unavailable'],
    ['a failed read', {}, { summary: new Error('db busy') }, 'unavailable'],
    ['none stored', {}, {}, 'miss'],
    ['stored for other bytes', {}, { summary: { summaryText: good, contentHash: 'b'.repeat(64), createdAt: 't' } }, 'miss'],
    ['stored for these bytes', {}, { summary: { summaryText: good, contentHash: HASH, createdAt: '2026-12-01T00:00:00Z' } }, 'hit'],
  ] as const)('%s', async (_, file, answers, status) => {
    fileCore({ ...answers, document: { mime: 'application/pdf', kind: 'pdf', title: null, plain_text: '一段正文。'.repeat(40), sections: [], metadata: {} } });
    const [p] = (await prefetchRecognition(one('a.pdf', file))).packages;
    expect(p.ocrCache.status).toBe(status);
    if (p.ocrCache.status === 'hit') {
      expect(p.ocrCache).toMatchObject({ summaryKind: 'ocr-data-table-markdown', contentHash: HASH, createdAt: '2026-12-01T00:00:00Z', charCount: good.length });
      expect(p.ocrCache.reuseAdvice.startsWith('Use fs_read_recognition with recognition_context=')).toBe(true);
      expect(p.ocrCache.reuseAdvice).toContain('"data_table"');
      expect(p.ocrCache.reuseAdvice).toContain(HASH);
      expect(p.costClass.ocr).toBe('cached');
    } else {
      expect(p.costClass.ocr).not.toBe('cached');
    }
  });
});

describe('packages kept for the page', () => {
  const doc = { mime: 'text/plain', kind: 'txt', title: null, plain_text: '合同金额 100 元。'.repeat(20), sections: [], metadata: {} };

  it('answers a file of the same bytes from memory, with its own id and name and no parse', async () => {
    fileCore({ document: doc });
    await prefetchRecognition(one('a.txt'));
    const [again] = (await prefetchRecognition([{ workspaceId: 'ws', resourceId: 'r2', fileName: 'copy.txt' }])).packages;
    expect(core.commands().filter((c) => c === 'doc_parse_resource')).toHaveLength(1);
    expect(again).toMatchObject({ resourceId: 'r2', fileName: 'copy.txt', cacheStatus: 'hit', timings: { parseMs: 0 } });
    expect(prefetchCounters).toMatchObject({ requests: 2, memoryCacheHits: 1 });
    // A refresh reads the file again.
    await prefetchRecognition(one('a.txt', { refresh: true }));
    expect(core.commands().filter((c) => c === 'doc_parse_resource')).toHaveLength(2);
  });

  it('shares one reading between requests for the same file made at once', async () => {
    fileCore({ document: doc });
    const [a, b] = await Promise.all([prefetchRecognition(one('a.txt')), prefetchRecognition(one('a.txt'))]);
    expect(core.commands().filter((c) => c === 'compute_file_hash')).toHaveLength(1);
    expect(a.packages[0]).toBe(b.packages[0]);
  });
});

describe('documents', () => {
  it('keeps 12,000 characters of the text and six sections of 1,500, marking each cut', async () => {
    const sections = Array.from({ length: 8 }, (_, i) => ({ level: 1, title: `第${i}节`, text: `${i}`.repeat(1600) }));
    fileCore({ document: { mime: 'application/pdf', kind: 'pdf', title: '报告', plain_text: '', sections, metadata: { requires_ocr: 'true' } } });
    const [p] = (await prefetchRecognition(one('报告.pdf'))).packages;
    const joined = sections.map((s) => s.text).join('\n\n');
    expect(p.document!.sample).toBe(`${joined.slice(0, 12000)}\n${PREFETCH_TRUNCATED}`);
    expect(p.document!.sections).toHaveLength(6);
    expect(p.document!.sections[5].text).toBe(`${'5'.repeat(1500)}\n${PREFETCH_TRUNCATED}`);
    expect(p.document!.recommendsOcrOrVision).toBe(true);
    expect(p.truncated).toBe(true);
    expect(p.recommendedUpgrade).not.toBeNull();
    expect(p.costClass.ocr).toBe('model_required');
  });

  it('gives no packages and an empty context when the prefetch fails, and says so in the log', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    fileCore();
    core.on('doc_parse_resource', () => {
      throw '转换失败';
    });
    expect(await prefetchRecognition(one('a.docx'))).toEqual({ packages: [], context: '' });
    expect(warn).toHaveBeenCalledWith(PREFETCH_FAILED_LOG, '转换失败');
    warn.mockRestore();
  });

  it('gives an empty context without files', async () => {
    expect(await prefetchRecognition([])).toEqual({ packages: [], context: '' });
  });
});

describe('the recommended upgrade', () => {
  const good = qualityReport({ mode: 'native_parse', text: `| a | b |\n| 1 | 2 |\n| 3 | 4 |\n${'正文'.repeat(60)}`, expectsTable: true });
  const weak = qualityReport({ mode: 'native_parse', text: '', expectsTable: true });
  const ocrWeak = qualityReport({ mode: 'layout_ocr', text: '', expectsTable: true });
  const miss = { status: 'miss', summaryKind: 'ocr-data-table-markdown' } as const;
  const hit = (quality: typeof good) => ({ status: 'hit', summaryKind: 'ocr-data-table-markdown', contentHash: HASH, createdAt: 't', charCount: 1, quality, reuseAdvice: '' }) as const;
  it.each([
    ['weak native text asks for OCR', 'txt', weak, miss, undefined, { kind: 'ocr', reason: 'native_quality_insufficient' }],
    ['a weak stored OCR text asks for vision', 'pdf', good, hit(ocrWeak), undefined, { kind: 'vision', reason: 'ocr_quality_insufficient' }],
    ['a good stored OCR text outweighs the package', 'pdf', weak, hit(good), undefined, null],
    ['an image', 'png', good, miss, undefined, { kind: 'ocr', reason: 'image_source_requires_text_recognition' }],
    ['a document marked for OCR', 'pdf', good, miss, true, { kind: 'ocr', reason: 'native_text_is_missing_or_marked_for_ocr' }],
    ['an unknown kind of file', 'bin', good, miss, false, { kind: 'ocr', reason: 'unknown_binary_source_requires_inspection' }],
    ['a readable text file', 'md', good, miss, false, null],
  ] as const)('%s', (_, extension, quality, ocrCache, recommendsOcrOrVision, expected) => {
    const document = recommendsOcrOrVision === undefined ? undefined : ({ recommendsOcrOrVision } as PrefetchPackage['document']);
    const got = recommendedUpgrade({ extension, quality, ocrCache, sourceKind: 'document', document });
    expect(got).toEqual(expected && { ...expected, costClass: 'model_required' });
  });
});
