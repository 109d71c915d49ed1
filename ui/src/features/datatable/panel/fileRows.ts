// A source file's side panel: the rows it put into data tables, read per table, and a value
// corrected in one table or in every table that holds a field of the same name from this file.
import { errorText } from '../../../lib/ipc';
import { callCore } from '../core_calls';

export interface FileTableRows {
  dataTableResourceId: string;
  dataTableName: string;
  workspaceId?: string;
  fields: string[];
  rows: Array<{ rowNumber: number; values: Record<string, string> }>;
  // The stored extraction of a file that no table holds rows of: shown, not written.
  pseudo?: boolean;
}

export const PSEUDO_TABLE_NAME = '已抽取数据';

interface StoredExtraction {
  type?: string;
  extracted_fields?: Array<{ field_name?: string; value?: unknown }>;
  rows?: Array<{ fields?: Array<{ fieldName?: string; field_name?: string; value?: unknown }> }>;
}

// The fields of a stored extraction result, when it is one.
function storedFields(structured: unknown): Array<[string, string]> {
  let data: StoredExtraction;
  try {
    data = (typeof structured === 'string' ? JSON.parse(structured) : structured) as StoredExtraction;
  } catch {
    return [];
  }
  if (!data || data.type !== 'data_table_extraction') return [];
  const cells = data.extracted_fields?.length
    ? data.extracted_fields.map((c) => [c.field_name ?? '', c.value] as const)
    : (data.rows?.[0]?.fields ?? []).map((c) => [c.fieldName ?? c.field_name ?? '', c.value] as const);
  return cells.filter(([name]) => name).map(([name, value]) => [name, value === null || value === undefined ? '' : String(value)]);
}

// Every table holding rows of the file; without one, its stored extraction as one pseudo table.
export async function loadFileTables(fileResourceId: string): Promise<FileTableRows[]> {
  const tables = (await callCore('list_file_data_tables', { fileResourceId })) ?? [];
  const out: FileTableRows[] = [];
  for (const t of tables) {
    const r = await callCore('get_file_extracted_rows', { fileResourceId, dataTableResourceId: t.data_table_resource_id });
    if (!r) continue;
    out.push({
      dataTableResourceId: r.data_table_resource_id,
      dataTableName: r.data_table_name || r.data_table_resource_id,
      ...(r.workspace_id ? { workspaceId: r.workspace_id } : {}),
      fields: (r.fields ?? []).map((f) => f.name),
      rows: (r.rows ?? []).map((row) => ({ rowNumber: row.row_number, values: row.values ?? {} })),
    });
  }
  if (out.length > 0) return out;
  const stored = await callCore('get_recognition_result', { resourceId: fileResourceId }).catch(() => null);
  const fields = storedFields(stored?.structured_data);
  if (fields.length === 0) return [];
  return [{ dataTableResourceId: '', dataTableName: PSEUDO_TABLE_NAME, fields: fields.map(([n]) => n), rows: [{ rowNumber: 1, values: Object.fromEntries(fields) }], pseudo: true }];
}

// The other tables holding a field of this name from the file.
export function syncTargets(tables: readonly FileTableRows[], current: string, fieldName: string): FileTableRows[] {
  return tables.filter((t) => !t.pseudo && t.dataTableResourceId !== current && t.fields.includes(fieldName) && t.rows.length > 0);
}

export function writeCell(dataTableResourceId: string, rowNumber: number, columnName: string, value: string): Promise<unknown> {
  return callCore('update_data_table_cell', { params: { dataTableResourceId, rowNumber, rowNumberIsExcel: true, columnName, value } });
}

// Writes the value into every row of the given tables; answers how many writes went through.
export async function writeEverywhere(tables: readonly FileTableRows[], fieldName: string, value: string): Promise<{ ok: number; failed: number }> {
  let ok = 0;
  let failed = 0;
  for (const t of tables)
    for (const row of t.rows) {
      try {
        await writeCell(t.dataTableResourceId, row.rowNumber, fieldName, value);
        ok++;
      } catch (error) {
        console.warn('[FileRowsPanel] sync write failed:', errorText(error));
        failed++;
      }
    }
  return { ok, failed };
}

export const syncReport = (r: { ok: number; failed: number }) => `同步更新完成: 成功 ${r.ok} 个,失败 ${r.failed} 个`;
