// A data table in the centre column: an editable, virtualised grid over every row of its
// workbook, with sorting, column filters, duplicate removal, column statistics, validation fixes,
// the print header and footer, renaming and re-reading the workbook's structure.
import { useEffect, useMemo, useRef, useState, type ClipboardEvent, type KeyboardEvent } from 'react';
import { errorText } from '../../../lib/ipc';
import { confirmDialog, showAlert, showToast } from '../../../lib/notices';
import { readText, writeText } from '../../../lib/storage';
import { useStore } from '../../../lib/store';
import { Modal, useWindowEvent } from '../../../lib/ui';
import * as api from '../api';
import type { TableLocation } from '../types';
import { fieldTypeOf } from './cellRules';
import { columnStatistics, displayOrder, distinctValues, findDuplicateRows, parsePastedRows, statisticsText, type SortDirection } from './gridRules';
import { COLUMN_WIDTH, GridBody, gridWidthFor, type CellPlace, type GridHandlers } from './GridBody';
import { windowLockPrompts } from './lockPrompts';
import { HeaderFooterBar, useHeaderFooter } from './HeaderFooterBar';
import { BackgroundTasksDialog, useActiveTaskCount } from './BackgroundTasksDialog';
import { badgeText } from './backgroundTasks';
import { TableSession } from './tableSession';
import { importedHeaderFooter, importedRows, importQuestion, parseImportAnswer, readWorkbookSheets } from './workbookImport';
import { askChatModel } from '../model';
import { MOUSE_DROP_EVENT } from '../../explorer/transfers/drag';
import { askDuplicateDecision } from './DuplicateDecisionDialog';
import { DROP_ZONE_KIND, dropFilesOnTable, reextractSource, type DroppedFile, type ExtractIntent } from './fileDrop';
import { PendingConfirmations } from './PendingConfirmations';
import { handToAssistant } from '../../assistant/panel/intents';
import { ReRecognizeButton } from '../panel/ReRecognizeButton';
import { QualityDashboardDialog } from './QualityDashboardDialog';
import { useIconsOnly } from './toolbarFit';
import './view.css';

const INVALID_LIST_LIMIT = 50;
const MULTIMODAL_KEY = 'tallowmere.dataTable.multimodalEnabled';

