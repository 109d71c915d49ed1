// The core's AI gateway over HTTP ("/api/ai/…" of the page's own origin, through gatewayHeaders):
// where it is, and the text of a failed answer.

export const GATEWAY_BASE = '/api';

// The message of a failed gateway answer: JSON `error`, `message` or `error.message`, else the body
// text, else the status text, else "HTTP " and the status.
export async function failureText(res: Response): Promise<string> {
  const text = await res.text().catch(() => '');
  try {
    const v = JSON.parse(text) as { error?: unknown; message?: unknown };
    if (typeof v.error === 'string' && v.error) return v.error;
    if (typeof v.message === 'string' && v.message) return v.message;
    const nested = (v.error as { message?: unknown } | undefined)?.message;
    if (typeof nested === 'string' && nested) return nested;
  } catch {
    // not JSON: the text itself
  }
  if (text) return text;
  if (res.statusText) return res.statusText;
  return `HTTP ${res.status}`;
}
