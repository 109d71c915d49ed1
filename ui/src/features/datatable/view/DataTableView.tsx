// A data table in the centre column: an editable, virtualised grid over every row of its
// workbook, with sorting, column filters, duplicate removal, column statistics, validation fixes,
// the print header and footer, renaming and re-reading the workbook's structure.
import { useRef, useState, type ClipboardEvent, type KeyboardEvent } from 'react';
import { readText, writeText } from '../../../lib/storage';
import { raiseWindowEvent, useWindowEvent } from '../../../lib/ui';
import type { TableLocation } from '../types';
import { parsePastedRows } from './gridRules';
import { GridBody, gridWidthFor, type GridHandlers } from './GridBody';
import { GridHead } from './GridHead';
import { HeaderFooterBar, useHeaderFooter } from './HeaderFooterBar';
import { BackgroundTasksDialog, useActiveTaskCount } from './BackgroundTasksDialog';
import { DedupeDialog } from './DedupeDialog';
import { DROP_ZONE_KIND } from './fileDrop';
import { InvalidBar } from './InvalidBar';
import { PendingConfirmations } from './PendingConfirmations';
import { ReRecognizeButton } from '../panel/ReRecognizeButton';
import { QualityDashboardDialog } from './QualityDashboardDialog';
import { TableFooter } from './TableFooter';
import { TableToolbar } from './TableToolbar';
import { useGridView } from './useGridView';
import { namesTable, useTableSession } from './useTableSession';
import { useTableFileDrop } from './useTableFileDrop';
import { useWorkbookImport } from './useWorkbookImport';
import './view.css';

const MULTIMODAL_KEY = 'tallowmere.dataTable.multimodalEnabled';

// The pin of the tab the view is in, where that tab can be pinned.
export interface TabPin {
  pinned: boolean;
  toggle: () => void;
}