function raise(name: string, detail: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

// Queues an extraction for the workspace's assistant panel and brings the panel into view.
function sendToAssistant(intent: ExtractIntent): void {
  handToAssistant({ workspaceId: intent.workspaceId, type: intent.type, payload: intent.payload, presentation: intent.presentation });
}

function newSession(table: TableLocation): TableSession {
  return new TableSession(table, {
    prompts: windowLockPrompts,
    raise,
    now: () => new Date().toLocaleTimeString(),
  });
}

// Events of other views that name this table.
function namesTable(detail: unknown, resourceId: string): boolean {
  if (typeof detail !== 'object' || detail === null) return false;
  const d = detail as Record<string, unknown>;
  return d.dataTableResourceId === resourceId || d.resourceId === resourceId;
}

type Cell = CellPlace;

// The pin of the tab the view is in, where that tab can be pinned.
export interface TabPin {
  pinned: boolean;
  toggle: () => void;
}

export function DataTableView(props: { table: TableLocation; pin?: TabPin }) {
  const { table } = props;
  const session = useMemo(() => newSession(table), [table.resourceId, table.workspaceId, table.relPath]);
  const state = useStore(session);
  const [sort, setSort] = useState<{ col: number; direction: SortDirection } | null>(null);
  const [filters, setFilters] = useState<Map<number, Set<string>>>(new Map());
  const [filterMenu, setFilterMenu] = useState<number | null>(null);
  const [active, setActive] = useState<Cell | null>(null);
  const [editingStructure, setEditingStructure] = useState(false);
  const [dedupeOpen, setDedupeOpen] = useState(false);
  const [multimodal, setMultimodal] = useState(() => readText(MULTIMODAL_KEY) === 'true');
  const headerFooter = useHeaderFooter(table.resourceId);
  const [toolbar, compactToolbar] = useIconsOnly();
  const [importing, setImporting] = useState<string | null>(null);
  const [tasksOpen, setTasksOpen] = useState(false);
  const [qualityOpen, setQualityOpen] = useState(false);
  const importInput = useRef<HTMLInputElement>(null);
  const [extracting, setExtracting] = useState(false);
  const [sentToAssistant, setSentToAssistant] = useState(false);

  useEffect(() => {
    void session.load();
    return () => session.dispose();
  }, [session]);

  const reload = () => void session.load();
  useWindowEvent('velko-data-table-fields-saved', (d) => namesTable(d, table.resourceId) && reload());
  useWindowEvent('velko-data-table-extracted', (d) => namesTable(d, table.resourceId) && reload());
  useWindowEvent('velko-data-table-cell-updated', (d) => namesTable(d, table.resourceId) && reload());
  useWindowEvent('velko-data-table-meta-refreshed', (d) => {
    if (!namesTable(d, table.resourceId)) return;
    setSort(null);
    setFilters(new Map());
    reload();
  });
  useWindowEvent('velko-edit-data-table-fields', (d) => namesTable(d, table.resourceId) && setEditingStructure(true));
  useWindowEvent('velko-exit-data-table-edit', (d) => namesTable(d, table.resourceId) && setEditingStructure(false));

  // A drop on the grid of the view in sight (other open tables stay hidden and ignore it).
  useWindowEvent<{ kind?: string; workspaceId?: string; source?: { nodes?: DroppedFile[]; sourceWorkspaceId?: string } }>(MOUSE_DROP_EVENT, (d) => {
    if (d?.kind !== DROP_ZONE_KIND || (d.workspaceId && d.workspaceId !== table.workspaceId)) return;
    const grid = scroller.current;
    if (!grid || grid.getClientRects().length === 0) return;
    if (extracting) return showToast('⚠️ 正在处理上一批文件,请稍候...', 'warning');
    setExtracting(true);
    void dropFilesOnTable(d.source?.nodes ?? [], table, session.state.meta, multimodal, {
      alert: (message, title) => showAlert(message, { title, kind: title ? 'warning' : 'error' }),
      notify: (message, kind) => showToast(message, kind),
      decide: askDuplicateDecision,
      sendIntent: (intent) => {
        setSentToAssistant(true);
        sendToAssistant(intent);
      },
      reload: () => session.load(),
    }).finally(() => setExtracting(false));
  });

  const fields = state.meta?.fields ?? [];
  const activeTasks = useActiveTaskCount(table.resourceId, state.meta !== null);
  const cells = useMemo(() => state.rows.map((r) => r.cells), [state.rows]);
  const order = useMemo(
    () => displayOrder(cells, filters, sort ? { ...sort, fieldType: fieldTypeOf(fields[sort.col]) } : null),
    [cells, filters, sort, fields],
  );
  const invalidByRow = useMemo(() => {
    const byRow = new Map<number, Set<number>>();
    for (const c of state.invalid) {
      let cols = byRow.get(c.row);
      if (!cols) byRow.set(c.row, (cols = new Set()));
      cols.add(c.col);
    }
    return byRow;
  }, [state.invalid]);
  const invalidPerColumn = useMemo(() => {
    const counts = new Map<number, number>();
    for (const c of state.invalid) counts.set(c.col, (counts.get(c.col) ?? 0) + 1);
    return counts;
  }, [state.invalid]);

  const scroller = useRef<HTMLDivElement>(null);
  const scrollTo = useRef<((row: number, col: number) => void) | null>(null);

  const busy = state.loading || state.saving;
  const canEdit = session.editable;

  const save = () => void session.save();
  const onKeyDownView = (e: KeyboardEvent) => {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') {
      e.preventDefault();
      if (state.dirty && !state.saving) save();
    }
  };

  const moveTo = (row: number, col: number) => {
    if (order.length === 0 || fields.length === 0) return;
    const r = Math.max(0, Math.min(order.length - 1, row));
    const c = Math.max(0, Math.min(fields.length - 1, col));
    setActive({ row: r, col: c });
    scrollTo.current?.(r, c);
  };

  const onCellKey = (e: KeyboardEvent<HTMLInputElement>, at: Cell) => {
    const input = e.currentTarget;
    const atStart = input.selectionStart === 0 && input.selectionEnd === 0;
    const atEnd = input.selectionStart === input.value.length;
    const last = fields.length - 1;
    if (e.key === 'ArrowUp') moveTo(at.row - 1, at.col);
    else if (e.key === 'ArrowDown' || e.key === 'Enter') moveTo(at.row + 1, at.col);
    else if (e.key === 'ArrowLeft' && atStart && at.col > 0) moveTo(at.row, at.col - 1);
    else if (e.key === 'ArrowRight' && atEnd && at.col < last) moveTo(at.row, at.col + 1);
    else if (e.key === 'Tab' && !e.shiftKey) at.col < last ? moveTo(at.row, at.col + 1) : moveTo(at.row + 1, 0);
    else if (e.key === 'Tab' && e.shiftKey) at.col > 0 ? moveTo(at.row, at.col - 1) : moveTo(at.row - 1, last);
    else return;
    e.preventDefault();
  };

  const handlers = useRef<GridHandlers>(null as unknown as GridHandlers);
  handlers.current = {
    activate: setActive,
    change: (rowId, col, value) => session.setCell(rowId, col, value),
    key: onCellKey,
    remove: (rowId) => session.deleteRows([rowId]),
    reextract: (position) => {
      const source = state.rowSources[position];
      if (!source) return;
      void reextractSource(source, table, state.meta, multimodal, {
        confirm: (message, title) => confirmDialog(message, { title, kind: 'warning' }),
        notify: (message, kind) => showToast(message, kind),
        sendIntent: sendToAssistant,
      });
    },
  };

  const onPaste = (e: ClipboardEvent) => {
    if (!canEdit || importing !== null) return;
    const rows = parsePastedRows(e.clipboardData.getData('text/plain'), fields.map((f) => f.name));
    if (rows === null) return;
    e.preventDefault();
    session.appendRows(rows);
  };

  const cycleSort = (col: number) =>
    setSort((s) => (s?.col !== col ? { col, direction: 'asc' } : s.direction === 'asc' ? { col, direction: 'desc' } : null));

  // Reads the chosen workbook here, asks the chat model how it maps onto the fields, appends the
  // rows (saved like any edit) and takes the proposed header and footer.
  const importWorkbook = async (file: File) => {
    setImporting('读取 Excel 文件...');
    try {
      const sheets = await readWorkbookSheets(await file.arrayBuffer());
      const rowCount = sheets.reduce((n, s) => n + s.rows.length, 0);
      setImporting(`已读取 ${sheets.length} 个工作表 · ${rowCount} 行数据`);
      setImporting('正在分析 Excel 结构...');
      const analysis = parseImportAnswer(await askChatModel(importQuestion(fields, sheets)));
      setImporting('分析完成,正在合并数据...');
      const rows = importedRows(analysis, sheets, fields);
      session.appendRows(rows);
      const hf = importedHeaderFooter(analysis, headerFooter.record);
      if (hf) await headerFooter.replaceNow(hf);
      showToast(`导入完成: ${rows.length} 行数据${hf ? ' + 页眉页脚' : ''}`, 'success', 3000);
    } catch (error) {
      if ((error as Error)?.name !== 'AbortError') showAlert(`Excel 导入失败:${errorText(error)}`, { kind: 'error' });
    } finally {
      setImporting(null);
    }
  };

  const statsColumn = active?.col ?? null;
  const footerStats = useMemo(
    () =>
      statsColumn !== null && fields[statsColumn]
        ? statisticsText(fields[statsColumn].name, columnStatistics(order.map((i) => cells[i]), statsColumn, fieldTypeOf(fields[statsColumn])))
        : null,
    [statsColumn, fields, order, cells],
  );

  if (!state.meta) {
    return (
      <div className="tm-center-fill" data-testid="data-table-view">
        {state.loadError ? <div className="tm-error-text">{state.loadError}</div> : <div className="tm-muted">{state.loading ? '加载中...' : '未加载字段定义'}</div>}
      </div>
    );
  }

  const gridWidth = gridWidthFor(fields.length);

  return (
    <div className="dt-view" data-testid="data-table-view" onKeyDown={onKeyDownView} tabIndex={-1}>
      <div ref={toolbar} className={`dt-toolbar${compactToolbar ? ' dt-compact' : ''}`} data-testid="dt-toolbar">
        <TitleEditor table={table} onRenamed={reload} />
        <button type="button" className="tm-button" title="保存" disabled={!state.dirty || busy} onClick={save} data-testid="dt-save">
          💾<span className="dt-label"> {state.saving ? '保存中...' : '保存'}</span>
        </button>
        <button type="button" className="tm-button" title="添加行" disabled={!canEdit || fields.length === 0} onClick={() => session.addRow()}>
          ＋<span className="dt-label"> 添加行</span>
        </button>
        <button type="button" className="tm-button" title="刷新" disabled={busy} onClick={reload}>
          ↻<span className="dt-label"> 刷新</span>
        </button>
        <button
          type="button"
          className="tm-button"
          title={editingStructure ? '退出编辑模式' : '修改数据表:跳到右栏编辑字段,同时激活页眉页脚编辑'}
          disabled={state.loading}
          onClick={() => {
            if (!editingStructure) raise('velko-set-right-tab', { tab: 'data_table', ensureVisible: true });
            setEditingStructure(!editingStructure);
          }}
        >
          ✏️<span className="dt-label"> {editingStructure ? '完成编辑' : '修改数据表'}</span>
        </button>
        <button
          type="button"
          className="tm-button"
          title="导入 Excel"
          disabled={importing !== null || state.loading || state.saving || fields.length === 0}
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
            if (file) void importWorkbook(file);
          }}
        />
        <button
          type="button"
          className="tm-button"
          title={multimodal ? 'AI多模态模式已开启 — 图片文件将直接发送给视觉大模型(看图抽取),跳过OCR阶段,对复杂表格/旋转表格更准确' : 'AI多模态模式已关闭 — 使用OCR识别文字+文本LLM抽取(默认模式)'}
          disabled={busy}
          onClick={() => {
            writeText(MULTIMODAL_KEY, String(!multimodal));
            setMultimodal(!multimodal);
          }}
        >
          👁️<span className="dt-label"> {multimodal ? '多模态开' : '多模态关'}</span>
        </button>
        <button type="button" className="tm-button" title="抽取质量、金标校准和灰度自动应用" disabled={state.loading || fields.length === 0} onClick={() => setQualityOpen(true)}>
          📊<span className="dt-label"> 质量看板</span>
        </button>
        <button
          type="button"
          className="tm-button"
          title="查看独立于 AI 对话的后台自动抽取任务"
          disabled={state.loading || fields.length === 0}
          onClick={() => setTasksOpen(true)}
        >
          ⚙️<span className="dt-label"> 后台任务</span>{activeTasks > 0 && <span className="tm-badge tm-badge-danger">{badgeText(activeTasks)}</span>}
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
        <button
          type="button"
          className="tm-button"
          title="将当前数据表存为模板(可选择模板库,选择是否保留数据)"
          disabled={state.loading || fields.length === 0}
          onClick={() => raise('velko-data-table-save-as-template', { workspaceId: table.workspaceId, resourceId: table.resourceId, fileName: table.fileName, relPath: table.relPath })}
        >
          📋<span className="dt-label"> 存为模板</span>
        </button>
        <button type="button" className="tm-button" title="选择字段并去除重复行" disabled={!canEdit} onClick={() => setDedupeOpen(true)}>
          🔍<span className="dt-label"> 去重</span>
        </button>
        <span className="tm-muted tm-small dt-label">Ctrl+S 保存</span>
      </div>

      {state.mismatch && (
        <div className="dt-bar dt-bar-warning" data-testid="dt-mismatch">
          检测到 XLSX 结构已变化(字段定义 {state.mismatch.expected} 列,XLSX 实际 {state.mismatch.actual} 列)。 保存可能导致数据写错列,建议先点
          <ReRecognizeButton table={table} disabled={busy} onDone={() => session.load()} />
          同步字段定义。
        </div>
      )}

      {importing && <div className="dt-bar">{importing}</div>}
      {extracting && <div className="dt-bar" data-testid="dt-extracting">🤖 已发送到 AI 对话抽取,请查看右侧面板的执行过程...</div>}
      <PendingConfirmations workspaceId={table.workspaceId} dataTableResourceId={table.resourceId} />
      {state.invalid.length > 0 && <InvalidBar session={session} />}
      {state.saveError && <div className="dt-bar dt-bar-error">保存失败，本地修改已保留；请修复问题后再次保存</div>}
      {state.loadError && <div className="dt-bar dt-bar-error">{state.loadError}</div>}

      <HeaderFooterBar kind="header" record={headerFooter.record} editable={editingStructure} onEdit={headerFooter.edit} />

      <div className="dt-grid" ref={scroller} onPaste={onPaste} data-testid="dt-grid" data-drop-zone={DROP_ZONE_KIND} data-drop-workspace-id={table.workspaceId}>
        <div className="dt-grid-head" style={{ width: gridWidth }}>
          <div className="dt-rownum">#</div>
          {fields.map((f, c) => (
            <div key={c} className="dt-head-cell" style={{ width: COLUMN_WIDTH }} title={f.comment ?? undefined}>
              <span className="dt-head-name" onClick={() => cycleSort(c)}>
                {f.name}
                {sort?.col === c ? (sort.direction === 'asc' ? ' ▲' : ' ▼') : ''}
              </span>
              {invalidPerColumn.get(c) ? (
                <span className="dt-invalid-count" title={`该列有 ${invalidPerColumn.get(c)} 个格式不合规的单元格`}>
                  ⚠ {invalidPerColumn.get(c)}
                </span>
              ) : null}
              <button type="button" className={`dt-filter-button${filters.get(c)?.size ? ' dt-filter-on' : ''}`} title="筛选" onClick={() => setFilterMenu(filterMenu === c ? null : c)}>
                ▾
              </button>
              {filterMenu === c && (
                <FilterMenu
                  values={distinctValues(cells, c)}
                  hidden={filters.get(c) ?? new Set()}
                  onChange={(hidden) => {
                    const next = new Map(filters);
                    if (hidden === null) next.delete(c);
                    else next.set(c, hidden);
                    setFilters(next);
                  }}
                  onClose={() => setFilterMenu(null)}
                />
              )}
            </div>
          ))}
        </div>
        {state.rows.length === 0 && !state.loading ? (
          <div className="dt-empty tm-muted">
            {fields.length > 0 ? '暂无数据,拖入文件让 AI 识别填写,或点击「+ 添加行」' : '未加载字段定义'}
            {fields.length > 0 && (
              <div className="dt-drop-hint">{sentToAssistant ? '💡 已发送到 AI 对话,识别结果将自动写入此数据表' : '💡 提示:从左栏拖入文件到此区域,AI 将自动识别并填入字段'}</div>
            )}
          </div>
        ) : (
          <GridBody
            scroller={scroller}
            rows={state.rows}
            order={order}
            columns={fields.length}
            rowSources={state.rowSources}
            invalidByRow={invalidByRow}
            active={active}
            canEdit={canEdit}
            handlers={handlers}
            scrollTo={scrollTo}
          />
        )}
      </div>

      <HeaderFooterBar kind="footer" record={headerFooter.record} editable={editingStructure} onEdit={headerFooter.edit} />

      <div className="dt-footer" data-testid="dt-footer">
        {footerStats && <span>{footerStats}</span>}
        <span className="tm-grow" />
        {state.loading ? (
          <span>加载中 {state.loadedCount} 行…</span>
        ) : (
          <span>
            共 {state.rows.length} 行 · {fields.length} 列{state.dirty ? ' · 有未保存的改动' : ' · 已保存'}
            {state.savedAt && !state.dirty ? ` ${state.savedAt}` : ''}
          </span>
        )}
      </div>

      {qualityOpen && <QualityDashboardDialog workspaceId={table.workspaceId} dataTableResourceId={table.resourceId} onClose={() => setQualityOpen(false)} />}
      {tasksOpen && <BackgroundTasksDialog dataTableResourceId={table.resourceId} onClose={() => setTasksOpen(false)} />}
      {dedupeOpen && <DedupeDialog session={session} onClose={() => setDedupeOpen(false)} />}
    </div>
  );
}

