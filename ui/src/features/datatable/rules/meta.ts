// The data table's field metadata and field mappings as the core returns them: the shapes the
// extraction rules read. Only the keys the rules use are named.
export interface MetaField {
  name: string;
  column?: string;
  type?: string;
  comment?: string;
  visible?: boolean;
  semantic_path?: string;
  group_id?: string;
  group_label?: string;
  required?: boolean;
  requires_visual_evidence?: boolean;
}

export interface DataTableMeta {
  fields: MetaField[];
  header_rows?: number;
  data_start_row?: number;
  data_end_row?: number;
  extraction_profile?: Record<string, unknown> | null;
}

export type MappingStatus = 'confirmed' | 'rejected' | 'pending';

export interface FieldMapping {
  id: number;
  dataTableFieldKey: string;
  dataTableFieldName: string;
  sourceLabel: string;
  mappingType: string;
  status: MappingStatus | string;
  ruleJson?: string | null;
  updatedAt?: string;
}

// A field is addressed by its semantic path when it has one (grouped, multi-row headers).
export function fieldKey(field: Pick<MetaField, 'name' | 'semantic_path'>): string {
  const path = field.semantic_path?.trim();
  return path ? path : field.name;
}

export function fieldType(field: Pick<MetaField, 'type'> | undefined): string {
  return field?.type || 'text';
}
