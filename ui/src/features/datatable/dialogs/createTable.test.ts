import { describe, expect, it } from 'vitest';
import { createRequest, fieldsQuestion, parseModelFields, tableFileName, templateFields, templateOf, descriptionQuestion } from './createTable';

describe('fields from a model answer', () => {
  it.each([
    ['a plain list', '[{"name":"姓名","type":"text","comment":"全名"}]', [{ name: '姓名', type: 'text', comment: '全名' }]],
    ['inside a code fence', '```json\n[{"name":"工号","type":"id"}]\n```', [{ name: '工号', type: 'id', comment: '' }]],
    ['unknown type and missing name', '[{"type":"money"},{"name":"  "}]', [{ name: '字段', type: 'text', comment: '' }, { name: '字段', type: 'text', comment: '' }]],
  ])('%s', (_, answer, fields) => {
    expect(parseModelFields(answer)).toEqual(fields);
  });

  it.each([['[]'], ['{"name":"x"}'], ['好的，字段如下'], ['']])('%j gives the manual-entry text', (answer) => {
    expect(() => parseModelFields(answer)).toThrow('AI 未返回有效字段定义，请手动添加');
  });
});

describe('templates', () => {
  it('a schema that does not parse gives one default field', () => {
    const t = templateOf({ id: 't1', name: '花名册', schemaJson: '{broken' });
    expect(t.schema).toEqual([]);
    expect(templateFields(t)).toEqual([{ name: '字段1', type: 'text', comment: '' }]);
  });

  it('types outside the list become text', () => {
    const t = templateOf({ id: 't1', name: '花名册', schemaJson: '[{"name":"金额","type":"money"},{"name":"日期","type":"date"}]' });
    expect(templateFields(t).map((f) => f.type)).toEqual(['text', 'date']);
  });
});

describe('the creation request', () => {
  it('trims names, comments and the description and drops unnamed fields', () => {
    const fields = [
      { name: ' 姓名 ', type: 'text', comment: ' 全名 ' },
      { name: '  ', type: 'number', comment: 'x' },
      { name: '金额', type: 'currency', comment: '' },
    ];
    expect(createRequest('ws', 'f1', ' 名单 ', '  ', fields)).toEqual({
      workspaceId: 'ws',
      parentId: 'f1',
      name: '名单',
      headers: ['姓名', '金额'],
      fieldTypes: ['text', 'currency'],
      fieldComments: ['全名', ''],
      headerLayout: null,
      description: null,
    });
  });

  it.each([
    [' ', [{ name: 'a', type: 'text', comment: '' }], '请输入数据表名称'],
    ['名单', [{ name: ' ', type: 'text', comment: '' }], '请至少添加一个字段'],
  ])('%j is refused', (name, fields, text) => {
    expect(createRequest('ws', null, name, '', fields)).toBe(text);
  });

  it.each([['名单', '名单.xlsx'], ['名单.XLSX', '名单.XLSX']])('file name of %s', (name, file) => {
    expect(tableFileName(name)).toBe(file);
  });
});

describe('model questions', () => {
  it('name the table and add the description only when there is one', () => {
    expect(descriptionQuestion('名单').user).toContain('"名单"');
    expect(fieldsQuestion('名单', '').user).not.toContain('\n');
    expect(fieldsQuestion('名单', ' 员工信息 ').user.split('\n')).toEqual([expect.stringContaining('"名单"'), '数据表说明:员工信息']);
  });
});
