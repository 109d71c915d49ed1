// The one context menu on screen, at the pointer; submenus open beside their entry.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useModalLayer } from '../../../lib/ui';
import { useOpenMenu } from '../hooks';
import type { MenuEntry } from './entries';
import { closeMenu } from './open';

function MenuList(props: { entries: MenuEntry[]; x: number; y: number; onDone: () => void; testId?: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ x: props.x, y: props.y });
  const [openSub, setOpenSub] = useState<{ index: number; x: number; y: number } | null>(null);
  // Kept inside the window.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    setPos({ x: Math.max(0, Math.min(props.x, window.innerWidth - width - 4)), y: Math.max(0, Math.min(props.y, window.innerHeight - height - 4)) });
  }, [props.x, props.y]);
  return (
    <div ref={ref} className="tm-menu" style={{ left: pos.x, top: pos.y }} role="menu" data-testid={props.testId}>
      {props.entries.map((e, i) =>
        e.separator ? (
          <div key={`sep${i}`} className="tm-menu-sep" />
        ) : (
          <button
            key={e.label + i}
            type="button"
            role="menuitem"
            className={e.danger ? 'tm-menu-danger' : undefined}
            disabled={e.disabled}
            onMouseEnter={(ev) => {
              if (!e.submenu) return setOpenSub(null);
              const box = ev.currentTarget.getBoundingClientRect();
              setOpenSub({ index: i, x: box.right, y: box.top });
            }}
            onClick={() => {
              if (e.submenu) {
                const box = ref.current!.children[i].getBoundingClientRect();
                setOpenSub({ index: i, x: box.right, y: box.top });
                return;
              }
              props.onDone();
              e.action?.();
            }}
          >
            <span>
              {e.icon && <span className="tm-menu-icon">{e.icon}</span>}
              {e.label}
            </span>
            <span className="tm-muted tm-small">{e.submenu ? '▸' : (e.shortcut ?? '')}</span>
          </button>
        ),
      )}
      {openSub && props.entries[openSub.index]?.submenu && (
        <MenuList entries={props.entries[openSub.index].submenu!} x={openSub.x} y={openSub.y} onDone={props.onDone} />
      )}
    </div>
  );
}

export function ContextMenuHost() {
  const menu = useOpenMenu();
  if (!menu) return null;
  return <OpenContextMenu key={`${menu.x},${menu.y}`} entries={menu.entries} x={menu.x} y={menu.y} />;
}

function OpenContextMenu(props: { entries: MenuEntry[]; x: number; y: number }) {
  useModalLayer(true);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const outside = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) closeMenu();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') closeMenu();
    };
    document.addEventListener('mousedown', outside, true);
    document.addEventListener('keydown', key, true);
    window.addEventListener('blur', closeMenu);
    return () => {
      document.removeEventListener('mousedown', outside, true);
      document.removeEventListener('keydown', key, true);
      window.removeEventListener('blur', closeMenu);
    };
  }, []);
  return (
    <div ref={root}>
      <MenuList entries={props.entries} x={props.x} y={props.y} onDone={closeMenu} testId="context-menu" />
    </div>
  );
}
