// The right pane's data table tab: for a selected data table, its field list to edit and the
// extraction's unfilled suggestions; for another file, the rows it put into data tables, or what
// to do when there are none.
import { useEffect, useState } from 'react';
import { errorText, invokeCommand, type ResourceNode } from '../../../lib/ipc';
import { showAlert, showToast } from '../../../lib/notices';
import { Modal, useWindowEvent } from '../../../lib/ui';
import { useExplorer } from '../../explorer';
import { openFile } from '../../explorer/navigation';
import { paneSubject } from '../../details/selection';
import * as api from '../api';
import { callCore } from '../core_calls';
import { FIELD_TYPES } from '../dialogs/createTable';
import type { DataTableMeta, TableLocation } from '../types';
import { SaveFailure, writeWithLockRetries } from '../view/lockedSave';
import { windowLockPrompts } from '../view/lockPrompts';
import { addField, editableLayout, editedFields, fieldsToSave, LAYOUT_REFUSED, moveField, removeField, type EditedField } from './fieldEditing';
import { loadFileTables, syncReport, syncTargets, writeCell, writeEverywhere, type FileTableRows } from './fileRows';
import { ReRecognizeButton } from './ReRecognizeButton';
import { SuggestionList } from './SuggestionList';
import { acceptSuggestion, persistWithout, rejectSuggestion, suggestionsOf, type Settled, type UnfilledSuggestion } from './suggestions';
import './panel.css';

const raise = (name: string, detail: unknown) => window.dispatchEvent(new CustomEvent(name, { detail }));

const FILE_HINT = '右键文件 → "在模板引擎中打开"可识别文档待填字段; 或在 AI 对话中让 AI 识别文件中的结构化信息。';
const TABLE_HINT = '在 AI 对话中拖入文件并描述意图,AI 会自动生成表头创建数据表; 或选中数据表后拖入文件,AI 会抽取键值对写入新行。';

// What the panel says when the selected node has no structured data: a node that is no file is
// "未选择文件".
export function NothingStored(props: { name: string; dataTable?: boolean }) {
  return (
    <div className="dt-side-empty" data-testid="structured-empty">
      <b>{props.name || '未选择文件'}</b>
      <div className="tm-muted">{props.dataTable ? '数据表 · 暂无抽取结果' : '结构化数据'}</div>
      <div>暂无结构化数据</div>
      <div className="tm-muted tm-small">{props.dataTable ? TABLE_HINT : FILE_HINT}</div>
    </div>
  );
}

export function DataTableSidePanel() {
  const subject = paneSubject(useExplorer());
  if (subject.kind !== 'one')
    return (
      <div className="tm-pane-body dt-side dt-side-empty" data-testid="structured-empty">
        <b>结构化数据</b>
        <div className="tm-muted">选中文件或在模板引擎中打开文档查看字段</div>
      </div>
    );
  const node = subject.node as unknown as ResourceNode;
  return (
    <div className="tm-pane-body dt-side" data-testid="dt-side-panel">
      {node.type !== 'file' ? (
        <NothingStored name="" />
      ) : node.isDataTable ? (
        <TablePanel key={node.id} table={{ workspaceId: subject.containerId, resourceId: node.id, relPath: node.relPath ?? '', fileName: node.name }} />
      ) : (
        <FileRowsPanel key={node.id} fileId={node.id} fileName={node.name} />
      )}
    </div>
  );
}

export function TablePanel(props: { table: TableLocation }) {
  const { table } = props;
  const [meta, setMeta] = useState<DataTableMeta | null | undefined>();
  const [error, setError] = useState<string | null>(null);
  const load = () =>
    api.getDataTableMeta(table.resourceId).then(
      (m) => {
        setMeta(m);
        setError(m ? null : '未找到数据表字段定义(sidecar JSON 缺失)');
      },
      (e) => setError(`加载字段定义失败:${errorText(e)}`),
    );
  useEffect(() => void load(), [table.resourceId]);
  const mine = (d: unknown) => (d as { resourceId?: string; dataTableResourceId?: string } | null)?.resourceId === table.resourceId || (d as { dataTableResourceId?: string } | null)?.dataTableResourceId === table.resourceId;
  useWindowEvent('velko-data-table-meta-refreshed', (d) => mine(d) && void load());
  useWindowEvent('velko-data-table-fields-saved', (d) => mine(d) && void load());
  if (error) return <div className="tm-error-text">{error}</div>;
  if (!meta) return <div className="tm-muted">加载中...</div>;
  return (
    <>
      {editableLayout(meta) ? <FieldEditor table={table} meta={meta} /> : <div className="dt-bar dt-bar-warning" data-testid="dt-field-refused">{LAYOUT_REFUSED}</div>}
      <UnfilledSuggestions dataTableResourceId={table.resourceId} tableName={table.fileName} />
    </>
  );
}

