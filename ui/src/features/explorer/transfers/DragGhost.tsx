// The ghost near the pointer while nodes are dragged: blue over a target that takes them, red
// over one that refuses, grey elsewhere.
import { useExplorer, useGhostPosition } from '../hooks';
import { nodeIcon } from '../views/NodeParts';
import { dropVerdict } from './drag';

export function DragGhost() {
  const s = useExplorer();
  const at = useGhostPosition();
  const source = s.drag.source;
  if (!s.drag.isDragging || s.drag.isOsDrag || !source) return null;
  const verdict = dropVerdict();
  const tabs = source.tabs?.length ?? 0;
  const [first] = source.nodes;
  const text = tabs > 0 ? `${tabs} 个页签` : source.nodes.length > 1 ? `${source.nodes.length} 项 ${first?.name ?? ''}…` : (first?.name ?? '');
  const look = verdict === null ? 'tm-ghost-none' : verdict ? 'tm-ghost-ok' : 'tm-ghost-no';
  return (
    <div className={`tm-ghost ${look}`} style={{ left: at.x + 14, top: at.y + 10 }} data-testid="drag-ghost">
      {source.nodes.length === 1 && first && <span>{nodeIcon(first, false)}</span>}
      <span>{text}</span>
    </div>
  );
}
