// Office files attached to the last user message are read ahead of the run (outline and text
// view) so the model starts from their content.
import type { Attachment } from '../assistant/conversations/types';
import { extensionOf } from './quickActions';

const OFFICE = new Set(['docx', 'doc', 'xlsx', 'xls', 'pptx', 'ppt']);
// A pre-read is context, not the document: the model reads the rest with the Office tools.
export const PREREAD_UNITS = 20_000;

export type ViewDocument = (resourceId: string, mode: 'outline' | 'text') => Promise<string | undefined>;

export const isOfficeAttachment = (a: Attachment) => a.kind === 'file' && OFFICE.has(extensionOf(a.name) ?? '');

function cut(text: string, max: number): string {
  if (text.length <= max) return text;
  const code = text.charCodeAt(max - 1);
  return `${text.slice(0, code >= 0xd800 && code <= 0xdbff ? max - 1 : max)}\n…(已截断)`;
}

// A fence longer than any run of backticks inside, so the text cannot close it.
function fenced(text: string): string {
  const longest = Math.max(2, ...[...text.matchAll(/`+/g)].map((m) => m[0].length));
  const fence = '`'.repeat(longest + 1);
  return `${fence}\n${text}\n${fence}`;
}

// The section for the attachments, or '' when none is an Office file or none could be read.
export async function officePreread(attachments: readonly Attachment[], view: ViewDocument): Promise<string> {
  const parts: string[] = [];
  for (const a of attachments.filter(isOfficeAttachment)) {
    const id = a.resourceId ?? a.id;
    const [outline, text] = await Promise.all([view(id, 'outline').catch(() => undefined), view(id, 'text').catch(() => undefined)]);
    const body = [outline, text].filter((t): t is string => !!t && t.trim() !== '').join('\n\n');
    if (body) parts.push(`### 📄 ${a.name}(已预读)\n${fenced(cut(body, PREREAD_UNITS))}`);
  }
  return parts.length ? ['## 已为你预读 Office 文件内容(语义视图)', ...parts].join('\n\n') : '';
}
