// The layout check, as a function expression the page evaluates: the e2e tour (layout.mjs) and
// the real window's display test run this same text. See layout.mjs for what it reports.
(options = {}) => {
  const SCROLL_AREAS = [
    '[data-testid="dt-grid"]', // the data table grid scrolls both ways
    '[data-testid="template-grid"]', // the template engine's sheet
    '.tm-md-content pre', // code blocks in the editor and the chat
    '.tm-md-content .tableWrapper', // wide tables in the editor
    '.tm-chat-text pre', // code blocks and wide tables in the chat
    '.tm-chat-text table',
    '.tm-tabstrip', // many tabs scroll sideways in the tab bar (by the wheel)
    '.tm-list-scroll', // the folder view's list scrolls sideways when its columns do not fit
    '.ProseMirror', // the editor's own text area wraps; its selection overlay may not
  ];
  const ELLIPSIS_AREAS = [
    '[data-testid="tree-node"] *', // long names in the explorer tree
    '[role="tab"] *', // tab titles
    '.dt-cell', // grid cells
    '.dt-head-name', // column names in the grid head
    '[data-testid="list-row"] .tm-item-name', // names in the folder view
    '.tm-chat-title', // the conversation's title in the chat header
    '.tm-ellipsis', // texts the interface shortens on purpose and shows whole in a tooltip
  ];
  const scrollAreas = options.scrollAreas ?? SCROLL_AREAS;
  const ellipsisAreas = options.ellipsisAreas ?? ELLIPSIS_AREAS;
  const faults = [];
  const vw = document.documentElement.clientWidth;
  const vh = document.documentElement.clientHeight;
  const describe = (el) => {
    const id = el.getAttribute('data-testid');
    const cls = typeof el.className === 'string' && el.className ? `.${el.className.trim().split(/\s+/).join('.')}` : '';
    const text = (el.innerText ?? el.textContent ?? '').replace(/\s+/g, ' ').trim().slice(0, 40);
    let owner = el.parentElement;
    while (owner && !owner.getAttribute('data-testid')) owner = owner.parentElement;
    const ownerId = owner ? ` in [${owner.getAttribute('data-testid')}]` : '';
    return `${el.tagName.toLowerCase()}${id ? `[data-testid=${id}]` : ''}${cls}${ownerId} "${text}"`;
  };
  const matches = (el, selectors) => selectors.some((s) => el.matches(s) || el.closest(s) === el);
  const inside = (el, selectors) => selectors.some((s) => el.closest(s));
  const shown = (el, style) => {
    if (style.display === 'none' || style.visibility === 'hidden' || style.visibility === 'collapse') return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  const clips = (style) => style.overflowX !== 'visible' || style.overflowY !== 'visible';
  for (const el of document.body.querySelectorAll('*')) {
    if (el.closest('svg') && el.tagName.toLowerCase() !== 'svg') continue;
    const style = getComputedStyle(el);
    if (!shown(el, style)) continue;
    // A hidden ancestor (opacity or visibility) hides it too; skip what the user cannot see.
    if (el.closest('[aria-hidden="true"]')) continue;
    const inline = style.display === 'inline' || style.display === 'contents';
    if (!inline && el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1) {
      const ellipsis = style.textOverflow === 'ellipsis' && clips(style);
      if (ellipsis) {
        if (!matches(el, ellipsisAreas)) faults.push(`text cut by an ellipsis: ${describe(el)}`);
      } else if (!matches(el, scrollAreas) && !inside(el, scrollAreas.map((s) => `${s} *`))) {
        // Inputs and selects hold their own longer values; the check is about boxes.
        const tag = el.tagName.toLowerCase();
        if (!['input', 'textarea', 'select', 'iframe', 'canvas', 'video', 'img'].includes(tag)) {
          faults.push(`content ${el.scrollWidth} px wide in a box of ${el.clientWidth} px: ${describe(el)}`);
        }
      }
    }
    // Outside the viewport with nothing to clip it: the user sees a cut edge or nothing.
    let clipped = false;
    for (let a = el.parentElement; a && a !== document.body && a !== document.documentElement; a = a.parentElement) {
      if (clips(getComputedStyle(a))) {
        clipped = true;
        break;
      }
    }
    if (!clipped) {
      const r = el.getBoundingClientRect();
      const out = r.left < -1 || r.top < -1 || r.right > vw + 1 || r.bottom > vh + 1;
      if (out) faults.push(`outside the ${vw}×${vh} viewport at (${Math.round(r.left)}, ${Math.round(r.top)})–(${Math.round(r.right)}, ${Math.round(r.bottom)}): ${describe(el)}`);
    }
  }
  return faults;
}
