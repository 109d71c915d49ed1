// Dragging with the pointer: nodes of the tree and the folder view onto folders, containers and
// other drop zones, out of the window to the system, and files dropped on the window from the
// system's file manager.
import { errorText, invokeCommand, type ResourceNode } from '../../../lib/ipc';
import { listenFileDrops, startDragOut, type DropEvent } from '../../../lib/framework';
import { showAlert } from '../../../lib/notices';
import { Slot } from '../../../lib/store';
import { dropAllowed, dropTargetOf, osDropAllowed, topmostNodes, type DragSource, type DropTarget } from '../model/drops';
import { navigateToFolder, raise } from '../navigation';
import { explorerStore } from '../store';
import { moveWithConflictCheck } from './clipboard';
import { importAttachments, importPaths } from './imports';

export const MOUSE_DROP_EVENT = 'velko-mouse-drag-drop';
const START_DISTANCE = 5;
const HOVER_MS = 500;
const EDGE_SCROLL = 50;
const LOST_POINTER_MS = 3000;
const ATTACHMENT_KINDS = new Set(['chat-attach', 'data-table-fill']);

// ---- the ghost's position, apart from the explorer's state so a pointer move redraws only it --

type Point = { x: number; y: number };
export const ghostPosition = new Slot<Point>({ x: 0, y: 0 });

// Whether the hovered target takes the drop: true, false, or null without a target.
export function dropVerdict(): boolean | null {
  const { drag, containers, index } = explorerStore.state;
  if (!drag.target) return null;
  if (drag.isOsDrag) return ATTACHMENT_KINDS.has(drag.target.kind) || osDropAllowed(drag.target, { containers, index });
  if (!drag.source) return null;
  if (ATTACHMENT_KINDS.has(drag.target.kind)) return true;
  return dropAllowed(drag.source, drag.target, { containers, index });
}

// ---- hovering: containers open and centre folders are entered after 500 ms -------------------

let hoverKey = '';
let hoverTimer: ReturnType<typeof setTimeout> | undefined;

function surfaceOf(el: Element | null): string {
  return (el?.closest('[data-pane-surface]') as HTMLElement | null)?.dataset.paneSurface ?? '';
}

function hover(target: DropTarget | null, el: Element | null): void {
  const store = explorerStore;
  let key = '';
  let action: (() => void) | null = null;
  if (target?.kind === 'workspace') {
    const id = target.workspaceId;
    const open = id === store.state.activeId || store.state.expandedContainers.has(id) || store.state.dragExpanded.has(id);
    if (!open) {
      key = `container:${id}`;
      action = () => store.dragExpand(id);
    }
  } else if (target?.kind === 'folder' && target.folderId && surfaceOf(el) === 'center' && target.workspaceId === store.state.centre.containerId) {
    const folderId = target.folderId;
    key = `folder:${folderId}`;
    action = () => navigateToFolder(target.workspaceId, folderId);
  }
  if (key === hoverKey) return;
  clearTimeout(hoverTimer);
  hoverKey = key;
  if (action) hoverTimer = setTimeout(action, HOVER_MS);
}

function endHover(): void {
  clearTimeout(hoverTimer);
  hoverKey = '';
}

function targetAt(p: Point): { target: DropTarget | null; el: Element | null } {
  const el = document.elementFromPoint(p.x, p.y);
  return { target: dropTargetOf(el), el };
}

function sameTarget(a: DropTarget | null, b: DropTarget | null): boolean {
  return a === b || (a !== null && b !== null && a.kind === b.kind && a.workspaceId === b.workspaceId && a.folderId === b.folderId);
}

function setTarget(target: DropTarget | null): void {
  if (!sameTarget(explorerStore.state.drag.target, target)) explorerStore.setDrag({ target });
}

// ---- auto-scroll near the edges of a scrolling area -------------------------------------------

let scrollFrame = 0;
let scrollPoint: Point | null = null;

