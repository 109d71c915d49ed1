import { describe, expect, it } from 'vitest';
import type { MetaField } from '../types';
import { addField, editableLayout, editedFields, fieldsToSave, moveField, NO_NAMED_FIELD, removeField, type EditedField } from './fieldEditing';

const grouped = (name: string, group: string, label = group): MetaField => ({ name, type: 'text', group_id: group, group_label: label, semantic_path: `${label}/${name}` });
const tall = (name: string): MetaField => ({ name, type: 'text', header_rowspan: 2 });

describe('which header layouts the field panel edits', () => {
  it.each([
    ['one header row', 1, [{ name: 'a' }, { name: 'b' }], true],
    ['two rows with a labelled contiguous group and tall single fields', 2, [tall('序号'), grouped('厂家', 'g1'), grouped('时间', 'g1'), tall('备注')], true],
    ['three rows', 3, [{ name: 'a' }], false],
    ['a group split by another field', 2, [grouped('厂家', 'g1'), tall('x'), grouped('时间', 'g1')], false],
    ['a group without its label', 2, [grouped('厂家', 'g1', '')], false],
    ['a single field in only the lower row', 2, [{ name: 'x' }, grouped('厂家', 'g1')], false],
  ] as Array<[string, number, MetaField[], boolean]>)('%s', (_, rows, fields, ok) => {
    expect(editableLayout({ header_rows: rows, fields })).toBe(ok);
  });
});

const names = (fields: readonly EditedField[]) => fields.map((f) => f.name);
const list = (spec: Array<[string, string?]>): EditedField[] => spec.map(([name, groupId]) => ({ name, type: 'text', comment: '', visible: true, ...(groupId ? { groupId } : {}) }));

describe('moving a field', () => {
  const fields = list([['a'], ['g1x', 'g1'], ['g1y', 'g1'], ['b'], ['g2x', 'g2']]);
  it.each([
    ['inside its group: swaps with the neighbour', 2, -1, ['a', 'g1y', 'g1x', 'b', 'g2x']],
    ['a single field past a whole group', 0, 1, ['g1x', 'g1y', 'a', 'b', 'g2x']],
    ['a group past a single field, up', 1, -1, ['g1x', 'g1y', 'a', 'b', 'g2x']],
    ['a group past a single field, down', 2, 1, ['a', 'b', 'g1x', 'g1y', 'g2x']],
    ['a single field past a group below', 3, 1, ['a', 'g1x', 'g1y', 'g2x', 'b']],
    ['nowhere past the start', 0, -1, ['a', 'g1x', 'g1y', 'b', 'g2x']],
    ['nowhere past the end', 4, 1, ['a', 'g1x', 'g1y', 'b', 'g2x']],
  ] as Array<[string, number, -1 | 1, string[]]>)('%s', (_, index, direction, expected) => {
    expect(names(moveField(fields, index, direction))).toEqual(expected);
  });
});

describe('editing and saving the field list', () => {
  it('adds a visible text field named by the new count, and keeps the last field', () => {
    const one = list([['a']]);
    expect(addField(one).at(-1)).toEqual({ name: '字段2', type: 'text', comment: '', visible: true });
    expect(names(removeField(one, 0))).toEqual(['a']);
    expect(names(removeField(addField(one), 0))).toEqual(['字段2']);
  });

  it('sends ids where known, trimmed names and comments (none when blank) and visibility', () => {
    const fields = editedFields({ fields: [{ name: ' 姓名 ', type: 'text', field_id: 'fld_1', comment: '  取申请人 ' }, { name: '金额', type: 'currency', visible: false, comment: '   ' }] });
    expect(fieldsToSave(fields)).toEqual([
      { fieldId: 'fld_1', name: '姓名', type: 'text', comment: '取申请人', visible: true },
      { name: '金额', type: 'currency', comment: null, visible: false },
    ]);
  });

  it('refuses a list without a named field', () => {
    expect(() => fieldsToSave(list([['  ']]))).toThrow(NO_NAMED_FIELD);
  });
});
