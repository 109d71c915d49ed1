import { afterEach, describe, expect, it } from 'vitest';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import { OperationModeGrants } from '../extraction/grants';
import type { DataTableMeta } from '../rules/meta';
import { cacheStatusLine, continuationInstruction, ocrCacheStatus, type OcrCacheStatus } from './continuation_instruction';

let uninstall: (() => void) | undefined;
afterEach(() => uninstall?.());

const TABLE_TEXT = ['| 姓名 | 金额 |', '| --- | --- |', ...Array.from({ length: 12 }, (_, i) => `| 申请人${i + 1} | ${100 + i} |`)].join('\n');

type Answer = () => unknown;

describe('the table OCR cache of a file', () => {
  it.each<[string, Answer, Answer, OcrCacheStatus]>([
    ['a failed hash', () => Promise.reject('哈希失败'), () => null, { status: 'hash_unavailable', error: '哈希失败' }],
    ['a failed read', () => 'h1', () => Promise.reject('读取失败'), { status: 'read_failed', error: '读取失败' }],
    ['an empty hash', () => '', () => null, { status: 'hash_unavailable', error: '文件哈希为空' }],
    ['no summary', () => 'h1', () => null, { status: 'missing' }],
    ['another file content', () => 'h2', () => ({ summaryText: TABLE_TEXT, contentHash: 'h1' }), { status: 'hash_mismatch' }],
    ['a good table', () => 'h1', () => ({ summaryText: TABLE_TEXT, contentHash: 'h1' }), { status: 'hit', contentHash: 'h1' }],
    ['a few garbled words', () => 'h1', () => ({ summaryText: '\uFFFD\uFFFD 姓', contentHash: 'h1' }), { status: 'quality_insufficient', contentHash: 'h1' }],
  ])('%s', async (_, hash, summary, expected) => {
    const core = new FakeCore().on('compute_file_hash', hash).on('get_file_summary', summary);
    uninstall = installFakeCore(core).uninstall;
    expect(await ocrCacheStatus('ws-1', 'f1')).toEqual(expected);
    expect(core.calls.find((c) => c.command === 'get_file_summary')?.args).toEqual({ resourceId: 'f1', summaryKind: 'ocr-data-table-markdown' });
  });

  it.each([
    [{ status: 'hit', contentHash: 'h' }, '- a.png：已命中并验证表格 OCR 缓存。'],
    [{ status: 'quality_insufficient', contentHash: 'h' }, '- a.png：表格 OCR 缓存存在，但质量不足，将按质量升级重新识别。'],
    [{ status: 'missing' }, '- a.png：未找到表格 OCR 缓存。'],
    [{ status: 'hash_mismatch' }, '- a.png：文件内容已变化，旧 OCR 缓存已失效。'],
    [{ status: 'hash_unavailable', error: 'x' }, '- a.png：无法校验文件哈希，不能复用 OCR 缓存（x）。'],
    [{ status: 'read_failed', error: 'y' }, '- a.png：读取表格 OCR 缓存失败（y）。'],
  ] as Array<[OcrCacheStatus, string]>)('is reported as %j', (status, line) => {
    expect(cacheStatusLine('a.png', status)).toBe(line);
  });
});

const META: DataTableMeta = { fields: [{ name: '姓名', type: 'text', comment: '取申请人' }, { name: '金额', type: 'currency' }] };
const CONTINUATION = {
  requestId: 'confirmation-1',
  workspaceId: 'ws-1',
  dataTableResourceId: 'dt-1',
  dataTablePath: '台账/名单.xlsx',
  sourceFileResourceId: 'f1',
  sourceFileName: '扫描.png',
  sourceFilePath: '收件/扫描.png',
};

function deps(statuses: Record<string, OcrCacheStatus>, meta: DataTableMeta | null = META, grants = new OperationModeGrants()) {
  return {
    grants,
    loadMeta: async () => meta,
    loadMappings: async () => ({ mappings: [], degraded: false }),
    cacheStatus: async (_: string, id: string) => statuses[id] ?? { status: 'missing' as const },
  };
}

