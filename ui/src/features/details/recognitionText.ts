// Cleans a stored OCR text for reading: HTML tables become Markdown tables (or list lines when
// their rows differ in length), tags and entities go, the TeX the models like to write becomes
// plain symbols.

const ENTITIES: Record<string, string> = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'", '&nbsp;': ' ' };

function decodeEntities(text: string): string {
  return text.replace(/&(?:amp|lt|gt|quot|#39|nbsp);/g, (e) => ENTITIES[e]);
}

const TEX: Record<string, string> = {
  pm: '±',
  times: '×',
  div: '÷',
  le: '≤',
  ge: '≥',
  ne: '≠',
  approx: '≈',
  sum: 'Σ',
  Delta: 'Δ',
  alpha: 'α',
  beta: 'β',
  gamma: 'γ',
  degree: '°',
};
// One pass over the text for every symbol; a longer command ("\\left") is not a symbol.
const TEX_COMMAND = new RegExp(`\\\\(${Object.keys(TEX).join('|')})(?![A-Za-z])`, 'g');

function cellText(html: string): string {
  const text = decodeEntities(html.replace(/<br\s*\/?>/gi, ' ').replace(/<[^>]*>/g, ''));
  return text.replace(/\r?\n/g, ' ').replace(/\|/g, '\\|').trim();
}

function tableRows(table: string): string[][] {
  const rows: string[][] = [];
  for (const row of table.match(/<tr\b[^>]*>[\s\S]*?<\/tr>/gi) ?? []) {
    const cells = [...row.matchAll(/<t[dh]\b[^>]*>([\s\S]*?)<\/t[dh]>/gi)].map((m) => cellText(m[1])).filter((c) => c !== '');
    if (cells.length) rows.push(cells);
  }
  return rows;
}

// One HTML table as Markdown: a table when every row has the same number of cells, else lines.
export function tableToMarkdown(table: string): string {
  const rows = tableRows(table);
  if (rows.length === 0) return '';
  const width = Math.max(...rows.map((r) => r.length));
  if (rows.every((r) => r.length === rows[0].length)) {
    const pad = (r: string[]) => [...r, ...Array(width - r.length).fill('')];
    const line = (r: string[]) => `| ${pad(r).join(' | ')} |`;
    return [line(rows[0]), line(Array(width).fill('---')), ...rows.slice(1).map(line)].join('\n');
  }
  return rows
    .map((r) => {
      if (r.length >= 2 && r.length % 2 === 0) {
        const pairs: string[] = [];
        for (let k = 0; k < r.length; k += 2) pairs.push(`- **${r[k]}**: ${r[k + 1]}`);
        return pairs.join('\n');
      }
      return `- ${r.join('  |  ')}`;
    })
    .join('\n');
}

export function cleanRecognitionText(raw: string): string {
  let text = raw.replace(/<img\b[^>]*>/gi, '').replace(/!\[[^\]]*\]\([^)]*\)/g, '');
  // Tables are set aside while tags and entities go, so a decoded "<" in a cell stays.
  const tables: string[] = [];
  text = text.replace(/<table\b[^>]*>[\s\S]*?<\/table>/gi, (t) => `\n\u0000${tables.push(tableToMarkdown(t)) - 1}\u0000\n`);
  text = text.replace(/<br\s*\/?>/gi, '\n').replace(/<[^>]+>/g, '');
  text = decodeEntities(text);
  text = text.replace(/\u0000(\d+)\u0000/g, (_, k: string) => tables[Number(k)]);
  text = text.replace(/\$([^$\n]*)\$/g, '$1');
  text = text.replace(TEX_COMMAND, (_, name: string) => TEX[name]);
  text = text.replace(/\{\{/g, '{').replace(/\}\}/g, '}');
  text = text.replace(/\\n/g, '\n');
  text = text.replace(/\\[A-Za-z]+/g, '');
  text = text.replace(/\n{3,}/g, '\n\n');
  return text.trim();
}
