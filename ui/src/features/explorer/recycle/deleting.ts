// Deleting from the explorer: a soft delete into the workspace's recycle bin, asked first, with
// the offer to remove the rows the files left in data tables.
import { confirmDialog, confirmWithCheckbox } from '../../../lib/notices';
import { errorText, invokeCommand, type ResourceNode } from '../../../lib/ipc';
import { ancestorIds } from '../model/tree';
import { showCascadeResults, type CascadeResult } from '../dialogs/dialogState';
import { navigateToFolder, raise } from '../navigation';
import { explorerStore } from '../store';
import { notifyProgress } from '../transfers/progress';

let running = false;

interface Affected {
  node: ResourceNode;
  tables: number;
  rows: number;
}

async function affectedFiles(nodes: ResourceNode[]): Promise<Affected[]> {
  const out: Affected[] = [];
  for (const node of nodes) {
    if (node.type !== 'file' || node.isDataTable) continue;
    try {
      const tables = await invokeCommand('list_file_data_tables', { fileResourceId: node.id });
      if (Array.isArray(tables) && tables.length > 0) {
        out.push({ node, tables: tables.length, rows: tables.reduce((sum, t) => sum + (Number(t.row_count) || 0), 0) });
      }
    } catch (error) {
      console.warn('[delete] list_file_data_tables failed:', errorText(error));
    }
  }
  return out;
}

function question(nodes: ResourceNode[], withNote: boolean): string {
  if (nodes.length === 1) return `确定要删除「${nodes[0].name}」吗?删除后可在回收站还原。`;
  const text = `确定要删除 ${nodes.length} 个项目吗?删除后可在回收站还原。`;
  return withNote ? `${text}\n\n注意:其中包含已抽取到数据表的文件。` : text;
}

// Takes the nodes out of the selection, and leaves the current folder when it is among them.
function letGo(containerId: string, ids: string[]): void {
  const store = explorerStore;
  const gone = new Set(ids);
  const sel = store.state.selection;
  const left = sel.ids.filter((id) => !gone.has(id));
  store.setSelection({ ids: left, anchor: sel.anchor && !gone.has(sel.anchor) ? sel.anchor : (left[left.length - 1] ?? null) });
  const current = store.state.currentFolderId;
  if (!current || store.state.activeId !== containerId) return;
  const path = [...ancestorIds(store.state.index, current), current];
  const first = path.findIndex((id) => gone.has(id));
  if (first >= 0) navigateToFolder(containerId, path[first - 1] ?? null);
}

async function deleteOne(containerId: string, node: ResourceNode): Promise<void> {
  letGo(containerId, [node.id]);
  notifyProgress({ phase: 'start', op: 'delete', total: 1, current: 0, fileName: node.name });
  try {
    await invokeCommand('soft_delete_resources', { workspaceId: containerId, resourceIds: [node.id] });
    notifyProgress({ phase: 'done', op: 'delete', total: 1, current: 1, fileName: node.name });
    raise('velko-resource-deleted', { nodeIds: [node.id] });
  } catch (error) {
    notifyProgress({ phase: 'error', op: 'delete', total: 1, current: 0, fileName: node.name, errorMessage: errorText(error) });
  }
  await explorerStore.refreshContainer(containerId);
}

async function deleteMany(containerId: string, nodes: ResourceNode[]): Promise<void> {
  const ids = nodes.map((n) => n.id);
  letGo(containerId, ids);
  const total = nodes.length;
  notifyProgress({ phase: 'start', op: 'delete', total, current: 0, fileName: nodes[0].name });
  let failures = 0;
  for (let i = 0; i < nodes.length; i++) {
    notifyProgress({ phase: 'progress', op: 'delete', total, current: i, fileName: nodes[i].name });
    try {
      await invokeCommand('soft_delete_resources', { workspaceId: containerId, resourceIds: [nodes[i].id] });
    } catch (error) {
      failures += 1;
      console.warn('[delete] 删除失败:', nodes[i].name, errorText(error));
    }
  }
  notifyProgress({ phase: 'progress', op: 'delete', total, current: total });
  if (failures > 0) notifyProgress({ phase: 'error', op: 'delete', total, current: total - failures, errorMessage: `${failures} 项删除失败` });
  else notifyProgress({ phase: 'done', op: 'delete', total, current: total });
  raise('velko-resource-deleted', { nodeIds: ids });
  await explorerStore.refreshContainer(containerId);
}

// The delete request of a menu entry, the Delete key or a multiple selection. One runs at a time.
export async function deleteNodes(containerId: string, ids: string[]): Promise<void> {
  const nodes = ids.map((id) => explorerStore.node(id)).filter((n): n is ResourceNode => Boolean(n));
  if (nodes.length === 0 || running) return;
  running = true;
  try {
    const affected = await affectedFiles(nodes);
    let cleanRows = false;
    if (affected.length > 0) {
      const tables = affected.reduce((s, a) => s + a.tables, 0);
      const rows = affected.reduce((s, a) => s + a.rows, 0);
      const answer = await confirmWithCheckbox(question(nodes, true), {
        title: '确认删除',
        kind: 'warning',
        checkbox: { label: `同时删除关联数据表中的数据（${tables}张表，共${rows}行）`, defaultChecked: true },
      });
      if (!answer.confirmed) return;
      cleanRows = answer.checkboxChecked;
    } else if (!(await confirmDialog(question(nodes, false), { title: '确认删除', kind: 'warning' }))) {
      return;
    }
    const cascade: CascadeResult[] = [];
    if (cleanRows) {
      for (const a of affected) {
        try {
          const r = await invokeCommand('delete_file_data_rows', { fileResourceId: a.node.id });
          if ((r?.deleted_rows ?? 0) > 0) cascade.push({ fileName: a.node.name, affectedTables: r.affected_tables ?? 0, deletedRows: r.deleted_rows ?? 0 });
        } catch (error) {
          console.warn('[delete] delete_file_data_rows failed:', errorText(error));
        }
      }
    }
    if (nodes.length === 1) await deleteOne(containerId, nodes[0]);
    else await deleteMany(containerId, nodes);
    if (cascade.length > 0) void showCascadeResults(cascade);
  } finally {
    running = false;
  }
}