function scrollStep(): void {
  scrollFrame = 0;
  if (!scrollPoint) return;
  const area = document.elementFromPoint(scrollPoint.x, scrollPoint.y)?.closest('[data-drag-scroll="true"]') as HTMLElement | null;
  if (area) {
    const box = area.getBoundingClientRect();
    const fromTop = scrollPoint.y - box.top;
    const fromBottom = box.bottom - scrollPoint.y;
    const speed = (d: number) => Math.round(2 + (1 - d / EDGE_SCROLL) * 16);
    if (fromTop >= 0 && fromTop < EDGE_SCROLL && area.scrollTop > 0) area.scrollTop -= speed(fromTop);
    else if (fromBottom >= 0 && fromBottom < EDGE_SCROLL && area.scrollTop + area.clientHeight < area.scrollHeight) area.scrollTop += speed(fromBottom);
  }
  scrollFrame = requestAnimationFrame(scrollStep);
}

function stopScrolling(): void {
  scrollPoint = null;
  if (scrollFrame) cancelAnimationFrame(scrollFrame);
  scrollFrame = 0;
}

// ---- pointer drags of nodes -------------------------------------------------------------------

const IGNORED = 'input, textarea, button, select, [contenteditable=""], [contenteditable="true"], [data-no-drag]';

function noSelection(e: Event): void {
  e.preventDefault();
}

function swallowNextClick(): void {
  const swallow = (e: Event) => {
    e.stopPropagation();
    e.preventDefault();
  };
  window.addEventListener('click', swallow, true);
  setTimeout(() => window.removeEventListener('click', swallow, true), 50);
}

function draggedNodes(node: ResourceNode): ResourceNode[] {
  const { selection, index } = explorerStore.state;
  if (selection.ids.length > 1 && selection.ids.includes(node.id)) {
    const nodes = selection.ids.map((id) => index.get(id)?.node).filter((n): n is ResourceNode => Boolean(n));
    return topmostNodes(nodes, index);
  }
  return [node];
}

// Called from a row's or card's pointerdown, with that row or card: the pointer is captured there
// (not at the element React listens on), so the click that ends a press still reaches the row.
export function pressNode(e: PointerEvent, el: HTMLElement, node: ResourceNode, containerId: string): void {
  if (e.button !== 0 || (e.target as Element | null)?.closest?.(IGNORED)) return;
  const pointerId = e.pointerId;
  const start = { x: e.clientX, y: e.clientY };
  let dragging = false;
  let source: DragSource | null = null;
  let lostTimer: ReturnType<typeof setTimeout> | undefined;
  try {
    el.setPointerCapture(pointerId);
  } catch {
    // a pointer already released cannot be captured; the press then ends as a click
  }

  const cleanup = () => {
    document.removeEventListener('selectstart', noSelection, true);
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    el.removeEventListener('pointercancel', lost);
    el.removeEventListener('lostpointercapture', lost);
    document.removeEventListener('visibilitychange', hidden);
    clearTimeout(lostTimer);
    try {
      el.releasePointerCapture(pointerId);
    } catch {
      // already released
    }
  };
  const end = () => {
    cleanup();
    stopScrolling();
    endHover();
    if (dragging) explorerStore.setDrag(null);
  };
  const move = (ev: PointerEvent) => {
    if (ev.pointerId !== pointerId) return;
    // The pointer still moves: a capture lost to a redraw of the row does not end the drag.
    clearTimeout(lostTimer);
    const p = { x: ev.clientX, y: ev.clientY };
    if (!dragging) {
      if (Math.hypot(p.x - start.x, p.y - start.y) < START_DISTANCE) return;
      dragging = true;
      window.getSelection()?.removeAllRanges();
      source = { nodes: draggedNodes(node), sourceWorkspaceId: containerId };
      explorerStore.setDrag({ isDragging: true, source, target: null, isOsDrag: false });
    }
    ghostPosition.set(p);
    if (p.x <= 0 || p.y <= 0 || p.x >= window.innerWidth - 1 || p.y >= window.innerHeight - 1) {
      const ids = source!.nodes.map((n) => n.id);
      end();
      void startDragOut(containerId, ids);
      return;
    }
    const { target, el: under } = targetAt(p);
    setTarget(target);
    hover(target, under);
    scrollPoint = p;
    if (!scrollFrame) scrollFrame = requestAnimationFrame(scrollStep);
  };
  const up = (ev: PointerEvent) => {
    if (ev.pointerId !== pointerId) return;
    if (dragging && source) {
      const { target } = targetAt({ x: ev.clientX, y: ev.clientY });
      if (target) {
        swallowNextClick();
        raise(MOUSE_DROP_EVENT, { ...target, source });
      }
    }
    end();
  };
  const lost = () => {
    clearTimeout(lostTimer);
    lostTimer = setTimeout(end, LOST_POINTER_MS);
  };
  const hidden = () => {
    if (document.visibilityState === 'hidden') end();
  };
  // A press that moves drags the node; it never selects the text it passes over.
  document.addEventListener('selectstart', noSelection, true);
  // Moves and the release are taken at the window: the captured events bubble there, and they
  // still arrive when a refresh of the listing replaces the pressed row while the drag runs.
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
  el.addEventListener('pointercancel', lost);
  el.addEventListener('lostpointercapture', lost);
  document.addEventListener('visibilitychange', hidden);
}

