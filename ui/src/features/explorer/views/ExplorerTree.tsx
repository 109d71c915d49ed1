// The left pane: every workspace and template library with their folders and files in one
// virtual list of fixed-height rows, with the tree filter above it.
import '../explorer.css';
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import type { ResourceNode } from '../../../lib/ipc';
import { createTemplateLibrary, createWorkspace } from '../commands';
import { surfaces, useExplorer } from '../hooks';
import { openMenu } from '../menus/open';
import { clickSelection } from '../model/selection';
import { sortNodes } from '../model/sort';
import { buildTreeRows, filterContainer, totalHeight, visibleRows, type TreeRow } from '../model/tree';
import { navigateToFolder, openFile, selectContainer } from '../navigation';
import { explorerStore } from '../store';
import { dropVerdict, pressNode } from '../transfers/drag';
import { containerIcon, nodeIcon, RenameField } from './NodeParts';

const FILTER_SETTLE_MS = 250;

function TreeFilterField() {
  const [text, setText] = useState('');
  useEffect(() => {
    const t = setTimeout(() => explorerStore.setTreeFilter(text.trim().toLowerCase()), FILTER_SETTLE_MS);
    return () => clearTimeout(t);
  }, [text]);
  return (
    <div className="tm-tree-search">
      <input value={text} placeholder="搜索左树..." onChange={(e) => setText(e.target.value)} data-testid="tree-filter" />
      {text && (
        <button type="button" className="tm-icon-button" title="清空左树搜索" onClick={() => setText('')}>
          ×
        </button>
      )}
    </div>
  );
}

// The open/close triangle of a container or folder row; a click on it does not select the row.
function Expander(props: { expanded: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      className="tm-expander"
      aria-label={props.expanded ? '折叠' : '展开'}
      onClick={(e) => {
        e.stopPropagation();
        props.onToggle();
      }}
    >
      {props.expanded ? '▾' : '▸'}
    </button>
  );
}

function keysOf(e: ReactMouseEvent) {
  return { toggle: e.ctrlKey || e.metaKey, range: e.shiftKey };
}

type NodeRow = Extract<TreeRow, { kind: 'node' }>;

function clickNode(e: ReactMouseEvent, row: NodeRow): void {
  const { node, containerId } = row;
  if (explorerStore.state.activeId !== containerId) explorerStore.setActive(containerId);
  const keys = keysOf(e);
  if (keys.range) window.getSelection()?.removeAllRanges();
  if (keys.toggle || keys.range) {
    explorerStore.setSelection(clickSelection(explorerStore.state.selection, node.id, keys, surfaces.treeOrder()));
    return;
  }
  explorerStore.setSelection({ ids: [node.id], anchor: node.id });
  if (node.type === 'folder') navigateToFolder(containerId, node.id);
  else openFile(containerId, node, 'single');
}

interface NodeRowProps {
  row: NodeRow;
  selected: boolean;
  renaming: boolean;
  cut: boolean;
  drop: '' | 'tm-drop-ok' | 'tm-drop-no';
}

// Compared field by field: the generic shallow comparison lists both props objects' keys for every
// row in every frame of a scroll.
const sameRow = (a: NodeRowProps, b: NodeRowProps) =>
  a.row === b.row && a.selected === b.selected && a.renaming === b.renaming && a.cut === b.cut && a.drop === b.drop;

