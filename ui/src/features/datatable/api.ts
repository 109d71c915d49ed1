// The core's data table commands as the table view, its dialogs and chart pages call them. Each
// wrapper passes the core's failure on unchanged (a rejected promise with its text).
import { invokeCommand } from '../../lib/ipc';
import type { DataTableMeta, HeaderFooter, SaveRowsReply, SourceFileRange, TableLocation } from './types';

export type MirrorRecord = Record<string, unknown>;

export async function getDataTableMeta(resourceId: string): Promise<DataTableMeta | null> {
  return ((await invokeCommand('get_data_table_meta', { resourceId })) as DataTableMeta | null) ?? null;
}

export async function queryDataTable(table: TableLocation, sql: string): Promise<MirrorRecord[]> {
  const reply = await invokeCommand('query_data_table', {
    workspaceId: table.workspaceId,
    resourceId: table.resourceId,
    relPath: table.relPath,
    sql,
  });
  return Array.isArray(reply) ? (reply as MirrorRecord[]) : [];
}

export async function listDataTableSourceFiles(dataTableResourceId: string): Promise<SourceFileRange[]> {
  return (await invokeCommand('list_data_table_source_files', { dataTableResourceId })) ?? [];
}

export async function saveDataTableRowsWithDeletions(
  table: TableLocation,
  rows: string[][],
  deletedExcelRows: number[],
): Promise<SaveRowsReply> {
  return await invokeCommand('save_data_table_rows_with_deletions', {
    params: { workspaceId: table.workspaceId, resourceId: table.resourceId, relPath: table.relPath, rows, deletedExcelRows },
  });
}

export async function reRecognizeDataTable(table: TableLocation): Promise<void> {
  await invokeCommand('re_recognize_data_table', {
    workspaceId: table.workspaceId,
    resourceId: table.resourceId,
    relPath: table.relPath,
  });
}

export async function updateDataTableName(table: TableLocation, newName: string): Promise<void> {
  await invokeCommand('update_data_table_name', {
    params: { workspaceId: table.workspaceId, resourceId: table.resourceId, newName },
  });
}

export async function getDataTableHeaderFooter(resourceId: string): Promise<HeaderFooter> {
  return await invokeCommand('get_data_table_header_footer', { resourceId });
}

export async function updateDataTableHeaderFooter(resourceId: string, record: HeaderFooter): Promise<void> {
  await invokeCommand('update_data_table_header_footer', { params: { resourceId, ...record } });
}

// The names of the office programs that were closed.
export async function forceCloseOfficePrograms(): Promise<string[]> {
  return (await invokeCommand('force_close_office_programs')) ?? [];
}

export async function queryDataTableView(workspaceId: string, resourceId: string, viewName: string): Promise<unknown> {
  return invokeCommand('query_data_table_view', { workspaceId, resourceId, viewName });
}
