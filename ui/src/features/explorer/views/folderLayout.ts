// Where the folder view draws each child: rows of a list or cards of a grid, and which of them a
// scroll position brings within the drawn window.
export const ROW_H = 36;
const CARD_W = 120;
export const CARD_H = 148;
export const GAP = 12;
const EXTRA = 100; // px drawn beyond the viewport on either side
export const FOLDER_CLICK_MS = 250;
export const PREVIEWED = /\.(docx|xlsx|pptx|doc|xls|ppt|pdf)$/i;

export interface Layout {
  kind: 'list' | 'grid';
  cols: number;
  height: number;
  rect: (i: number) => { x: number; y: number; w: number; h: number };
}

export function layoutOf(kind: 'list' | 'grid', count: number, width: number): Layout {
  if (kind === 'list') return { kind, cols: 1, height: count * ROW_H, rect: (i) => ({ x: 0, y: i * ROW_H, w: width, h: ROW_H }) };
  const cols = Math.max(1, Math.floor((width - GAP + GAP) / (CARD_W + GAP)));
  const rows = Math.ceil(count / cols);
  return {
    kind,
    cols,
    height: rows * (CARD_H + GAP) + GAP,
    rect: (i) => ({ x: GAP + (i % cols) * (CARD_W + GAP), y: GAP + Math.floor(i / cols) * (CARD_H + GAP), w: CARD_W, h: CARD_H }),
  };
}

export function visibleRange(layout: Layout, count: number, top: number, height: number): [number, number] {
  const unit = layout.kind === 'list' ? ROW_H : CARD_H + GAP;
  const first = Math.max(0, Math.floor((top - EXTRA) / unit)) * layout.cols;
  const last = Math.min(count, Math.ceil((top + height + EXTRA) / unit) * layout.cols);
  return [first, last];
}