function TitleEditor(props: { table: TableLocation; onRenamed: () => void }) {
  const base = props.table.fileName.replace(/\.xlsx$/i, '');
  const [name, setName] = useState(base);
  const [editing, setEditing] = useState(false);
  const [shown, setShown] = useState(base);
  const commit = async () => {
    setEditing(false);
    const trimmed = name.trim();
    if (!trimmed || trimmed === shown) return setName(shown);
    const newName = /\.xlsx$/i.test(trimmed) ? trimmed : `${trimmed}.xlsx`;
    try {
      await api.updateDataTableName(props.table, newName);
      setShown(newName.replace(/\.xlsx$/i, ''));
      props.onRenamed();
      raise('velko-resource-renamed', { resourceId: props.table.resourceId, newName });
    } catch (error) {
      setName(shown);
      showAlert(`重命名失败:${errorText(error)}`, { kind: 'error' });
    }
  };
  if (!editing) {
    return (
      <span className="dt-title" title="点击重命名" onClick={() => setEditing(true)}>
        {shown}
      </span>
    );
  }
  return (
    <input
      autoFocus
      className="tm-input dt-title-input"
      value={name}
      onChange={(e) => setName(e.target.value)}
      onBlur={() => void commit()}
      onKeyDown={(e) => {
        if (e.key === 'Enter') void commit();
        if (e.key === 'Escape') {
          setName(shown);
          setEditing(false);
        }
      }}
    />
  );
}

