// The bar listing the table's cells that break their field's format, each with its fix, and the
// fix of them all.
import { showToast } from '../../../lib/notices';
import { useStore } from '../../../lib/store';
import type { TableSession } from './tableSession';

const INVALID_LIST_LIMIT = 50;

export function InvalidBar(props: { session: TableSession }) {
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
