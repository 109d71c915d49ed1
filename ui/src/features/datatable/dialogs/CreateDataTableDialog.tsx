// "新建数据表": a name, a description (optionally written by the model) or a template, then the
// field list (optionally proposed by the model), then the table in the chosen folder.
import { useEffect, useState } from 'react';
import { errorText, isDesktopRuntime } from '../../../lib/ipc';
import { showAlert } from '../../../lib/notices';
import { Modal } from '../../../lib/ui';
import { askChatModel } from '../model';
import {
  createDataTable,
  createRequest,
  descriptionQuestion,
  fieldsQuestion,
  FIELD_TYPES,
  firstField,
  listDataTableTemplates,
  nextField,
  parseModelFields,
  tableFileName,
  templateFields,
  type DataTableTemplate,
  type DraftField,
} from './createTable';

export interface CreatedTable {
  workspaceId: string;
  resourceId: string;
  fileName: string;
}

export function CreateDataTableDialog(props: { workspaceId: string; parentId: string | null; onClose: () => void; onCreated?: (t: CreatedTable) => void }) {
  const [step, setStep] = useState<1 | 2>(1);
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [fields, setFields] = useState<DraftField[]>([firstField()]);
  const [templates, setTemplates] = useState<DataTableTemplate[] | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [busy, setBusy] = useState<'description' | 'fields' | 'create' | null>(null);

  const desktop = isDesktopRuntime();
  useEffect(() => {
    if (!desktop) {
      showAlert('仅桌面端可用', { title: '仅桌面端可用' });
      props.onClose();
      return;
    }
    listDataTableTemplates(props.workspaceId).then(setTemplates, () => setTemplates([]));
  }, [props.workspaceId]);
  if (!desktop) return null;

  const choose = (t: DataTableTemplate) => {
    if (chosen === t.id) {
      setChosen(null);
      setName('');
      setDescription('');
      setFields([firstField()]);
      return;
    }
    setChosen(t.id);
    if (!name.trim()) setName(`${t.name}-副本`);
    if (!description.trim() && t.description) setDescription(t.description);
    setFields(templateFields(t));
  };

  const writeDescription = async () => {
    if (!name.trim()) return showAlert('请先输入数据表名称');
    setBusy('description');
    try {
      setDescription((await askChatModel(descriptionQuestion(name.trim()))).trim());
    } catch (error) {
      showAlert(`AI 生成说明失败: ${errorText(error)}`, { kind: 'error' });
    } finally {
      setBusy(null);
    }
  };

  const proposeFields = async () => {
    setBusy('fields');
    try {
      setFields(parseModelFields(await askChatModel(fieldsQuestion(name.trim(), description))));
    } catch (error) {
      const text = errorText(error);
      showAlert(text === 'AI 未返回有效字段定义，请手动添加' ? text : `AI 生成字段失败: ${text}`, { kind: 'error' });
    } finally {
      setBusy(null);
    }
  };

  const create = async () => {
    const request = createRequest(props.workspaceId, props.parentId, name, description, fields);
    if (typeof request === 'string') return showAlert(request);
    setBusy('create');
    try {
      const reply = await createDataTable(request);
      const created = { workspaceId: props.workspaceId, resourceId: reply.resource_id, fileName: tableFileName(request.name) };
      window.dispatchEvent(new CustomEvent('velko-data-table-created', { detail: created }));
      props.onCreated?.(created);
      props.onClose();
    } catch (error) {
      showAlert(`创建失败: ${errorText(error)}`, { kind: 'error' });
    } finally {
      setBusy(null);
    }
  };

  const update = (i: number, patch: Partial<DraftField>) => setFields(fields.map((f, j) => (j === i ? { ...f, ...patch } : f)));
  const move = (i: number, by: -1 | 1) => {
    const j = i + by;
    if (j < 0 || j >= fields.length) return;
    const next = [...fields];
    [next[i], next[j]] = [next[j], next[i]];
    setFields(next);
  };

  const footer =
    step === 1 ? (
      <>
        <button type="button" className="tm-button" onClick={props.onClose}>取消</button>
        <button type="button" className="tm-button tm-primary" onClick={() => (name.trim() ? setStep(2) : showAlert('请输入数据表名称'))}>下一步</button>
      </>
    ) : (
      <>
        <button type="button" className="tm-button" onClick={() => setStep(1)}>上一步</button>
        <button type="button" className="tm-button tm-primary" disabled={busy !== null} onClick={() => void create()} data-testid="dt-create-submit">
          {busy === 'create' ? '创建中...' : '创建数据表'}
        </button>
      </>
    );

  return (
    <Modal title={<>新建数据表 <span className="tm-badge">{step}/2</span></>} onClose={props.onClose} footer={footer} width={640} testId="dt-create-dialog">
      {step === 1 ? (
        <>
          <label className="tm-field">
            数据表名称 *
            <input className="tm-input" autoFocus placeholder="如: 员工信息表、Q3 销售明细" value={name} onChange={(e) => setName(e.target.value)} data-testid="dt-create-name" />
          </label>
          <div className="tm-help">将创建 {name.trim() || '数据表'}.xlsx（含 3 个工作表）</div>
          <label className="tm-field">
            <span className="tm-between">
              数据表说明
              <button type="button" className="tm-link" disabled={busy !== null || !name.trim()} onClick={() => void writeDescription()}>
                {busy === 'description' ? '生成中...' : 'AI 生成'}
              </button>
            </span>
            <textarea className="tm-input" rows={3} value={description} onChange={(e) => setDescription(e.target.value)} />
          </label>
          <div className="tm-section-title">或从模板创建</div>
          {templates === null ? (
            <div className="tm-muted">加载模板中...</div>
          ) : templates.length === 0 ? (
            <div className="tm-muted">暂无可用模板。在 XLSX 文件上右键选择「存为数据表模板...」即可创建。</div>
          ) : (
            <div className="tm-row" style={{ flexWrap: 'wrap' }}>
              {templates.map((t) => (
                <button key={t.id} type="button" className={`tm-button${chosen === t.id ? ' tm-primary' : ''}`} onClick={() => choose(t)}>
                  {t.name}
                </button>
              ))}
            </div>
          )}
          {chosen && <div className="tm-help">已选择「{templates?.find((t) => t.id === chosen)?.name}」模板，点击下一步即可查看并修改字段。</div>}
        </>
      ) : (
        <>
          <div className="tm-between">
            <span>字段定义 *</span>
            <button type="button" className="tm-link" disabled={busy !== null} onClick={() => void proposeFields()}>
              {busy === 'fields' ? '生成中...' : 'AI 生成字段'}
            </button>
          </div>
          {fields.map((f, i) => (
            <div key={i} className="tm-row">
              <input className="tm-input" placeholder={`字段 ${i + 1} 名称`} value={f.name} onChange={(e) => update(i, { name: e.target.value })} />
              <select className="tm-input" value={f.type} onChange={(e) => update(i, { type: e.target.value })}>
                {FIELD_TYPES.map(([v, label]) => <option key={v} value={v}>{label}</option>)}
              </select>
              <input className="tm-input tm-grow" placeholder="如: 员工工号，用于关联考勤" value={f.comment} onChange={(e) => update(i, { comment: e.target.value })} />
              <button type="button" className="tm-icon-button" title="上移" onClick={() => move(i, -1)}>↑</button>
              <button type="button" className="tm-icon-button" title="下移" onClick={() => move(i, 1)}>↓</button>
              <button type="button" className="tm-icon-button" title="删除" disabled={fields.length <= 1} onClick={() => setFields(fields.filter((_, j) => j !== i))}>×</button>
            </div>
          ))}
          <button type="button" className="tm-link" onClick={() => setFields([...fields, nextField(fields.length)])}>+ 添加字段</button>
          <div className="tm-help">字段备注写入 Sheet2「说明」字段说明表，帮助 AI 抽取文件时理解字段含义。点 ↑↓ 箭头调整字段顺序。</div>
        </>
      )}
    </Modal>
  );
}
