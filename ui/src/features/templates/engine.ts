// What the template engine view works on: recognising a workbook's fields, the cells it shows,
// pointer corrections, and the published field context the right pane and others hear.
import type ExcelJS from 'exceljs';
import { readFileBytes } from '../../lib/ipc';
import { correctionId, correctionsKey, recordCorrection } from '../fill-positions/corrections';
import { readDocumentModel } from '../fill-positions/documentModel';
import { recognizeFillPositions } from '../fill-positions/recognize';
import type { DocumentModel } from '../fill-positions/types';
import type { AskModel } from '../assistant/client/sceneModel';
import type { TableBlock } from '../workbook-scan/tableBlocks';
import type { TemplateField } from './fields';
import { loadPreviewHtml, type HtmlBlock } from './htmlPreview';
import { fieldId, fromFillPosition, fromScanField, guessFieldType, manualFieldId, placeholderFieldId } from './fields';
import type { DocAnalysis } from './matching';
import { dimensionsOf, keyTexts, matchTemplates, SIMILAR, structureHash } from './matching';
import { type FileTemplate, listTemplates } from './store';
import type { PlaceholderField } from './placeholders';
import type { SheetGrid } from './workbook';

export interface ViewCell {
  row: number;
  col: number;
  addr: string;
  text: string;
  rowSpan: number;
  colSpan: number;
}

export interface ViewSheet {
  name: string;
  rows: ViewCell[][]; // covered cells of a merge are left out
  colCount: number;
}

// A table block of the scan as the field panel shows it: which grid positions hold a field.
export interface ViewTableBlock {
  id: string;
  sheet: string;
  range: string;
  rowLabels: string[];
  columnLabels: string[];
  cells: boolean[][];
  fieldCount: number;
  confidence: number;
}

export interface Recognition {
  fields: TemplateField[];
  sheets: ViewSheet[];
  analysis: DocAnalysis;
  isPlaceholderTemplate: boolean;
  instructions: string;
  tags: string[];
  tableBlocks: ViewTableBlock[];
  // A document other than a workbook is shown as the office tool's HTML page of it (null when the
  // tool gave none); a workbook as its sheets.
  html?: HtmlBlock[] | null;
  // Why the model's review changed nothing, when it failed.
  reviewFailure?: string;
  // " ✓ 匹配模板: {name}" when a stored template's fields were taken.
  matchNotice?: string;
}

export interface RecognitionOptions {
  // The chat scene's model, asked for the recognition and (with aiAssist) the review.
  ask: AskModel;
  modelId?: string;
  aiAssist: boolean;
  signal?: AbortSignal;
  now?: () => Date;
}

const PREVIEW_MARGIN = 50;

function viewSheet(ws: ExcelJS.Worksheet, grid: SheetGrid, fields: readonly TemplateField[]): ViewSheet {
  // An input cell may lie just right of (or below) the used area: the preview shows it too, but a
  // cell far beyond it (a model may name any address) never makes the grid huge.
  const near = (f: TemplateField) => f.location.col <= grid.colCount + PREVIEW_MARGIN && f.location.row <= grid.rowCount + PREVIEW_MARGIN;
  const own = fields.filter((f) => f.location.sheetName === ws.name && near(f));
  const colCount = Math.max(grid.colCount, ...own.map((f) => f.location.col));
  const rowCount = Math.max(grid.rowCount, ...own.map((f) => f.location.row));
  const rows: ViewCell[][] = [];
  for (let r = 1; r <= rowCount; r++) {
    const row: ViewCell[] = [];
    for (let c = 1; c <= colCount; c++) {
      const b = grid.block(r, c);
      if (b.row !== r || b.col !== c) continue;
      row.push({ row: r, col: c, addr: b.addr, text: b.text, rowSpan: b.bottom - b.row + 1, colSpan: b.right - b.col + 1 });
    }
    rows.push(row);
  }
  return { name: ws.name, rows, colCount };
}

function placeholderFields(wb: ExcelJS.Workbook, found: readonly PlaceholderField[]): TemplateField[] {
  return found.map((p, i): TemplateField => {
    const cell = wb.getWorksheet(p.sheet)!.getCell(p.addr);
    return {
      id: placeholderFieldId(i),
      name: p.fieldName,
      semantic: p.placeholder,
      semanticPath: p.fieldName,
      itemKey: p.fieldName,
      location: { addr: p.addr, row: Number(cell.row), col: Number(cell.col), sheetName: p.sheet },
      fieldType: guessFieldType(p.fieldName),
      required: false,
      confidence: 1,
      valueSource: 'algorithmic',
      value: '',
      range: p.mergeRange ?? p.addr,
    };
  });
}

