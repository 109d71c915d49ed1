// The right pane's field panel for the template engine view in front: the field editor, the
// scan's table blocks, the list of recognised fields and the sheet bar. It works only through the view's published actions.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { publishedTemplateFields, subscribeTemplateFields, type TemplateFieldsContext, type ViewTableBlock } from './engine';
import type { TemplateField } from './fields';

type Fillable = '选填' | '必填' | '不填';
const ROW_H = 32;

export function fillableOf(f: TemplateField): Fillable {
  return f.required ? '必填' : '选填';
}

export interface FieldEdit {
  addr: string;
  semantic: string;
  fillable: Fillable;
}

export const semanticTextOf = (f: TemplateField) => f.semanticPath || f.itemKey || f.semantic;

// Only what the user changed goes to the view.
export function editPatch(f: TemplateField, edit: FieldEdit): Partial<TemplateField> {
  const patch: Partial<TemplateField> = {};
  if (edit.addr !== f.location.addr) patch.location = { ...f.location, addr: edit.addr };
  if (edit.semantic !== semanticTextOf(f)) Object.assign(patch, { semantic: edit.semantic, semanticPath: edit.semantic, itemKey: edit.semantic });
  if (edit.fillable !== fillableOf(f)) {
    patch.required = edit.fillable === '必填';
    patch.fillMode = edit.fillable === '必填' ? 'required' : edit.fillable === '不填' ? 'none' : 'optional';
  }
  return patch;
}

// How the list shows a field's meaning: its path's leading segments, then its name, emphasised.
export function semanticDisplay(f: TemplateField): { lead: string; name: string; tail: string; tooltip?: string } {
  const segments = f.semanticPath.split('/').map((s) => s.trim()).filter(Boolean);
  if (segments.length === 0) return { lead: '', name: f.name, tail: f.semantic && f.semantic !== f.name ? `/ ${f.semantic}` : '' };
  const lead = segments.at(-1) === f.name ? segments.slice(0, -1) : segments;
  return { lead: lead.length ? `${lead.join('/')} / ` : '', name: f.name, tail: '', tooltip: `完整语义路径: ${f.semanticPath}` };
}

const confidenceColour = (c: number) => (c >= 0.8 ? '#16a34a' : c >= 0.6 ? '#d97706' : '#dc2626');

function FieldEditor({ field, actions }: { field: TemplateField; actions: NonNullable<TemplateFieldsContext['actions']> }) {
  const [edit, setEdit] = useState<FieldEdit>({ addr: field.location.addr, semantic: semanticTextOf(field), fillable: fillableOf(field) });
  useEffect(() => setEdit({ addr: field.location.addr, semantic: semanticTextOf(field), fillable: fillableOf(field) }), [field]);
  return (
    <div className="tm-template-editor" data-testid="template-field-editor">
      <label className="tm-template-field">
        待填写位置
        <input className="tm-input" value={edit.addr} onChange={(e) => setEdit({ ...edit, addr: e.target.value })} />
      </label>
      <label className="tm-template-field">
        语义来源位置
        <input className="tm-input" value={field.location.addr} readOnly />
      </label>
      <label className="tm-template-field">
        语义
        <textarea className="tm-input" rows={2} value={edit.semantic} onChange={(e) => setEdit({ ...edit, semantic: e.target.value })} />
      </label>
      <div className="tm-row">
        可填写
        {(['选填', '必填', '不填'] as const).map((c) => (
          <label key={c}>
            <input type="radio" checked={edit.fillable === c} onChange={() => setEdit({ ...edit, fillable: c })} /> {c}
          </label>
        ))}
      </div>
      <div>置信度 {Math.round(field.confidence * 100)}%</div>
      <button type="button" className="tm-button" onClick={() => actions.updateField(field.id, editPatch(field, edit))}>
        应用
      </button>
    </div>
  );
}