describe('the instruction that continues after a confirmed strategy', () => {
  it('sends one file back under the confirmed rules, reading a verified OCR cache, with a reextract grant', async () => {
    const grants = new OperationModeGrants();
    const text = await continuationInstruction({ continuation: CONTINUATION, batchFiles: [], tableName: '' }, deps({ f1: { status: 'hit', contentHash: 'abc' } }, META, grants));
    const lines = text.split('\n');
    expect(lines.slice(0, 10)).toEqual([
      '用户已确认并保存最新的数据表字段策略。请在当前会话中继续这一个文件的任务。',
      '不要把确认前的暂停状态误认为已经完成；请根据当前上下文自行判断并调用读取、OCR、整理和写表等所需工具。',
      '如工具再次要求策略确认，请正常暂停并等待用户；不要把文字说明当作已经写表成功。',
      '确认请求：confirmation-1',
      '目标数据表：台账/名单.xlsx（resource_id: dt-1）',
      '源文件：扫描.png（resource_id: f1）',
      'Source file path: 收件/扫描.png',
      '策略确认不是抽取完成。请根据以下 OCR 缓存状态执行，不得把缓存失效或读取失败误报为已复用。',
      '- 扫描.png：已命中并验证表格 OCR 缓存。',
      '',
    ]);
    expect(lines[10]).toBe('请从以下文件中抽取信息并写入数据表「名单.xlsx」(resourceId: dt-1)。');
    expect(text).toContain('2. 当前策略已配置');
    expect(text).toContain('先调用 fs_read_recognition(path="f1", recognition_context="data_table", expected_content_hash="abc")');
    expect(text).toContain('operation_mode="reextract"');
    expect(grants.peek('dt-1', 'f1')?.mode).toBe('reextract');
  });

  it('names every file of a confirmed batch in order, each to be extracted again with the batch id', async () => {
    const grants = new OperationModeGrants();
    const batchFiles = [
      { resourceId: 'f1', name: '扫描.png', path: '' },
      { resourceId: 'f2', name: '申请.txt', path: '收件/申请.txt' },
    ];
    const text = await continuationInstruction({ continuation: CONTINUATION, batchFiles, tableName: '' }, deps({ f1: { status: 'quality_insufficient', contentHash: 'x' } }, META, grants));
    expect(text.startsWith('用户已确认共享字段策略。请按顺序处理以下文件；每份文件都必须复用确认后的策略并传 batch_confirmation_request_id="confirmation-1"')).toBe(true);
    expect(text).toContain('OCR 缓存状态：\n- 扫描.png：表格 OCR 缓存存在，但质量不足，将按质量升级重新识别。\n- 申请.txt：未找到表格 OCR 缓存。\n\n');
    expect(text).toContain('- 扫描.png: operation_mode="reextract"（可复用文件级读取结果，按当前字段规则重新结构化，然后替换旧行）\n- 申请.txt: operation_mode="reextract"');
    expect(text).toContain('已验证的 OCR 缓存质量不足，现执行新的 OCR 识别。');
    expect(text).toContain('Every fs_data_table_extract_from_file call must include batch_confirmation_request_id="confirmation-1"');
    expect(text.indexOf('扫描.png (resourceId: f1)')).toBeLessThan(text.indexOf('申请.txt (resourceId: f2, 路径: 收件/申请.txt)'));
    expect([grants.peek('dt-1', 'f1')?.mode, grants.peek('dt-1', 'f2')?.mode]).toEqual(['reextract', 'reextract']);
  });

  it.each([
    ['no meta', null, '目标数据表缺少字段元数据，无法继续按确认策略处理。'],
    ['no fields', { fields: [] }, '目标数据表缺少字段元数据，无法继续按确认策略处理。'],
  ] as const)('refuses with %s', async (_, meta, message) => {
    await expect(continuationInstruction({ continuation: CONTINUATION, batchFiles: [], tableName: '' }, deps({}, meta as DataTableMeta | null))).rejects.toThrow(message);
  });

  it('refuses when the confirmed mappings cannot be read', async () => {
    const d = { ...deps({}), loadMappings: async () => ({ mappings: [], degraded: true, errorMessage: '' }) };
    await expect(continuationInstruction({ continuation: CONTINUATION, batchFiles: [], tableName: '' }, d)).rejects.toThrow('字段策略加载失败，暂时无法继续：未知错误');
  });
});
