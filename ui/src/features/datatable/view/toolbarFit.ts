// Whether a toolbar shows its buttons' icons only: it does from the moment its labelled buttons
// stop fitting its width, and shows the labels again once the width has room for them. Answers
// the ref to put on the toolbar and the state.
import { useLayoutEffect, useRef, useState } from 'react';

export function useIconsOnly(): [(el: HTMLElement | null) => void, boolean] {
  const [toolbar, setToolbar] = useState<HTMLElement | null>(null);
  const [iconsOnly, setIconsOnly] = useState(false);
  // The width the labelled buttons needed when they stopped fitting.
  const labelledWidth = useRef(0);
  const check = useRef(() => {});
  check.current = () => {
    if (!toolbar) return;
    if (!iconsOnly) {
      if (toolbar.scrollWidth > toolbar.clientWidth + 1) {
        labelledWidth.current = toolbar.scrollWidth;
        setIconsOnly(true);
      }
    } else if (toolbar.clientWidth >= labelledWidth.current) {
      setIconsOnly(false);
    }
  };
  // When its own text or buttons change (a label that grew, 保存中...) or its width does: not after
  // every render of the view around it, each of which would force a layout of the whole page (a
  // table's rows arriving page by page render it several times in one frame).
  useLayoutEffect(() => {
    if (!toolbar) return;
    check.current();
    const mutations = typeof MutationObserver === 'undefined' ? null : new MutationObserver(() => check.current());
    mutations?.observe(toolbar, { childList: true, characterData: true, subtree: true });
    const resizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => check.current());
    resizes?.observe(toolbar);
    return () => {
      mutations?.disconnect();
      resizes?.disconnect();
    };
  }, [toolbar]);
  // And once the labels are shown again, in case they grew while hidden.
  useLayoutEffect(() => check.current(), [iconsOnly]);
  return [setToolbar, iconsOnly];
}
