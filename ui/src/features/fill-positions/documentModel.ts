// The document model from the office tool's annotated view: a workbook's cell lines, or a Word
// document's paragraphs, tables and content controls as an object (or, from older tools, as text).

import { invokeCommand } from '../../lib/ipc';
import type {
  CellStyle,
  DocumentModel,
  ExcelDocumentModel,
  Paragraph,
  Run,
  Sdt,
  SdtType,
  Sheet,
  SheetCell,
  Table,
  TableCell,
  WordDocumentModel,
} from './types';

interface RunReply {
  success?: boolean;
  exitCode?: number;
  stdout?: string;
  stderr?: string;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const bool = (v: unknown): boolean | undefined => (typeof v === 'boolean' ? v : undefined);

/** The annotated content of the office tool's reply; throws the reply's failure text. */
export function annotatedContent(reply: RunReply): unknown {
  if (reply.success === false || (reply.exitCode ?? 0) !== 0) {
    throw new Error(`Ploverkit view annotated 失败: ${reply.stderr || reply.stdout || ''}`);
  }
  const stdout = reply.stdout ?? '';
  let parsed: unknown;
  try {
    parsed = JSON.parse(stdout);
  } catch (error) {
    throw new Error(`Ploverkit annotated 输出 JSON 解析失败: ${error instanceof Error ? error.message : String(error)}`);
  }
  const data = isObj(parsed) && isObj(parsed.data) ? parsed.data : undefined;
  const content = data?.content;
  const empty = content === undefined || content === null || content === '' || (isObj(content) && Object.keys(content).length === 0);
  if (!isObj(parsed) || parsed.success !== true || empty) {
    const error = isObj(parsed) ? text(parsed.error) : undefined;
    throw new Error(`Ploverkit annotated 输出无 data.content: ${error || stdout.slice(0, 200)}`);
  }
  return content;
}

/** The column number of the letters (A = 1, base 26). */
export function columnNumber(letters: string): number {
  let n = 0;
  for (const ch of letters) n = n * 26 + (ch.charCodeAt(0) - 64);
  return n;
}

const SHEET_LINE = /^===\s*Sheet:\s*(.*?)\s*===$/;
const CELL_LINE = /^\s*([A-Z]+)(\d+):\s*\[(.*?)\]\s*(?:→|->)\s*\S+(?:\s*(?:⚿|\|)\s*(\S+))?/;

/** The sheets of a workbook's annotated text; throws when no sheet line is found. */
export function parseSheetText(content: string, filePath: string): ExcelDocumentModel {
  const sheets: Sheet[] = [];
  for (const line of content.split(/\r?\n/)) {
    const opened = SHEET_LINE.exec(line.trim());
    if (opened) {
      sheets.push({ name: opened[1], cells: [], maxRow: 0, maxCol: 0, mergedRanges: [] });
      continue;
    }
    const sheet = sheets.at(-1);
    const cell = sheet && CELL_LINE.exec(line);
    if (!sheet || !cell) continue;
    const [, letters, digits, bracketed, flag] = cell;
    const row = Number(digits);
    const col = columnNumber(letters);
    const value = flag === 'empty' || bracketed.trim() === '' ? '' : bracketed;
    const entry: SheetCell = { row, col, addr: letters + digits, value, isMergeOrigin: false };
    sheet.cells.push(entry);
    sheet.maxRow = Math.max(sheet.maxRow, row);
    sheet.maxCol = Math.max(sheet.maxCol, col);
  }
  if (sheets.length === 0) throw new Error('Ploverkit annotated 文本中未找到 Sheet 数据');
  return { docType: 'excel', filePath, sheets };
}

function runFrom(v: unknown): Run {
  const r = isObj(v) ? v : {};
  return {
    text: text(r.text) ?? '',
    bold: bool(r.bold),
    underline: bool(r.underline),
    color: text(r.color),
    isUnderlineBlank: bool(r.is_underline_blank),
  };
}

function paragraphFrom(v: unknown, position: number): Paragraph {
  const p = isObj(v) ? v : {};
  const runs = list(p.runs).map(runFrom);
  return {
    index: num(p.index) ?? position,
    runs,
    text: text(p.text) ?? runs.map((r) => r.text).join(''),
    styleName: text(p.style_name) ?? text(p.style),
    isHeading: bool(p.is_heading),
    headingLevel: num(p.heading_level),
  };
}

function styleFrom(v: unknown): CellStyle | undefined {
  if (!isObj(v)) return undefined;
  return {
    backgroundColor: text(v.background_color),
    bold: bool(v.bold),
    fontColor: text(v.font_color),
    underline: bool(v.underline),
    horizontalAlign: text(v.align),
  };
}

function cellFrom(v: unknown): TableCell {
  const c = isObj(v) ? v : {};
  return {
    row: num(c.row) ?? 0,
    col: num(c.col) ?? 0,
    text: text(c.text) ?? '',
    paragraphs: Array.isArray(c.paragraphs) ? c.paragraphs.map(paragraphFrom) : undefined,
    style: styleFrom(c.style),
    isMergeOrigin: bool(c.is_merge_origin),
    path: text(c.path),
  };
}

function tableFrom(v: unknown, position: number): Table {
  const t = isObj(v) ? v : {};
  const cells = list(t.cells).map(cellFrom);
  const widest = (pick: (c: TableCell) => number) => cells.reduce((m, c) => Math.max(m, pick(c) + 1), 0);
  return {
    index: num(t.index) ?? position,
    rowCount: num(t.row_count) ?? widest((c) => c.row),
    colCount: num(t.col_count) ?? widest((c) => c.col),
    cells,
  };
}

const SDT_TYPES: Record<string, SdtType> = {
  text: 'text',
  plain_text: 'text',
  rich_text: 'rich_text',
  checkbox: 'checkbox',
  dropdown: 'dropdown',
  date: 'date',
  date_picker: 'date',
  picture: 'picture',
  image: 'picture',
  group: 'group',
};

function sdtFrom(v: unknown): Sdt {
  const s = isObj(v) ? v : {};
  const type = text(s.type);
  return {
    tag: text(s.tag),
    alias: text(s.alias),
    type: type !== undefined && Object.hasOwn(SDT_TYPES, type) ? SDT_TYPES[type] : 'text',
    value: text(s.value),
    required: bool(s.required),
    maxLength: num(s.max_length),
    paragraphIndex: num(s.paragraph_index),
    tableIndex: num(s.table_index),
    row: num(s.row),
    col: num(s.col),
  };
}

/** A Word document's model from the annotated object. */
export function parseWordObject(content: Obj, filePath: string): WordDocumentModel {
  return {
    docType: 'word',
    filePath,
    contentHash: text(content.content_hash) ?? text(content.hash),
    paragraphs: list(content.paragraphs).map(paragraphFrom),
    tables: list(content.tables).map(tableFrom),
    sdts: list(content.sdts).map(sdtFrom),
  };
}

const PARAGRAPH_LINE = /^Paragraph (\d+):\s*\[(.*)\]\s*(?:(?:→|->)\s*(\S+))?$/;
const BRACKET_LINE = /^\[(.*)\]$/;

function textParagraph(index: number, content: string, style: string): Paragraph {
  const heading = /^heading/i.test(style);
  const digits = /\d+/.exec(style);
  return {
    index,
    runs: [],
    text: content,
    styleName: style,
    isHeading: heading,
    headingLevel: heading ? (digits ? Number(digits[0]) : 1) : undefined,
  };
}

/** A Word document's model from the annotated text form (paragraph lines and "[a] | [b]" table rows). */
export function parseWordText(content: string, filePath: string): WordDocumentModel {
  const paragraphs: Paragraph[] = [];
  const tables: Table[] = [];
  let open: Table | undefined;
  for (const raw of content.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === '') continue;
    if (line.startsWith('[') && line.includes('|')) {
      if (!open) {
        open = { index: tables.length, rowCount: 0, colCount: 0, cells: [] };
        tables.push(open);
      }
      const pieces = line.split('|');
      pieces.forEach((piece, col) => {
        const inside = /\[(.*)\]/.exec(piece);
        open!.cells.push({ row: open!.rowCount, col, text: inside ? inside[1] : piece.trim() });
      });
      open.rowCount += 1;
      open.colCount = Math.max(open.colCount, pieces.length);
      continue;
    }
    open = undefined;
    const paragraph = PARAGRAPH_LINE.exec(line);
    if (paragraph) {
      paragraphs.push(textParagraph(Number(paragraph[1]), paragraph[2], paragraph[3] ?? 'Normal'));
      continue;
    }
    const bracketed = BRACKET_LINE.exec(line);
    if (bracketed) paragraphs.push(textParagraph(paragraphs.length, bracketed[1], 'Normal'));
  }
  return { docType: 'word', filePath, paragraphs, tables, sdts: [] };
}

