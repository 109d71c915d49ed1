// The data table view's toolbar: the name, save, add row, reload, the structure editing switch,
// the workbook import, the multimodal switch, the quality board, the background tasks, saving as a
// template and duplicate removal.
import { useRef } from 'react';
import type { TableLocation } from '../types';
import type { TabPin } from './DataTableView';
import { badgeText } from './backgroundTasks';
import type { SessionState } from './tableSession';
import { TitleEditor } from './TitleEditor';
import { useIconsOnly } from './toolbarFit';

export function TableToolbar(props: {
  table: TableLocation;
  state: SessionState;
  canEdit: boolean;
  columns: number;
  editingStructure: boolean;
  importing: string | null;
  multimodal: boolean;
  activeTasks: number;
  pin?: TabPin;
  onSave: () => void;
  onAddRow: () => void;
  onReload: () => void;
  onToggleStructure: () => void;
  onImport: (file: File) => void;
  onToggleMultimodal: () => void;
  onQuality: () => void;
  onTasks: () => void;
  onSaveAsTemplate: () => void;
  onDedupe: () => void;
}) {
  const { state, columns, editingStructure, importing, multimodal } = props;
  const importInput = useRef<HTMLInputElement>(null);
  const busy = state.loading || state.saving;
  const [toolbar, compactToolbar] = useIconsOnly();
  return (
    <div ref={toolbar} className={`dt-toolbar${compactToolbar ? ' dt-compact' : ''}`} data-testid="dt-toolbar">
      <TitleEditor table={props.table} onRenamed={props.onReload} />
      <button type="button" className="tm-button" title="保存" disabled={!state.dirty || busy} onClick={props.onSave} data-testid="dt-save">
        💾<span className="dt-label"> {state.saving ? '保存中...' : '保存'}</span>
      </button>
      <button type="button" className="tm-button" title="添加行" disabled={!props.canEdit || columns === 0} onClick={props.onAddRow}>
        ＋<span className="dt-label"> 添加行</span>
      </button>
      <button type="button" className="tm-button" title="刷新" disabled={busy} onClick={props.onReload}>
        ↻<span className="dt-label"> 刷新</span>
      </button>
      <button
        type="button"
        className="tm-button"
        title={editingStructure ? '退出编辑模式' : '修改数据表:跳到右栏编辑字段,同时激活页眉页脚编辑'}
        disabled={state.loading}
        onClick={props.onToggleStructure}
      >
        ✏️<span className="dt-label"> {editingStructure ? '完成编辑' : '修改数据表'}</span>
      </button>
      <button
        type="button"
        className="tm-button"
        title="导入 Excel"
        disabled={importing !== null || state.loading || state.saving || columns === 0}
        onClick={() => importInput.current?.click()}
      >
        📥<span className="dt-label"> {importing !== null ? '导入中...' : '导入 Excel'}</span>
      </button>
      <input
        ref={importInput}
        type="file"
        accept=".xlsx,.xlsm"
        hidden
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = '';
          if (file) props.onImport(file);
        }}
      />
      <button
        type="button"
        className="tm-button"
        title={multimodal ? 'AI多模态模式已开启 — 图片文件将直接发送给视觉大模型(看图抽取),跳过OCR阶段,对复杂表格/旋转表格更准确' : 'AI多模态模式已关闭 — 使用OCR识别文字+文本LLM抽取(默认模式)'}
        disabled={busy}
        onClick={props.onToggleMultimodal}
      >
        👁️<span className="dt-label"> {multimodal ? '多模态开' : '多模态关'}</span>
      </button>
      <button type="button" className="tm-button" title="抽取质量、金标校准和灰度自动应用" disabled={state.loading || columns === 0} onClick={props.onQuality}>
        📊<span className="dt-label"> 质量看板</span>
      </button>
      <button type="button" className="tm-button" title="查看独立于 AI 对话的后台自动抽取任务" disabled={state.loading || columns === 0} onClick={props.onTasks}>
        ⚙️<span className="dt-label"> 后台任务</span>{props.activeTasks > 0 && <span className="tm-badge tm-badge-danger">{badgeText(props.activeTasks)}</span>}
      </button>
      {props.pin && (
        <button
          type="button"
          className="tm-button"
          title={props.pin.pinned ? '取消固定 — 新打开文件会自动切换页签' : '固定页签 — 新打开文件不会自动切换,保持本表可见'}
          onClick={props.pin.toggle}
          data-testid="dt-pin"
        >
          📌<span className="dt-label"> {props.pin.pinned ? '已固定' : '固定'}</span>
        </button>
      )}
      <button type="button" className="tm-button" title="将当前数据表存为模板(可选择模板库,选择是否保留数据)" disabled={state.loading || columns === 0} onClick={props.onSaveAsTemplate}>
        📋<span className="dt-label"> 存为模板</span>
      </button>
      <button type="button" className="tm-button" title="选择字段并去除重复行" disabled={!props.canEdit} onClick={props.onDedupe}>
        🔍<span className="dt-label"> 去重</span>
      </button>
      <span className="tm-muted tm-small dt-label">Ctrl+S 保存</span>
    </div>
  );
}