function viewBlock(b: TableBlock): ViewTableBlock {
  return {
    id: b.id,
    sheet: b.sheet,
    range: b.range,
    rowLabels: b.rowLabels,
    columnLabels: b.columnLabels,
    cells: b.cells.map((row) => row.map((f) => f !== null)),
    fieldCount: b.fieldCount,
    confidence: b.confidence,
  };
}

/**
 * Reads an .xlsx file through the core and recognises its fields: its "{{…}}" placeholders when
 * it has at least three, else the workbook scan's fillable fields, or the model's in their place,
 * then (with aiAssist) the model's review of them. Rejects with the core's failure to read the
 * file, or "工作簿读取失败: …" for bytes that are no workbook; the model's failures only keep the
 * scan's fields.
 */
export async function recogniseWorkbook(filePath: string, options: RecognitionOptions): Promise<Recognition> {
  const [ph, wbm, xlsx, templateScan] = await Promise.all([
    import('./placeholders'),
    import('./workbook'),
    import('../workbook-scan/xlsxSource'),
    import('../workbook-scan/templateScan'),
  ]);
  const bytes = await readFileBytes(filePath);
  const wb = await xlsx.readXlsxWorkbook(bytes);
  const analysis = wbm.analyseWorkbook(wb);
  const sheetNames = wb.worksheets.map((ws) => ws.name);
  const tags = ['Excel模板', ...sheetNames];
  const preview = (fields: readonly TemplateField[]) => wb.worksheets.map((ws) => viewSheet(ws, wbm.gridOf(ws), fields));
  const detected = ph.detectPlaceholders(wb, 3);
  if (detected.isPlaceholderWorkbook) {
    // The placeholders are the fields: a scan or a model's answer would go unused.
    const fields = placeholderFields(wb, detected.fields);
    const instructions = `检测到 ${fields.length} 个占位符（已含 {{字段名}}，直接渲染）`;
    return { fields, sheets: preview(fields), analysis, isPlaceholderTemplate: true, instructions, tags, tableBlocks: [] };
  }
  const scan = await templateScan.scanTemplate(xlsx.workbookSource(wb), filePath, { ask: options.ask, signal: options.signal, now: options.now });
  let scanned = scan.sheets.flatMap((s) => s.fillable_fields);
  let summary = '';
  let reviewFailure: string | undefined;
  if (options.aiAssist && scanned.length > 0 && detected.fields.length === 0) {
    const { reviewAndMerge } = await import('../workbook-scan/modelReview');
    const outcome = await reviewAndMerge({ filePath, scannedFields: scanned }, options);
    scanned = outcome.fields;
    if (outcome.review) summary = outcome.message;
    else reviewFailure = outcome.message;
  }
  const fields = scanned.map((f, i) => fromScanField(f, i, sheetNames[0]));
  return {
    fields,
    sheets: preview(fields),
    analysis,
    isPlaceholderTemplate: false,
    instructions: `识别到 ${fields.length} 个待填字段（${sheetNames.length} 个工作表）${summary ? ` · ${summary}` : ''}`,
    tags,
    tableBlocks: scan.sheets.flatMap((s) => s.table_blocks.map(viewBlock)),
    reviewFailure,
  };
}

// The structure of a Word document as template matching compares it.
export function analyseDocument(model: DocumentModel): DocAnalysis {
  if (model.docType === 'excel') {
    return { docType: 'excel', sheets: model.sheets.map((s) => ({ name: s.name, maxRow: s.maxRow, maxCol: s.maxCol, mergeCount: 0, cells: s.cells.filter((c) => c.value !== '').map((c) => ({ addr: c.addr, text: c.value })) })), tables: [], contentControls: [], headings: [] };
  }
  return {
    docType: 'word',
    sheets: [],
    tables: model.tables.map((t) => ({ index: t.index, rows: t.rowCount, cols: t.colCount })),
    contentControls: model.sdts.map((s) => ({ tag: s.tag ?? '', alias: s.alias ?? '', type: s.type })),
    headings: model.paragraphs.filter((p) => p.isHeading).map((p) => p.text.trim()).filter(Boolean),
  };
}

/**
 * The matched template's fields for the document: one that a recognised field finds again (by
 * name, address, or row and column) keeps the higher of the two confidences; values are cleared.
 */