const blockColour = (c: number) => (c >= 0.8 ? '#52c41a' : c >= 0.5 ? '#faad14' : '#ff4d4f');

// The labels a block's matrix shows: its own, else "行{n}" / "列{n}".
export function blockAxes(b: ViewTableBlock): { rows: string[]; columns: string[] } {
  const columnCount = Math.max(0, ...b.cells.map((r) => r.length));
  return {
    rows: b.cells.map((_, i) => b.rowLabels[i] || `行${i + 1}`),
    columns: Array.from({ length: columnCount }, (_, i) => b.columnLabels[i] || `列${i + 1}`),
  };
}

function TableBlocks({ blocks, onLocate, onHide }: { blocks: ViewTableBlock[]; onLocate: (id: string) => void; onHide: () => void }) {
  const [chosen, setChosen] = useState({ id: '', open: false });
  // A click on another card chooses and opens it; on the chosen card it opens or closes it.
  const choose = (id: string) => setChosen((c) => (c.id === id ? { id, open: !c.open } : { id, open: true }));
  return (
    <div className="tm-template-blocks" data-testid="template-table-blocks">
      <div className="tm-row">
        <strong>📊 表格块聚合 · {blocks.length} 个</strong>
        <button type="button" className="tm-button" title="隐藏表格块" onClick={onHide}>
          ×
        </button>
      </div>
      {blocks.map((b) => {
        const axes = blockAxes(b);
        const open = chosen.id === b.id && chosen.open;
        return (
          <div key={b.id} className={`tm-template-block${chosen.id === b.id ? ' tm-selected' : ''}`} data-testid="template-table-block" onClick={() => choose(b.id)}>
            <div className="tm-row">
              <strong>表格块 {b.id}</strong>
              <span className="tm-muted">
                {axes.rows.length} × {axes.columns.length} = {b.fieldCount} 字段
              </span>
              <button
                type="button"
                className="tm-button"
                title="定位到预览"
                onClick={(e) => {
                  e.stopPropagation();
                  onLocate(b.id);
                }}
              >
                🎯
              </button>
            </div>
            {open && (
              <>
                <div className="tm-muted">
                  📍 {b.sheet}!{b.range}
                </div>
                <div>
                  置信度: <span style={{ color: blockColour(b.confidence) }}>{Math.round(b.confidence * 100)}%</span>
                </div>
                <table className="tm-template-matrix">
                  <thead>
                    <tr>
                      <th />
                      {axes.columns.map((c, i) => (
                        <th key={i}>{c}</th>
                      ))}
                    </tr>
                  </thead>
                  <tbody>
                    {axes.rows.map((r, i) => (
                      <tr key={i}>
                        <th>{r}</th>
                        {axes.columns.map((c, j) => (
                          <td key={j} title={`${r} - ${c}`} onClick={(e) => (e.stopPropagation(), setChosen({ id: b.id, open: true }))}>
                            {b.cells[i]?.[j] ? '●' : '○'}
                          </td>
                        ))}
                      </tr>
                    ))}
                  </tbody>
                </table>
              </>
            )}
          </div>
        );
      })}
    </div>
  );
}

