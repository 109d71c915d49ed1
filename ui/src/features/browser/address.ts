// What a browser tab makes of typed text: an address to load, a search, or nothing.

export const HOME_PAGE = 'https://duckduckgo.com/';
const SEARCH_PAGE = 'https://duckduckgo.com/search?q=';

// The interface's own scheme; typed with "://" it is taken as an address like http and https. The
// core refuses every scheme but http, https and about:blank, so such an address gets its refusal.
const KEPT_SCHEMES = ['http://', 'https://', 'file://', 'tallow://'];
const LOCAL_HOSTS = ['localhost', '127.0.0.1'];

export function searchAddress(text: string): string {
  return SEARCH_PAGE + encodeURIComponent(text);
}

// Trimmed text → "" (nothing to do), the text itself for a kept scheme, "http://" before a local
// host, a search for a word with neither "." nor ":", else "https://" before it.
export function normalizeAddressInput(input: string): string {
  const text = input.trim();
  if (text === '') return '';
  const lower = text.toLowerCase();
  if (KEPT_SCHEMES.some((s) => lower.startsWith(s))) return text;
  if (LOCAL_HOSTS.some((h) => lower.startsWith(h)) || lower.startsWith('192.168.')) return `http://${text}`;
  if (!text.includes('.') && !text.includes(':')) return searchAddress(text);
  return `https://${text}`;
}

