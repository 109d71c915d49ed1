// The template engine tab: a form document with its fill-in fields marked, corrected with the
// pointer, and saved as a file template.
import { Fragment, useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { errorText } from '../../lib/ipc';
import { showAlert } from '../../lib/notices';
import { Modal } from '../../lib/ui';
import { explorerStore } from '../explorer';
import { sceneModel } from '../workbook-scan/sceneModel';
import type { CenterTab } from '../tabs';
import {
  clearTemplateFields,
  columnName,
  fieldAt,
  fieldLabel,
  manualField,
  moveItem,
  publishTemplateFields,
  recogniseDocument,
  recogniseWorkbook,
  storeCorrection,
  type Recognition,
  type TemplateActions,
  type ViewCell,
} from './engine';
import type { TemplateField } from './fields';
import { extractValues, fillDocument } from './extractFill';
import { askChat, CSV_TEXT, extensionOf, saveAsPlaceholderTemplate } from './flows';
import { keyTexts, structureHash } from './matching';
import { importBlankTemplate, templateFieldOf } from './store';
import './templates.css';

type Mode = 'placeholder' | 'highlight';
const ALL = '';

function NameDialog(props: { proposed: string; onDone: (name: string | null) => void }) {
  const [name, setName] = useState(props.proposed);
  return (
    <Modal
      title="保存模板"
      onClose={() => props.onDone(null)}
      testId="template-name-dialog"
      footer={
        <>
          <button type="button" className="tm-button" onClick={() => props.onDone(null)}>
            取消
          </button>
          <button type="button" className="tm-button tm-primary" disabled={!name.trim()} onClick={() => props.onDone(name)}>
            保存
          </button>
        </>
      }
    >
      <label className="tm-template-field">
        模板名称
        <input className="tm-input" autoFocus value={name} onChange={(e) => setName(e.target.value)} data-testid="template-name" />
      </label>
    </Modal>
  );
}

export function TemplateEngineView(props: { tab: CenterTab }) {
  const filePath = props.tab.templateFilePath ?? '';
  const fileName = props.tab.templateFileName || props.tab.title;
  const ext = extensionOf(filePath || fileName);
  const [rec, setRec] = useState<Recognition | null>(null);
  const [fields, setFields] = useState<TemplateField[]>([]);
  const [recognizing, setRecognizing] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [selected, setSelected] = useState<string>('');
  const [sheet, setSheet] = useState<string>(ALL);
  const [mode, setMode] = useState<Mode>('placeholder');
  const [flash, setFlash] = useState<string>('');
  const [asking, setAsking] = useState<{ proposed: string; resolve: (n: string | null) => void } | null>(null);
  const flashTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const gridRef = useRef<HTMLDivElement>(null);

  const [aiAssist, setAiAssist] = useState(false);
  const running = useRef<AbortController | null>(null);
  const recognize = useCallback(async () => {
    if (ext === 'csv') return;
    // A new recognition (or closing the view) ends the model calls of the one before.
    running.current?.abort();
    const controller = new AbortController();
    running.current = controller;
    setRecognizing(true);
    setError('');
    try {
      const model = sceneModel('chat');
      const r = ext === 'xlsx' ? await recogniseWorkbook(filePath, { ask: model.ask, modelId: model.modelId, aiAssist, signal: controller.signal }) : await recogniseDocument(filePath);
      if (controller.signal.aborted) return;
      setRec(r);
      setFields(r.fields);
      setSelected('');
      if (r.reviewFailure) setNotice(r.reviewFailure);
      if (r.matchNotice) setNotice(r.matchNotice);
    } catch (e) {
      if (!controller.signal.aborted) setError(`❌ ${errorText(e)}`);
    } finally {
      if (running.current === controller) {
        running.current = null;
        setRecognizing(false);
      }
    }
  }, [ext, filePath, aiAssist]);
  useEffect(() => () => running.current?.abort(), []);

  // Recognised once on opening; later runs are asked for ("🔄 重新识别", the panel's "🔄 识别").
  useEffect(() => {
    if (ext !== 'csv') void recognize();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ext, filePath]);

  const sheetNames = rec?.sheets.map((s) => s.name) ?? [];
  const tableBlocks = rec?.tableBlocks ?? [];
  const flashCell = (key: string, ms: number) => {
    clearTimeout(flashTimer.current);
    setFlash(key);
    flashTimer.current = setTimeout(() => setFlash(''), ms);
  };

  const onCell = (e: ReactMouseEvent, cell: ViewCell, sheetName: string) => {
    const existing = fieldAt(fields, sheetName, cell.addr);
    if (e.altKey) {
      if (existing) {
        setSelected(existing.id);
        flashCell(`${sheetName}!${cell.addr}`, 1500);
        return;
      }
      const f = manualField(cell, sheetName);
      setFields((list) => [...list, f]);
      setSelected(f.id);
      storeCorrection({
        type: 'add_mapping',
        filePath,
        coords: { addr: cell.addr, row: cell.row, col: cell.col },
        sheetName,
        source: 'manual_alt_click',
        newKey: f.name,
        reason: 'Alt+点击手动标记为待填位置',
      });
      console.info(`Alt+点击标记 ${cell.addr} 为待填位置（字段名: ${f.name}）`);
      flashCell(`${sheetName}!${cell.addr}`, 800);
      return;
    }
    if (e.ctrlKey || e.metaKey) {
      const target = fields.find((f) => f.id === selected);
      if (!target) return setNotice('请先在右栏选中一个字段，再用 Ctrl+点击为其补充语义标签');
      const text = cell.text.trim();
      if (!text) return setNotice('该单元格为空，无法作为语义标签。请点击包含文本的单元格。');
      setFields((list) =>
        list.map((f) => (f.id === target.id ? { ...f, semantic: text, itemKey: text, semanticPath: f.semanticPath ? `${f.semanticPath}/${text}` : text } : f)),
      );
      storeCorrection({
        type: 'update_semantic',
        filePath,
        coords: { addr: cell.addr, row: cell.row, col: cell.col },
        sheetName,
        source: 'manual_ctrl_click',
        originalKey: target.itemKey,
        newKey: text,
        reason: 'Ctrl+点击手动标记语义标签',
      });
      return;
    }
    if (existing) setSelected(existing.id);
  };

  // Brings a cell of the preview into view (switching to its sheet when another one is shown).
  const showCell = (sheetName: string, addr: string) => {
    if (sheet !== ALL && sheetName !== sheet) setSheet(sheetName);
    flashCell(`${sheetName}!${addr}`, 1500);
    gridRef.current?.querySelector(`[data-sheet="${CSS.escape(sheetName)}"] td[data-addr="${CSS.escape(addr)}"]`)?.scrollIntoView({ block: 'nearest' });
  };

  const askName = (proposed: string) => new Promise<string | null>((resolve) => setAsking({ proposed, resolve }));
  const libraryId = explorerStore.container(props.tab.workspaceId)?.kind === 'library' ? props.tab.workspaceId : undefined;

  const save = async () => {
    const message = await saveAsPlaceholderTemplate({ fields, analysis: rec?.analysis, filePath, fileName, libraryId, askName, summary: rec ? { instructions: rec.instructions, tags: rec.tags } : undefined });
    if (message) showAlert(message, { kind: message.startsWith('保存模板失败') ? 'error' : 'info' });
  };

  const [working, setWorking] = useState(false);
  const extract = async () => {
    setWorking(true);
    const r = await extractValues({ name: fileName.replace(/\.[^.]*$/, ''), docType: 'excel', instructions: rec?.instructions }, fields, filePath, askChat, setNotice);
    setFields(r.fields);
    setNotice(r.message);
    setWorking(false);
  };
  const fill = async () => {
    setWorking(true);
    const r = await fillDocument(filePath, fields, true);
    setWorking(false);
    setNotice(r.message);
    if (r.allDone) setTimeout(() => void recognize(), 500);
  };

  const importToLibrary = async () => {
    try {
      const analysis = rec?.analysis;
      const keys = (analysis?.headings ?? []).filter((h) => [...h].length >= 2 && [...h].length <= 20).slice(0, 20);
      await importBlankTemplate({
        filePath,
        fileName,
        docType: 'excel',
        structureHash: analysis ? structureHash(analysis) : `wb_${fileName}`,
        keyTexts: keys.length > 0 ? keys : analysis ? keyTexts(analysis, fields) : fields.map((f) => f.name),
        fields: fields.map(templateFieldOf),
        summary: rec ? { instructions: rec.instructions, tags: rec.tags } : undefined,
        libraryId,
      });
      showAlert(`✅ 已将「${fileName}」导入模板库（${fields.length} 个字段），后续可通过「导入模板库」按钮复用`, { kind: 'info' });
    } catch (e) {
      showAlert(`导入模板库失败: ${errorText(e)}`, { kind: 'error' });
    }
  };

  // The field panel of the right pane acts through these; the latest closures always answer.
  const actionsRef = useRef<TemplateActions | null>(null);
  actionsRef.current = {
    recognize: () => void recognize(),
    saveTemplate: () => void save(),
    importToLibrary: () => void importToLibrary(),
    updateField: (id, patch) => setFields((list) => list.map((f) => (f.id === id ? { ...f, ...patch } : f))),
    deleteField: (id) => setFields((list) => list.filter((f) => f.id !== id)),
    reorderFields: (from, to) => setFields((list) => moveItem(list, from, to)),
    locateField: (id) => {
      const f = fields.find((x) => x.id === id);
      setSelected(id);
      if (f?.location.addr) showCell(f.location.sheetName ?? '', f.location.addr);
    },
    locateBlock: (id) => {
      const b = tableBlocks.find((x) => x.id === id);
      if (b) showCell(b.sheet, b.range.split(':')[0]);
    },
    switchSheet: (name) => setSheet(name),
  };
  useEffect(() => {
    const proxy: TemplateActions = {
      recognize: () => actionsRef.current?.recognize(),
      saveTemplate: () => actionsRef.current?.saveTemplate(),
      importToLibrary: () => actionsRef.current?.importToLibrary(),
      updateField: (id, patch) => actionsRef.current?.updateField(id, patch),
      deleteField: (id) => actionsRef.current?.deleteField(id),
      reorderFields: (from, to) => actionsRef.current?.reorderFields(from, to),
      locateField: (id) => actionsRef.current?.locateField(id),
      locateBlock: (id) => actionsRef.current?.locateBlock(id),
      switchSheet: (name) => actionsRef.current?.switchSheet(name),
    };
    publishTemplateFields({
      filePath,
      fileName,
      fields,
      sheetNames,
      tableBlocks,
      currentSheet: sheet,
      selectedId: selected,
      status: recognizing ? 'recognizing' : 'idle',
      updatedAt: Date.now(),
      actions: proxy,
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [fields, sheet, selected, recognizing, rec]);
  useEffect(() => () => clearTemplateFields(filePath), [filePath]);

  if (ext === 'csv') return <div className="tm-center-fill tm-muted">{CSV_TEXT}</div>;

  const shownSheets = (rec?.sheets ?? []).filter((s) => sheet === ALL || s.name === sheet);

  return (
    <div className="tm-engine" data-testid="template-engine">
      <div className="tm-engine-bar">
        <button type="button" className="tm-button" disabled={recognizing} onClick={() => void recognize()}>
          {recognizing ? '识别中...' : '🔄 重新识别'}
        </button>
        <button
          type="button"
          className="tm-button"
          onClick={() =>
            setFields((list) => [
              ...list,
              { ...manualField({ row: 0, col: 0, addr: '', text: `新字段_${list.length + 1}`, rowSpan: 1, colSpan: 1 }, sheet || sheetNames[0] || ''), notes: [] },
            ])
          }
        >
          ➕ 新增字段
        </button>
        <button type="button" className={`tm-button${aiAssist ? ' tm-primary' : ''}`} aria-pressed={aiAssist} onClick={() => setAiAssist((on) => !on)} data-testid="template-ai-assist">
          🤖 AI 辅助识别
        </button>
        <button type="button" className={`tm-button${mode === 'placeholder' ? ' tm-primary' : ''}`} onClick={() => setMode('placeholder')}>
          📝 占位符
        </button>
        <button type="button" className={`tm-button${mode === 'highlight' ? ' tm-primary' : ''}`} onClick={() => setMode('highlight')}>
          🎨 高亮
        </button>
        {sheetNames.length > 1 && (
          <label>
            📑 工作表:{' '}
            <select value={sheet} onChange={(e) => setSheet(e.target.value)}>
              <option value={ALL}>{`全部（${sheetNames.length}）`}</option>
              {sheetNames.map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))}
            </select>
          </label>
        )}
        <button type="button" className="tm-button" disabled={recognizing || working} onClick={() => void extract()}>
          AI 提取
        </button>
        <button type="button" className="tm-button" disabled={recognizing || working} onClick={() => void fill()}>
          填入
        </button>
        <button type="button" className="tm-button" disabled={recognizing} onClick={() => void save()} data-testid="template-save">
          💾 保存模板
        </button>
        <button type="button" className="tm-button" title="将当前文件导入模板库" onClick={() => void importToLibrary()}>
          📥 导入模板库
        </button>
        <span className="tm-muted tm-small">
          <kbd className="tm-kbd">Alt</kbd>+点击 = 待填位置 <kbd className="tm-kbd">Ctrl</kbd>+点击 = 语义标签 （支持按住多选）
        </span>
      </div>
      {rec && <div className="tm-engine-info">{rec.instructions}</div>}
      {error && <div className="tm-engine-error">{error}</div>}
      {notice && (
        <div className="tm-engine-info" onClick={() => setNotice('')}>
          {notice}
        </div>
      )}
      <div className="tm-engine-body">
        <div className="tm-engine-grid" data-testid="template-grid" ref={gridRef}>
          {shownSheets.map((s) => (
            <Fragment key={s.name}>
              {shownSheets.length > 1 && <div className="tm-muted">{s.name}</div>}
              <table data-sheet={s.name}>
                <thead>
                  <tr>
                    <th />
                    {Array.from({ length: s.colCount }, (_, i) => (
                      <th key={i}>{columnName(i + 1)}</th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {s.rows.map((row, r) => (
                    <tr key={r}>
                      <th>{r + 1}</th>
                      {row.map((cell) => {
                        const f = fieldAt(fields, s.name, cell.addr);
                        const isMaster = f?.location.addr === cell.addr;
                        const cls = [
                          f && (mode === 'highlight' || rec?.isPlaceholderTemplate) ? `tm-cell-field${f.valueSource === 'manual' ? ' tm-manual' : f.confidence < 0.8 ? ' tm-low' : ''}` : '',
                          f && f.id === selected ? 'tm-cell-selected' : '',
                          flash === `${s.name}!${cell.addr}` ? 'tm-cell-flash' : '',
                        ].join(' ');
                        const shown = f && isMaster && mode === 'placeholder' && !rec?.isPlaceholderTemplate ? `{{${fieldLabel(f)}}}` : cell.text;
                        return (
                          <td
                            key={cell.addr}
                            rowSpan={cell.rowSpan}
                            colSpan={cell.colSpan}
                            className={cls}
                            data-addr={cell.addr}
                            title={f ? `${f.itemKey || f.name} (${cell.addr}) — 置信度 ${Math.round(f.confidence * 100)}%，点击选中此字段` : `${cell.addr} — ${cell.text ? `文本: ${[...cell.text].slice(0, 20).join('')}` : '空单元格'}`}
                            onClick={(e) => onCell(e, cell, s.name)}
                          >
                            {shown}
                          </td>
                        );
                      })}
                    </tr>
                  ))}
                </tbody>
              </table>
            </Fragment>
          ))}
        </div>
      </div>
      {asking && (
        <NameDialog
          proposed={asking.proposed}
          onDone={(name) => {
            asking.resolve(name);
            setAsking(null);
          }}
        />
      )}
    </div>
  );
}
