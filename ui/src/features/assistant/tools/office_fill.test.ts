import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { clearLegacyCache } from './office_files';
import { absolutePathRefusal, segmentRefusal } from './paths';
import { answerObject, FILL_SYSTEM_PROMPT } from './office_fill';
import type { AskToolModel } from './registry';
import { toolBench, type MemNode, type ToolBench } from './testkit';

let b: ToolBench;
let book: MemNode;
let asked: Array<Parameters<AskToolModel>[0]>;
let answer: () => Promise<string>;

// The office tool's replies: placeholder cells for the query, a document's text for the view.
const QUERY_HITS = {
  success: true,
  data: {
    results: [
      { path: '/报价/A1', text: '客户：{{客户名称}}' },
      { path: '/报价/B2', text: '{{ 日期 }} 至 {{截止日期}}' },
      { path: '/汇总/C3', text: '{{客户名称}}' },
    ],
  },
};

beforeEach(() => {
  b = toolBench();
  clearLegacyCache();
  asked = [];
  answer = async () => '```json\n{"客户名称": "星河公司", "日期": "2026-01-04", "截止日期": ""}\n```';
  book = b.ws.add(b.home, null, '报价单.xlsx', 'file');
  b.core
    .on('resolve_blob_path', (a) => `/blob/${a.resourceId as string}`)
    .on('ploverkit_run', (a) => {
      const [subcommand, args] = [a.subcommand as string, a.args as string[]];
      if (subcommand === 'query') return { success: true, exitCode: 0, stdout: JSON.stringify(args[0] === `/blob/${book.id}` ? QUERY_HITS : { success: true, data: { results: [] } }) };
      if (subcommand === 'view') return { success: true, exitCode: 0, stdout: JSON.stringify({ success: true, data: { content: `合同正文 ${'字'.repeat(40000)}` } }) };
      if (subcommand === 'merge') return { success: true, exitCode: 0, stdout: '{"success":true}' };
      return { success: false, exitCode: 1, stderr: `unexpected ${subcommand}` };
    });
});
afterEach(() => b.uninstall());

const askModel: AskToolModel = async (request) => {
  asked.push(request);
  return answer();
};
const fill = (args: Record<string, unknown>) =>
  b.run('fs_xlsx_fill_placeholders', args, { askModel });
const escape = (t: string) => t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const officeRuns = (sub: string) => b.core.calls.filter((c) => c.command === 'ploverkit_run' && c.args.subcommand === sub).map((c) => c.args.args as string[]);

describe('fs_xlsx_fill_placeholders', () => {
  it('asks the model about every placeholder cell with the files as text, and merges the values found', async () => {
    b.ws.add(b.home, null, '合同.docx', 'file');
    b.ws.add(b.home, null, '备注.txt', 'file', '联系人 李雷');
    const r = await fill({ target_file_path: '报价单.xlsx', context_file_paths: ['合同.docx', '备注.txt'] });
    expect(r).toEqual({ ok: true, data: { target: '报价单.xlsx', filled: 2, total: 3, message: '已用 AI 填写占位符（2/3 个已替换）' } });
    expect(officeRuns('query')).toEqual([[`/blob/${book.id}`, 'cell', '--find', '{{', '--json']]);
    expect(officeRuns('merge')).toEqual([[`/blob/${book.id}`, '--data', JSON.stringify({ 客户名称: '星河公司', 日期: '2026-01-04' }), '--json']]);
    expect(asked).toHaveLength(1);
    expect(asked[0]).toMatchObject({ system: FILL_SYSTEM_PROMPT, temperature: 0.1 });
    const user = asked[0].user;
    for (const line of ['- {{客户名称}}（工作表 报价，单元格 A1）', '- {{日期}}（工作表 报价，单元格 B2）', '- {{截止日期}}（工作表 报价，单元格 B2）', '- {{客户名称}}（工作表 汇总，单元格 C3）', '### 备注.txt\n联系人 李雷'])
      expect(user).toContain(line);
    const docText = user.slice(user.indexOf('### 合同.docx\n') + '### 合同.docx\n'.length, user.indexOf('\n', user.indexOf('### 合同.docx\n') + 12));
    expect([...docText]).toHaveLength(30000);
  });

  it('writes nothing when the files answer no placeholder', async () => {
    answer = async () => '没有找到信息 {"客户名称": "", "日期": null}';
    const r = await fill({ target_file_path: '报价单.xlsx' });
    expect(r).toMatchObject({ ok: true, data: { filled: 0, total: 3 } });
    expect(officeRuns('merge')).toEqual([]);
  });

  const refusals: Array<[string, Record<string, unknown>, () => void, RegExp, boolean]> = [
    ['no target', {}, () => {}, /target_file_path/, false],
    ['a path of the computer', { target_file_path: 'C:\\报价\\a.xlsx' }, () => {}, new RegExp(escape(absolutePathRefusal('C:\\报价\\a.xlsx'))), false],
    ['a path leaving its folder', { target_file_path: '资料/../报价单.xlsx' }, () => {}, new RegExp(escape(segmentRefusal('资料/../报价单.xlsx'))), false],
    ['a target that is not .xlsx', { target_file_path: '说明.docx' }, () => b.ws.add(b.home, null, '说明.docx', 'file'), /\.xlsx/, false],
    ['a workbook without placeholders', { target_file_path: '空白.xlsx' }, () => b.ws.add(b.home, null, '空白.xlsx', 'file'), /没有找到/, false],
    ['a missing context file', { target_file_path: '报价单.xlsx', context_file_paths: ['不存在.txt'] }, () => {}, /不存在/, false],
    ['context paths that are not texts', { target_file_path: '报价单.xlsx', context_file_paths: [1] }, () => {}, /路径数组/, false],
    ['an answer without JSON', { target_file_path: '报价单.xlsx' }, () => (answer = async () => '抱歉，我无法完成'), /JSON/, true],
    ['a failing model', { target_file_path: '报价单.xlsx' }, () => (answer = () => Promise.reject(new Error('服务繁忙'))), /服务繁忙/, true],
  ];
  it.each(refusals)('refuses %s and changes nothing', async (_, args, setup, error, modelAsked) => {
    setup();
    const r = await fill(args);
    expect(r.ok).toBe(false);
    expect(r.error).toMatch(error);
    expect(asked.length > 0).toBe(modelAsked);
    expect(officeRuns('merge')).toEqual([]);
  });

  it('fails clearly where no model is at hand', async () => {
    const r = await b.run('fs_xlsx_fill_placeholders', { target_file_path: '报价单.xlsx' });
    expect(r).toMatchObject({ ok: false, error: '未配置 AI 模型，无法填写占位符' });
  });
});

describe('the JSON of a model answer', () => {
  const cases: Array<[string, Record<string, unknown> | undefined]> = [
    ['```json\n{"a": "1"}\n```', { a: '1' }],
    ['结果如下 {"a": {"b": 2}} 以上', { a: { b: 2 } }],
    ['```JSON\n{"a": 1}```', { a: 1 }],
    ['["a"]', undefined],
    ['{"a": ', undefined],
    ['没有 JSON', undefined],
  ];
  it.each(cases)('%j', (text, value) => expect(answerObject(text)).toEqual(value));
});