function FilterMenu(props: {
  values: ReturnType<typeof distinctValues>;
  hidden: Set<string>;
  onChange: (hidden: Set<string> | null) => void;
  onClose: () => void;
}) {
  const toggle = (value: string) => {
    const next = new Set(props.hidden);
    if (next.has(value)) next.delete(value);
    else next.add(value);
    props.onChange(next);
  };
  return (
    <div className="dt-filter-menu" onMouseLeave={props.onClose}>
      <div className="tm-row">
        <button type="button" className="tm-link" onClick={() => props.onChange(new Set())}>全选</button>
        <button type="button" className="tm-link" onClick={() => props.onChange(null)}>清除筛选</button>
      </div>
      <div className="dt-filter-list">
        {props.values.map((v) => (
          <label key={v.value} className="tm-check">
            <input type="checkbox" checked={!props.hidden.has(v.value)} onChange={() => toggle(v.value)} />
            {v.label} ({v.count})
          </label>
        ))}
      </div>
    </div>
  );
}

function InvalidBar(props: { session: TableSession }) {
  const { session } = props;
  const state = useStore(session);
  const fix = (rowPosition: number, col: number, fieldName: string, value: string) => {
    const row = state.rows[rowPosition];
    if (row && !session.fixCell(row.id, col)) {
      showToast(`无法自动修正「${fieldName}」(值:"${value.slice(0, 30)}")，请手动修改`, 'warning', 3000);
    }
  };
  const shown = state.invalid.slice(0, INVALID_LIST_LIMIT);
  const more = state.invalid.length - shown.length;
  return (
    <div className="dt-bar dt-bar-invalid" data-testid="dt-invalid">
      <div className="tm-row">
        <span>检测到 {state.invalid.length} 个单元格格式不合规(已标黄)</span>
        <button type="button" className="tm-button" disabled={!session.editable} onClick={() => session.fixAll()}>
          🔧 全部自动修正
        </button>
      </div>
      <ul className="dt-invalid-list">
        {shown.map((c) => (
          <li key={`${c.row}:${c.col}`}>
            第 {c.row + 1} 行 · {c.fieldName}: <code>{c.value}</code> — {c.hint}{' '}
            <button type="button" className="tm-link" disabled={!session.editable} onClick={() => fix(c.row, c.col, c.fieldName, c.value)}>
              修正
            </button>
          </li>
        ))}
      </ul>
      {more > 0 && <div className="tm-muted">... 还有 {more} 项,改完前 50 项后显示</div>}
    </div>
  );
}

