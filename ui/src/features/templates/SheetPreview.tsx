// The engine tab's preview of the shown sheets as tables, each cell marked by the field it holds:
// in placeholder mode a field's own cell shows "{{label}}", in highlight mode (and for a document
// that is a placeholder template already) field cells are coloured by how sure the recognition is.
import { Fragment, type MouseEvent as ReactMouseEvent, type RefObject } from 'react';
import { columnName } from '../../lib/a1';
import { cellTooltip, fieldAt, fieldCellClass, fieldLabel, type ViewCell, type ViewSheet } from './engine';
import type { MarkMode } from './EngineBar';
import type { TemplateField } from './fields';

export function SheetPreview(props: {
  sheets: ViewSheet[];
  fields: TemplateField[];
  selected: string;
  flash: string;
  mode: MarkMode;
  placeholderTemplate: boolean;
  gridRef: RefObject<HTMLDivElement | null>;
  onCell: (e: ReactMouseEvent, cell: ViewCell, sheetName: string) => void;
}) {
  const { sheets, fields, selected, flash, mode, placeholderTemplate } = props;
  return (
    <div className="tm-engine-grid" data-testid="template-grid" ref={props.gridRef}>
      {sheets.map((s) => (
        <Fragment key={s.name}>
          {sheets.length > 1 && <div className="tm-muted">{s.name}</div>}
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
                      f && (mode === 'highlight' || placeholderTemplate) ? fieldCellClass(f) : '',
                      f && f.id === selected ? 'tm-cell-selected' : '',
                      flash === `${s.name}!${cell.addr}` ? 'tm-cell-flash' : '',
                    ].join(' ');
                    const shown = f && isMaster && mode === 'placeholder' && !placeholderTemplate ? `{{${fieldLabel(f)}}}` : cell.text;
                    return (
                      <td
                        key={cell.addr}
                        rowSpan={cell.rowSpan}
                        colSpan={cell.colSpan}
                        className={cls}
                        data-addr={cell.addr}
                        title={cellTooltip(f, cell.addr, cell.text, false)}
                        onClick={(e) => props.onCell(e, cell, s.name)}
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
  );
}
