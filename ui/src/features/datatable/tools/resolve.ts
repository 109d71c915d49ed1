// Naming a data table in a tool call: a resource id as is, otherwise the name or path looked up
// in the workspace, else the given values unchanged (the core then reports what is wrong).
import { parseWorkspacePath } from '../../assistant/tools/paths';
import { callCore } from '../core_calls';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export function isResourceId(value: string): boolean {
  return UUID.test(value);
}

export interface TableRef {
  resourceId: string;
  relPath: string;
}

export async function resolveTable(workspaceId: string, idOrName: string, path: string): Promise<TableRef> {
  if (isResourceId(idOrName)) return { resourceId: idOrName, relPath: path };
  for (const fileName of [idOrName, path]) {
    if (!fileName) continue;
    try {
      const hit = await callCore('resolve_resource_id', { workspaceId, fileName });
      if (hit?.resource_id) return { resourceId: hit.resource_id, relPath: hit.rel_path ?? path };
    } catch {
      // Try the next form; both failing leaves the given values.
    }
  }
  return { resourceId: idOrName, relPath: path };
}

// The workspace path of a resource, which the model may give back as a path; the id when the
// catalogue does not know it. A tool result never names where the core keeps the file.
export async function workspacePathOf(workspaceId: string, resourceId: string): Promise<string> {
  try {
    const node = await callCore('get_resource_node', { workspaceId, resourceId });
    return node?.relPath || node?.name || resourceId;
  } catch {
    return resourceId;
  }
}

// The table's mirror in the core's SQLite database.
export function mirrorTableName(resourceId: string): string {
  return `data_${resourceId.replace(/[^A-Za-z0-9_]/g, '_')}`;
}

// Model-given paths name workspace files only: a path of the computer is refused before any call.
export function pathRefusal(args: Record<string, unknown>, keys: readonly string[]): string | undefined {
  for (const key of keys) {
    const v = args[key];
    if (typeof v !== 'string' || v.trim() === '') continue;
    const parsed = parseWorkspacePath(v);
    if ('error' in parsed) return parsed.error;
  }
  return undefined;
}
