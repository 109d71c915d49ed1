import { describe, expect, it } from 'vitest';
import type { TemplateField } from './fields';
import { editPatch, semanticDisplay } from './TemplateFieldPanel';
import { moveItem } from './engine';

const field = (over: Partial<TemplateField> = {}): TemplateField => ({
  id: 'fld_001',
  name: '姓名',
  semantic: '横向配对 (A2)',
  semanticPath: '姓名',
  itemKey: '姓名',
  location: { addr: 'B2', row: 2, col: 2, sheetName: 'S' },
  fieldType: 'text',
  required: false,
  confidence: 0.7,
  valueSource: 'algorithmic',
  value: '',
  ...over,
});

describe('the field editor sends only what changed', () => {
  it.each([
    ['nothing', { addr: 'B2', semantic: '姓名', fillable: '选填' as const }, {}],
    ['the address', { addr: 'C2', semantic: '姓名', fillable: '选填' as const }, { location: { addr: 'C2', row: 2, col: 2, sheetName: 'S' } }],
    ['the meaning, into all three', { addr: 'B2', semantic: '员工/姓名', fillable: '选填' as const }, { semantic: '员工/姓名', semanticPath: '员工/姓名', itemKey: '员工/姓名' }],
    ['必填', { addr: 'B2', semantic: '姓名', fillable: '必填' as const }, { required: true, fillMode: 'required' }],
    ['不填', { addr: 'B2', semantic: '姓名', fillable: '不填' as const }, { required: false, fillMode: 'none' }],
  ])('%s', (_name, edit, patch) => expect(editPatch(field(), edit)).toEqual(patch));

  it('a required field starts as 必填, and going back to 选填 is a change', () => {
    expect(editPatch(field({ required: true }), { addr: 'B2', semantic: '姓名', fillable: '选填' })).toEqual({ required: false, fillMode: 'optional' });
  });
});

describe('a field’s meaning in the list', () => {
  it.each([
    ['a path ending in the name', field({ semanticPath: '员工信息 / 基本/姓名' }), { lead: '员工信息/基本 / ', name: '姓名', tail: '', tooltip: '完整语义路径: 员工信息 / 基本/姓名' }],
    ['the name alone', field(), { lead: '', name: '姓名', tail: '', tooltip: '完整语义路径: 姓名' }],
    ['a path not ending in the name', field({ semanticPath: '员工/全名' }), { lead: '员工/全名 / ', name: '姓名', tail: '', tooltip: '完整语义路径: 员工/全名' }],
    ['no path: the name and a different semantic', field({ semanticPath: '' }), { lead: '', name: '姓名', tail: '/ 横向配对 (A2)' }],
    ['no path and the same semantic', field({ semanticPath: '', semantic: '姓名' }), { lead: '', name: '姓名', tail: '' }],
  ])('%s', (_name, f, shown) => expect(semanticDisplay(f)).toEqual(shown));
});

describe('reordering', () => {
  it.each([
    [0, 2, ['b', 'c', 'a', 'd']],
    [3, 0, ['d', 'a', 'b', 'c']],
    [1, 1, ['a', 'b', 'c', 'd']],
    [9, 0, ['a', 'b', 'c', 'd']],
  ])('%i → %i', (from, to, order) => expect(moveItem(['a', 'b', 'c', 'd'], from, to)).toEqual(order));
});
