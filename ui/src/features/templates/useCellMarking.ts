// The pointer's corrections on the engine's preview: Alt+click marks a cell as a fill-in position
// (or selects the field already there), Ctrl+click gives the selected field the cell's text as its
// semantic label, a plain click selects the cell's field; each correction is remembered for later
// recognitions. On a document's HTML preview a plain click on a cell without a field marks it as
// well, with the name the preview gives. A cell shown or marked flashes for a moment.
import { useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { fieldAt, manualField, storeCorrection, type ViewCell } from './engine';
import type { RecognitionState } from './useRecognition';

export function useCellFlash() {
  const [flash, setFlash] = useState<string>('');
  const flashTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const flashCell = (key: string, ms: number) => {
    clearTimeout(flashTimer.current);
    setFlash(key);
    flashTimer.current = setTimeout(() => setFlash(''), ms);
  };
  return { flash, flashCell };
}

export function useCellMarking(filePath: string, recognition: RecognitionState, flashCell: (key: string, ms: number) => void) {
  const { fields, setFields, selected, setSelected, setNotice } = recognition;
  return (e: ReactMouseEvent, cell: ViewCell & { tableIndex?: number }, sheetName: string, unmarkedName?: string) => {
    const existing = fieldAt(fields, sheetName, cell.addr);
    const semantic = e.ctrlKey || e.metaKey;
    if (e.altKey || (unmarkedName !== undefined && !existing && !semantic)) {
      if (existing) {
        setSelected(existing.id);
        flashCell(`${sheetName}!${cell.addr}`, 1500);
        return;
      }
      const f = manualField(cell, sheetName, Date.now(), unmarkedName);
      setFields((list) => [...list, f]);
      setSelected(f.id);
      storeCorrection({
        type: 'add_mapping',
        filePath,
        coords: { addr: cell.addr, row: cell.row, col: cell.col },
        sheetName,
        source: 'manual_alt_click',
        newKey: f.name,
        reason: 'Alt+点击手动标记为待填位置',
      });
      console.info(`Alt+点击标记 ${cell.addr} 为待填位置（字段名: ${f.name}）`);
      flashCell(`${sheetName}!${cell.addr}`, 800);
      return;
    }
    if (semantic) {
      const target = fields.find((f) => f.id === selected);
      if (!target) return setNotice('请先在右栏选中一个字段，再用 Ctrl+点击为其补充语义标签');
      const text = cell.text.trim();
      if (!text) return setNotice('该单元格为空，无法作为语义标签。请点击包含文本的单元格。');
      setFields((list) =>
        list.map((f) => (f.id === target.id ? { ...f, semantic: text, itemKey: text, semanticPath: f.semanticPath ? `${f.semanticPath}/${text}` : text } : f)),
      );
      storeCorrection({
        type: 'update_semantic',
        filePath,
        coords: { addr: cell.addr, row: cell.row, col: cell.col },
        sheetName,
        source: 'manual_ctrl_click',
        originalKey: target.itemKey,
        newKey: text,
        reason: 'Ctrl+点击手动标记语义标签',
      });
      return;
    }
    if (existing) setSelected(existing.id);
  };
}
