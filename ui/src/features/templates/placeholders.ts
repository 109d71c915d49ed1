// "{{name}}" placeholders in workbooks: finding them, writing them into a copy of a form, and
// replacing them with values. Loaded on demand (it brings the workbook library with it).
import ExcelJS from 'exceljs';
import { invokeCommand, readFileBytes } from '../../lib/ipc';
import { answerObject } from '../../lib/modelAnswer';
import { FILL_SYSTEM_PROMPT } from '../assistant/tools/office_fill';

export type Workbook = ExcelJS.Workbook;

export interface PlaceholderField {
  sheet: string;
  addr: string;
  mergeRange?: string;
  placeholder: string;
  fieldName: string;
}

const PLACEHOLDER = /\{\{[^}]+\}\}/g;
const SINGLE = /^\{\{([^}]+)\}\}$/;

export function extractFieldName(text: string): string {
  const single = SINGLE.exec(text);
  return (single ? single[1] : text.replace(/\{\{|\}\}/g, '')).trim();
}

// A cell's text: a text as it is, a number or truth value as text, rich text as its runs joined,
// a formula's result, else "=" and the formula.
export function cellText(value: ExcelJS.CellValue): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  if (value instanceof Date) return value.toISOString();
  if (typeof value === 'object') {
    const v = value as unknown as Record<string, unknown>;
    if (Array.isArray(v.richText)) return (v.richText as Array<{ text?: string }>).map((r) => r.text ?? '').join('');
    if ('formula' in v || 'sharedFormula' in v) {
      const result = v.result;
      if (result !== undefined && result !== null && typeof result !== 'object') return String(result);
      return '=' + String(v.formula ?? v.sharedFormula ?? '');
    }
    if (typeof v.text === 'string') return v.text;
    if (typeof v.error === 'string') return v.error;
  }
  return '';
}

export async function loadWorkbook(bytes: Uint8Array): Promise<Workbook> {
  const wb = new ExcelJS.Workbook();
  await wb.xlsx.load(bytes as unknown as ArrayBuffer);
  return wb;
}

export async function workbookBytes(wb: Workbook): Promise<Uint8Array> {
  return new Uint8Array(await wb.xlsx.writeBuffer());
}

// Merged areas by their top-left address, and every other cell they cover.
export function mergesOf(ws: ExcelJS.Worksheet): { byMaster: Map<string, string>; covered: Set<string> } {
  const byMaster = new Map<string, string>();
  const covered = new Set<string>();
  for (const range of ws.model.merges ?? []) {
    const [a, b] = range.split(':');
    const from = ws.getCell(a);
    const to = ws.getCell(b ?? a);
    byMaster.set(from.address, range);
    for (let r = Number(from.row); r <= Number(to.row); r++) {
      for (let c = Number(from.col); c <= Number(to.col); c++) {
        const addr = ws.getCell(r, c).address;
        if (addr !== from.address) covered.add(addr);
      }
    }
  }
  return { byMaster, covered };
}

// Every placeholder of every sheet; a merged area counts once, at its top-left cell.
export function detectPlaceholders(wb: Workbook, threshold = 3): { fields: PlaceholderField[]; isPlaceholderWorkbook: boolean } {
  const fields: PlaceholderField[] = [];
  wb.eachSheet((ws) => {
    const { byMaster, covered } = mergesOf(ws);
    for (let r = 1; r <= ws.rowCount; r++) {
      for (let c = 1; c <= ws.columnCount; c++) {
        const cell = ws.getCell(r, c);
        if (covered.has(cell.address)) continue;
        const text = cellText(cell.value);
        for (const m of text.matchAll(PLACEHOLDER)) {
          const mergeRange = byMaster.get(cell.address);
          fields.push({ sheet: ws.name, addr: cell.address, ...(mergeRange ? { mergeRange } : {}), placeholder: m[0], fieldName: extractFieldName(m[0]) });
        }
      }
    }
  });
  return { fields, isPlaceholderWorkbook: fields.length >= threshold };
}

export interface PlaceholderTarget {
  sheet?: string;
  master?: string;
  label?: string;
  semanticPath?: string;
}

