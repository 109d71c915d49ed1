// Directory templates: a folder subtree (folders, file templates, data table templates, bindings)
// saved by name and recreated elsewhere.
import { invokeCommand } from '../../../lib/ipc';

export interface DirectoryStructure {
  rootName: string;
  nodes: unknown[];
  metadata: { summary?: string; tags?: string[]; icon?: string };
}

export interface DirectoryTemplate {
  id: string;
  name: string;
  description?: string | null;
  structure: DirectoryStructure | null;
}

// The stored structure; it counts only with a text root name and a list of nodes.
export function parseStructure(json: unknown): DirectoryStructure | null {
  let value: unknown = json;
  if (typeof json === 'string') {
    try {
      value = JSON.parse(json);
    } catch {
      return null;
    }
  }
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  if (typeof v.rootName !== 'string' || !Array.isArray(v.nodes)) return null;
  const metadata = (v.metadata && typeof v.metadata === 'object' ? v.metadata : {}) as DirectoryStructure['metadata'];
  return { rootName: v.rootName, nodes: v.nodes, metadata };
}

// A folder counts one plus its children; any other node one.
export function nodeCount(nodes: unknown[]): number {
  let n = 0;
  for (const node of nodes) {
    const o = (node ?? {}) as { type?: unknown; children?: unknown };
    n += o.type === 'folder' && Array.isArray(o.children) ? 1 + nodeCount(o.children) : 1;
  }
  return n;
}

export const proposedRootName = (t: DirectoryTemplate) => `${t.structure?.rootName || t.name}-副本`;

export function templateSummary(t: DirectoryTemplate): { root: string; count: number; tags: string } {
  return {
    root: t.structure?.rootName || '-',
    count: t.structure ? nodeCount(t.structure.nodes) : 0,
    tags: (t.structure?.metadata.tags ?? []).filter((x) => typeof x === 'string').join(' / '),
  };
}

export async function listDirectoryTemplates(): Promise<DirectoryTemplate[]> {
  return (await invokeCommand('list_directory_templates')).map((r) => ({
    id: r.id,
    name: r.name,
    description: r.description,
    structure: parseStructure(r.structureJson),
  }));
}

export async function saveDirectoryTemplate(params: {
  libraryId?: string;
  name: string;
  description?: string;
  sourceWorkspaceId: string;
  sourceFolderResourceId: string;
}): Promise<void> {
  await invokeCommand('save_directory_template', { params });
}

export async function instantiateDirectoryTemplate(templateId: string, workspaceId: string, parentId: string | null, newName: string): Promise<{ rootFolderId: string; rootFolderName: string }> {
  return (await invokeCommand('instantiate_directory_template', { params: { templateId, workspaceId, parentId, newName } })) as { rootFolderId: string; rootFolderName: string };
}
