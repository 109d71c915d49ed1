import { describe, expect, it } from 'vitest';
import type { TemplateField as ScannedField } from '../workbook-scan/modelRecognition';
import { fromScanField } from './fields';

// A field of the workbook scan with what the view reads of it.
const scanned = (over: Partial<ScannedField>): ScannedField =>
  ({
    id: 'field_001',
    sheet: '登记',
    range: 'B2',
    master: 'B2',
    label_range: 'A2',
    label: '姓名',
    semanticPath: '',
    itemKey: '姓名',
    rowContext: [],
    columnContext: [],
    semantic_type: 'text',
    direction: 'horizontal',
    required: false,
    confidence: 0.9,
    notes: [],
    ...over,
  }) as ScannedField;

describe('a field of the workbook scan in the view', () => {
  it.each([
    ['a label on its left', { direction: 'horizontal', label_range: 'A2' }, '横向配对 (A2)'],
    ['a label above', { direction: 'vertical', label_range: 'B1:C1', master: 'B2', range: 'B2:C2' }, '纵向配对 (B1:C1)'],
  ] as const)('is described by how it pairs with %s', (_name, over, semantic) => {
    expect(fromScanField(scanned(over), 0).semantic).toBe(semantic);
  });

  it.each([
    ['longtext', 'textarea'],
    ['integer', 'number'],
    ['currency', 'number'],
    ['percentage', 'number'],
    ['time', 'text'],
    ['enum', 'choice'],
    ['boolean', 'choice'],
    ['datetime', 'datetime'],
    ['constructor', 'text'],
  ])('%s is typed %s', (semanticType, fieldType) => {
    expect(fromScanField(scanned({ semantic_type: semanticType }), 0).fieldType).toBe(fieldType);
  });

  it('keeps its cell, and goes to the first sheet when the scan named none', () => {
    const f = fromScanField(scanned({ sheet: '', master: 'C4', range: 'C4:D4' }), 2, '第一页');
    expect([f.id, f.location, f.range, f.valueSource]).toEqual(['fld_003', { addr: 'C4', row: 4, col: 3, sheetName: '第一页' }, 'C4:D4', 'algorithmic']);
  });
});