export function adoptTemplateFields(template: FileTemplate, recognised: readonly TemplateField[]): TemplateField[] {
  return template.fields.map((tf, i) => {
    const again = recognised.find(
      (f) => f.name === tf.name || (tf.location.addr !== '' && f.location.addr === tf.location.addr) || (f.location.row === tf.location.row && f.location.col === tf.location.col),
    );
    return {
      id: fieldId(i),
      name: tf.name,
      semantic: tf.semantic,
      semanticPath: tf.semanticPath,
      itemKey: tf.name,
      location: { ...tf.location },
      fieldType: tf.fieldType,
      required: tf.required,
      confidence: Math.max(tf.confidence, again?.confidence ?? 0),
      valueSource: 'algorithmic',
      value: '',
      formatHint: tf.expectedFormat ?? null,
    };
  });
}

// A table cell's field of a Word document gets the cell's element path as its address, so the
// preview marks it and filling writes it there; one the tool gave no path for keeps its own.
function withCellPaths(fields: TemplateField[], model: DocumentModel): TemplateField[] {
  if (model.docType !== 'word') return fields;
  return fields.map((f) => {
    const { tableIndex, row, col, addr } = f.location;
    if (addr || tableIndex === undefined) return f;
    const path = model.tables.find((t) => t.index === tableIndex)?.cells.find((c) => c.row === row && c.col === col)?.path;
    return path ? { ...f, location: { ...f.location, addr: path } } : f;
  });
}

// The preview's cells of the document's tables take the model's table, row and grid column, as
// the recognised fields have them.
function placeCells(html: HtmlBlock[] | null, model: DocumentModel): HtmlBlock[] | null {
  if (!html || model.docType !== 'word') return html;
  const byPath = new Map(model.tables.flatMap((t) => t.cells.filter((c) => c.path).map((c) => [c.path!, { tableIndex: t.index, row: c.row, col: c.col }] as const)));
  return html.map((b) => (b.kind === 'table' ? { ...b, rows: b.rows.map((r) => r.map((c) => ({ ...c, ...byPath.get(c.addr) }))) } : b));
}

/**
 * Recognises the fill positions of a document other than a workbook (with the file's stored
 * corrections, no patch), reads its structure and its HTML page, all at once; a stored template
 * that matches the structure by at least 0.5 gives its fields and summary. Rejects with the
 * recognition's failure texts; templates that cannot be listed only leave the recognised fields,
 * and an HTML page the tool cannot give leaves `html` null.
 */
export async function recogniseDocument(filePath: string, templates: () => Promise<FileTemplate[]> = listTemplates): Promise<Recognition> {
  const [positions, model, html] = await Promise.all([recognizeFillPositions(filePath), readDocumentModel(filePath), loadPreviewHtml(filePath)]);
  const recognised = withCellPaths(positions.map(fromFillPosition), model);
  const analysis = analyseDocument(model);
  const base: Recognition = { fields: recognised, sheets: [], html: placeCells(html, model), analysis, isPlaceholderTemplate: false, instructions: `识别到 ${recognised.length} 个待填字段`, tags: [], tableBlocks: [] };
  const stored = await templates().catch(() => [] as FileTemplate[]);
  const match = matchTemplates({ docType: analysis.docType, structureHash: structureHash(analysis), keyTexts: keyTexts(analysis, recognised), dimensions: dimensionsOf(analysis) }, stored);
  if (!match.template || match.confidence < SIMILAR) return base;
  const t = match.template;
  return { ...base, fields: adoptTemplateFields(t, recognised), instructions: t.summary.instructions || base.instructions, tags: t.summary.tags ?? [], matchNotice: ` ✓ 匹配模板: ${t.name}` };
}

// The text a field's master cell shows in placeholder mode.
export function fieldLabel(f: TemplateField): string {
  const last = f.semanticPath.split('/').map((s) => s.trim()).filter(Boolean).at(-1);
  return f.name || last || f.location.addr;
}

// A preview cell's tooltip: the field it holds, else its text; `addable` when a click on it adds a field.
export function cellTooltip(f: TemplateField | undefined, addr: string, text: string, addable: boolean): string {
  if (f) return `${f.itemKey || f.name} (${addr}) — 置信度 ${Math.round(f.confidence * 100)}%，点击选中此字段`;
  const shown = text ? `文本: ${[...text].slice(0, 20).join('')}` : '空单元格';
  return `${addr} — ${shown}${addable ? '，点击添加为待填字段' : ''}`;
}

// How a preview cell holding a field is tinted: by the recognition's confidence, or as marked by hand.
export const fieldCellClass = (f: TemplateField) => `tm-cell-field${f.valueSource === 'manual' ? ' tm-manual' : f.confidence < 0.8 ? ' tm-low' : ''}`;