// One node row. The rows stay the same objects while only the scroll position moves, so a row
// that stays inside the drawn window is not drawn again as the tree scrolls.
const TreeNodeRow = memo(function TreeNodeRow({ row, selected, renaming, cut, drop }: NodeRowProps) {
  const { node, containerId } = row;
  const folder = node.type === 'folder';
  const cls = ['tm-tree-row', 'tm-tree-node', selected && 'tm-selected', drop, cut && 'tm-cut'].filter(Boolean).join(' ');
  return (
    <div
      className={cls}
      style={{ top: row.top, height: row.height, paddingLeft: 12 + (row.depth + 1) * 16 }}
      data-node-id={node.id}
      data-testid="tree-node"
      {...(folder ? { 'data-drop-zone': 'folder', 'data-drop-workspace-id': containerId, 'data-drop-folder-id': node.id } : {})}
      onPointerDown={(e) => pressNode(e.nativeEvent, e.currentTarget as HTMLElement, node, containerId)}
      onClick={(e) => clickNode(e, row)}
      onDoubleClick={() => !folder && openFile(containerId, node, 'double')}
      onContextMenu={(e) => {
        e.preventDefault();
        if (!explorerStore.state.selection.ids.includes(node.id)) explorerStore.setSelection({ ids: [node.id], anchor: node.id });
        openMenu({ kind: 'node', nodeId: node.id, containerId }, 'left', e.clientX, e.clientY);
      }}
    >
      {row.expandable ? <Expander expanded={row.expanded} onToggle={() => explorerStore.toggleFolder(node.id)} /> : <span className="tm-expander" />}
      <span className="tm-tree-icon">{nodeIcon(node, row.expanded)}</span>
      {renaming ? <RenameField node={node} containerId={containerId} /> : <span className="tm-tree-name">{node.name}</span>}
    </div>
  );
}, sameRow);

