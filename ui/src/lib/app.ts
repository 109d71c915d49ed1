// Identity of this build of the interface, and the device it runs on.
import { errorText, invokeCommand } from './ipc';
import { readText, writeText } from './storage';

export const APP_VERSION = '0.33.9';
export const PLATFORM_FALLBACK = 'desktop-windows-x64';

const DEVICE_ID_KEY = 'tallowmere.update.deviceId';

function randomUuid(): string {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  const hex = (n: number) =>
    Array.from({ length: n }, () => Math.floor(Math.random() * 16).toString(16)).join('');
  return `${hex(8)}-${hex(4)}-4${hex(3)}-a${hex(3)}-${hex(12)}`;
}

export function deviceId(): string {
  const stored = readText(DEVICE_ID_KEY);
  if (stored) return stored;
  const id = randomUuid();
  writeText(DEVICE_ID_KEY, id);
  return id;
}

let platformText: Promise<string> | undefined;

// The platform text of update checks, device registration and reports. The core answers its
// platform id (for example "desktop-linux-x64"); a record is turned into the same form.
export function platformId(): Promise<string> {
  platformText ??= invokeCommand('get_platform_id').then(
    (reply) => {
      if (typeof reply === 'string' && reply) return reply;
      if (reply && typeof reply === 'object') {
        const target = String((reply as { target?: unknown; arch?: unknown }).target ?? '');
        const arch = /aarch64|arm64/.test(target) ? 'arm64' : 'x64';
        const os = /windows/.test(target) ? 'windows' : /darwin|macos/.test(target) ? 'macos' : 'linux';
        return `desktop-${os}-${arch}`;
      }
      return PLATFORM_FALLBACK;
    },
    (error) => {
      console.warn('[platform] get_platform_id failed:', errorText(error));
      return PLATFORM_FALLBACK;
    },
  );
  return platformText;
}
