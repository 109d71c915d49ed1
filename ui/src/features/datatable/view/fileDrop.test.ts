import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import { OperationModeGrants } from '../extraction/grants';
import type { DataTableMeta } from '../types';
import { duplicateChoices, duplicateDialogText } from './DuplicateDecisionDialog';
import { dropFilesOnTable, reextractSource, TEMPLATE_TEXT, TEMPLATE_TITLE, type DropDeps, type DuplicateAnswer, type DuplicateFile, type ExtractIntent } from './fileDrop';

const TABLE = { workspaceId: 'workspace-1', resourceId: 'dt-1', relPath: '台账/名单.xlsx', fileName: '名单.xlsx' };
const PLAIN: DataTableMeta = { fields: [{ name: '姓名', type: 'text' }, { name: '金额', type: 'currency' }], data_start_row: 2 };
const COMMENTED: DataTableMeta = { fields: [{ name: '姓名', type: 'text', comment: '取申请人' }, { name: '金额', type: 'currency' }], data_start_row: 2 };
const file = (id: string, name = `${id}.pdf`) => ({ id, name, type: 'file' as const });

let uninstall: (() => void) | undefined;
afterEach(() => uninstall?.());

// A core where the files named in `extracted` already have rows in the table.
function core(extracted: Record<string, { rows: number; changed: boolean }> = {}) {
  const fake = new FakeCore()
    .on('check_extraction_status', (a) => {
      const hit = extracted[a.fileResourceId as string];
      return { already_extracted: !!hit, file_hash_changed: hit?.changed ?? false };
    })
    .on('get_data_table_rows_by_file', (a) => ({ associations: [{ rowCount: extracted[a.fileResourceId as string]?.rows ?? 0, createdAt: '2026-01-02T03:04:05Z' }] }))
    .on('append_data_table_rows', () => ({ row_count: 1 }));
  uninstall = installFakeCore(fake).uninstall;
  return fake;
}

function deps(answers: DuplicateAnswer[] = [], cacheRows: Record<string, Array<Record<string, string>>> = {}) {
  const seen: DuplicateFile[][] = [];
  const intents: ExtractIntent[] = [];
  const d: DropDeps & { alerts: Array<[string, string | undefined]>; notices: string[] } = {
    alerts: [],
    notices: [],
    alert: (m, t) => d.alerts.push([m, t]),
    notify: (m) => d.notices.push(m),
    decide: async (files) => {
      seen.push(files);
      return answers.shift() ?? 'cancel';
    },
    sendIntent: (i) => intents.push(i),
    reload: vi.fn(async () => {}),
    cacheLookup: async (input) => cacheRows[input.sourceFileResourceId],
    grants: new OperationModeGrants(),
  };
  return { d, seen, intents };
}