export function TemplateFieldPanel() {
  const ctx = useSyncExternalStore(subscribeTemplateFields, publishedTemplateFields);
  const list = useRef<HTMLDivElement>(null);
  const drag = useRef<number | null>(null);
  const [blocksHidden, setBlocksHidden] = useState(false);
  const sheet = ctx && ctx.sheetNames.includes(ctx.currentSheet) ? ctx.currentSheet : '';
  const rows = ctx ? ctx.fields.filter((f) => sheet === '' || (f.location.sheetName ?? '') === sheet) : [];
  const selectedIndex = rows.findIndex((f) => f.id === ctx?.selectedId);

  useEffect(() => {
    if (selectedIndex >= 0 && list.current) {
      const top = selectedIndex * ROW_H;
      const el = list.current;
      if (top < el.scrollTop || top + ROW_H > el.scrollTop + el.clientHeight) el.scrollTop = top;
    }
  }, [selectedIndex]);

  if (!ctx || ctx.fields.length === 0) return null;
  const actions = ctx.actions;
  const selected = ctx.fields.find((f) => f.id === ctx.selectedId);
  const recognizing = ctx.status === 'recognizing';
  const choose = (f: TemplateField) => actions?.locateField(f.id);

  return (
    <div className="tm-template-panel" data-testid="template-field-panel">
      <div className="tm-row">
        <strong>{ctx.fileName}</strong>
        <span className="tm-muted">{rows.length} 个字段</span>
        {actions && (
          <>
            <button type="button" className="tm-button" disabled={recognizing} onClick={actions.recognize}>
              {recognizing ? '⏳ 识别中...' : '🔄 识别'}
            </button>
            <button type="button" className="tm-button" disabled={recognizing} onClick={actions.saveTemplate}>
              💾 保存
            </button>
            <button type="button" className="tm-button" title="将当前文件导入模板库" onClick={actions.importToLibrary}>
              📥 导入
            </button>
          </>
        )}
      </div>
      {selected && actions ? <FieldEditor field={selected} actions={actions} /> : <div className="tm-muted">点击下方列表中的字段进行编辑</div>}
      {ctx.sheetNames.length > 1 && (
        <div className="tm-row">
          {['', ...ctx.sheetNames].map((n) => (
            <button type="button" key={n || '全部'} className={`tm-button${n === sheet ? ' tm-primary' : ''}`} onClick={() => actions?.switchSheet(n)}>
              {n || '全部'}
            </button>
          ))}
        </div>
      )}
      {ctx.tableBlocks.length > 0 && !blocksHidden && <TableBlocks blocks={ctx.tableBlocks} onLocate={(id) => actions?.locateBlock(id)} onHide={() => setBlocksHidden(true)} />}
      <div className="tm-row">
        <span className="tm-muted">识别成果列表</span>
        {ctx.tableBlocks.length > 0 && blocksHidden && (
          <button type="button" className="tm-button" onClick={() => setBlocksHidden(false)}>
            显示表格块
          </button>
        )}
      </div>
      <div
        ref={list}
        className="tm-template-rows"
        tabIndex={0}
        data-testid="template-field-list"
        onKeyDown={(e) => {
          if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
          e.preventDefault();
          const next = Math.min(rows.length - 1, Math.max(0, selectedIndex + (e.key === 'ArrowDown' ? 1 : -1)));
          if (rows[next]) choose(rows[next]);
        }}
      >
        <table>
          <thead>
            <tr>
              <th>#</th>
              <th>待填写</th>
              <th>语义</th>
              <th>置信度</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((f, i) => {
              const d = semanticDisplay(f);
              return (
                <tr
                  key={f.id}
                  style={{ height: ROW_H }}
                  className={f.id === ctx.selectedId ? 'tm-selected' : ''}
                  draggable
                  onDragStart={() => (drag.current = ctx.fields.indexOf(f))}
                  onDragOver={(e) => e.preventDefault()}
                  onDrop={() => {
                    if (drag.current !== null) actions?.reorderFields(drag.current, ctx.fields.indexOf(f));
                    drag.current = null;
                  }}
                  onClick={() => choose(f)}
                >
                  <td>
                    <span className="tm-muted">⣿</span> {i + 1}
                  </td>
                  <td>{f.location.addr || '-'}</td>
                  <td title={d.tooltip}>
                    {d.lead}
                    <strong>{d.name}</strong>
                    {d.tail && ` ${d.tail}`}
                  </td>
                  <td style={{ color: confidenceColour(f.confidence) }}>{Math.round(f.confidence * 100)}%</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      <div className="tm-muted tm-small">💡 点击列表后可用 ↑ ↓ 键切换字段</div>
    </div>
  );
}
