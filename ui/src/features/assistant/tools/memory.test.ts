import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { checkToolOverlap, keywordsOf } from './overlap';
import { toolBench, type ToolBench } from './testkit';
import {
  buildToolMemorySection,
  detectFileFormat,
  detectResourceKind,
  errorKindOf,
  fileFormatOfCall,
  resourceKindOfTool,
  toolCallEvent,
  toolMemorySection,
} from './toolMemory';

let b: ToolBench;
beforeEach(() => {
  b = toolBench();
});
afterEach(() => b.uninstall());

describe('memory tools', () => {
  it('memory_recall clamps the limit, widens an unknown kind to all and keeps the record fields', async () => {
    b.core.on('memory_recall', () => [{ id: 1, workspaceId: 'w', operationKind: 'filter', resourceId: 'r', payloadSummary: 's', createdAt: 't' }]);
    const r = await b.run('memory_recall', { workspace_id: 'w', limit: 500, operation_kind: 'everything' });
    expect(b.core.calls.at(-1)?.args).toEqual({ request: { workspaceId: 'w', limit: 100, operationKind: 'all', since: null } });
    expect(r.data).toEqual({ workspaceId: 'w', operationKind: 'all', count: 1, operations: [{ id: 1, operationKind: 'filter', resourceId: 'r', payloadSummary: 's', createdAt: 't' }] });
    await b.run('memory_recall', { workspace_id: 'w', limit: 0.5, operation_kind: 'find_similar', since: '2026-01-01T00:00:00Z' });
    expect(b.core.calls.at(-1)?.args).toEqual({ request: { workspaceId: 'w', limit: 1, operationKind: 'find_similar', since: '2026-01-01T00:00:00Z' } });
  });

  it.each([
    [{ workspace_id: 'w', resource_id: 'r' }, 'single_resource'],
    [{ workspace_id: 'w', resource_id: 'r', metadata_kind: 'ocr' }, 'single_entry'],
    [{ workspace_id: 'w', resource_id: 'r', metadata_kind: 'ocr', confirm_full_workspace: true }, 'full_workspace'],
    [{ workspace_id: 'w', confirm_full_workspace: true }, 'full_workspace'],
  ])('memory_forget %j reports the scope %s', async (args, scope) => {
    b.core.on('memory_forget', () => ({ deleted: 3 }));
    expect((await b.run('memory_forget', args)).data).toEqual({ workspaceId: 'w', deleted: 3, scope });
  });

  it.each([
    ['memory_forget', { workspace_id: 'w' }, 'memory_forget: 至少传 resource_id(单资源 / 单条)或 confirm_full_workspace=true(整 workspace)之一'],
    ['memory_forget', { workspace_id: 'w', confirm_full_workspace: 'true' }, 'memory_forget: 至少传 resource_id(单资源 / 单条)或 confirm_full_workspace=true(整 workspace)之一'],
    ['memory_forget', { workspace_id: 'w', resource_id: 'r', metadata_kind: 'secret' }, 'metadata_kind 非法:"secret"。可选:full / subjects / key_phrases / ocr / entities / entities.party / entities.amount / entities.date'],
    ['memory_forget', { resource_id: 'r' }, 'workspace_id 必填'],
    ['memory_export', {}, 'workspace_id 必填'],
  ])('%s %j is refused without calling the core', async (tool, args, error) => {
    expect(await b.run(tool, args)).toEqual({ ok: false, error });
    expect(b.core.calls).toEqual([]);
  });

  it('memory_export keeps only known domains and adds the note', async () => {
    b.core.on('memory_export', () => ({ outputPath: 'm.json', absolutePath: '/x/m.json', itemCount: 2, bytes: 40 }));
    const r = await b.run('memory_export', { workspace_id: 'w', include_domains: ['user', 'root'], include_kinds: ['ocr', 3] });
    expect(b.core.calls.at(-1)?.args).toEqual({ request: { workspaceId: 'w', includeDomains: ['user'], includeKinds: ['ocr'], outputFilename: null } });
    expect(r.data).toMatchObject({ outputPath: 'm.json', itemCount: 2, bytes: 40 });
  });
});