// A save is announced with "velko-data-table-fields-saved", on which the panel reads the table again.
function FieldEditor(props: { table: TableLocation; meta: DataTableMeta }) {
  const { table, meta } = props;
  const [fields, setFields] = useState<EditedField[]>(() => editedFields(meta));
  const [saving, setSaving] = useState(false);
  useEffect(() => setFields(editedFields(meta)), [meta]);
  useWindowEvent('velko-exit-data-table-edit', (d) => (d as { resourceId?: string } | null)?.resourceId === table.resourceId && setFields(editedFields(meta)));
  const change = (k: number, patch: Partial<EditedField>) => setFields(fields.map((f, i) => (i === k ? { ...f, ...patch } : f)));

  const save = async () => {
    let list: ReturnType<typeof fieldsToSave>;
    try {
      list = fieldsToSave(fields);
    } catch (e) {
      return showAlert(errorText(e), { kind: 'warning' });
    }
    setSaving(true);
    try {
      await writeWithLockRetries(
        table.fileName,
        () => callCore('update_data_table_fields', { params: { resourceId: table.resourceId, workspaceId: table.workspaceId, fields: list, description: meta.description ?? null } }),
        windowLockPrompts,
      );
      raise('velko-exit-data-table-edit', { resourceId: table.resourceId });
      raise('velko-data-table-fields-saved', { resourceId: table.resourceId, workspaceId: table.workspaceId });
    } catch (e) {
      showAlert(e instanceof SaveFailure ? e.message : `保存失败:${errorText(e)}`, { kind: 'error' });
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="dt-fields" data-testid="dt-field-editor">
      <div className="tm-row">
        <b>字段</b>
        <span className="tm-grow" />
        <button type="button" className="tm-button" onClick={() => setFields(addField(fields))}>+ 新增</button>
        <ReRecognizeButton table={table} disabled={saving} onDone={() => raise('velko-data-table-meta-refreshed', { resourceId: table.resourceId })} />
      </div>
      {fields.map((f, k) => (
        <div key={k} className="dt-field-row" data-testid="dt-field-row">
          <input className="tm-input" aria-label="字段名" value={f.name} onChange={(e) => change(k, { name: e.target.value })} />
          <select className="tm-input" aria-label="类型" value={f.type} onChange={(e) => change(k, { type: e.target.value })}>
            {FIELD_TYPES.map(([value, label]) => (
              <option key={value} value={value}>{label}</option>
            ))}
          </select>
          <input className="tm-input" aria-label="备注" placeholder="备注" value={f.comment} onChange={(e) => change(k, { comment: e.target.value })} />
          <label className="tm-check" title="显示">
            <input type="checkbox" checked={f.visible} onChange={(e) => change(k, { visible: e.target.checked })} />
          </label>
          <button type="button" className="tm-link" title="上移" disabled={k === 0} onClick={() => setFields(moveField(fields, k, -1))}>↑</button>
          <button type="button" className="tm-link" title="下移" disabled={k === fields.length - 1} onClick={() => setFields(moveField(fields, k, 1))}>↓</button>
          <button type="button" className="tm-link" title="删除" disabled={fields.length <= 1} onClick={() => setFields(removeField(fields, k))}>✕</button>
        </div>
      ))}
      <div className="tm-row">
        <button type="button" className="tm-button" onClick={() => setFields(editedFields(meta))}>重置</button>
        <button type="button" className="tm-button tm-primary" disabled={saving} onClick={() => void save()} data-testid="dt-field-save">{saving ? '保存中...' : '保存字段'}</button>
      </div>
    </div>
  );
}

// The stored extraction result's unfilled suggestions; a table with no stored result says so.
function UnfilledSuggestions(props: { dataTableResourceId: string; tableName: string }) {
  // undefined while it loads
  const [stored, setStored] = useState<Record<string, unknown> | null | undefined>(undefined);
  const [failure, setFailure] = useState('');
  const load = () =>
    callCore('get_recognition_result', { resourceId: props.dataTableResourceId }).then(
      (r) => {
        setFailure('');
        try {
          setStored(r?.structured_data ? (JSON.parse(r.structured_data) as Record<string, unknown>) : null);
        } catch {
          setStored(null);
        }
      },
      (e) => setFailure(errorText(e)),
    );
  useEffect(() => void load(), [props.dataTableResourceId]);
  useWindowEvent('velko-data-table-extracted', (d) => (d as { resourceId?: string } | null)?.resourceId === props.dataTableResourceId && void load());
  if (failure) return <div className="tm-error-text">加载失败: {failure}</div>;
  if (stored === undefined) return null;
  if (stored === null) return <NothingStored name={props.tableName} dataTable />;
  const list = suggestionsOf(stored);
  if (list.length === 0) return null;
  const settle = async (s: UnfilledSuggestion, outcome: Settled | undefined) => {
    if (outcome) showToast(outcome.text, outcome.kind);
    if (outcome && !outcome.settled) return;
    setStored(await persistWithout(props.dataTableResourceId, stored, s));
  };
  return <SuggestionList list={list} onAccept={async (s) => settle(s, await acceptSuggestion(props.dataTableResourceId, s))} onReject={async (s) => settle(s, await rejectSuggestion(props.dataTableResourceId, s))} />;
}

export function FileRowsPanel(props: { fileId: string; fileName?: string }) {
  const [tables, setTables] = useState<FileTableRows[] | undefined>();
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState<{ targets: FileTableRows[]; resolve: (all: boolean) => void } | null>(null);
  const load = () =>
    loadFileTables(props.fileId).then(
      (t) => {
        setTables(t);
        setError(null);
      },
      (e) => setError(errorText(e)),
    );
  useEffect(() => void load(), [props.fileId]);
  const names = (d: unknown) => {
    const x = (d ?? {}) as { fileResourceId?: string; clearedFileIds?: string[] };
    return x.fileResourceId === props.fileId || (x.clearedFileIds ?? []).includes(props.fileId);
  };
  useWindowEvent('velko-data-table-extracted', (d) => names(d) && void load());
  useWindowEvent('velko-data-table-recognition-reconciled', (d) => names(d) && void load());

  const edit = async (table: FileTableRows, rowNumber: number, field: string, value: string) => {
    try {
      await writeCell(table.dataTableResourceId, rowNumber, field, value);
    } catch (e) {
      return showAlert(`保存失败: ${errorText(e)}`, { kind: 'error' });
    }
    const targets = syncTargets(tables ?? [], table.dataTableResourceId, field);
    if (targets.length > 0 && (await new Promise<boolean>((resolve) => setAsking({ targets, resolve })))) {
      const report = await writeEverywhere(targets, field, value);
      if (report.failed > 0) showAlert(syncReport(report), { kind: 'warning' });
    }
    raise('velko-data-table-cell-updated', { dataTableResourceId: table.dataTableResourceId });
    await load();
  };

  const open = async (table: FileTableRows) => {
    if (!table.workspaceId) return showAlert('无法确定数据表所在空间', { kind: 'error' });
    try {
      const node = await invokeCommand('get_resource_node', { workspaceId: table.workspaceId, resourceId: table.dataTableResourceId });
      if (!node) {
        showToast('数据表已删除或位于回收站，关联列表将自动刷新', 'warning');
        return void load();
      }
      openFile(table.workspaceId, node, 'single');
    } catch (e) {
      showAlert(`打开数据表失败：${errorText(e)}`, { kind: 'error' });
    }
  };

  if (error) return <div className="tm-error-text">加载失败: {error}</div>;
  if (!tables) return <div className="tm-muted">加载中...</div>;
  if (tables.length === 0) return <NothingStored name={props.fileName ?? ''} />;
  return (
    <div data-testid="dt-file-rows">
      {tables.map((t) => (
        <div key={t.dataTableResourceId || t.dataTableName} className="dt-file-table" data-testid="dt-file-table">
          <div className="tm-row">
            <b>{t.dataTableName}</b>
            <span className="tm-grow" />
            {!t.pseudo && <button type="button" className="tm-link" onClick={() => void open(t)}>打开</button>}
          </div>
          {t.rows.map((row) => (
            <div key={row.rowNumber} className="dt-file-row">
              <div className="tm-muted">第 {row.rowNumber} 行</div>
              {t.fields.map((f) => (
                <label key={f} className="dt-file-cell">
                  <span>{f}</span>
                  <input
                    className="tm-input"
                    defaultValue={row.values[f] ?? ''}
                    readOnly={t.pseudo}
                    onBlur={(e) => {
                      if (!t.pseudo && e.target.value !== (row.values[f] ?? '')) void edit(t, row.rowNumber, f, e.target.value);
                    }}
                  />
                </label>
              ))}
            </div>
          ))}
        </div>
      ))}
      {asking && (
        <Modal
          title="同步更新提示"
          onClose={() => {
            asking.resolve(false);
            setAsking(null);
          }}
          footer={
            <>
              <button type="button" className="tm-button" onClick={() => { asking.resolve(false); setAsking(null); }}>仅当前数据表</button>
              <button type="button" className="tm-button tm-primary" onClick={() => { asking.resolve(true); setAsking(null); }}>同步所有 {asking.targets.length + 1} 张数据表</button>
            </>
          }
        >
          <div>其他数据表中也有来自此文件的同名字段，是否一起更新？</div>
        </Modal>
      )}
    </div>
  );
}
