// Record ids: a prefix, the time in milliseconds in base 36 and 8 random base-36 characters.
import { randomBase36 } from '../../../lib/random';

export type IdPrefix = 'conv' | 'user' | 'asst' | 'tool' | 'msg' | 'evt';

export function makeId(prefix: IdPrefix, now = Date.now()): string {
  return `${prefix}_${now.toString(36)}_${randomBase36(8)}`;
}

export function messageIdPrefix(role: string): IdPrefix {
  return role === 'user' ? 'user' : role === 'assistant' ? 'asst' : role === 'tool' ? 'tool' : 'msg';
}

export function nowIso(): string {
  return new Date().toISOString();
}