/** The lower-cased extension after the last "." ("" when none). */
export function extensionOf(filePath: string): string {
  const dot = filePath.lastIndexOf('.');
  return dot < 0 ? '' : filePath.slice(dot + 1).toLowerCase();
}

/** The model of the annotated content for the file's kind; throws for an unsupported kind. */
export function modelFromContent(filePath: string, content: unknown): DocumentModel {
  const ext = supportedExtension(filePath);
  if (ext !== 'docx') return parseSheetText(typeof content === 'string' ? content : '', filePath);
  return isObj(content) ? parseWordObject(content, filePath) : parseWordText(typeof content === 'string' ? content : '', filePath);
}

/** The file's extension when it has a reader; throws "不支持的文档类型: …" otherwise. */
export function supportedExtension(filePath: string): 'xlsx' | 'xls' | 'docx' {
  const ext = extensionOf(filePath);
  if (ext === 'xlsx' || ext === 'xls' || ext === 'docx') return ext;
  throw new Error(`不支持的文档类型: .${ext}（仅支持 .xlsx / .docx）`);
}

/** Reads the file's document model through the office tool; rejects with the failure texts above. */
export async function readDocumentModel(filePath: string): Promise<DocumentModel> {
  // An unsupported kind is refused before the office tool is asked.
  supportedExtension(filePath);
  const reply = (await invokeCommand('ploverkit_run', { subcommand: 'view', args: [filePath, 'annotated', '--json'] })) ?? {};
  return modelFromContent(filePath, annotatedContent(reply));
}