function decode(addr: string): { row: number; col: number } {
  const m = /^([A-Z]+)(\d+)$/.exec(addr);
  if (!m) return { row: 0, col: 0 };
  let col = 0;
  for (const ch of m[1]) col = col * 26 + ch.charCodeAt(0) - 64;
  return { row: Number(m[2]), col };
}

export function rangeContains(range: string | undefined, addr: string, fallback: string): boolean {
  const [a, b] = (range || fallback).split(':');
  const from = decode(a);
  const to = decode(b ?? a);
  const at = decode(addr);
  return at.row >= from.row && at.row <= to.row && at.col >= from.col && at.col <= to.col;
}

const A1 = /^[A-Z]+\d+$/;

// The field at a cell: for a cell address, the field whose range (or own cell) contains it; for an
// element path of a document, the field at that very path.
export function fieldAt(fields: readonly TemplateField[], sheet: string, addr: string): TemplateField | undefined {
  const own = fields.filter((f) => (f.location.sheetName ?? sheet) === sheet);
  if (!A1.test(addr)) return addr ? own.find((f) => f.location.addr === addr) : undefined;
  return own.find((f) => rangeContains(f.range, addr, f.location.addr));
}

// A field marked by hand on a cell, named `name` (by default the cell's text, else its address).
export function manualField(cell: ViewCell & { tableIndex?: number }, sheet: string, now = Date.now(), name = cell.text.trim() || cell.addr): TemplateField {
  return {
    id: manualFieldId(now),
    name,
    semantic: '',
    semanticPath: name,
    itemKey: name,
    location: { addr: cell.addr, row: cell.row, col: cell.col, sheetName: sheet, ...(cell.tableIndex !== undefined ? { tableIndex: cell.tableIndex } : {}) },
    fieldType: guessFieldType(name),
    required: false,
    confidence: 1,
    valueSource: 'manual',
    value: '',
    notes: ['manual:alt_click', `addr:${cell.addr}`],
  };
}

// ---- corrections, kept per file for the recognition to replay

export interface Correction {
  id: string;
  type: 'add_mapping' | 'update_semantic';
  filePath: string;
  coords: { addr: string; row: number; col: number };
  timestamp: string;
  sheetName: string;
  source: 'manual_alt_click' | 'manual_ctrl_click';
  newKey: string;
  originalKey?: string;
  reason: string;
}

// The fill-position recognition's own store, so that its replay sees the view's corrections.
export { correctionsKey };

export function storeCorrection(c: Omit<Correction, 'id' | 'timestamp'>, now = Date.now()): Correction {
  const full: Correction = { ...c, id: correctionId(now), timestamp: new Date(now).toISOString() };
  recordCorrection(full);
  return full;
}

// ---- the published context of the open view, which the right pane's field panel shows

export interface TemplateActions {
  recognize(): void;
  saveTemplate(): void;
  importToLibrary(): void;
  updateField(id: string, patch: Partial<TemplateField>): void;
  deleteField(id: string): void;
  reorderFields(from: number, to: number): void;
  locateField(id: string): void;
  locateBlock(id: string): void;
  switchSheet(name: string): void;
}

export interface TemplateFieldsContext {
  filePath: string;
  fileName: string;
  fields: TemplateField[];
  sheetNames: string[];
  tableBlocks: ViewTableBlock[];
  currentSheet: string;
  selectedId: string;
  status: 'idle' | 'recognizing';
  updatedAt: number;
  actions?: TemplateActions;
}

export const TEMPLATE_FIELDS_EVENT = 'velko-template-fields-changed';
let published: TemplateFieldsContext | null = null;

// Every change raises the window event with the context; clearing it raises null.
export function publishTemplateFields(context: TemplateFieldsContext | null): void {
  published = context;
  if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(TEMPLATE_FIELDS_EVENT, { detail: context }));
}

// Clears the context only when it is still the one of that file (another view may have taken over).
export function clearTemplateFields(filePath: string): void {
  if (published?.filePath === filePath) publishTemplateFields(null);
}

export function publishedTemplateFields(): TemplateFieldsContext | null {
  return published;
}

export function subscribeTemplateFields(listener: () => void): () => void {
  window.addEventListener(TEMPLATE_FIELDS_EVENT, listener);
  return () => window.removeEventListener(TEMPLATE_FIELDS_EVENT, listener);
}

export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const next = [...list];
  const [item] = next.splice(from, 1);
  if (item !== undefined) next.splice(to, 0, item);
  return next;
}
