// Pieces the tree and the folder view share: the node icon and the inline rename field.
import { useLayoutEffect, useRef } from 'react';
import type { ResourceNode } from '../../../lib/ipc';
import { renameNode } from '../commands';
import { committedName, renameSelection } from '../model/names';
import { explorerStore } from '../store';

const ICON_NAMES: Record<string, string> = { folder: '📁', template_library: '📚', file: '📄' };

// A stored icon name shown as itself when it is a glyph, else its glyph.
export function iconText(icon: string | null | undefined, fallback: string): string {
  if (!icon) return fallback;
  if (ICON_NAMES[icon]) return ICON_NAMES[icon];
  return /^[\x20-\x7e]+$/.test(icon) ? fallback : icon;
}

export function nodeIcon(node: ResourceNode, expanded: boolean): string {
  if (node.isDataTable) return '🧮';
  if (node.icon && iconText(node.icon, '') !== '') return iconText(node.icon, '📄');
  if (node.type === 'folder') return expanded ? '📂' : '📁';
  return '📄';
}

export function containerIcon(kind: 'workspace' | 'library', icon: string | null): string {
  return iconText(icon, kind === 'library' ? '📚' : '🗂️');
}

// The name field of an inline rename: the file's stem (or the folder's name) pre-selected; Enter
// or moving the focus commits, Escape cancels.
export function RenameField(props: { node: ResourceNode; containerId: string }) {
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  // Focused and selected before the field is first painted, so keys typed right after F2 or a
  // new node's creation land in it.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.focus();
    const [a, b] = renameSelection(props.node.name, props.node.type);
    el.setSelectionRange(a, b);
  }, [props.node.name, props.node.type]);
  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    const typed = ref.current?.value ?? '';
    explorerStore.endRename();
    const name = commit ? committedName(props.node.name, typed, props.node.type) : null;
    if (name) void renameNode(props.containerId, props.node.id, name);
  };
  return (
    <input
      ref={ref}
      className="tm-rename"
      defaultValue={props.node.name}
      data-testid="rename-input"
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') finish(true);
        else if (e.key === 'Escape') finish(false);
      }}
      onBlur={() => finish(true)}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
    />
  );
}
