// The field list of a data table as the side panel edits it: which header layouts it can edit,
// adding, removing and moving fields (a grouped field moves inside its group, a group moves as a
// whole), and the fields sent to the core on save.
import type { DataTableMeta, MetaField } from '../types';

export const LAYOUT_REFUSED = '当前表头为三行以上或布局不规则。字段面板仅支持单行及标准两行分组表头，请在 Excel 中编辑后重新识别。';
export const NO_NAMED_FIELD = '请至少保留一个字段';
export const RE_RECOGNIZE_QUESTION =
  '⚠️ 重新识别会用当前 XLSX 的列结构覆盖字段定义。\n\n· 字段名、类型与列顺序以 XLSX 为准\n· 已删除列的字段说明会丢失\n\n是否继续?';

export interface EditedField {
  fieldId?: string;
  name: string;
  type: string;
  comment: string;
  visible: boolean;
  // The group a field of a two-row header belongs to; fields without one move alone.
  groupId?: string;
}

const groupOf = (f: Pick<MetaField, 'group_id'>) => (typeof f.group_id === 'string' && f.group_id.trim() ? f.group_id : undefined);

// One header row, or two rows whose groups are labelled, addressed by path and contiguous, with
// every ungrouped field spanning both rows.
export function editableLayout(meta: Pick<DataTableMeta, 'header_rows' | 'fields'>): boolean {
  const rows = meta.header_rows ?? 1;
  if (rows <= 1) return true;
  if (rows > 2) return false;
  const closed = new Set<string>();
  let open: string | undefined;
  for (const f of meta.fields) {
    const g = groupOf(f);
    if (g !== open && open !== undefined) closed.add(open);
    if (g === undefined) {
      if (Number(f.header_rowspan ?? 1) < 2) return false;
    } else {
      if (!String(f.group_label ?? '').trim() || !String(f.semantic_path ?? '').trim() || closed.has(g)) return false;
    }
    open = g;
  }
  return true;
}

export function editedFields(meta: Pick<DataTableMeta, 'fields'>): EditedField[] {
  return meta.fields.map((f) => ({
    ...(typeof f.field_id === 'string' && f.field_id ? { fieldId: f.field_id } : {}),
    name: f.name,
    type: f.type || 'text',
    comment: typeof f.comment === 'string' ? f.comment : '',
    visible: f.visible !== false,
    ...(groupOf(f) ? { groupId: groupOf(f) } : {}),
  }));
}

export function addField(fields: readonly EditedField[]): EditedField[] {
  return [...fields, { name: `字段${fields.length + 1}`, type: 'text', comment: '', visible: true }];
}

export function removeField(fields: readonly EditedField[], index: number): EditedField[] {
  return fields.length > 1 ? fields.filter((_, k) => k !== index) : [...fields];
}

// The run [start, end) of fields that move together with the field at `index`: its group, or itself.
function blockAt(fields: readonly EditedField[], index: number): [number, number] {
  const g = fields[index]?.groupId;
  if (g === undefined) return [index, index + 1];
  let start = index;
  let end = index + 1;
  while (start > 0 && fields[start - 1]!.groupId === g) start--;
  while (end < fields.length && fields[end]!.groupId === g) end++;
  return [start, end];
}

// Moves a field one place up (-1) or down (+1): inside its group it swaps with its neighbour;
// otherwise its group (or the field alone) moves past the neighbouring group (or field).
export function moveField(fields: readonly EditedField[], index: number, direction: -1 | 1): EditedField[] {
  const next = index + direction;
  if (index < 0 || index >= fields.length || next < 0 || next >= fields.length) return [...fields];
  const here = fields[index]!;
  if (here.groupId !== undefined && fields[next]!.groupId === here.groupId) {
    const out = [...fields];
    [out[index], out[next]] = [out[next]!, out[index]!];
    return out;
  }
  const [start, end] = blockAt(fields, index);
  const [nStart, nEnd] = blockAt(fields, direction < 0 ? start - 1 : end);
  const mine = fields.slice(start, end);
  const theirs = fields.slice(nStart, nEnd);
  return direction < 0
    ? [...fields.slice(0, nStart), ...mine, ...theirs, ...fields.slice(end)]
    : [...fields.slice(0, start), ...theirs, ...mine, ...fields.slice(nEnd)];
}

// What `update_data_table_fields` is sent; throws the user's text when no field has a name.
export function fieldsToSave(fields: readonly EditedField[]): Array<{ fieldId?: string; name: string; type: string; comment: string | null; visible: boolean }> {
  if (!fields.some((f) => f.name.trim())) throw new Error(NO_NAMED_FIELD);
  return fields.map((f) => ({
    ...(f.fieldId ? { fieldId: f.fieldId } : {}),
    name: f.name.trim(),
    type: f.type,
    comment: f.comment.trim() ? f.comment.trim() : null,
    visible: f.visible,
  }));
}
