// The JSON object inside a model's answer: the first fenced json block, else the text from the
// first "{" to the last "}"; undefined when that is no JSON object.
export function answerObject(answer: string): Record<string, unknown> | undefined {
  const fenced = /```json\s*([\s\S]*?)```/i.exec(answer);
  let text = fenced?.[1];
  if (text === undefined) {
    const start = answer.indexOf('{');
    const end = answer.lastIndexOf('}');
    if (start === -1 || end <= start) return undefined;
    text = answer.slice(start, end + 1);
  }
  try {
    const value: unknown = JSON.parse(text.trim());
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
  } catch {
    return undefined;
  }
}
