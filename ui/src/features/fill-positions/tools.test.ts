import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore, installFakeCore } from '../../lib/ipc/testing';
import { installMemoryStorage } from '../../testing/memoryStorage';
import { forgetCorrections } from './corrections';
import { forgetPatch, newPatch, patchStorageKey } from './patch';
import { sheetText } from './testModels';
import { fsOfficeRecognize } from './tools';

const reply = (content: unknown) => ({ success: true, exitCode: 0, stdout: JSON.stringify({ success: true, data: { content } }), stderr: '' });

describe('fs_office_recognize', () => {
  let core: FakeCore;
  let uninstall: () => void;
  let storage: ReturnType<typeof installMemoryStorage>;
  beforeEach(() => {
    storage = installMemoryStorage();
    forgetCorrections();
    forgetPatch();
    ({ core, uninstall } = installFakeCore());
  });
  afterEach(() => uninstall());

  it('answers the positions in snake case with a summary, using the stored patch', async () => {
    storage.setItem(patchStorageKey, JSON.stringify({ ...newPatch(), fieldTypeOverrides: { 合同金额: 'text' } }));
    core.on('ploverkit_run', () => reply(sheetText({ S: { A1: '工程名称', B1: '', A2: '合同金额', B2: '', A3: '是否合格', B3: '', A4: '部门：', B4: '--' } })));
    const r = await fsOfficeRecognize({ file_path: 'docs/表.xlsx', enable_grayzone_llm: true });
    expect(core.calls[0].args).toEqual({ subcommand: 'view', args: ['docs/表.xlsx', 'annotated', '--json'] });
    expect(r.ok).toBe(true);
    const data = r.data as { file_path: string; total_positions: number; positions: Record<string, unknown>[]; summary: unknown };
    expect(data.file_path).toBe('docs/表.xlsx');
    expect(data.total_positions).toBe(4);
    expect(data.positions[0]).toEqual({
      key: '工程名称',
      semantic_path: '工程名称',
      addr: 'B1',
      row: 1,
      col: 2,
      confidence: 1,
      confidence_level: 'high',
      field_type: 'text',
      expected_format: undefined,
      required: true,
      is_fillable: true,
      source: 'keyword',
      table_type: 'form',
    });
    // weak label with colon over a default value: 0.25 + 0.3 + 0.18 + 0.1
    expect(data.positions.map((p) => [p.key, p.confidence, p.field_type])).toContainEqual(['部门：', 0.83, 'text']);
    expect(data.summary).toEqual({
      high_confidence: 4,
      medium_confidence: 0,
      low_confidence: 0,
      required_fields: 2,
      field_types: { text: 3, number: 0, date: 0, choice: 1, signature: 0 },
    });
  });

  it.each([
    ['no path', {}, () => ({}), '缺少 file_path 参数'],
    ['a blank path', { file_path: '  ' }, () => ({}), '缺少 file_path 参数'],
    ['a failing office tool', { file_path: '/a.docx' }, () => ({ success: false, exitCode: 1, stdout: '', stderr: 'cannot open' }), '识别失败: Ploverkit view annotated 失败: cannot open'],
    ['a rejected core call', { file_path: '/a.docx' }, () => Promise.reject('Command ploverkit_run failed'), '识别失败: Command ploverkit_run failed'],
    ['an unsupported file', { file_path: '/a.pptx' }, () => ({}), '识别失败: 不支持的文档类型: .pptx（仅支持 .xlsx / .docx）'],
  ])('%s is answered as a failure', async (_case, args, handler, error) => {
    core.on('ploverkit_run', handler);
    expect(await fsOfficeRecognize(args)).toEqual({ ok: false, error });
  });
});