function DedupeDialog(props: { session: TableSession; onClose: () => void }) {
  const { session } = props;
  const fields = session.fields;
  const [chosen, setChosen] = useState<Set<number>>(new Set());
  const run = async () => {
    const rows = session.state.rows;
    if (rows.length === 0) return showAlert('数据未加载,无法去重');
    if (chosen.size === 0) return showAlert('请至少选择一个字段进行去重');
    const cols = [...chosen].sort((a, b) => a - b);
    const names = cols.map((c) => fields[c].name).join('、');
    const duplicates = findDuplicateRows(rows.map((r) => r.cells), cols);
    if (duplicates.length === 0) return showAlert(`未发现重复行(按字段: ${names})`);
    const ok = await confirmDialog(
      `按字段【${names}】检测到 ${duplicates.length} 行重复数据。\n将保留每组的首次出现行,删除后续重复行。\n\n确定要去重吗?`,
      { title: '确认去重', kind: 'warning' },
    );
    if (!ok) return;
    props.onClose();
    session.deleteRows(duplicates.map((i) => rows[i].id));
    if (await session.save()) showToast(`已去除 ${duplicates.length} 行重复数据`, 'success');
    else showToast('去重结果尚未保存，请检查保存失败提示后重试', 'warning');
  };
  return (
    <Modal
      title="🔍 去重"
      onClose={props.onClose}
      footer={
        <>
          <button type="button" className="tm-button" onClick={props.onClose}>取消</button>
          <button type="button" className="tm-button tm-primary" onClick={() => void run()}>去重</button>
        </>
      }
    >
      <div>选择用于去重比对的字段:</div>
      {fields.map((f, c) => (
        <label key={c} className="tm-check">
          <input
            type="checkbox"
            checked={chosen.has(c)}
            onChange={() => {
              const next = new Set(chosen);
              if (next.has(c)) next.delete(c);
              else next.add(c);
              setChosen(next);
            }}
          />
          {f.name}
        </label>
      ))}
    </Modal>
  );
}
