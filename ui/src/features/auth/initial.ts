import type { UserInfo } from './session';

// The letter in the avatar circle: the first of the user name or login name.
export function initialOf(user: UserInfo | null): string {
  const name = user?.userName || user?.loginName || '';
  return name ? name.slice(0, 1).toUpperCase() : 'U';
}
