import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore, installFakeCore } from '../../lib/ipc/testing';
import { extractPrompt, extractValues, fillDocument, fillTarget } from './extractFill';
import type { TemplateField } from './fields';

const field = (name: string, addr: string, value = '', sheetName?: string): TemplateField => ({
  id: `fld_${name}`,
  name,
  semantic: '',
  semanticPath: name,
  itemKey: name,
  location: { addr, row: 0, col: 0, sheetName },
  fieldType: 'text',
  required: false,
  confidence: 0.7,
  valueSource: 'algorithmic',
  value,
});

let core: FakeCore;
let uninstall: () => void;
beforeEach(() => ({ core, uninstall } = installFakeCore()));
afterEach(() => uninstall());

describe('filling the document', () => {
  it.each([
    [field('a', 'B2', '', 'S1'), true, '/S1/B2'],
    [field('a', 'B2'), true, '/第1页/B2'],
    [field('a', '/body/p[2]'), true, '/body/p[2]'],
    [field('a', 'p3'), false, 'p3'],
  ])('%j in a workbook %s → %s', (f, isWorkbook, target) => expect(fillTarget(f, isWorkbook)).toBe(target));

  it('five fields of which one fails: the partial summary, and no new recognition', async () => {
    core.on('ploverkit_run', (a) => {
      const [, target, , prop] = a.args as string[];
      return target === '/S/B4' ? { success: false, exitCode: 1, stderr: '单元格被保护' } : { success: true, exitCode: 0, stdout: prop };
    });
    const fields = ['B1', 'B2', 'B3', 'B4', 'B5'].map((addr, i) => field(`f${i}`, addr, `v${i}`, 'S'));
    const done = await fillDocument('/w/form.xlsx', [...fields, field('空', 'B6', ' ', 'S'), field('无位置', '', 'x')], true);
    expect(done).toEqual({ message: '填入完成：4 个成功，1 个失败。\n失败：B4(f3): 单元格被保护', allDone: false });
    expect(core.calls.map((c) => c.args.args)).toContainEqual(['/w/form.xlsx', '/S/B1', '--prop', 'value=v0', '--json']);
    expect(core.calls).toHaveLength(5);
  });

  it.each([
    ['all written', () => ({ success: true, exitCode: 0 }), { message: '✅ 成功填入 2 个字段到文档', allDone: true }],
    ['every write failing', () => ({ success: false, exitCode: 2 }), { message: '填入完成：0 个成功，2 个失败。\n失败：B1(a): 写入失败; B2(b): 写入失败', allDone: false }],
    ['the office tool missing', () => Promise.reject('未找到 Ploverkit'), { message: '填入文档失败: 未找到 Ploverkit', allDone: false }],
  ])('%s', async (_name, reply, expected) => {
    core.on('ploverkit_run', reply);
    expect(await fillDocument('/f.xlsx', [field('a', 'B1', '1', 'S'), field('b', 'B2', '2', 'S')], true)).toEqual(expected);
  });

  it('more than three failures list the first three and "..."', async () => {
    core.on('ploverkit_run', () => ({ success: false, exitCode: 1, stderr: 'x' }));
    const fields = ['B1', 'B2', 'B3', 'B4'].map((a) => field(a, a, '1', 'S'));
    expect((await fillDocument('/f.xlsx', fields, true)).message).toBe('填入完成：0 个成功，4 个失败。\n失败：B1(B1): x; B2(B2): x; B3(B3): x...');
  });

  it('nothing to fill', async () => {
    expect(await fillDocument('/f.xlsx', [field('a', 'B1')], true)).toEqual({ message: '没有可填入的字段值', allDone: false });
    expect(core.calls).toEqual([]);
  });
});

describe('extraction by the model', () => {
  it('the prompt has the template, the fields and the first 4,000 characters of the text', () => {
    const p = extractPrompt({ name: '登记表', docType: 'excel', hints: ['日期取最新'] }, [{ ...field('姓名', 'B1'), required: true, semantic: '员工姓名' }, field('部门', 'B2')], '/w/f.xlsx', 'x'.repeat(5000));
    expect(p.split('\n\n').map((s) => s.split('\n')[0])).toEqual(['# 模板信息', '## 提取规则', '## 待填字段列表', '## 参考文件内容', '## 输出要求']);
    expect(p).toContain('- (必填) [text] 姓名 — 员工姓名\n- (选填) [text] 部门');
    expect(p).toContain(`### /w/f.xlsx\n${'x'.repeat(4000)}\n\n`);
    expect(p).toContain('请严格返回 JSON，格式为 {"字段名": "提取到的值", ...}。不确定的字段留空字符串。');
    expect(extractPrompt({ name: 't', docType: 'word' }, [], '/f', '')).toContain('(文件内容未提供)');
  });

  it.each([
    ['values by name or id, numbers as text', '```json\n{"姓名":"张三","fld_部门":12,"其他":"x"}\n```', ['张三', '12'], 'AI 提取完成：2/2 个字段提取到值'],
    ['a reply that is no JSON changes nothing', '不知道', ['', ''], 'AI 提取完成：0/2 个字段提取到值'],
  ])('%s', async (_name, answer, values, message) => {
    core.on('ploverkit_run', () => ({ success: false, exitCode: 1 }));
    const r = await extractValues({ name: 't', docType: 'excel' }, [field('姓名', 'B1'), field('部门', 'B2')], '/f.xlsx', async () => answer);
    expect(r.fields.map((f) => f.value)).toEqual(values);
    expect(r.message).toBe(message);
    if (values[0]) expect(r.fields[0]).toMatchObject({ valueSource: 'llm', confidence: 0.85 });
  });

  it('no fields, and a failing model', async () => {
    expect((await extractValues({ name: 't', docType: 'excel' }, [], '/f', async () => '{}')).message).toBe('没有可提取的字段，请先识别文档');
    core.on('ploverkit_run', () => ({ success: true, exitCode: 0, stdout: '文本' }));
    const r = await extractValues({ name: 't', docType: 'excel' }, [field('a', 'B1')], '/f', () => Promise.reject(new Error('timeout: 60s')));
    expect(r.message).toBe('AI 提取失败: timeout: 60s');
  });
});
