// Hands a table-like file to the assistant to be rebuilt as a data table (the explorer's 识别为数据表
// entry, supplied by the data table dialogs).
import { errorText, invokeCommand, type ResourceNode } from '../../../lib/ipc';
import { showToast } from '../../../lib/notices';
import { handToAssistant } from '../../assistant/handover/intents';

// Its stored path and its workspace path are read first, and the assistant panel comes into view.
export async function recognizeAsDataTable(containerId: string, node: ResourceNode): Promise<void> {
  try {
    const paths = await invokeCommand('get_resource_abs_paths', { workspaceId: containerId, resourceIds: [node.id] });
    const absPath = paths?.[0]?.abs_path;
    const relPath = node.relPath;
    if (!absPath || !relPath) {
      showToast(`无法获取文件路径: ${node.name}`, 'error');
      return;
    }
    handToAssistant({
      workspaceId: containerId,
      type: 'recognize-as-data-table',
      payload: { workspaceId: containerId, node, absPath, relPath },
      presentation: {
        kind: 'action',
        actionId: 'data-table.recognize',
        label: '识别为数据表',
        icon: '📊',
        tags: [{ kind: 'file', id: node.id, label: node.name }],
        summary: '已加载文件结构，准备识别并创建数据表',
      },
    });
  } catch (error) {
    showToast(`触发识别为数据表失败: ${errorText(error)}`, 'error');
  }
}
