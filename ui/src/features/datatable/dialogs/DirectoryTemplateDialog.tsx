// "存为目录模板 — folder" and "引用目录模板 → folder".
import { useEffect, useState } from 'react';
import { errorText } from '../../../lib/ipc';
import { showAlert } from '../../../lib/notices';
import { Modal } from '../../../lib/ui';
import { TEMPLATE_NAME_MAX } from './dataTableTemplates';
import {
  instantiateDirectoryTemplate,
  listDirectoryTemplates,
  proposedRootName,
  saveDirectoryTemplate,
  templateSummary,
  type DirectoryTemplate,
} from './directoryTemplates';
import { SaveTemplateDialog } from './SaveTemplateDialog';

export function SaveDirectoryTemplateDialog(props: {
  workspaceId: string;
  folderId: string | null;
  folderName: string;
  folderPath?: string;
  libraryId?: string;
  onClose: () => void;
}) {
  const save = async (name: string, description: string) => {
    if (!props.folderId) return showAlert('缺少源文件夹信息');
    if (!name.trim()) return showAlert('请输入模板名称');
    try {
      await saveDirectoryTemplate({
        ...(props.libraryId ? { libraryId: props.libraryId } : {}),
        name: name.trim(),
        ...(description.trim() ? { description: description.trim() } : {}),
        sourceWorkspaceId: props.workspaceId,
        sourceFolderResourceId: props.folderId,
      });
      props.onClose();
    } catch (error) {
      showAlert(`保存目录模板失败: ${errorText(error)}`, { kind: 'error' });
    }
  };
  return (
    <SaveTemplateDialog
      title={`存为目录模板 — ${props.folderName}`}
      initialName={props.folderName}
      namePlaceholder="如:合同管理目录模板"
      descriptionPlaceholder="如:包含合同归档目录 + 数据表模板 + 文件模板的完整结构"
      onSave={save}
      onClose={props.onClose}
    >
      <div className="tm-help">
        💡 目录模板将保存当前文件夹下的整个子树结构(子文件夹 / 数据表模板 / 文件模板 / 文件夹↔数据表绑定关系),<b>不包含实际数据值</b>。其他空间可通过"引用目录模板"快速还原相同的目录骨架。
      </div>
      <div className="tm-muted tm-small">源文件夹:{props.folderName || '未知'}({props.folderPath || '未知'})</div>
    </SaveTemplateDialog>
  );
}

export function InstantiateDirectoryTemplateDialog(props: { workspaceId: string; folderId: string | null; folderName: string; onClose: () => void; onCreated?: () => void }) {
  const [templates, setTemplates] = useState<DirectoryTemplate[] | null>(null);
  const [chosen, setChosen] = useState<DirectoryTemplate | null>(null);
  const [name, setName] = useState('');
  const [creating, setCreating] = useState(false);
  useEffect(() => {
    listDirectoryTemplates().then(setTemplates, (e) => {
      setTemplates([]);
      showAlert(`加载目录模板列表失败: ${errorText(e)}`, { kind: 'error' });
    });
  }, []);
  const create = async () => {
    if (!chosen) return showAlert('请先选择一个目录模板');
    if (!name.trim()) return showAlert('请输入新根文件夹名称');
    setCreating(true);
    try {
      await instantiateDirectoryTemplate(chosen.id, props.workspaceId, props.folderId, name.trim());
      props.onCreated?.();
      props.onClose();
    } catch (error) {
      showAlert(`引用目录模板失败: ${errorText(error)}`, { kind: 'error' });
    } finally {
      setCreating(false);
    }
  };
  const summary = chosen ? templateSummary(chosen) : null;
  return (
    <Modal
      title={`引用目录模板 → ${props.folderName}`}
      onClose={props.onClose}
      footer={
        <>
          <button type="button" className="tm-button" onClick={props.onClose}>取消</button>
          <button type="button" className="tm-button tm-primary" disabled={creating} onClick={() => void create()}>{creating ? '创建中...' : '创建目录'}</button>
        </>
      }
    >
      {templates === null ? (
        <div className="tm-muted">加载中...</div>
      ) : templates.length === 0 ? (
        <div className="tm-muted">暂无目录模板。请先在文件夹上右键"存为目录模板..."。</div>
      ) : (
        <>
          <div className="tm-section-title">选择目录模板({templates.length} 个可用)</div>
          {templates.map((t) => {
            const s = templateSummary(t);
            return (
              <label key={t.id} className="tm-check">
                <input
                  type="radio"
                  name="dir-template"
                  checked={chosen?.id === t.id}
                  onChange={() => {
                    setChosen(t);
                    if (!name.trim()) setName(proposedRootName(t));
                  }}
                />
                {t.name} <span className="tm-muted tm-small">根: {s.root} · {s.count} 个节点{s.tags ? ` · ${s.tags}` : ''}</span>
              </label>
            );
          })}
        </>
      )}
      <label className="tm-field">
        新根文件夹名称
        <input className="tm-input" maxLength={TEMPLATE_NAME_MAX} placeholder="如:2026年合同归档" value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      {summary && (
        <div className="tm-help">
          💡 引用此模板将在当前文件夹下创建根目录「{name.trim() || summary.root}」, 并递归还原所有子文件夹、文件模板、数据表模板与绑定关系。<b>不包含实际数据值</b> — 仅还原结构骨架。节点数:{summary.count} 个
        </div>
      )}
    </Modal>
  );
}
