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

// A heading by its place among the document's blocks, so typing elsewhere leaves the list as it
// is and a long outline is not drawn again after every pause.
interface TocEntry {
  level: number;
  text: string;
  index: number;
}

function headingsOf(editor: Editor): TocEntry[] {
  const out: TocEntry[] = [];
  editor.state.doc.forEach((node, _pos, index) => {
    if (node.type.name === 'heading') out.push({ level: Number(node.attrs.level) || 1, text: node.textContent, index });
  });
  return out;
}

function sameEntries(a: readonly TocEntry[], b: readonly TocEntry[]): boolean {
  return a.length === b.length && a.every((e, i) => e.level === b[i].level && e.text === b[i].text && e.index === b[i].index);
}

// Where the block at this index starts now; null when the document has fewer blocks.
function blockPosition(editor: Editor, index: number): number | null {
  const { doc } = editor.state;
  if (index >= doc.childCount) return null;
  let pos = 0;
  for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
  return pos;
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
        if (editor.isDestroyed) return;
        const next = headingsOf(editor);
        setEntries((current) => (sameEntries(current, next) ? current : next));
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
                  const pos = blockPosition(editor, h.index);
                  if (pos !== null) editor.chain().focus().setTextSelection(pos + 1).scrollIntoView().run();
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
