// The template engine's working list of fields, and the rules that name and type them.
import { parseRange } from '../workbook-scan/geometry';
import type { FillPosition } from '../fill-positions/types';
import type { TemplateField as ScannedField } from '../workbook-scan/modelRecognition';

export type FieldType = 'text' | 'textarea' | 'number' | 'date' | 'datetime' | 'choice' | 'signature';
export type ValueSource = 'algorithmic' | 'llm' | 'manual';

export interface FieldLocation {
  addr: string;
  row: number;
  col: number;
  sheetName?: string;
  tableIndex?: number;
}

export interface TemplateField {
  id: string;
  name: string;
  semantic: string;
  semanticPath: string;
  itemKey: string;
  location: FieldLocation;
  fieldType: FieldType;
  required: boolean;
  confidence: number;
  valueSource: ValueSource;
  value: string;
  fillMode?: 'required' | 'optional' | 'none';
  range?: string;
  notes?: string[];
  rowContext?: string[];
  columnContext?: string[];
  unit?: string | null;
  formatHint?: string | null;
  description?: string | null;
  examples?: string[];
  alias?: string[];
  detectionKind?: string;
  tableBlockId?: string;
}

const hasAny = (text: string, words: readonly string[]) => words.some((w) => text.includes(w));

const DATE_WORDS = ['日期', '时间', '年', '月', '日'];
const NUMBER_WORDS = ['金额', '数量', '单价', '总价', '面积', '体积', '重量', '长度', '宽度', '高度', '厚度', '编号', '号'];
const NOT_NUMBER_WORDS = ['电话', '手机号', '证件', '身份'];
const SIGNATURE_WORDS = ['签字', '盖章', '签名', '签署'];
const CHOICE_WORDS = ['是', '否', '合格', '不合格', '通过', '同意'];

// A field's type from its name alone, for fields the user marks by hand.
export function guessFieldType(name: string): FieldType {
  if (hasAny(name, DATE_WORDS)) return 'date';
  if (hasAny(name, NUMBER_WORDS) && !hasAny(name, NOT_NUMBER_WORDS)) return 'number';
  if (hasAny(name, SIGNATURE_WORDS)) return 'signature';
  if (hasAny(name, CHOICE_WORDS)) return 'choice';
  return 'text';
}

const SCAN_TYPES: Record<string, FieldType> = {
  text: 'text',
  longtext: 'textarea',
  number: 'number',
  integer: 'number',
  date: 'date',
  datetime: 'datetime',
  time: 'text',
  currency: 'number',
  percentage: 'number',
  enum: 'choice',
  boolean: 'choice',
};

export function fieldTypeOfScan(semanticType: string | undefined): FieldType {
  return Object.hasOwn(SCAN_TYPES, semanticType ?? '') ? SCAN_TYPES[semanticType ?? ''] : 'text';
}

export const fieldId = (position: number) => `fld_${String(position + 1).padStart(3, '0')}`;
export const placeholderFieldId = (position: number) => `ph_${String(position + 1).padStart(3, '0')}`;

// A recognised fill position of a document as a field of the view.
export function fromFillPosition(p: FillPosition, position: number): TemplateField {
  return {
    id: fieldId(position),
    name: p.key,
    semantic: '',
    semanticPath: p.semanticPath,
    itemKey: p.key,
    location: { addr: p.addr ?? '', row: p.row ?? 0, col: p.col ?? 0, tableIndex: p.tableIndex },
    fieldType: p.fieldType,
    required: p.required,
    confidence: p.confidence,
    valueSource: 'algorithmic',
    value: '',
    formatHint: p.expectedFormat ?? null,
    rowContext: p.rowContext ? [p.rowContext] : [],
    columnContext: p.columnContext ? [p.columnContext] : [],
  };
}

let manualCounter = 0;
export const manualFieldId = (now = Date.now()) => `fld_manual_${now.toString(36)}_${++manualCounter}`;

// A field of the workbook scan (or of the model's recognition or review), as the view lists it.
// A field without a sheet (one the review added) goes to `firstSheet`.
export function fromScanField(f: ScannedField, position: number, firstSheet = ''): TemplateField {
  const at = parseRange(f.master);
  return {
    id: fieldId(position),
    name: f.label,
    semantic: `${f.direction === 'vertical' ? '纵向配对' : '横向配对'} (${f.label_range})`,
    semanticPath: f.semanticPath,
    itemKey: f.itemKey || f.label,
    location: { addr: f.master, row: at?.top ?? 0, col: at?.left ?? 0, sheetName: f.sheet || firstSheet },
    fieldType: fieldTypeOfScan(f.semantic_type),
    required: f.required,
    confidence: f.confidence,
    valueSource: 'algorithmic',
    value: '',
    fillMode: f.fillMode,
    range: f.range,
    notes: f.notes,
    rowContext: f.rowContext.map((c) => c.text),
    columnContext: f.columnContext.map((c) => c.text),
    unit: f.unit,
    formatHint: f.format_hint,
    description: f.description,
    examples: f.examples,
    alias: f.alias,
    detectionKind: f.detectionKind,
    tableBlockId: f.table_block_id,
  };
}
