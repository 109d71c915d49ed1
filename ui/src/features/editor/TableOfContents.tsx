// The side panel "目录": the document's headings, collapsible and resizable, both remembered.
import type { Editor } from '@tiptap/core';
import { useEffect, useState } from 'react';
import { readText, writeText } from '../../lib/storage';

const COLLAPSED_KEY = 'velko.editor.toc.collapsed';
const WIDTH_KEY = 'velko.editor.toc.width';
export const TOC_DEFAULT_WIDTH = 240;
const REFRESH_MS = 300;

// A stored width as a whole number of pixels inside 180..480; anything unreadable gives 240.
export function tocWidth(stored: string | null): number {
  if (stored === null || !/^\s*-?\d+(\.\d+)?\s*$/.test(stored)) return TOC_DEFAULT_WIDTH;
  return Math.min(480, Math.max(180, Math.round(Number(stored))));
}

interface TocEntry {
  level: number;
  text: string;
  pos: number;
}

function headingsOf(editor: Editor): TocEntry[] {
  const out: TocEntry[] = [];
  editor.state.doc.forEach((node, pos) => {
    if (node.type.name === 'heading') out.push({ level: Number(node.attrs.level) || 1, text: node.textContent, pos });
  });
  return out;
}

export function TableOfContents(props: { editor: Editor }) {
  const { editor } = props;
  const [entries, setEntries] = useState<TocEntry[]>(() => headingsOf(editor));
  const [collapsed, setCollapsed] = useState(() => readText(COLLAPSED_KEY) === '1');
  const [width, setWidth] = useState(() => tocWidth(readText(WIDTH_KEY)));

  useEffect(() => {
    // Typing in a large document re-reads the headings once it pauses, not at every key.
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onUpdate = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        if (!editor.isDestroyed) setEntries(headingsOf(editor));
      }, REFRESH_MS);
    };
    editor.on('update', onUpdate);
    return () => {
      editor.off('update', onUpdate);
      if (timer) clearTimeout(timer);
    };
  }, [editor]);

  const toggle = () => {
    setCollapsed((c) => {
      writeText(COLLAPSED_KEY, c ? '0' : '1');
      return !c;
    });
  };

  const startResize = (e: React.MouseEvent) => {
    const startX = e.clientX;
    const startWidth = width;
    const move = (ev: MouseEvent) => setWidth(tocWidth(String(startWidth - (ev.clientX - startX))));
    const up = (ev: MouseEvent) => {
      const w = tocWidth(String(startWidth - (ev.clientX - startX)));
      writeText(WIDTH_KEY, String(w));
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  if (collapsed) {
    return (
      <div className="tm-md-toc tm-md-toc-collapsed">
        <button type="button" onClick={toggle} title="展开目录">
          展开目录
        </button>
      </div>
    );
  }
  return (
    <div className="tm-md-toc" style={{ width }}>
      <div className="tm-md-toc-resize" onMouseDown={startResize} />
      <div className="tm-md-toc-head">
        <span>目录</span>
        <button type="button" onClick={toggle} title="折叠目录">
          折叠目录
        </button>
      </div>
      {entries.length === 0 ? (
        <div className="tm-muted">暂无大纲</div>
      ) : (
        <ul>
          {entries.map((h, i) => (
            <li key={i} style={{ paddingLeft: (h.level - 1) * 12 }}>
              <a
                href="#"
                onClick={(e) => {
                  e.preventDefault();
                  editor.chain().focus().setTextSelection(h.pos + 1).scrollIntoView().run();
                }}
              >
                {h.text}
              </a>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
