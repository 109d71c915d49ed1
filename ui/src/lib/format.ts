// Times as the lists of every view show them.

const two = (n: number) => String(n).padStart(2, '0');

// "2024-05-01 09:03:07" in local time; a text that is no time is shown as it is.
export function formatListTime(text: string): string {
  const d = new Date(text);
  if (!text || Number.isNaN(d.getTime())) return text;
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}