// ---- drops of nodes (and templates) -----------------------------------------------------------

export interface MouseDrop extends DropTarget {
  source: DragSource;
}

export async function handleMouseDrop(drop: MouseDrop): Promise<void> {
  const store = explorerStore;
  const { source } = drop;
  if (source.templateSource) {
    const t = source.templateSource;
    try {
      await invokeCommand('move_template_to_library', { params: { templateId: t.templateId, templateType: t.templateType, targetLibraryId: drop.workspaceId } });
      raise('velko-template-library-changed', { templateId: t.templateId, templateType: t.templateType, fromLibraryId: t.sourceLibraryId, toLibraryId: drop.workspaceId });
      store.setActive(drop.workspaceId);
    } catch (error) {
      console.warn('[drag] move_template_to_library failed:', errorText(error));
      showAlert(`模板「${t.templateName}」迁移失败,请重试`, { title: '操作失败', kind: 'warning' });
    }
    return;
  }
  if (ATTACHMENT_KINDS.has(drop.kind) || !source.nodes?.length) return;
  const target = store.container(drop.workspaceId);
  const [only] = source.nodes;
  if (target?.kind === 'library' && drop.folderId === null && source.nodes.length === 1 && only.isDataTable && /\.xlsx$/i.test(only.name)) {
    raise('velko-data-table-save-as-template', {
      workspaceId: source.sourceWorkspaceId,
      resourceId: only.id,
      fileName: only.name,
      relPath: only.relPath ?? only.name,
      targetLibraryId: drop.workspaceId,
      targetLibraryName: target?.name ?? '模板库',
    });
    return;
  }
  if (!dropAllowed(source, drop, { containers: store.state.containers, index: store.state.index })) return;
  await moveWithConflictCheck(source.nodes, source.sourceWorkspaceId, drop.workspaceId, drop.folderId);
}

// ---- files dropped from the system's file manager ---------------------------------------------

export async function handleOsDrop(paths: string[], target: DropTarget | null): Promise<void> {
  const store = explorerStore;
  if (paths.length === 0) return;
  if (target && ATTACHMENT_KINDS.has(target.kind)) {
    const workspaceId = target.workspaceId || store.state.activeId;
    if (workspaceId) await importAttachments(workspaceId, target.kind, paths);
    return;
  }
  if (target && store.container(target.workspaceId)) {
    if (!osDropAllowed(target, { containers: store.state.containers, index: store.state.index })) return;
    await importPaths(target.workspaceId, target.folderId, paths);
    return;
  }
  const active = store.state.activeId;
  if (active) await importPaths(active, store.state.currentFolderId, paths);
}

function onFileDrop(e: DropEvent): void {
  const store = explorerStore;
  if (e.type === 'leave') {
    endHover();
    store.setDrag(null);
    return;
  }
  const { target, el } = targetAt(e.position);
  if (e.type === 'drop') {
    endHover();
    store.setDrag(null);
    void handleOsDrop(e.paths, target);
    return;
  }
  if (!store.state.drag.isDragging) store.setDrag({ isDragging: true, isOsDrag: true, source: null, target });
  else setTarget(target);
  hover(target, el);
}

// Hears the window's file drops for the explorer's life; answers the function that stops it.
export function listenOsDrops(): () => void {
  let stop: (() => Promise<void>) | undefined;
  let gone = false;
  listenFileDrops(onFileDrop).then(
    (fn) => (gone ? void fn() : (stop = fn)),
    (error) => console.warn('[file-drop]', errorText(error)),
  );
  return () => {
    gone = true;
    void stop?.();
  };
}
