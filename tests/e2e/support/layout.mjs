// The layout check of the tour: what a user would see as unfinished in the page as it stands.
//  - content wider than its box: an element whose scrollWidth passes its clientWidth by more than
//    a pixel, unless it is one of the areas that scroll sideways by design (`scrollAreas`) or text
//    cut with an ellipsis (below);
//  - text cut by an ellipsis, unless the element is one that shortens long names by design
//    (`ellipsisAreas`);
//  - an element shown outside the viewport that nothing clips.
// Answers one line per fault naming the element, empty when the page is sound. The check itself
// is layout-check.js, which the real window's display test evaluates too.
import { readFileSync } from 'node:fs';

const CHECK = readFileSync(new URL('./layout-check.js', import.meta.url), 'utf8');

// `options` may replace the areas where sideways scrolling (`scrollAreas`) or an ellipsis
// (`ellipsisAreas`) is the design; the check's own lists cover every view of the tour.
export async function layoutFaults(page, options = {}) {
  return page.evaluate(`(${CHECK.replace(/^\/\/.*\n/gm, '')})(${JSON.stringify(options)})`);
}
