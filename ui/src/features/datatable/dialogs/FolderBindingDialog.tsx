// "关联数据表 — folder": the folder's bindings (pause, resume, remove) and the data tables it can
// be bound to, then the offer to extract the files already in it.
import { useEffect, useState } from 'react';
import { errorText, invokeCommand } from '../../../lib/ipc';
import { confirmDialog, showAlert, showToast } from '../../../lib/notices';
import { Modal } from '../../../lib/ui';
import { bindFolder, enqueueFolderFiles, filterCandidates, listFolderBindings, type BindingCandidate, type FolderBinding } from './folderBinding';

export function FolderBindingDialog(props: {
  workspaceId: string;
  folderId: string;
  folderName: string;
  candidates: BindingCandidate[];
  onClose: () => void;
}) {
  const [bindings, setBindings] = useState<FolderBinding[]>([]);
  const [search, setSearch] = useState('');
  const [tab, setTab] = useState<'workspace' | 'template'>('workspace');
  const [choice, setChoice] = useState<BindingCandidate | null>(null);
  const [binding, setBinding] = useState(false);
  const [askExtract, setAskExtract] = useState(false);

  const reload = () =>
    listFolderBindings(props.folderId).then(setBindings, (e) => showAlert(`加载已有关联失败: ${errorText(e)}`, { kind: 'error' }));
  useEffect(() => void reload(), [props.folderId]);

  const bound = new Set(bindings.map((b) => b.data_table_resource_id));
  const shown = filterCandidates(props.candidates, bound, search);
  const inTab = shown.filter((c) => c.source === tab);
  const count = (s: BindingCandidate['source']) => shown.filter((c) => c.source === s).length;

  const toggle = async (b: FolderBinding) => {
    try {
      await invokeCommand('update_folder_binding', { params: { bindingId: b.id, enabled: !b.enabled } });
    } catch (e) {
      showAlert(`更新绑定状态失败: ${errorText(e)}`, { kind: 'error' });
    }
    void reload();
  };
  const unbind = async (b: FolderBinding) => {
    const name = b.dataTableName || b.data_table_resource_id;
    if (!(await confirmDialog(`确定要解除与「${name}」的关联吗?`, { title: '解除关联', kind: 'warning' }))) return;
    try {
      await invokeCommand('delete_folder_binding', { bindingId: b.id });
    } catch (e) {
      showAlert(`解除关联失败: ${errorText(e)}`, { kind: 'error' });
    }
    void reload();
  };
  const bind = async () => {
    setBinding(true);
    const outcome = await bindFolder(props.workspaceId, props.folderId, choice, {
      alert: (m, title) => showAlert(m, { title, kind: 'warning' }),
      confirm: (m, title) => confirmDialog(m, { title, kind: 'warning' }),
    });
    setBinding(false);
    if (outcome !== 'bound') return;
    setChoice(null);
    void reload();
    setAskExtract(true);
  };
  const extractNow = async () => {
    setAskExtract(false);
    showToast(await enqueueFolderFiles(props.workspaceId, props.folderId), 'info');
  };

  if (askExtract) {
    return (
      <Modal
        title="🔍 立即识别文件?"
        onClose={() => setAskExtract(false)}
        footer={
          <>
            <button type="button" className="tm-button" onClick={() => setAskExtract(false)}>暂不处理</button>
            <button type="button" className="tm-button tm-primary" onClick={() => void extractNow()}>立即识别</button>
          </>
        }
      >
        <p>数据表已成功关联到文件夹 {props.folderName}。</p>
        <p>📥 <b>立即识别</b>:后台会扫描文件夹内已有文件，自动抽取并写入数据表。</p>
        <p>🔄 <b>自动识别</b>:以后此文件夹新增文件时会自动识别处理,无需手动操作。</p>
        <p>📋 <b>查看进度</b>:可在数据表工具栏的“后台任务”中查看排队、执行、失败与计费记录。</p>
        <p className="tm-muted">选择“暂不处理”后，后续新增文件仍会自动创建后台任务。</p>
      </Modal>
    );
  }

  return (
    <Modal
      title={`关联数据表 — ${props.folderName}`}
      onClose={props.onClose}
      width={640}
      testId="dt-binding-dialog"
      footer={
        <>
          <button type="button" className="tm-button" onClick={props.onClose}>关闭</button>
          <button type="button" className="tm-button tm-primary" disabled={binding} onClick={() => void bind()}>
            {binding ? '关联中...' : '关联数据表'}
          </button>
        </>
      }
    >
      {bindings.length > 0 && (
        <div className="tm-section">
          <div className="tm-section-title">已关联的数据表({bindings.length})</div>
          {bindings.map((b) => (
            <div key={b.id} className="tm-row">
              <span className="tm-grow">{b.dataTableName || b.data_table_resource_id}</span>
              <span className="tm-badge">{b.enabled ? '启用' : '暂停'}</span>
              <button type="button" className="tm-link" onClick={() => void toggle(b)}>{b.enabled ? '暂停' : '启用'}</button>
              <button type="button" className="tm-link" onClick={() => void unbind(b)}>解除</button>
            </div>
          ))}
        </div>
      )}
      <input className="tm-input" placeholder="🔍 搜索数据表名、路径..." value={search} onChange={(e) => setSearch(e.target.value)} />
      <div className="tm-tabs tm-row">
        <button type="button" className={tab === 'workspace' ? 'tm-active' : undefined} onClick={() => setTab('workspace')}>📂 空间内 ({count('workspace')})</button>
        <button type="button" className={tab === 'template' ? 'tm-active' : undefined} onClick={() => setTab('template')}>📋 模板库 ({count('template')})</button>
      </div>
      {inTab.length === 0 ? (
        <div className="tm-muted">
          {tab === 'workspace'
            ? search.trim() ? '空间内没有匹配搜索结果的数据表。' : '当前空间内没有可用的数据表。'
            : search.trim() ? '模板库中没有匹配搜索结果的数据表。' : '模板库中没有可用的数据表模板。'}
        </div>
      ) : (
        inTab.map((c) => (
          <label key={c.resourceId} className="tm-check">
            <input type="radio" name="dt-binding" checked={choice?.resourceId === c.resourceId} onChange={() => setChoice(c)} />
            📊 {c.name} <span className="tm-badge">{c.source === 'workspace' ? '空间' : '模板'}</span>
            <span className="tm-muted tm-small">{c.containerName} · {c.relPath}</span>
          </label>
        ))
      )}
      <div className="tm-help">💡 关联后,将文件放入此文件夹将自动识别并抽取数据写入关联的数据表。 关联时可选择立即识别文件夹内已有文件。可随时暂停或解除关联。</div>
    </Modal>
  );
}
