// Binding a folder to data tables: the candidates, the checks before a binding is made (no
// template-library table, enough fields with an extraction strategy or the user's consent), and
// queueing the folder's existing files. Prompts are passed in so the flow runs without a window.
import { errorText, invokeCommand } from '../../../lib/ipc';

export interface FolderBinding {
  id: string;
  data_table_resource_id: string;
  dataTableName?: string | null;
  enabled: boolean;
}

export interface BindingCandidate {
  resourceId: string;
  name: string;
  relPath: string;
  source: 'workspace' | 'template';
  containerName: string;
}

export interface CandidateNode {
  id: string;
  name: string;
  type: string;
  isDataTable?: boolean;
  relPath?: string;
  children?: CandidateNode[];
}

// Every data table workbook below `nodes`, as a candidate from `source`.
export function collectCandidates(nodes: readonly CandidateNode[], source: BindingCandidate['source'], containerName: string): BindingCandidate[] {
  const out: BindingCandidate[] = [];
  const walk = (list: readonly CandidateNode[] | undefined) => {
    for (const n of list ?? []) {
      if (n.type === 'file' && n.isDataTable && /\.xlsx$/i.test(n.name)) {
        out.push({ resourceId: n.id, name: n.name, relPath: n.relPath || n.name, source, containerName });
      }
      if (n.type === 'folder') walk(n.children);
    }
  };
  walk(nodes);
  return out;
}

export function filterCandidates(all: BindingCandidate[], bound: ReadonlySet<string>, search: string): BindingCandidate[] {
  const q = search.trim().toLowerCase();
  return all.filter(
    (c) => !bound.has(c.resourceId) && (q === '' || [c.name, c.relPath, c.containerName].some((t) => t.toLowerCase().includes(q))),
  );
}

export interface BindPrompts {
  alert(message: string, title?: string): void;
  confirm(message: string, title: string): Promise<boolean>;
}

export type BindOutcome = 'bound' | 'refused' | 'declined' | 'failed';

// Makes the binding after its checks; answers what happened, having told the user why when it
// did not bind.
export async function bindFolder(
  workspaceId: string,
  folderResourceId: string,
  choice: BindingCandidate | null,
  prompts: BindPrompts,
): Promise<BindOutcome> {
  if (!choice) {
    prompts.alert('请先选择一个数据表', '提示');
    return 'refused';
  }
  if (choice.source === 'template') {
    prompts.alert('数据表必须位于当前工作空间；模板库中的表请先复制到当前工作空间后再关联。', '无法关联模板数据表');
    return 'refused';
  }
  try {
    const readiness = await invokeCommand('get_data_table_strategy_readiness', { dataTableResourceId: choice.resourceId });
    if (readiness && !readiness.sufficient) {
      const ok = await prompts.confirm(
        `当前仅 ${readiness.aiExtractionFieldCount}/${readiness.visibleFieldCount} 个可见字段带有【AI提取】策略标识。继续关联后，后台任务会按通用抽取模式执行并写入数据表。是否继续？`,
        '字段策略覆盖不足',
      );
      if (!ok) return 'declined';
    }
    await invokeCommand('create_folder_binding', { params: { workspaceId, folderResourceId, dataTableResourceId: choice.resourceId } });
    return 'bound';
  } catch (error) {
    prompts.alert(`关联数据表失败: ${errorText(error)}`);
    return 'failed';
  }
}

// Queues the folder's existing files; answers the text to show.
export async function enqueueFolderFiles(workspaceId: string, folderResourceId: string): Promise<string> {
  try {
    const created = Number(await invokeCommand('enqueue_data_table_auto_extraction_tasks', { params: { workspaceId, rootResourceIds: [folderResourceId] } }));
    return created > 0 ? `已创建 ${created} 个后台自动抽取任务` : '没有需要新建的后台自动抽取任务';
  } catch (error) {
    console.warn('[auto-extraction] enqueue existing folder files failed:', error);
    return '后台自动抽取任务创建失败，请稍后重试';
  }
}

export async function listFolderBindings(folderResourceId: string): Promise<FolderBinding[]> {
  const reply = await invokeCommand('list_folder_bindings', { folderResourceId });
  return Array.isArray(reply) ? (reply as FolderBinding[]) : [];
}
