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
  // After every render: a label that grew (保存中...) may no longer fit.
  useLayoutEffect(() => check.current());
  useLayoutEffect(() => {
    if (!toolbar || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => check.current());
    observer.observe(toolbar);
    return () => observer.disconnect();
  }, [toolbar]);
  return [setToolbar, iconsOnly];
}
