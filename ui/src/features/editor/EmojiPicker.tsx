// The toolbar's emoji picker: a button that opens the set by category; a pick is inserted at the
// cursor through the editor's "insert.emoji" command.
import { useEffect, useRef, useState } from 'react';
import { EMOJI_CATEGORIES } from './emoji';

const PANEL_WIDTH = 296;

export function EmojiPicker({ label, onPick }: { label: string; onPick: (emoji: string) => void }) {
  const [open, setOpen] = useState(false);
  // Placed on the page, under its button and inside the window, so a narrow column cannot cut it.
  const [place, setPlace] = useState<{ top: number; left: number }>({ top: 0, left: 0 });
  const [category, setCategory] = useState(0);
  const root = useRef<HTMLSpanElement>(null);

  // Escape or a click outside closes it.
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        setOpen(false);
      }
    };
    const onDown = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('mousedown', onDown);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('mousedown', onDown);
    };
  }, [open]);

  return (
    <span className="tm-emoji" ref={root}>
      <button type="button" title={label} aria-expanded={open} onMouseDown={(e) => e.preventDefault()} onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          setPlace({ top: r.bottom + 2, left: Math.max(0, Math.min(r.left, window.innerWidth - PANEL_WIDTH - 8)) });
          setOpen((v) => !v);
        }}>
        {label}
      </button>
      {open && (
        <div className="tm-emoji-panel" role="dialog" aria-label={label} style={{ ...place, width: PANEL_WIDTH }}>
          <div className="tm-emoji-tabs" role="tablist">
            {EMOJI_CATEGORIES.map((c, i) => (
              <button key={c.name} type="button" role="tab" aria-selected={i === category} onMouseDown={(e) => e.preventDefault()} onClick={() => setCategory(i)}>
                {c.name}
              </button>
            ))}
          </div>
          <div className="tm-emoji-grid" role="tabpanel">
            {EMOJI_CATEGORIES[category].emojis.map((emoji) => (
              <button
                key={emoji}
                type="button"
                className="tm-emoji-item"
                title={emoji}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => {
                  setOpen(false);
                  onPick(emoji);
                }}
              >
                {emoji}
              </button>
            ))}
          </div>
        </div>
      )}
    </span>
  );
}
