// Importing another workbook into a data table with a model's help: the workbook's sheets read
// locally, the question (field list and sheet previews), the answer's analysis, and the rows and
// header/footer it yields.
import { WORKBOOK_IMPORT_SYSTEM } from '../prompts/workbookImport';
import type { HeaderFooter, MetaField } from '../types';
import { fieldTypeOf, typePromptRule } from './cellRules';
import { SECTIONS } from './headerFooter';

export interface Sheet {
  name: string;
  rows: string[][];
}

export const PREVIEW_ROWS = 20;
export const PREVIEW_LIMIT = 8000;

const blankRow = (row: string[]) => row.every((c) => c.trim() === '');

const pad = (n: number) => String(n).padStart(2, '0');

// Dates as the workbook holds them (UTC serial dates): the date, and the time when there is one.
function dateText(d: Date): string {
  const date = `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
  const h = d.getUTCHours();
  const m = d.getUTCMinutes();
  const sec = d.getUTCSeconds();
  return h || m || sec ? `${date} ${pad(h)}:${pad(m)}:${pad(sec)}` : date;
}

function cellText(cell: { value: unknown; text: string }): string {
  const v = cell.value;
  if (v instanceof Date) return dateText(v);
  const result = v && typeof v === 'object' ? (v as { result?: unknown }).result : undefined;
  if (result instanceof Date) return dateText(result);
  return cell.text ?? '';
}

// Every sheet's rows as texts; throws when the workbook has no sheet or no non-blank row.
export async function readWorkbookSheets(bytes: ArrayBuffer): Promise<Sheet[]> {
  const { default: ExcelJS } = await import('exceljs');
  const book = new ExcelJS.Workbook();
  await book.xlsx.load(bytes);
  const sheets: Sheet[] = book.worksheets.map((ws) => {
    const width = ws.columnCount;
    const rows: string[][] = [];
    ws.eachRow({ includeEmpty: true }, (row) => {
      const cells: string[] = [];
      for (let c = 1; c <= width; c++) cells.push(cellText(row.getCell(c)));
      rows.push(cells);
    });
    return { name: ws.name, rows };
  });
  return checkedSheets(sheets);
}

export function checkedSheets(sheets: Sheet[]): Sheet[] {
  if (sheets.length === 0) throw new Error('Excel 文件中没有工作表');
  if (!sheets.some((s) => s.rows.some((r) => !blankRow(r)))) throw new Error('Excel 文件中没有有效数据');
  return sheets;
}

export function fieldLines(fields: MetaField[]): string {
  return fields
    .map((f) => {
      const type = fieldTypeOf(f);
      const rule = typePromptRule(type);
      return `- ${f.name} [${type}]${f.comment ? `(${f.comment})` : ''}${rule ? ` | 格式:${rule}` : ''}`;
    })
    .join('\n');
}

export function sheetPreviews(sheets: Sheet[]): string {
  return sheets
    .map((s) => {
      const columns = s.rows.reduce((n, r) => Math.max(n, r.length), 0);
      const head = `### Sheet "${s.name}" (${s.rows.length} 行 × ${columns} 列)`;
      return `${head}\n前 ${PREVIEW_ROWS} 行预览:\n${s.rows.slice(0, PREVIEW_ROWS).map((r) => r.join('\t')).join('\n')}`;
    })
    .join('\n\n');
}

export function importQuestion(fields: MetaField[], sheets: Sheet[]) {
  const user =
    `当前数据表字段定义:\n${fieldLines(fields)}\n\n` +
    `导入的 Excel 文件结构:\n${sheetPreviews(sheets).slice(0, PREVIEW_LIMIT)}\n\n` +
    '请分析这个 Excel 的结构,将数据映射到当前数据表的字段,并建议合适的页眉页脚。';
  return { system: WORKBOOK_IMPORT_SYSTEM, user, temperature: 0.2, maxTokens: 4096 };
}

export interface ImportAnalysis {
  headers?: unknown;
  dataRows?: unknown;
  dataSheetName?: unknown;
  dataStartRow?: unknown;
  fieldMapping?: unknown;
  headerFooter?: unknown;
}

// The answer's JSON: inside a code fence when there is one, else from the first "{" to the last "}".
export function parseImportAnswer(answer: string): ImportAnalysis {
  const fenced = /```(?:json)?\s*([\s\S]*?)```/.exec(answer)?.[1];
  const text = fenced ?? answer.slice(answer.indexOf('{'), answer.lastIndexOf('}') + 1);
  try {
    const parsed = JSON.parse(text.trim());
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) return parsed as ImportAnalysis;
  } catch {
    // falls through to the format error
  }
  throw new Error(`LLM 分析结果格式异常,原始输出:\n${answer.slice(0, 500)}`);
}

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.map((x) => (x === null || x === undefined ? '' : String(x))) : []);

// Which source header feeds a field: the mapping names it (field → header); a mapping written the
// other way round (header → field) is understood too; otherwise the header of the field's own name.
function sourceHeader(field: string, mapping: Record<string, unknown>, headers: string[]): string {
  const direct = mapping[field];
  if (typeof direct === 'string' && headers.includes(direct)) return direct;
  const reverse = Object.keys(mapping).find((k) => mapping[k] === field && headers.includes(k));
  return reverse ?? field;
}

// The rows over the table's fields; throws when none has a value.
export function importedRows(analysis: ImportAnalysis, sheets: Sheet[], fields: MetaField[]): string[][] {
  const sheet = sheets.find((s) => s.name === analysis.dataSheetName) ?? sheets[0];
  let headers = texts(analysis.headers).map((h) => h.trim());
  let source: string[][];
  if (Array.isArray(analysis.dataRows)) {
    source = analysis.dataRows.map(texts);
  } else {
    const start = typeof analysis.dataStartRow === 'number' && analysis.dataStartRow >= 0 ? analysis.dataStartRow : 1;
    if (headers.length === 0) headers = (sheet.rows[start - 1] ?? []).map((h) => h.trim());
    source = sheet.rows.slice(start);
  }
  const mapping = (analysis.fieldMapping && typeof analysis.fieldMapping === 'object' ? analysis.fieldMapping : {}) as Record<string, unknown>;
  const columns = fields.map((f) => headers.indexOf(sourceHeader(f.name, mapping, headers)));
  const rows = source.filter((r) => !blankRow(r)).map((r) => columns.map((i) => (i >= 0 ? (r[i] ?? '') : '')));
  const useful = rows.filter((r) => !blankRow(r));
  if (useful.length === 0) throw new Error('未能从导入的 Excel 中提取有效数据行,请检查字段映射是否正确');
  return useful;
}

// The header/footer with the answer's non-empty sections that differ; null when none does.
export function importedHeaderFooter(analysis: ImportAnalysis, current: HeaderFooter): HeaderFooter | null {
  const proposed = (analysis.headerFooter && typeof analysis.headerFooter === 'object' ? analysis.headerFooter : {}) as Record<string, unknown>;
  let next: HeaderFooter | null = null;
  for (const s of SECTIONS) {
    const v = proposed[s];
    if (typeof v === 'string' && v.trim() !== '' && v !== current[s]) next = { ...(next ?? current), [s]: v };
  }
  return next;
}
