// The arguments of the extract-from-file tool: read into items, per-row evidence, suggestions and
// soft warnings, then checked; the first failure is the tool's error.
import { clamp01, type ExtractedItem, type Suggestion } from '../rules/mappings';
import type { RowEvidence, TraceEntry } from '../drafts/auto_apply';

export interface SoftWarning {
  code: 'record_count_mismatch' | 'record_count_low_confidence' | 'totals_mismatch' | 'unique_key_invalid';
  message: string;
}

export interface ExtractInput {
  items: ExtractedItem[];
  evidence: Map<number, RowEvidence>;
  suggestions: Suggestion[];
  warnings: SoftWarning[];
  trace: TraceEntry[];
  recordCountEstimate?: number;
  recordCountConfidence?: number;
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const str = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');

function readEvidence(e: unknown): RowEvidence | undefined {
  if (!isObj(e)) return undefined;
  const out: RowEvidence = {};
  const page = num(e.page);
  if (page !== undefined) out.page = Math.max(0, Math.round(page));
  if (str(e.table)) out.table = str(e.table);
  if (Array.isArray(e.source_rows)) {
    const rows = e.source_rows.filter((r): r is number => Number.isInteger(r) && (r as number) >= 0);
    if (rows.length) out.sourceRows = rows;
  }
  const range = isObj(e.source_range) ? e.source_range : undefined;
  const start = num(range?.start);
  const end = num(range?.end);
  if (start !== undefined && end !== undefined && end >= start) out.sourceRange = { start, end };
  if (str(e.excerpt)) out.excerpt = [...str(e.excerpt)].slice(0, 500).join('');
  return Object.keys(out).length ? out : undefined;
}

function readItems(args: Record<string, unknown>, evidence: Map<number, RowEvidence>): unknown[] {
  const records = Array.isArray(args.records) ? args.records : [];
  if (records.length === 0) return Array.isArray(args.extracted_data) ? args.extracted_data : [];
  const items: unknown[] = [];
  records.forEach((record, position) => {
    if (!isObj(record)) return;
    const index = num(record.record_index);
    const row = index === undefined ? position : Math.max(0, Math.round(index));
    const e = readEvidence(record.evidence);
    if (e) evidence.set(row, e);
    for (const f of Array.isArray(record.fields) ? record.fields : []) items.push(isObj(f) ? { ...f, row_index: row } : f);
  });
  return items;
}

function readSuggestions(args: Record<string, unknown>): Suggestion[] {
  const out: Suggestion[] = [];
  for (const s of Array.isArray(args.unfilled_suggestions) ? args.unfilled_suggestions : []) {
    if (!isObj(s)) continue;
    const key = str(s.field_key);
    const value = typeof s.suggested_value === 'string' ? s.suggested_value : s.suggested_value === undefined || s.suggested_value === null ? '' : String(s.suggested_value);
    const label = str(s.source_field);
    if (!key || !value.trim() || !label) continue;
    out.push({
      rowIndex: Math.max(0, Math.round(num(s.row_index) ?? 0)),
      fieldKey: key,
      fieldName: str(s.field_name) || key,
      column: '',
      fieldType: 'text',
      suggestedValue: value,
      reason: str(s.reason) || '结构化时发现近似语义候选',
      confidence: clamp01(s.confidence),
      sourceField: label,
    });
  }
  return out;
}

function readWarnings(args: Record<string, unknown>, items: ExtractedItem[]): SoftWarning[] {
  const out: SoftWarning[] = [];
  const estimate = num(args.record_count_estimate);
  const actual = new Set(items.map((i) => i.row_index ?? 0)).size;
  if (estimate !== undefined && estimate !== actual) {
    out.push({ code: 'record_count_mismatch', message: `识别阶段估计 ${estimate} 条记录，结构化得到 ${actual} 条，请核对是否漏行或多行。` });
  }
  const confidence = num(args.record_count_confidence);
  if (confidence !== undefined && confidence < 0.6) out.push({ code: 'record_count_low_confidence', message: '记录条数估计可信度低于 0.6，请人工核对。' });
  for (const c of Array.isArray(args.totals_checks) ? args.totals_checks : []) {
    if (!isObj(c)) continue;
    const e = num(c.expected);
    const a = num(c.actual);
    if (c.passed === false || (e !== undefined && a !== undefined && e !== a)) {
      const shown = (v: unknown): string => (v === undefined || v === null || v === '' ? '未知' : String(v));
      out.push({ code: 'totals_mismatch', message: `${str(c.label) || '合计校验'}不一致：期望 ${shown(c.expected)}，实际 ${shown(c.actual)}。` });
    }
  }
  for (const c of Array.isArray(args.unique_key_checks) ? args.unique_key_checks : []) {
    if (!isObj(c) || c.valid !== false) continue;
    const fields = Array.isArray(c.fields) ? c.fields.map(String).filter((f) => f !== '') : [];
    const dups = Array.isArray(c.duplicate_values) ? c.duplicate_values.slice(0, 5).map(String) : [];
    out.push({ code: 'unique_key_invalid', message: `${fields.length ? fields.join(' + ') : '唯一键'}存在重复${dups.length ? `，重复值：${dups.join('、')}` : ''}。` });
  }
  return out;
}

const BASES = new Set(['exact', 'confirmed', 'proposed']);

// Reads and checks the arguments; a text is the first failure.
export function readExtractInput(args: Record<string, unknown>): ExtractInput | string {
  if (!str(args.data_table_path)) return '缺少 data_table_path 参数(数据表文件路径)';
  if (!str(args.data_table_resource_id)) return '缺少 data_table_resource_id 参数(数据表资源 ID)';
  const evidence = new Map<number, RowEvidence>();
  const raw = readItems(args, evidence);
  if (raw.length === 0) return '缺少 records 或 extracted_data 参数，或结构化结果为空';
  const items: ExtractedItem[] = [];
  for (const r of raw) {
    const item = (isObj(r) ? r : {}) as Record<string, unknown>;
    if (typeof item.field_name !== 'string') return `extracted_data 项缺少 field_name 字段:${JSON.stringify(r)}`;
    const name = `"${item.field_name}"`;
    // An empty value is a value (a cell the source leaves empty): "" and null are written as an
    // empty cell; only a missing key is refused.
    if (!Object.prototype.hasOwnProperty.call(item, 'value') || item.value === undefined) return `extracted_data 项 ${name} 缺少 value 字段`;
    if (typeof item.mapping_basis !== 'string' || !BASES.has(item.mapping_basis)) return `extracted_data 项 ${name} 缺少或包含无效 mapping_basis`;
    if (typeof item.source_field !== 'string') return `extracted_data 项 ${name} 缺少 source_field 字段`;
    if (item.mapping_basis !== 'proposed' && item.source_field.trim() === '') return `extracted_data 项 ${name} 的 ${item.mapping_basis} 关系必须提供非空 source_field`;
    const rowIndex = num(item.row_index);
    items.push({
      field_name: item.field_name,
      value: item.value === null ? '' : item.value,
      ...(num(item.confidence) !== undefined ? { confidence: item.confidence as number } : {}),
      row_index: rowIndex === undefined ? 0 : Math.max(0, Math.round(rowIndex)),
      source_field: item.source_field,
      mapping_basis: item.mapping_basis,
      ...(typeof item.mapping_reason === 'string' ? { mapping_reason: item.mapping_reason } : {}),
    });
  }
  const trace = (Array.isArray(args.recognition_trace) ? args.recognition_trace : []).filter(isObj).slice(0, 3) as TraceEntry[];
  return {
    items,
    evidence,
    suggestions: readSuggestions(args),
    warnings: readWarnings(args, items),
    trace,
    ...(num(args.record_count_estimate) !== undefined ? { recordCountEstimate: args.record_count_estimate as number } : {}),
    ...(num(args.record_count_confidence) !== undefined ? { recordCountConfidence: args.record_count_confidence as number } : {}),
  };
}