describe('tool call events', () => {
  it.each([
    ['browser_click', {}, 'browser_tab', null],
    ['canvas_edit', {}, 'canvas', null],
    ['fs_list', { path: 'a' }, 'folder', null],
    ['fs_write', { path: '报告/周报.MD?x#y' }, 'file', 'md'],
    ['fs_download', { url: 'https://e.cn/a.pdf', save_path: 'x.tar.gz' }, 'file', 'gz'],
    ['fs_xlsx_get', {}, 'office_doc', 'xlsx'],
    ['fs_create_pptx', {}, 'office_doc', 'pptx'],
    ['ocr_image', { path: 'noext', format: 'PNG' }, 'image', 'png'],
    ['tts_speak', {}, 'audio', null],
    ['video_understand', {}, 'video', null],
    ['web_search', { path: 'a.verylongext' }, null, null],
  ])('%s %j → %s, %s', (name, args, kind, format) => {
    expect(resourceKindOfTool(name)).toBe(kind);
    expect(fileFormatOfCall(name, args)).toBe(format);
  });

  it.each([
    ['path "a" 不存在', 'not_found'],
    ['Permission denied', 'permission'],
    ['参数不合法: crf=99', 'invalid_args'],
    ['下载超时(30s)', 'timeout'],
    ['boom', 'unknown'],
  ])('error %j is %s', (error, kind) => {
    expect(errorKindOf(error)).toBe(kind);
  });

  it('records a denied call as a permission failure without a duration', () => {
    const run = { workspaceId: 'w', sequenceId: 's' };
    expect(toolCallEvent(run, 2, 'fs_delete', '{"paths":["a.txt"]', { ok: false, denied: true })).toEqual({
      workspaceId: 'w',
      conversationId: 'unknown',
      sequenceId: 's',
      stepIndex: 2,
      scene: null,
      resourceKind: 'file',
      fileFormat: null,
      toolName: 'fs_delete',
      success: false,
      durationMs: null,
      errorKind: 'permission',
    });
    expect(toolCallEvent(run, 0, 'fs_read', '{"path":"a.txt"}', { ok: true, durationMs: 12.4 })).toMatchObject({ success: true, durationMs: 12, errorKind: null, fileFormat: 'txt' });
  });
});

describe('detection from the user text', () => {
  it.each([
    ['打开 https://e.cn 看看', 'browser_tab', null],
    ['把这张截图识别一下', 'image', null],
    ['帮我整理 report.XLSX 的数据', 'file', 'xlsx'],
    ['修改 deck.pptx 第二页', 'office_doc', 'pptx'],
    ['写一份 Word 文档', 'office_doc', 'docx'],
    ['做一个电子表格', 'office_doc', 'xlsx'],
    ['读 config.yml', 'file', 'yaml'],
    ['把 notes.htm 转成 pdf', 'file', 'html'],
    ['总结一下 pdf 内容', null, 'pdf'],
    ['你好', null, null],
  ])('%j → %s, %s', (text, kind, format) => {
    expect(detectResourceKind(text)).toBe(kind);
    expect(detectFileFormat(text)).toBe(format);
  });
});

describe('tool memory section', () => {
  it('writes the rates, counts and rounded durations, and the sequences', () => {
    const s = toolMemorySection(
      { scene: 'file', resourceKind: 'file', fileFormat: 'xlsx' },
      [
        { toolName: 'fs_parse', successRate: 0.75, successCount: 9, totalCount: 12, avgDurationMs: 1234.6 },
        { toolName: 'fs_read', successRate: 1, successCount: 2, totalCount: 2, avgDurationMs: null },
      ],
      [{ steps: [{ toolName: 'fs_search' }, { toolName: 'fs_parse' }] }, { steps: [{ toolName: 'fs_list' }] }],
    );
    expect(s.promptSection).toBe(
      '## 工具记忆(历史经验)\n> 场景=file/资源=file/格式=xlsx\n推荐: fs_parse(75%, 9/12, 1235ms) fs_read(100%, 2/2, -)\n成功序列: fs_search→fs_parse | fs_list',
    );
    expect(s.recommendedToolNames).toEqual(['fs_parse', 'fs_read', 'fs_search', 'fs_list']);
  });

  it('keeps at most fifteen names and is empty without statistics', () => {
    const recs = Array.from({ length: 16 }, (_, i) => ({ toolName: `t${i}`, successRate: 1, successCount: 1, totalCount: 1 }));
    expect(toolMemorySection({}, recs, []).recommendedToolNames).toHaveLength(15);
    expect(toolMemorySection({}, [], [])).toEqual({ promptSection: '', recommendedToolNames: [] });
  });

  it('asks both statistics with the detected dimensions and survives their failure', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    b.core.on('tool_usage_recommend', () => [{ toolName: 'fs_parse', successRate: 0.5, successCount: 1, totalCount: 2, avgDurationMs: 10 }]);
    const s = await buildToolMemorySection('file', '整理 a.docx');
    expect(b.core.calls.find((c) => c.command === 'tool_usage_recommend')?.args).toEqual({ scene: 'file', resourceKind: 'file', fileFormat: 'docx', minSamples: 2, limit: 5 });
    expect(s.recommendedToolNames).toEqual(['fs_parse']);
    expect(warn).toHaveBeenCalledWith('[toolMemory] getSuccessfulSequences failed (non-fatal):', 'Command tool_usage_sequences not found');
    warn.mockRestore();
  });
});

