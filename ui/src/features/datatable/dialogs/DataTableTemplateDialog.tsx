// "存为数据表模板 — table" and "引用数据表模板 — folder".
import { useEffect, useState } from 'react';
import { errorText } from '../../../lib/ipc';
import { showAlert } from '../../../lib/notices';
import { Modal } from '../../../lib/ui';
import { listDataTableTemplates, type DataTableTemplate } from './createTable';
import {
  instantiatedFileName,
  instantiateDataTableTemplate,
  saveDataTableTemplate,
  saveTemplateRequest,
  TEMPLATE_NAME_MAX,
} from './dataTableTemplates';
import { SaveTemplateDialog } from './SaveTemplateDialog';

export function SaveDataTableTemplateDialog(props: { workspaceId: string; resourceId: string; fileName: string; relPath?: string; onClose: () => void }) {
  const save = async (name: string, description: string) => {
    const request = saveTemplateRequest(props.workspaceId, props.resourceId, props.relPath || props.fileName, name, description);
    if (typeof request === 'string') return showAlert(request);
    try {
      await saveDataTableTemplate(request);
      window.dispatchEvent(
        new CustomEvent('velko-data-table-template-saved', { detail: { workspaceId: props.workspaceId, sourceResourceId: props.resourceId, templateName: request.name } }),
      );
      props.onClose();
    } catch (error) {
      showAlert(`保存模板失败: ${errorText(error)}`, { kind: 'error' });
    }
  };
  return (
    <SaveTemplateDialog
      title={`存为数据表模板 — ${props.fileName}`}
      namePlaceholder="如:员工花名册模板"
      descriptionPlaceholder="如:包含姓名/部门/薪资字段,用于员工数据管理"
      onSave={save}
      onClose={props.onClose}
    >
      <div className="tm-help">💡 模板将保存当前数据表的表头结构(字段名 + 类型),不包含数据行。 其他空间可通过"引用数据表模板"快速创建相同结构的新数据表。</div>
    </SaveTemplateDialog>
  );
}

export function InstantiateDataTableTemplateDialog(props: {
  workspaceId: string;
  parentId: string | null;
  nodeName: string;
  onClose: () => void;
  onCreated?: (t: { resourceId: string; fileName: string; chartPageId?: string }) => void;
}) {
  const [templates, setTemplates] = useState<DataTableTemplate[] | null>(null);
  const [chosen, setChosen] = useState<DataTableTemplate | null>(null);
  const [name, setName] = useState('');
  const [creating, setCreating] = useState(false);
  useEffect(() => {
    listDataTableTemplates(props.workspaceId).then(setTemplates, (e) => {
      setTemplates([]);
      showAlert(`加载模板列表失败: ${errorText(e)}`, { kind: 'error' });
    });
  }, [props.workspaceId]);
  const create = async () => {
    if (!chosen) return showAlert('请先选择一个模板');
    if (!name.trim()) return showAlert('请输入新数据表名称');
    setCreating(true);
    try {
      const reply = await instantiateDataTableTemplate(props.workspaceId, props.parentId, chosen.id, name.trim());
      props.onCreated?.({ resourceId: reply.data_table.resource_id, fileName: instantiatedFileName(reply), chartPageId: reply.html?.resource_id });
      props.onClose();
    } catch (error) {
      showAlert(`引用模板失败: ${errorText(error)}`, { kind: 'error' });
    } finally {
      setCreating(false);
    }
  };
  return (
    <Modal
      title={`引用数据表模板 — ${props.nodeName}`}
      onClose={props.onClose}
      footer={
        <>
          <button type="button" className="tm-button" onClick={props.onClose}>取消</button>
          <button type="button" className="tm-button tm-primary" disabled={creating} onClick={() => void create()}>{creating ? '创建中...' : '创建数据表'}</button>
        </>
      }
    >
      {templates === null ? (
        <div className="tm-muted">加载中...</div>
      ) : templates.length === 0 ? (
        <div className="tm-muted">当前工作空间内没有数据表模板。请先在 XLSX 文件上右键"存为数据表模板..."。</div>
      ) : (
        <>
          <div className="tm-section-title">选择数据表模板({templates.length} 个可用)</div>
          {templates.map((t) => (
            <label key={t.id} className="tm-check">
              <input
                type="radio"
                name="dt-template"
                checked={chosen?.id === t.id}
                onChange={() => {
                  setChosen(t);
                  if (!name.trim()) setName(`${t.name}-副本`);
                }}
              />
              {t.name} {t.description ? <span className="tm-muted tm-small">{t.description}</span> : null}
            </label>
          ))}
        </>
      )}
      <label className="tm-field">
        新数据表名称(不含 .xlsx)
        <input className="tm-input" maxLength={TEMPLATE_NAME_MAX} placeholder="如:2026年员工花名册" value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <div className="tm-help">💡 引用模板将创建新的 XLSX 数据表(3-Sheet 结构 + SQLite 镜像), 表头结构与模板一致,数据行为空。若模板包含 HTML 图表,也会一并复制。</div>
    </Modal>
  );
}
