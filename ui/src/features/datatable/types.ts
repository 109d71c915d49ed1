// Data table records as the core sends them (snake_case, as stored beside the workbook).

export interface MetaField {
  name: string;
  column?: string | number;
  type?: string;
  comment?: string | null;
  visible?: boolean;
  semantic_path?: string | null;
  group_id?: string | null;
  group_label?: string | null;
  field_id?: string | null;
  [key: string]: unknown;
}

export interface DataTableMeta {
  fields: MetaField[];
  header_rows?: number;
  data_sheet?: string;
  data_start_row: number;
  data_end_row?: number;
  description?: string | null;
  [key: string]: unknown;
}

export interface SourceFileRange {
  startRow: number;
  endRow: number;
  fileResourceId: string;
  fileName?: string;
  workspaceId?: string | null;
  sourceStatus?: string;
}

export interface RowSource {
  fileResourceId: string;
  fileName?: string;
  workspaceId?: string;
  sourceStatus?: string;
}

export interface SaveRowsReply {
  resource_id?: string;
  row_count: number;
  synced_at?: string;
  cleared_file_ids?: string[];
}

export interface HeaderFooter {
  headerLeft: string;
  headerCenter: string;
  headerRight: string;
  footerLeft: string;
  footerCenter: string;
  footerRight: string;
  differentFirst: boolean;
  differentOddEven: boolean;
}

// The workbook a data table view shows: its resource and where the core finds it.
export interface TableLocation {
  workspaceId: string;
  resourceId: string;
  relPath: string;
  fileName: string;
}

export const NUMERIC_TYPES: ReadonlySet<string> = new Set(['number', 'currency', 'percentage']);
