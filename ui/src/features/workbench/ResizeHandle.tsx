// The drag handle between a side pane and the centre: live widths while dragging, the final
// width (or hiding, below the narrowest width) when the drag ends in any way.
import { HIDE_BELOW, PANE_MAX, PANE_MIN } from './panes';

const clamp = (w: number) => Math.min(PANE_MAX, Math.max(PANE_MIN, w));

export function ResizeHandle(props: { side: 'left' | 'right'; width: number; onLive: (w: number) => void; onCommit: (w: number | null) => void }) {
  const start = (e: React.PointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    const el = e.currentTarget;
    el.setPointerCapture(e.pointerId);
    const x0 = e.clientX;
    const w0 = props.width;
    let last = w0;
    let ended = false;
    const end = (hide: boolean) => {
      if (ended) return;
      ended = true;
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', up);
      el.removeEventListener('pointercancel', up);
      el.removeEventListener('lostpointercapture', up);
      document.removeEventListener('visibilitychange', up);
      props.onCommit(hide ? null : clamp(last));
    };
    const move = (ev: PointerEvent) => {
      const dx = ev.clientX - x0;
      last = props.side === 'left' ? w0 + dx : w0 - dx;
      if (last < HIDE_BELOW) return end(true);
      props.onLive(clamp(last));
    };
    const up = () => end(false);
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', up);
    el.addEventListener('pointercancel', up);
    el.addEventListener('lostpointercapture', up);
    document.addEventListener('visibilitychange', up);
  };
  return (
    <div
      className="tm-resize"
      data-side={props.side}
      title={props.side === 'left' ? '拖拽调整左栏宽度 · 拖到最窄自动隐藏' : '拖拽调整右栏宽度 · 拖到最窄自动隐藏'}
      onPointerDown={start}
    />
  );
}
