// The engine tab's preview of a document that is no workbook: its paragraphs and tables as the
// office tool renders them, each table cell that holds a field tinted by how sure the recognition
// is (blue when marked by hand). A click on such a cell selects its field; a click on any other
// cell adds a field there.
import type { MouseEvent as ReactMouseEvent, ReactNode, RefObject } from 'react';
import { cellTooltip, fieldAt, fieldCellClass, type ViewCell } from './engine';
import type { TemplateField } from './fields';
import { unmarkedFieldName, type HtmlBlock } from './htmlPreview';

export const HTML_FAILED = 'HTML 加载失败';

export type HtmlCellClick = (e: ReactMouseEvent, cell: ViewCell & { tableIndex?: number }, sheetName: string, unmarkedName: string) => void;

export function HtmlPreview(props: { blocks: HtmlBlock[] | null; fields: TemplateField[]; selected: string; flash: string; gridRef: RefObject<HTMLDivElement | null>; onCell: HtmlCellClick }) {
  const { fields, selected, flash } = props;
  const render = (blocks: HtmlBlock[]): ReactNode[] =>
    blocks.map((b, i) => {
      if (b.kind === 'text') {
        const Tag = b.tag as 'p';
        return <Tag key={i}>{b.text}</Tag>;
      }
      return (
        <table key={i} data-path={b.path}>
          <tbody>
            {b.rows.map((row, r) => (
              <tr key={r}>
                {row.map((cell, c) => {
                  const f = fieldAt(fields, '', cell.addr);
                  const cls = [f ? fieldCellClass(f) : '', f && f.id === selected ? 'tm-cell-selected' : '', flash === `!${cell.addr}` ? 'tm-cell-flash' : ''].join(' ');
                  const at: ViewCell & { tableIndex?: number } = { row: cell.row, col: cell.col, addr: cell.addr, text: cell.text, rowSpan: 1, colSpan: 1, tableIndex: cell.tableIndex };
                  return (
                    <td
                      key={cell.addr}
                      className={cls}
                      data-addr={cell.addr}
                      title={cellTooltip(f, cell.addr, cell.text, true)}
                      onClick={(e) => {
                        // A table inside a cell: the innermost cell is the one clicked.
                        e.stopPropagation();
                        props.onCell(e, at, '', unmarkedFieldName(b.rows, { row: r, col: c }));
                      }}
                    >
                      {render(cell.blocks)}
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
      );
    });
  return (
    <div className="tm-engine-grid tm-engine-html" data-testid="template-html" ref={props.gridRef}>
      {props.blocks ? render(props.blocks) : <div className="tm-engine-error">{HTML_FAILED}</div>}
    </div>
  );
}