describe('__checkToolOverlap', () => {
  it('keeps keyword kinds apart and drops stop pairs and words', () => {
    // 可以 is a pair of two stop characters; 以读 has one and stays.
    const k = keywordsOf('可以读取 the file 文件');
    expect([...k].sort()).toEqual(['c:以读', 'c:读取', 'c:取文', 'c:文件', 'v:读取', 'w:file'].sort());
  });

  it('finds a near copy and damps opposite tools', () => {
    const def = (name: string, description: string) => ({ type: 'function' as const, function: { name, description, parameters: { type: 'object' } } });
    const pairs = checkToolOverlap([def('fs_note_a', '给文件写说明和标签'), def('fs_note_b', '给文件写说明和标签。'), def('fs_show', '显示文件夹'), def('fs_hide', '隐藏文件夹')], 0.3);
    expect(pairs.map((p) => [p.a, p.b])).toEqual([['fs_note_a', 'fs_note_b']]);
  });
});

describe('diagnostics records', () => {
  it('hashes references with FNV-1a', async () => {
    const { referenceHash } = await import('./toolMemory');
    expect(referenceHash('')).toBe('h811c9dc5');
    expect(referenceHash('a')).toBe('he40c292c');
  });

  it.each([
    [{ ok: true }, false, undefined],
    [{ ok: true }, true, 'diagnostic'],
    [{ ok: true, data: { partialSuccess: true } }, false, 'partial_success'],
    [{ ok: false, error: 'x' }, false, 'failed'],
  ])('result %j with diagnostics %s → %s', async (result, enabled, outcome) => {
    const { diagnosticsRecord } = await import('./toolMemory');
    expect(diagnosticsRecord({ toolName: 't', workspaceId: 'w', args: {}, durationMs: 1 }, result, enabled)?.outcome).toBe(outcome);
  });

  it('keeps no path, id or secret text of a failure', async () => {
    const { diagnosticsRecord } = await import('./toolMemory');
    const r = diagnosticsRecord(
      { toolName: 'fs_read', workspaceId: 'w1', args: { path: '合同/2024/甲.PDF', resource_id: 'r1' }, argumentSummary: { path: '<4 chars>' }, durationMs: 12.6 },
      { ok: false, error: 'blob file missing on disk: /home/u/.local/share/x 00000000-0000-4000-8000-000000000001 C:\\Users\\u\\a.txt' },
      false,
      new Date('2026-01-01T00:00:00Z'),
    )!;
    expect(r.resource).toEqual({ resolvedBy: 'resource_id', path: { fingerprint: expect.stringMatching(/^h[0-9a-f]{8}$/), depth: 3, extension: 'pdf' }, resourceIdRef: expect.stringMatching(/^h[0-9a-f]{8}$/) });
    expect(r.blob).toEqual({ mentionedInResult: true, errorCode: 'BLOB_MISSING' });
    expect(r.error).toBe('blob file missing on disk: <path> <resource-id> <path>');
    expect(r.durationMs).toBe(13);
    expect(JSON.stringify(r)).not.toContain('合同');
  });
});