export function ExplorerTree() {
  const s = useExplorer();
  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(600);

  const sortChildren = useMemo(() => {
    const cache = new WeakMap<readonly ResourceNode[], readonly ResourceNode[]>();
    return (nodes: readonly ResourceNode[]) => {
      let sorted = cache.get(nodes);
      if (!sorted) cache.set(nodes, (sorted = sortNodes(nodes, s.treeSort)));
      return sorted;
    };
  }, [s.treeSort]);

  const active = s.activeId ? s.containers.get(s.activeId) : undefined;
  const filter = useMemo(() => (s.treeFilter && active ? filterContainer(active, s.treeFilter) : null), [s.treeFilter, active]);
  const expandedContainers = useMemo(
    () => (s.dragExpanded.size ? new Set([...s.expandedContainers, ...s.dragExpanded]) : s.expandedContainers),
    [s.expandedContainers, s.dragExpanded],
  );
  const rows = useMemo(
    () =>
      buildTreeRows({
        workspaces: s.workspaces,
        libraries: s.libraries,
        activeId: s.activeId,
        expandedContainers,
        expandedFolders: s.expandedFolders,
        filter,
        dragging: s.drag.isDragging,
        sortChildren,
      }),
    [s.workspaces, s.libraries, s.activeId, expandedContainers, s.expandedFolders, filter, s.drag.isDragging, sortChildren],
  );
  const order = useMemo(() => rows.flatMap((r) => (r.kind === 'node' && r.containerId === s.activeId ? [r.node.id] : [])), [rows, s.activeId]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () => setViewport(el.clientHeight);
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  surfaces.treeOrder = () => order;
  surfaces.revealInTree = (id: string) => {
    const el = scroller.current;
    const row = rows.find((r) => r.kind === 'node' && r.node.id === id);
    if (!el || !row) return;
    if (row.top < el.scrollTop) el.scrollTop = row.top;
    else if (row.top + row.height > el.scrollTop + el.clientHeight) el.scrollTop = row.top + row.height - el.clientHeight;
  };

  const [start, end] = visibleRows(rows, scrollTop, viewport);
  const selected = useMemo(() => new Set(s.selection.ids), [s.selection.ids]);
  const cutIds = useMemo(() => new Set(s.clipboard?.action === 'cut' ? s.clipboard.nodes.map((n) => n.id) : []), [s.clipboard]);
  const verdict = s.drag.isDragging ? dropVerdict() : null;
  const target = s.drag.target;
  const isTarget = (containerId: string, folderId: string | null) =>
    Boolean(target && target.workspaceId === containerId && target.folderId === folderId && target.kind !== 'center-blank');

  const renderRow = (row: TreeRow) => {
    const style = { top: row.top, height: row.height };
    switch (row.kind) {
      case 'section':
        return (
          <div key={row.key} className="tm-tree-row tm-tree-section" style={style} data-testid="tree-section">
            <span className="tm-grow">{row.label}</span>
            <button
              type="button"
              className="tm-icon-button tm-section-add"
              title={row.entity === 'workspace' ? '新建空间' : '新建模板库'}
              onClick={() => void (row.entity === 'workspace' ? createWorkspace() : createTemplateLibrary())}
            >
              ＋
            </button>
          </div>
        );
      case 'container': {
        const c = row.container;
        const cls = ['tm-tree-row', 'tm-tree-container', c.id === s.activeId && 'tm-active', isTarget(c.id, null) && (verdict ? 'tm-drop-ok' : 'tm-drop-no')].filter(Boolean).join(' ');
        return (
          <div
            key={row.key}
            className={cls}
            style={style}
            data-drop-zone="workspace"
            data-drop-workspace-id={c.id}
            data-testid="tree-container"
            onClick={() => selectContainer(c.id)}
            onContextMenu={(e) => {
              e.preventDefault();
              openMenu({ kind: 'container', containerId: c.id }, 'left', e.clientX, e.clientY);
            }}
          >
            <Expander expanded={row.expanded} onToggle={() => c.id !== s.activeId && explorerStore.toggleContainer(c.id)} />
            <span className="tm-tree-icon">{containerIcon(c.kind, c.icon)}</span>
            <span className="tm-tree-name">{c.name}</span>
            {c.locked && <span className="tm-muted tm-small">🔒</span>}
          </div>
        );
      }
      case 'drop':
        return (
          <div
            key={row.key}
            className={['tm-tree-row', 'tm-tree-drop', isTarget(row.containerId, null) && (verdict ? 'tm-drop-ok' : 'tm-drop-no')].filter(Boolean).join(' ')}
            style={style}
            data-drop-zone="workspace"
            data-drop-workspace-id={row.containerId}
          >
            放到这里
          </div>
        );
      case 'node': {
        const { node, containerId } = row;
        const drop = node.type === 'folder' && isTarget(containerId, node.id) ? (verdict ? 'tm-drop-ok' : 'tm-drop-no') : '';
        return (
          <TreeNodeRow
            key={row.key}
            row={row}
            selected={containerId === s.activeId && selected.has(node.id)}
            renaming={s.renaming?.nodeId === node.id && s.renaming.surface === 'left'}
            cut={cutIds.has(node.id)}
            drop={drop}
          />
        );
      }
    }
  };

  const nothing = s.workspaces.length === 0 && s.libraries.length === 0;
  return (
    <div className="tm-tree" data-pane-surface="left" data-drag-scroll="true" data-testid="explorer-tree">
      <TreeFilterField />
      {filter && <div className="tm-tree-hits tm-muted tm-small">{filter.hits > 0 ? `命中 ${filter.hits} 个节点，已展开祖先路径` : '当前空间未找到匹配节点'}</div>}
      {nothing ? (
        <div className="tm-center-fill tm-tree-empty">
          <div>还没有空间</div>
          <div className="tm-muted tm-small">空间是文件管理的容器,创建一个开始整理资源。</div>
          <button type="button" className="tm-button tm-primary" onClick={() => void createWorkspace()}>
            ＋ 创建空间
          </button>
        </div>
      ) : (
        <div
          ref={scroller}
          className="tm-tree-scroll"
          tabIndex={0}
          data-drag-scroll="true"
          data-testid="tree-scroll"
          onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
        >
          <div className="tm-tree-space" style={{ height: totalHeight(rows) }}>
            {rows.slice(start, end).map(renderRow)}
          </div>
        </div>
      )}
    </div>
  );
}
