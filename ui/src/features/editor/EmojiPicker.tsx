// The toolbar's emoji picker: a button that opens the set by category; a pick is inserted at the
// cursor through the editor's "insert.emoji" command.
import { useEffect, useRef, useState } from 'react';
import { EMOJI_CATEGORIES } from './emoji';

export function EmojiPicker({ label, onPick }: { label: string; onPick: (emoji: string) => void }) {
  const [open, setOpen] = useState(false);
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
      <button type="button" title={label} aria-expanded={open} onMouseDown={(e) => e.preventDefault()} onClick={() => setOpen((v) => !v)}>
        {label}
      </button>
      {open && (
        <div className="tm-emoji-panel" role="dialog" aria-label={label}>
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
