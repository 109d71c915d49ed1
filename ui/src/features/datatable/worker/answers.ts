// Reading the background models' answers: the route, and the extracted records checked against
// the table's field rules.
import { visibleFields } from '../prompts';
import { fieldKey, type MetaField } from '../rules/meta';
import { checkValue, normaliseValue } from '../rules/types';

export type Route = 'structured' | 'multimodal';

export function parseRoute(answer: string): Route {
  const text = answer.replace(/```(?:json)?/gi, '').trim();
  try {
    return (JSON.parse(text) as { mode?: unknown } | null)?.mode === 'multimodal' ? 'multimodal' : 'structured';
  } catch {
    return 'structured';
  }
}

export interface ExtractedRecord {
  fields: Record<string, string>;
  confidence: Record<string, number>;
}

function listFrom(answer: string): unknown[] {
  const fenced = /```(?:json)?\s*([\s\S]*?)```/i.exec(answer);
  const text = (fenced ? fenced[1]! : answer).trim();
  const start = text.indexOf('[');
  if (start < 0) return [];
  const attempts = [text.slice(start, text.lastIndexOf(']') + 1), `${text.slice(start, text.lastIndexOf('}') + 1)}]`];
  for (const candidate of attempts) {
    try {
      const value = JSON.parse(candidate) as unknown;
      return Array.isArray(value) ? value : [];
    } catch {
      // the next form
    }
  }
  return [];
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// Records whose keys are visible field keys; an item without a key taken is dropped.
export function parseRecords(answer: string, fields: readonly MetaField[]): ExtractedRecord[] {
  const keys = new Set(visibleFields(fields).map(fieldKey));
  const out: ExtractedRecord[] = [];
  for (const item of listFrom(answer)) {
    if (!isObj(item)) continue;
    const values = isObj(item.fields) ? item.fields : item;
    const confidences = isObj(item.confidence) ? item.confidence : {};
    const record: ExtractedRecord = { fields: {}, confidence: {} };
    for (const [key, value] of Object.entries(values)) {
      if (!keys.has(key) || value === null || value === undefined) continue;
      const text = (typeof value === 'string' ? value : JSON.stringify(value)).trim();
      if (text === '') continue;
      record.fields[key] = text;
      const c = confidences[key];
      record.confidence[key] = typeof c === 'number' && Number.isFinite(c) ? Math.min(1, Math.max(0, c)) : 0.7;
    }
    if (Object.keys(record.fields).length) out.push(record);
  }
  return out;
}

// Normalised values that pass their type's check, as rows of field key and value.
export function validatedRows(records: readonly ExtractedRecord[], fields: readonly MetaField[]): Array<Array<{ fieldName: string; value: string }>> {
  const byKey = new Map<string, MetaField>();
  for (const f of fields) {
    byKey.set(f.name, byKey.get(f.name) ?? f);
    byKey.set(fieldKey(f), f);
  }
  const rows: Array<Array<{ fieldName: string; value: string }>> = [];
  for (const record of records) {
    const row: Array<{ fieldName: string; value: string }> = [];
    for (const [key, raw] of Object.entries(record.fields)) {
      const field = byKey.get(key);
      if (!field) continue;
      const value = normaliseValue(field.type, raw);
      if (value !== '' && checkValue(field.type, value).valid) row.push({ fieldName: fieldKey(field), value });
    }
    if (row.length) rows.push(row);
  }
  return rows;
}