export function DataTableView(props: { table: TableLocation; pin?: TabPin }) {
  const { table } = props;
  const { session, state, reload } = useTableSession(table, () => grid.clearSortAndFilters());
  const grid = useGridView(state);
  const [editingStructure, setEditingStructure] = useState(false);
  const [dedupeOpen, setDedupeOpen] = useState(false);
  const [multimodal, setMultimodal] = useState(() => readText(MULTIMODAL_KEY) === 'true');
  const headerFooter = useHeaderFooter(table.resourceId);
  const { importing, importWorkbook } = useWorkbookImport(session, headerFooter);
  const [tasksOpen, setTasksOpen] = useState(false);
  const [qualityOpen, setQualityOpen] = useState(false);
  const scroller = useRef<HTMLDivElement>(null);
  const drop = useTableFileDrop(table, session, multimodal, scroller);

  useWindowEvent('velko-edit-data-table-fields', (d) => namesTable(d, table.resourceId) && setEditingStructure(true));
  useWindowEvent('velko-exit-data-table-edit', (d) => namesTable(d, table.resourceId) && setEditingStructure(false));

  const { fields } = grid;
  const activeTasks = useActiveTaskCount(table.resourceId, state.meta !== null);
  const canEdit = session.editable;

  const save = () => void session.save();
  const onKeyDownView = (e: KeyboardEvent) => {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') {
      e.preventDefault();
      if (state.dirty && !state.saving) save();
    }
  };

  const handlers = useRef<GridHandlers>(null as unknown as GridHandlers);
  handlers.current = {
    activate: grid.setActive,
    change: (rowId, col, value) => session.setCell(rowId, col, value),
    key: grid.onCellKey,
    remove: (rowId) => session.deleteRows([rowId]),
    reextract: (position) => drop.reextract(state.rowSources[position]),
  };

  const onPaste = (e: ClipboardEvent) => {
    if (!canEdit || importing !== null) return;
    const rows = parsePastedRows(e.clipboardData.getData('text/plain'), fields.map((f) => f.name));
    if (rows === null) return;
    e.preventDefault();
    session.appendRows(rows);
  };

  if (!state.meta) {
    return (
      <div className="tm-center-fill" data-testid="data-table-view">
        {state.loadError ? <div className="tm-error-text">{state.loadError}</div> : <div className="tm-muted">{state.loading ? '加载中...' : '未加载字段定义'}</div>}
      </div>
    );
  }

  const busy = state.loading || state.saving;
  const gridWidth = gridWidthFor(fields.length);

  return (
    <div className="dt-view" data-testid="data-table-view" onKeyDown={onKeyDownView} tabIndex={-1}>
      <TableToolbar
        table={table}
        state={state}
        canEdit={canEdit}
        columns={fields.length}
        editingStructure={editingStructure}
        importing={importing}
        multimodal={multimodal}
        activeTasks={activeTasks}
        pin={props.pin}
        onSave={save}
        onAddRow={() => session.addRow()}
        onReload={reload}
        onToggleStructure={() => {
          if (!editingStructure) raiseWindowEvent('velko-set-right-tab', { tab: 'data_table', ensureVisible: true });
          setEditingStructure(!editingStructure);
        }}
        onImport={(file) => void importWorkbook(file)}
        onToggleMultimodal={() => {
          writeText(MULTIMODAL_KEY, String(!multimodal));
          setMultimodal(!multimodal);
        }}
        onQuality={() => setQualityOpen(true)}
        onTasks={() => setTasksOpen(true)}
        onSaveAsTemplate={() =>
          raiseWindowEvent('velko-data-table-save-as-template', { workspaceId: table.workspaceId, resourceId: table.resourceId, fileName: table.fileName, relPath: table.relPath })
        }
        onDedupe={() => setDedupeOpen(true)}
      />

      {state.mismatch && (
        <div className="dt-bar dt-bar-warning" data-testid="dt-mismatch">
          检测到 XLSX 结构已变化(字段定义 {state.mismatch.expected} 列,XLSX 实际 {state.mismatch.actual} 列)。 保存可能导致数据写错列,建议先点
          <ReRecognizeButton table={table} disabled={busy} onDone={() => session.load()} />
          同步字段定义。
        </div>
      )}

      {importing && <div className="dt-bar">{importing}</div>}
      {drop.extracting && <div className="dt-bar" data-testid="dt-extracting">🤖 已发送到 AI 对话抽取,请查看右侧面板的执行过程...</div>}
      <PendingConfirmations workspaceId={table.workspaceId} dataTableResourceId={table.resourceId} />
      {state.invalid.length > 0 && <InvalidBar session={session} />}
      {state.saveError && <div className="dt-bar dt-bar-error">保存失败，本地修改已保留；请修复问题后再次保存</div>}
      {state.loadError && <div className="dt-bar dt-bar-error">{state.loadError}</div>}

      <HeaderFooterBar kind="header" record={headerFooter.record} editable={editingStructure} onEdit={headerFooter.edit} />

      <div className="dt-grid" ref={scroller} onPaste={onPaste} data-testid="dt-grid" data-drop-zone={DROP_ZONE_KIND} data-drop-workspace-id={table.workspaceId}>
        <GridHead view={grid} width={gridWidth} />
        {state.rows.length === 0 && !state.loading ? (
          <div className="dt-empty tm-muted">
            {fields.length > 0 ? '暂无数据,拖入文件让 AI 识别填写,或点击「+ 添加行」' : '未加载字段定义'}
            {fields.length > 0 && (
              <div className="dt-drop-hint">{drop.sentToAssistant ? '💡 已发送到 AI 对话,识别结果将自动写入此数据表' : '💡 提示:从左栏拖入文件到此区域,AI 将自动识别并填入字段'}</div>
            )}
          </div>
        ) : (
          <GridBody
            scroller={scroller}
            rows={state.rows}
            order={grid.order}
            columns={fields.length}
            rowSources={state.rowSources}
            invalidByRow={grid.invalidByRow}
            active={grid.active}
            canEdit={canEdit}
            handlers={handlers}
            scrollTo={grid.scrollTo}
          />
        )}
      </div>

      <HeaderFooterBar kind="footer" record={headerFooter.record} editable={editingStructure} onEdit={headerFooter.edit} />

      <TableFooter state={state} columns={fields.length} stats={grid.footerStats} />

      {qualityOpen && <QualityDashboardDialog workspaceId={table.workspaceId} dataTableResourceId={table.resourceId} onClose={() => setQualityOpen(false)} />}
      {tasksOpen && <BackgroundTasksDialog dataTableResourceId={table.resourceId} onClose={() => setTasksOpen(false)} />}
      {dedupeOpen && <DedupeDialog session={session} onClose={() => setDedupeOpen(false)} />}
    </div>
  );
}
