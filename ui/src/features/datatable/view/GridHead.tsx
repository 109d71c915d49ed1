// The grid's head row: each column's name (a click cycles its sort), its count of invalid cells
// and its filter menu of the column's distinct values.
import { COLUMN_WIDTH } from './GridBody';
import { distinctValues } from './gridRules';
import type { GridView } from './useGridView';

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

export function GridHead(props: { view: GridView; width: number }) {
  const { fields, sort, filters, filterMenu, setFilterMenu, invalidPerColumn, cells, cycleSort, setFilter } = props.view;
  return (
    <div className="dt-grid-head" style={{ width: props.width }}>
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
              onChange={(hidden) => setFilter(c, hidden)}
              onClose={() => setFilterMenu(null)}
            />
          )}
        </div>
      ))}
    </div>
  );
}