export function placeholderName(f: PlaceholderTarget): string {
  const last = (f.semanticPath ?? '').split('/').map((s) => s.trim()).filter(Boolean).at(-1);
  return f.label || last || f.master || '';
}

// The form with "{{name}}" in the master cell of every field whose sheet exists.
export async function writePlaceholdersToBuffer(wb: Workbook, fields: readonly PlaceholderTarget[]): Promise<Uint8Array> {
  for (const f of fields) {
    if (!f.master || !f.sheet) continue;
    const ws = wb.getWorksheet(f.sheet);
    if (!ws) continue;
    ws.getCell(f.master).value = `{{${placeholderName(f)}}}`;
  }
  return workbookBytes(wb);
}

// Replaces each placeholder whose trimmed name has a value; answers how many were replaced.
export function replacePlaceholdersInWorkbook(wb: Workbook, values: ReadonlyMap<string, string>): number {
  let count = 0;
  wb.eachSheet((ws) => {
    const { covered } = mergesOf(ws);
    ws.eachRow({ includeEmpty: false }, (row) => {
      row.eachCell({ includeEmpty: false }, (cell) => {
        if (covered.has(cell.address)) return;
        const text = cellText(cell.value);
        if (!text.includes('{{')) return;
        const next = text.replace(PLACEHOLDER, (m) => {
          const name = extractFieldName(m);
          if (!values.has(name)) return m;
          count += 1;
          return values.get(name)!;
        });
        if (next !== text) cell.value = next;
      });
    });
  });
  return count;
}

const CONTEXT_LIMIT = 30000;

export function fillPrompt(fields: readonly PlaceholderField[], files: ReadonlyArray<{ name: string; text: string }>): string {
  const example = { 项目名称: '滨江花园二期', 日期: '2026-03-18', 负责人: '王磊', 数量: '12', 备注: '' };
  return [
    '请从以下上下文文件中抽取信息，填入模板的占位符。',
    '',
    '## 待填占位符列表',
    ...fields.map((f) => `- {{${f.fieldName}}}（位置：${f.sheet}!${f.addr}）`),
    '',
    '## 上下文文件内容',
    files.map((f) => `=== 文件：${f.name} ===\n${f.text}`).join('\n\n'),
    '',
    '## 输出要求',
    '返回 JSON 对象，key 是占位符字段名（不含 {{}}），value 是抽取到的值。',
    '找不到对应信息时，value 留空字符串 ""。',
    '',
    '示例输出：',
    '```json',
    JSON.stringify(example, null, 2),
    '```',
  ].join('\n');
}

export type AskModel = (system: string, user: string, temperature: number) => Promise<string>;

export interface FillDeps {
  ask: AskModel;
  viewText?: (path: string) => Promise<string | undefined>;
}

// Fills the placeholders of the workbook at `path` from the context files and writes it back.
// Rejects when the file cannot be read, the model cannot be asked or the write fails; the file is
// written only once every value is in place.
export async function fillPlaceholders(path: string, contextPaths: readonly string[], deps: FillDeps): Promise<{ filled: number; total: number }> {
  const wb = await loadWorkbook(await readFileBytes(path));
  const { fields } = detectPlaceholders(wb, 1);
  if (fields.length === 0) return { filled: 0, total: 0 };
  const files: Array<{ name: string; text: string }> = [];
  for (const p of contextPaths) {
    const text = await deps.viewText?.(p).catch(() => undefined);
    if (text) files.push({ name: p.split(/[\\/]/).at(-1) ?? p, text: [...text].slice(0, CONTEXT_LIMIT).join('') });
  }
  const answer = answerObject(await deps.ask(FILL_SYSTEM_PROMPT, fillPrompt(fields, files), 0.1)) ?? {};
  const values = new Map<string, string>();
  for (const f of fields) {
    const v = answer[f.fieldName];
    if (typeof v === 'string') values.set(f.fieldName, v);
  }
  const filled = replacePlaceholdersInWorkbook(wb, values);
  await invokeCommand('write_file_bytes', { path, bytes: Array.from(await workbookBytes(wb)) });
  return { filled, total: fields.length };
}
