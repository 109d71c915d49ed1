// Plan documents as Markdown text: their to-do lines and their sections, edited as text so that
// the editor can show the change as one revision.

export interface CanvasTodo {
  index: number;
  text: string;
  done: boolean;
}

const TASK_LINE = /^([ \t]*[-*][ \t]+\[)([ xX])(\][ \t]+)(.+)$/;
const HEADING_LINE = /^(#{1,6})[ \t]+(.*?)[ \t]*$/;
const FENCE = /^[ \t]{0,3}(`{3,}|~{3,})/;

// Lines with a flag for those inside a fenced code block, where nothing is a task or a heading.
function scanLines(markdown: string): Array<{ text: string; code: boolean }> {
  let fence = '';
  return markdown.split('\n').map((text) => {
    const m = FENCE.exec(text);
    if (m) {
      const marker = m[1];
      if (!fence) {
        fence = marker;
        return { text, code: true };
      }
      if (marker[0] === fence[0] && marker.length >= fence.length) {
        fence = '';
        return { text, code: true };
      }
    }
    return { text, code: fence !== '' };
  });
}

export function canvasTodos(markdown: string): CanvasTodo[] {
  const out: CanvasTodo[] = [];
  for (const line of scanLines(markdown)) {
    if (line.code) continue;
    const m = TASK_LINE.exec(line.text);
    if (m) out.push({ index: out.length, text: m[4].trim(), done: m[2] !== ' ' });
  }
  return out;
}

// The text with task `index` ticked; null when there is no such task.
export function checkTodo(markdown: string, index: number): string | null {
  let seen = 0;
  let changed = false;
  const lines = scanLines(markdown).map((line) => {
    if (line.code || changed) return line.text;
    const m = TASK_LINE.exec(line.text);
    if (!m) return line.text;
    if (seen++ !== index) return line.text;
    changed = true;
    return m[1] + 'x' + m[3] + m[4];
  });
  return changed ? lines.join('\n') : null;
}

interface Heading {
  line: number;
  level: number;
  title: string;
}

function headings(lines: Array<{ text: string; code: boolean }>): Heading[] {
  const out: Heading[] = [];
  lines.forEach((l, line) => {
    if (l.code) return;
    const m = HEADING_LINE.exec(l.text);
    if (m) out.push({ line, level: m[1].length, title: m[2].trim() });
  });
  return out;
}

export function canvasHeadings(markdown: string): string[] {
  return headings(scanLines(markdown)).map((h) => h.title);
}

// Runs of blank lines become one, outside code blocks.
export function collapseBlankRuns(markdown: string): string {
  const out: string[] = [];
  let previousBlank = false;
  for (const line of scanLines(markdown)) {
    const blank = !line.code && line.text.trim() === '';
    if (blank && previousBlank) continue;
    out.push(line.text);
    previousBlank = blank;
  }
  return out.join('\n');
}

function findSection(markdown: string, title: string): { lines: string[]; heading: number; end: number } | null {
  const scanned = scanLines(markdown);
  const all = headings(scanned);
  const wanted = title.trim();
  const at = all.findIndex((h) => h.title === wanted);
  if (at < 0) return null;
  const h = all[at];
  const next = all.slice(at + 1).find((n) => n.level <= h.level);
  return { lines: scanned.map((l) => l.text), heading: h.line, end: next ? next.line : scanned.length };
}

// The section's content (the lines after its heading up to the next heading of the same or a
// higher level) replaced by `content` and one blank line; null when no heading has the title.
export function replaceSection(markdown: string, title: string, content: string): string | null {
  const s = findSection(markdown, title);
  if (!s) return null;
  const before = s.lines.slice(0, s.heading + 1);
  const after = s.lines.slice(s.end);
  return collapseBlankRuns([...before, content, '', ...after].join('\n'));
}

// `content` and one blank line put right after the section's heading line.
export function insertAfterSection(markdown: string, title: string, content: string): string | null {
  const s = findSection(markdown, title);
  if (!s) return null;
  const before = s.lines.slice(0, s.heading + 1);
  const after = s.lines.slice(s.heading + 1);
  return collapseBlankRuns([...before, content, '', ...after].join('\n'));
}

export function appendToCanvas(markdown: string, text: string): string {
  return markdown + (markdown === '' || markdown.endsWith('\n') ? '' : '\n') + text;
}

export function progressNote(index: number, summary: string): string {
  return `\n\n---\n\n### ✅ 步骤 ${index + 1} 完成\n${summary}\n`;
}

// The titles of the "## " headings, in order (the steps of a procedure drafted from a plan).
export function level2Headings(markdown: string): string[] {
  return headings(scanLines(markdown))
    .filter((h) => h.level === 2)
    .map((h) => h.title);
}
