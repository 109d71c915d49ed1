// Saving a data table's header structure as a template and creating a table from one.
import { invokeCommand } from '../../../lib/ipc';

export const TEMPLATE_NAME_MAX = 100;
export const TEMPLATE_DESCRIPTION_MAX = 500;

export interface SaveTemplateRequest {
  workspaceId: string;
  name: string;
  description: string | null;
  sourceResourceId: string;
  sourceFilePath: string;
  visualizationHtml: null;
  folderBinding: null;
}

export function saveTemplateRequest(workspaceId: string, resourceId: string, path: string, name: string, description: string): SaveTemplateRequest | string {
  const n = name.trim();
  if (!n) return '请输入模板名称';
  return { workspaceId, name: n, description: description.trim() || null, sourceResourceId: resourceId, sourceFilePath: path, visualizationHtml: null, folderBinding: null };
}

export async function saveDataTableTemplate(request: SaveTemplateRequest): Promise<void> {
  await invokeCommand('save_data_table_template', { params: request });
}

export interface InstantiateReply {
  data_table: { resource_id: string; file_path: string; table_name: string };
  html?: { resource_id: string; file_path: string } | null;
}

export async function instantiateDataTableTemplate(workspaceId: string, parentId: string | null, templateId: string, newName: string): Promise<InstantiateReply> {
  return await invokeCommand('instantiate_data_table_template', { params: { workspaceId, parentId, templateId, newName } });
}

// The new table's file name: the last segment of its path, else its table name.
export function instantiatedFileName(reply: InstantiateReply): string {
  const segment = reply.data_table.file_path?.split(/[\\/]/).filter(Boolean).pop();
  return segment || reply.data_table.table_name;
}
