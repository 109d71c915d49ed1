// Suggestion buttons read from the lines of a reply: labelled lines ("label — description") and
// short follow-up questions; fewer than three gives none.

export interface SuggestedAction {
  label: string;
  prompt: string;
  description?: string;
}

const MAX_SUGGESTIONS = 6;
const MIN_SUGGESTIONS = 3;

const LABELLED: readonly RegExp[] = [/^(.{1,12}?)\s+[-—]\s+(.+)$/, /^(.{1,12}?)：(.+)$/, /^(.{1,12}?):\s(.+)$/];
const LIST_MARKER = /^(?:[-*•·]\s+|\d+[.)、]\s*)/;
const LEADING_JOINERS = /^(或者|还是|或|以及|并且|并|然后|接下来|另外|此外)/;
const QUESTION_WORDS = /(什么|怎么|如何|为什么|哪位|哪个|哪些|多少|几块|几条|几页)/;
const QUESTION_ENDINGS = /(吗|呢|吧)$/;
const QUESTION_OPENINGS = /^(请问|您想|你想|是否|要不要|能不能|可以吗|什么是|为什么|怎么样|咋|要不要我)/;

const stripStars = (s: string) => s.replace(/^\*+|\*+$/g, '').trim();

function acceptableLabel(label: string): boolean {
  if (/[—\-：:]/.test(label)) return false;
  if (/^\d+$/.test(label) || /^\d{4}-\d{1,2}-\d{1,2}$/.test(label)) return false;
  return !/^[-*]\s/.test(label);
}

function questionLabel(line: string): string | undefined {
  let text = stripStars(line.replace(LIST_MARKER, ''));
  if (!/[？?]$/.test(text)) return undefined;
  text = stripStars(text.slice(0, -1)).replace(LEADING_JOINERS, '').trim();
  if (QUESTION_WORDS.test(text) || QUESTION_ENDINGS.test(text) || QUESTION_OPENINGS.test(text)) return undefined;
  return text.length >= 1 && text.length <= 20 ? text : undefined;
}

export function parseSuggestedActions(reply: string): SuggestedAction[] {
  const out: SuggestedAction[] = [];
  let fenced = false;
  for (const raw of reply.split(/\r?\n/)) {
    const line = raw.trim();
    if (line.startsWith('```')) {
      fenced = !fenced;
      continue;
    }
    if (fenced || !line || /^#{1,6}\s/.test(line) || line.includes('|')) continue;
    const body = line.replace(LIST_MARKER, '');
    const labelled = LABELLED.map((p) => p.exec(body)).find(Boolean);
    let action: SuggestedAction | undefined;
    if (labelled && !/[？?]$/.test(body)) {
      const label = stripStars(labelled[1]);
      action = { label, prompt: label, description: labelled[2].trim() };
    } else {
      const label = questionLabel(line);
      if (label) action = { label, prompt: label };
    }
    if (action && acceptableLabel(action.label) && !out.some((a) => a.prompt === action!.prompt)) out.push(action);
    if (out.length >= MAX_SUGGESTIONS) break;
  }
  return out.length >= MIN_SUGGESTIONS ? out : [];
}
