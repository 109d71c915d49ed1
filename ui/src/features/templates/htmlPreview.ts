// The engine's preview of a document that is no workbook: the office tool's inert HTML page of
// it, read into paragraphs and tables whose cells carry the tool's own element paths, so a cell
// can be marked as a field and a field written back to it ("set" on the path).
import { invokeCommand } from '../../lib/ipc';

export interface HtmlCell {
  // The cell's element path in the document, e.g. "/body/tbl[1]/tr[2]/tc[3]".
  addr: string;
  row: number; // from 0, within its table
  col: number; // from 0: the cell's grid column when the document model placed it, else its place in the row
  // The document's table (from 0) when the document model placed the cell.
  tableIndex?: number;
  text: string;
  blocks: HtmlBlock[];
}

export type HtmlBlock = { kind: 'text'; tag: string; text: string } | { kind: 'table'; path: string; rows: HtmlCell[][] };

const HEADING = /^h[1-6]$/;

// The tool writes a container's paragraphs (headings counted with them) and tables in order,
// numbered from 1 under the container's path: the walk numbers them the same way.
function blocksOf(container: Element, prefix: string): HtmlBlock[] {
  const blocks: HtmlBlock[] = [];
  let np = 0;
  let nt = 0;
  for (const el of Array.from(container.children)) {
    const tag = el.tagName.toLowerCase();
    if (tag === 'p' || HEADING.test(tag)) {
      np += 1;
      blocks.push({ kind: 'text', tag, text: el.textContent ?? '' });
    } else if (tag === 'table') {
      const path = `${prefix}/tbl[${++nt}]`;
      const rows = Array.from(el.querySelectorAll(':scope > tr, :scope > tbody > tr')).map((tr, r) =>
        Array.from(tr.children)
          .filter((td) => td.tagName.toLowerCase() === 'td')
          .map((td, c): HtmlCell => {
            const addr = `${path}/tr[${r + 1}]/tc[${c + 1}]`;
            const inner = blocksOf(td, addr);
            return { addr, row: r, col: c, text: inner.map(blockText).join('\n'), blocks: inner };
          }),
      );
      blocks.push({ kind: 'table', path, rows });
    } else if (tag === 'section' || tag === 'div') {
      // A slide or sheet section of other documents: shown, though its paths mean nothing here.
      blocks.push(...blocksOf(el, prefix));
    }
  }
  return blocks;
}

function blockText(b: HtmlBlock): string {
  return b.kind === 'text' ? b.text : b.rows.map((r) => r.map((c) => c.text).join('\t')).join('\n');
}

/** The page's body as blocks; a page without a body gives none. */
export function parsePreviewHtml(html: string): HtmlBlock[] {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  return doc.body ? blocksOf(doc.body, '/body') : [];
}

interface RunReply {
  success?: boolean;
  exitCode?: number;
  stdout?: string;
}

/** The office tool's HTML view of the file as blocks, or null when it gives none. Never rejects. */
export async function loadPreviewHtml(filePath: string): Promise<HtmlBlock[] | null> {
  try {
    const r: RunReply = (await invokeCommand('ploverkit_run', { subcommand: 'view', args: [filePath, 'html'] })) ?? {};
    if (r.success === false || (r.exitCode ?? 0) !== 0 || !r.stdout) return null;
    return parsePreviewHtml(r.stdout);
  } catch {
    return null;
  }
}

const LABEL_MAX = 30;
const trimLabel = (text: string) => text.replace(/[\s:：]+$/u, '').trim();

/**
 * The name of a field added on an unmarked cell: its own text without trailing colons and blanks,
 * else its left label or its upper label (the nearest non-empty cell to the left in its row, or
 * above in its column, when that cell has at most 30 characters), else its address. `at` is the
 * cell's place in `rows`.
 */
export function unmarkedFieldName(rows: readonly (readonly HtmlCell[])[], at: { row: number; col: number }): string {
  const cell = rows[at.row][at.col];
  const own = trimLabel(cell.text);
  if (own) return own;
  const nearest = (cells: Array<HtmlCell | undefined>) => {
    const found = cells.map((c) => (c ? trimLabel(c.text) : '')).find((t) => t !== '') ?? '';
    return [...found].length <= LABEL_MAX ? found : '';
  };
  const left = rows[at.row].slice(0, at.col).reverse();
  const above = rows.slice(0, at.row).reverse().map((r) => r[at.col]);
  const label = nearest(left) || nearest(above);
  if (label) return label;
  return cell.addr;
}
