// Values the extraction could not place safely, offered for the user's decision: accepting writes
// the value into its row and, for a value with a source label, remembers the relation as a
// confirmed mapping; rejecting remembers it as excluded. Either way the suggestion is settled.
import { errorText } from '../../../lib/ipc';
import { callCore } from '../core_calls';
import { writeCell } from './fileRows';

export interface UnfilledSuggestion {
  fieldKey: string;
  fieldName: string;
  fieldType: string;
  suggestedValue: string;
  reason: string;
  confidence: number;
  sourceField: string;
  rowIndex: number;
  // The workbook row the value belongs in.
  excelRow: number;
}

export const LOW_CONFIDENCE = 0.7;

const str = (v: unknown) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : Number(v) || 0);

// The suggestions of a stored extraction result or a tool result, in either spelling, each with
// its workbook row.
export function suggestionsOf(result: unknown): UnfilledSuggestion[] {
  const r = (result ?? {}) as { unfilled_suggestions?: unknown[]; rows?: Array<{ row_index?: number; excel_row?: number }>; new_row?: number; first_new_row?: number };
  const first = num(r.first_new_row ?? r.new_row);
  return (Array.isArray(r.unfilled_suggestions) ? r.unfilled_suggestions : []).map((raw) => {
    const s = (raw ?? {}) as Record<string, unknown>;
    const rowIndex = num(s.rowIndex ?? s.row_index);
    const excel = s.excel_row ?? r.rows?.find((row) => row.row_index === rowIndex)?.excel_row ?? first + rowIndex;
    return {
      fieldKey: str(s.fieldKey ?? s.field_name ?? s.field_key),
      fieldName: str(s.fieldName ?? s.field_display_name ?? s.field_name),
      fieldType: str(s.fieldType ?? s.field_type) || 'text',
      suggestedValue: str(s.suggestedValue ?? s.suggested_value),
      reason: str(s.reason),
      confidence: num(s.confidence),
      sourceField: str(s.sourceField ?? s.source_field),
      rowIndex,
      excelRow: num(excel),
    };
  });
}

export function byRow(list: readonly UnfilledSuggestion[]): Array<[number, UnfilledSuggestion[]]> {
  const out = new Map<number, UnfilledSuggestion[]>();
  for (const s of list) out.set(s.excelRow, [...(out.get(s.excelRow) ?? []), s]);
  return [...out.entries()].sort((a, b) => a[0] - b[0]);
}

const clamp = (n: number) => Math.min(1, Math.max(0, n));

async function remember(dataTableResourceId: string, s: UnfilledSuggestion, status: 'confirmed' | 'rejected'): Promise<void> {
  await callCore('upsert_data_table_field_mapping', {
    params: {
      dataTableResourceId,
      dataTableFieldKey: s.fieldKey,
      dataTableFieldName: s.fieldName || s.fieldKey,
      sourceLabel: s.sourceField.trim(),
      confidence: clamp(s.confidence),
      mappingType: 'approximate',
      status,
      ...(status === 'confirmed'
        ? { ruleJson: JSON.stringify({ kind: 'alias' }), evidenceJson: JSON.stringify({ reason: s.reason, acceptedValue: s.suggestedValue }) }
        : { evidenceJson: JSON.stringify({ reason: s.reason }), rejectionReason: 'user_rejected' }),
    },
  });
  await callCore('refresh_data_table_field_strategy_comments', { params: { resourceId: dataTableResourceId, fieldKeys: [...new Set([s.fieldKey, s.fieldName].filter(Boolean))] } });
}

export type Settled = { settled: boolean; kind: 'success' | 'warning' | 'error'; text: string };

export async function acceptSuggestion(dataTableResourceId: string, s: UnfilledSuggestion): Promise<Settled> {
  try {
    await writeCell(dataTableResourceId, s.excelRow, s.fieldName || s.fieldKey, s.suggestedValue);
  } catch (error) {
    return { settled: false, kind: 'error', text: `❌ 写入数据表失败: ${errorText(error)}` };
  }
  if (s.sourceField.trim()) {
    try {
      await remember(dataTableResourceId, s, 'confirmed');
    } catch (error) {
      console.warn('[StructuredDataPanel] confirmed mapping failed:', errorText(error));
      return { settled: true, kind: 'warning', text: '⚠️ 值已写入，但映射规则保存失败；下次仍需确认' };
    }
  }
  return { settled: true, kind: 'success', text: `✅ 已接受建议:${s.fieldName || s.fieldKey} = ${s.suggestedValue.slice(0, 30)}` };
}

export async function rejectSuggestion(dataTableResourceId: string, s: UnfilledSuggestion): Promise<Settled | undefined> {
  if (!s.sourceField.trim()) return undefined;
  try {
    await remember(dataTableResourceId, s, 'rejected');
    return undefined;
  } catch (error) {
    console.warn('[StructuredDataPanel] rejected mapping failed:', errorText(error));
    return { settled: true, kind: 'warning', text: '⚠️ 拒绝已生效，但未能保存为排除规则' };
  }
}

const same = (a: UnfilledSuggestion, b: UnfilledSuggestion) =>
  a.fieldKey === b.fieldKey && a.rowIndex === b.rowIndex && a.suggestedValue === b.suggestedValue && a.sourceField === b.sourceField;

// Rewrites the table's stored result without the settled suggestion; answers the new result.
export async function persistWithout(dataTableResourceId: string, stored: Record<string, unknown>, settled: UnfilledSuggestion): Promise<Record<string, unknown>> {
  const all = Array.isArray(stored.unfilled_suggestions) ? (stored.unfilled_suggestions as unknown[]) : [];
  const read = suggestionsOf(stored);
  const keep = all.filter((_, i) => !same(read[i]!, settled));
  const next = { ...stored, unfilled_suggestions: keep };
  await callCore('upsert_recognition_result', { params: { resourceId: dataTableResourceId, structuredData: JSON.stringify(next) } }).catch((error) =>
    console.warn('[StructuredDataPanel] re-persist structured_data 失败:', error),
  );
  return next;
}