describe('dropping files on a data table', () => {
  it.each([
    ['only folders', [{ id: 'f', name: '文件夹', type: 'folder' as const }], TABLE, PLAIN, ['请拖入文件,不支持文件夹', undefined]],
    ['a template library table', [file('a')], { ...TABLE, workspaceId: 'library-1' }, PLAIN, [TEMPLATE_TEXT, TEMPLATE_TITLE]],
    ['a table without fields', [file('a')], TABLE, { fields: [], data_start_row: 2 }, ['数据表字段定义为空,无法识别', undefined]],
  ])('refuses %s before asking the core', async (_, nodes, table, meta, alert) => {
    const fake = core();
    const { d, intents } = deps();
    await dropFilesOnTable(nodes, table, meta, false, d);
    expect(d.alerts).toEqual([alert]);
    expect(fake.calls).toEqual([]);
    expect(intents).toEqual([]);
  });

  it('two extracted files decided one by one as reuse and cancel write nothing and send nothing', async () => {
    const fake = core({ a: { rows: 2, changed: false }, b: { rows: 1, changed: true } });
    const { d, seen, intents } = deps(['review', 'reuse', 'cancel']);
    await dropFilesOnTable([file('a', '甲.pdf'), file('b', '乙.pdf')], TABLE, COMMENTED, false, d);
    expect(seen.map((s) => s.map((f) => f.fileId))).toEqual([['a', 'b'], ['a'], ['b']]);
    expect(seen[0]).toEqual([
      { fileId: 'a', fileName: '甲.pdf', hashChanged: false, rowCount: 2, lastExtractedAt: '2026-01-02T03:04:05Z' },
      { fileId: 'b', fileName: '乙.pdf', hashChanged: true, rowCount: 1, lastExtractedAt: '2026-01-02T03:04:05Z' },
    ]);
    expect(d.notices).toEqual(['ℹ️ 甲.pdf:继续使用已有结果，未新增数据']);
    expect(intents).toEqual([]);
    expect(fake.commands()).not.toContain('append_data_table_rows');
  });

  it('a structure cache hit is appended at once while the other file of the drop goes to the assistant', async () => {
    const fake = core();
    const { d, intents } = deps([], { a: [{ 姓名: '张三', 金额: '12' }] });
    await dropFilesOnTable([file('a', '甲.pdf'), file('b', '乙.pdf')], TABLE, COMMENTED, false, d);
    const append = fake.calls.find((c) => c.command === 'append_data_table_rows')!.args.params as Record<string, unknown>;
    expect(append).toMatchObject({ resourceId: 'dt-1', relPath: '台账/名单.xlsx', sourceFileResourceId: 'a', sourceFileName: '甲.pdf' });
    expect(append.rows).toEqual([[{ fieldName: '姓名', value: '张三' }, { fieldName: '金额', value: '12' }]]);
    expect(d.reload).toHaveBeenCalledOnce();
    expect(intents).toHaveLength(1);
    expect(intents[0].payload.files).toEqual([{ id: 'b', name: '乙.pdf', workspaceId: 'workspace-1' }]);
    expect(intents[0].payload.strategyMode).toBe(false);
    expect(d.notices).toEqual(['✅ 甲.pdf:缓存命中,已直接写入', '🤖 正在打开 AI 对话并处理 1 个文件']);
  });

  it('without field comments every file goes to the assistant in strategy mode, re-extractions with their grant', async () => {
    core({ a: { rows: 3, changed: true } });
    const { d, intents } = deps(['reextract'], { b: [{ 姓名: '不该用缓存' }] });
    await dropFilesOnTable([file('a', '甲.pdf'), file('b', '乙.pdf')], TABLE, PLAIN, false, d);
    expect(intents).toHaveLength(1);
    const { payload, presentation } = intents[0];
    expect(payload.files.map((f) => f.id)).toEqual(['a', 'b']);
    expect(payload.operationModes).toEqual({ a: 'reextract' });
    expect(payload.strategyMode).toBe(true);
    expect(payload.dataTableName).toBe('名单.xlsx');
    expect(payload.recognitionPlans.map((p) => p.fileId)).toEqual(['a', 'b']);
    expect(presentation.summary).toBe('已准备 2 个文件，等待抽取到目标数据表');
    expect(d.grants!.peek('dt-1', 'a')?.mode).toBe('reextract');
    expect(d.grants!.peek('dt-1', 'b')).toBeUndefined();
    expect(d.notices).toEqual(['🤖 正在打开 AI 对话，请填写字段备注作为抽取规则']);
  });

  it('a status check that fails treats the file as new', async () => {
    const fake = core();
    fake.on('check_extraction_status', () => {
      throw 'Command check_extraction_status not found';
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { d, seen, intents } = deps();
    await dropFilesOnTable([file('a')], TABLE, PLAIN, false, d);
    expect(seen).toEqual([]);
    expect(intents).toHaveLength(1);
    expect(warn.mock.calls[0][0]).toBe('[useAiExtract] check_extraction_status failed, fallback to cache lookup:');
    warn.mockRestore();
  });
});

describe('the duplicate decision dialog', () => {
  const a: DuplicateFile = { fileId: 'a', fileName: '甲.pdf', hashChanged: false, rowCount: 2, lastExtractedAt: null };
  const b: DuplicateFile = { fileId: 'b', fileName: '乙.pdf', hashChanged: true, rowCount: 3, lastExtractedAt: null };
  it('words one file and a batch', () => {
    expect(duplicateDialogText([a])).toEqual({ title: '该文件已有提取结果', lead: '“甲.pdf”于 时间未知 写入 2 行。文件内容未发生变化。', lines: [] });
    expect(duplicateDialogText([a, b])).toEqual({
      title: '检测到 2 个已有结果的文件',
      lead: '已有结果共 5 行，其中 1 个文件内容已更新。请选择本批次处理方式。',
      lines: ['甲.pdf 2 行 · 内容未变', '乙.pdf 3 行 · 内容已更新'],
    });
    expect(duplicateChoices([a]).map((c) => c.answer)).toEqual(['reuse', 'reextract', 'rerecognize', 'cancel']);
    expect(duplicateChoices([a, b]).map((c) => c.answer)).toEqual(['reuse', 'reextract', 'review', 'cancel']);
  });
});

describe("re-extracting a row's source", () => {
  it('asks first, then grants the re-extraction and hands the one file over with its mode', async () => {
    const { d, intents } = deps();
    const answers = [false, true];
    const questions: string[] = [];
    const confirm = async (message: string, title: string) => (questions.push(`${title}|${message}`), answers.shift()!);
    const source = { fileResourceId: 'a', fileName: '甲.pdf' };
    expect(await reextractSource(source, TABLE, COMMENTED, false, { ...d, confirm })).toBe(false);
    expect(intents).toEqual([]);
    expect(d.grants!.peek('dt-1', 'a')).toBeUndefined();
    expect(await reextractSource(source, TABLE, COMMENTED, false, { ...d, confirm })).toBe(true);
    expect(questions[0]).toBe('再次抽取确认|将按当前表头和字段规则重新抽取「甲.pdf」。\n\n旧结果会保留到新结果准备完成，随后由新结果替换；不会追加重复行。是否继续?');
    expect(intents[0].payload.operationModes).toEqual({ a: 'reextract' });
    expect(d.grants!.peek('dt-1', 'a')?.mode).toBe('reextract');
    expect(d.notices).toEqual(['🤖 正在打开 AI 对话并重新抽取 甲.pdf']);
  });
});
