// The line under the grid: the statistics of the active cell's column, the row and column counts
// and whether everything is saved (the rows read so far while loading).
import type { SessionState } from './tableSession';

export function TableFooter(props: { state: SessionState; columns: number; stats: string | null }) {
  const { state } = props;
  return (
    <div className="dt-footer" data-testid="dt-footer">
      {props.stats && <span>{props.stats}</span>}
      <span className="tm-grow" />
      {state.loading ? (
        <span>加载中 {state.loadedCount} 行…</span>
      ) : (
        <span>
          共 {state.rows.length} 行 · {props.columns} 列{state.dirty ? ' · 有未保存的改动' : ' · 已保存'}
          {state.savedAt && !state.dirty ? ` ${state.savedAt}` : ''}
        </span>
      )}
    </div>
  );
}
