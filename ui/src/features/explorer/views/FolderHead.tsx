// The folder view's head: the breadcrumb of the folder shown, its item count, the list and grid
// switch, and the list's sortable column heads.
import { useEffect, useState } from 'react';
import { tabStore, type CenterTab } from '../../tabs';
import { useExplorer } from '../hooks';
import { collapseSegments } from '../model/selection';
import { nextHeaderSort, type SortField } from '../model/sort';
import { navigateToFolder } from '../navigation';
import { explorerStore, folderPath } from '../store';
import { containerIcon } from './NodeParts';

function Breadcrumb(props: { containerId: string; folderId: string | null }) {
  const s = useExplorer();
  const [all, setAll] = useState(false);
  const container = s.containers.get(props.containerId);
  useEffect(() => setAll(false), [props.folderId]);
  if (!container) return null;
  const segments = [{ id: null as string | null, name: container.name }, ...folderPath(s, props.folderId).map((n) => ({ id: n.id as string | null, name: n.name }))];
  const { shown, hidden, hiddenAt } = collapseSegments(segments, all);
  const parts = shown.map((seg, i) => (
    <span key={seg.id ?? 'root'} className="tm-crumb-part">
      {i > 0 && <span className="tm-muted">/</span>}
      {i === hiddenAt && (
        <>
          <button type="button" className="tm-crumb" title={`展开隐藏的 ${hidden.length} 段: ${hidden.map((h) => h.name).join(' / ')}`} onClick={() => setAll(true)}>
            …
          </button>
          <span className="tm-muted">/</span>
        </>
      )}
      <button type="button" className="tm-crumb" onClick={() => navigateToFolder(props.containerId, seg.id)}>
        {i === 0 && <span className="tm-tree-icon">{containerIcon(container.kind, container.icon)}</span>}
        {seg.name}
      </button>
    </span>
  ));
  return (
    <nav className="tm-crumbs" aria-label="路径" data-testid="breadcrumb">
      {parts}
    </nav>
  );
}

const COLUMNS: Array<[Exclude<SortField, 'default'>, string]> = [
  ['name', '名称'],
  ['kind', '类型'],
  ['updatedAt', '修改时间'],
  ['size', '大小'],
];

export function FolderHead(props: { tab: CenterTab; containerId: string; folderId: string | null; viewMode: 'list' | 'grid'; count: number }) {
  const { viewMode } = props;
  const show = (mode: 'list' | 'grid') => tabStore.updateTab(props.tab.id, { viewMode: mode });
  return (
    <div className="tm-folder-head">
      <Breadcrumb containerId={props.containerId} folderId={props.folderId} />
      <span className="tm-muted" data-testid="item-count">({props.count} 项)</span>
      <div className="tm-grow" />
      <div className="tm-switch" role="group">
        <button type="button" className={viewMode === 'list' ? 'tm-active' : undefined} onClick={() => show('list')}>
          列表视图
        </button>
        <button type="button" className={viewMode === 'grid' ? 'tm-active' : undefined} onClick={() => show('grid')}>
          网格视图
        </button>
      </div>
    </div>
  );
}

export function ListHead() {
  const { centreSort } = useExplorer();
  return (
    <div className="tm-list-head" role="row">
      {COLUMNS.map(([field, label]) => (
        <button key={field} type="button" className={`tm-col tm-col-${field}`} onClick={() => explorerStore.setCentreSort(nextHeaderSort(centreSort, field))}>
          {label}
          {centreSort.field === field ? (centreSort.direction === 'asc' ? ' ↑' : ' ↓') : ''}
        </button>
      ))}
    </div>
  );
}
