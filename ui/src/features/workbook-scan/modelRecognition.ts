// Recognition of a workbook template's fields by a model: each worksheet summarised for the
// model, its answer checked and turned into field records, and used in place of the rule-based
// scan's fields only when the model found fields on every sheet.

import type { FieldRecord, SourceType } from './fields';
import { parseRange } from './geometry';
import { recognitionSystem, recognitionUser } from './modelPrompts';
import type { AskModel } from '../assistant/client/sceneModel';
import { summariseSheet } from './sheetSummary';
import type { CellStyle, SheetSource, WorkbookSource } from './source';
import type { SheetResult, WorkbookResult } from './workbookScan';

/** A field's style as the template editor keeps it; fill is an ARGB text. */
export interface FieldStyle {
  bold: boolean;
  italic: boolean;
  fill: string | null;
  border: boolean;
}

/** The editor's field record: the scan's, or one a model recognised, reviewed or added. */
export type TemplateField = Omit<FieldRecord, 'placeholder' | 'source_type' | 'style'> & {
  placeholder: string | null;
  source_type: SourceType | 'llm';
  style: FieldStyle;
};

export const noFieldsText = 'LLM 未识别出任何待填字段';

const temperature = 0.1;

interface RecognisedItem {
  addr: string;
  fieldName: string;
  mergeRange?: unknown;
  semanticPath?: unknown;
  type?: unknown;
  description?: unknown;
  required?: unknown;
}

const nonEmptyText = (v: unknown): v is string => typeof v === 'string' && v !== '';

/** The JSON text of an answer: the first json code fence, else the span from "[" to the last "]". */
function answerJson(answer: string): string | null {
  const fenced = /```json\s*([\s\S]*?)```/.exec(answer);
  if (fenced) return fenced[1];
  const start = answer.indexOf('[');
  const end = answer.lastIndexOf(']');
  return start >= 0 && end > start ? answer.slice(start, end + 1) : null;
}

/** The answer's usable items: an answer that is no JSON list gives none. */
export function parseRecognition(answer: string): RecognisedItem[] {
  const json = answerJson(answer);
  if (json === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(json);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(
    (item): item is RecognisedItem =>
      typeof item === 'object' && item !== null && typeof item.addr === 'string' && typeof item.fieldName === 'string',
  );
}

/** The master cell's style: its font's bold and italic, a pattern fill's colour, any framed side. */
export function masterStyle(style: CellStyle | undefined): FieldStyle {
  const fill = style?.fill;
  const argb = fill?.type === 'pattern' ? fill.fgColor?.argb : undefined;
  const border = style?.border;
  return {
    bold: style?.font?.bold === true,
    italic: style?.font?.italic === true,
    fill: typeof argb === 'string' && argb !== '' ? argb : null,
    border: [border?.top, border?.left, border?.bottom, border?.right].some((side) => !!side?.style),
  };
}

function localDate(now: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

export function recognisedField(item: RecognisedItem, position: number, sheet: SheetSource, now: Date): TemplateField {
  const merge = nonEmptyText(item.mergeRange) ? item.mergeRange : null;
  const required = item.required === true;
  const at = parseRange(item.addr);
  return {
    id: `llm_${position + 1}`,
    sheet: sheet.name,
    range: merge ?? item.addr,
    master: item.addr,
    label_range: '',
    label: item.fieldName,
    semanticPath: nonEmptyText(item.semanticPath) ? item.semanticPath : item.fieldName,
    itemKey: item.fieldName,
    rowContext: [],
    columnContext: [],
    semantic_type: nonEmptyText(item.type) ? item.type : 'text',
    unit: null,
    format_hint: null,
    description: nonEmptyText(item.description) ? item.description : null,
    examples: [],
    alias: [],
    detectionKind: 'llm_reviewed',
    source: 'llm_reviewed',
    source_type: 'llm',
    direction: 'horizontal',
    fillMode: required ? 'required' : 'optional',
    required,
    default: null,
    placeholder: `{{${item.fieldName}}}`,
    candidates: null,
    confidence: 0.9,
    groupId: '',
    notes: [`llm_recognized:${localDate(now)}`],
    is_merged: merge !== null && merge !== item.addr,
    style: masterStyle(at ? sheet.cell(at.top, at.left)?.style : undefined),
  };
}

export interface RecognitionDeps {
  ask: AskModel;
  now?: () => Date;
  signal?: AbortSignal;
}

/**
 * The fields the model finds on the named sheet (the first when no name is given); no such
 * sheet gives none. Rejects with the model's failure, or with "LLM 未识别出任何待填字段" when
 * its answer holds no usable item.
 */
export async function recogniseSheet(workbook: WorkbookSource, sheetName: string | undefined, deps: RecognitionDeps): Promise<TemplateField[]> {
  const sheet = sheetName === undefined ? workbook.sheets[0] : workbook.sheets.find((s) => s.name === sheetName);
  if (!sheet) return [];
  const answer = await deps.ask(
    { system: recognitionSystem, user: recognitionUser(sheet.name, summariseSheet(sheet)), temperature },
    deps.signal ?? new AbortController().signal,
  );
  const items = parseRecognition(answer);
  if (items.length === 0) throw new Error(noFieldsText);
  const now = (deps.now ?? (() => new Date()))();
  return items.map((item, d) => recognisedField(item, d, sheet, now));
}

export type RecognisedSheet = Omit<SheetResult, 'fillable_fields'> & { fillable_fields: TemplateField[] };

export interface RecognisedWorkbook extends Omit<WorkbookResult, 'sheets'> {
  sheets: RecognisedSheet[];
  /** Whether the model's fields replaced the scan's. */
  recognisedByModel: boolean;
}

/**
 * The scan with each sheet's fillable fields replaced by the model's when it found fields on
 * every sheet, the total then being their number; otherwise (no field on a sheet, or any failure,
 * an aborted call included) the scan as it was. Never rejects.
 */
export async function applyModelRecognition(workbook: WorkbookSource, scan: WorkbookResult, deps: RecognitionDeps): Promise<RecognisedWorkbook> {
  const kept: RecognisedWorkbook = { ...scan, recognisedByModel: false };
  const found: TemplateField[][] = [];
  try {
    for (const sheet of workbook.sheets) found.push(await recogniseSheet(workbook, sheet.name, deps));
  } catch {
    return kept;
  }
  if (found.length === 0 || found.some((fields) => fields.length === 0) || found.length !== scan.sheets.length) return kept;
  return {
    ...scan,
    sheets: scan.sheets.map((s, i) => ({ ...s, fillable_fields: found[i] })),
    stats: { ...scan.stats, total_fields: found.reduce((n, f) => n + f.length, 0) },
    recognisedByModel: true,
  };
}
