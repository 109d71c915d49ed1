// Random text for record ids (not for secrets: Math.random).

// `n` random base-36 characters.
export function randomBase36(n: number): string {
  let s = '';
  while (s.length < n) s += Math.random().toString(36).slice(2);
  return s.slice(0, n);
}
