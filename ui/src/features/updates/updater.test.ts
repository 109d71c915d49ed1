import { afterEach, describe, expect, it, vi } from 'vitest';

function memoryStorage(initial: Record<string, string>) {
  const map = new Map(Object.entries(initial));
  return { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v), removeItem: (k: string) => void map.delete(k) };
}

let calls: string[];
let events: Array<{ type: string; detail: unknown }>;
async function fresh(storage: Record<string, string>, reply: unknown = { hasUpdate: true, latestVersion: '0.34.0' }) {
  vi.resetModules();
  calls = [];
  events = [];
  vi.stubGlobal('localStorage', memoryStorage({ 'tallowmere.platformBaseUrl': 'http://srv.test', ...storage }));
  vi.stubGlobal('CustomEvent', class { constructor(public type: string, public init: { detail: unknown }) {} });
  vi.stubGlobal('window', {
    dispatchEvent: (e: { type: string; init: { detail: unknown } }) => events.push({ type: e.type, detail: e.init?.detail }),
    __TALLOW_IPC__: {
      invoke: async (command: string) => {
        calls.push(command);
        if (command === 'get_platform_id') return 'desktop-linux-x64';
        if (command === 'check_for_update') return reply;
        if (command === 'plugin:event|listen') return 1;
        throw `Command ${command} not found`;
      },
      transformCallback: () => 1,
      unregisterCallback: () => {},
    },
  });
  vi.stubGlobal('fetch', vi.fn(async () => Response.json({ code: 0 })));
  return import('./updater');
}
afterEach(() => vi.unstubAllGlobals());

const offered = () => events.filter((e) => e.type === 'velko-update-available');

describe('update checks', () => {
  it.each([
    ['Beta', 'beta'],
    [' internal ', 'internal'],
    ['has space', 'stable'],
    ['', 'stable'],
  ])('uses the stored channel %j as %j', async (stored, used) => {
    const { channel } = await fresh({ 'tallowmere.update.channel': stored });
    expect(channel()).toBe(used);
  });

  it('offers a skipped version only to a manual check, and a forced one always', async () => {
    let u = await fresh({ 'tallowmere.update.skipped': '0.34.0' });
    await u.runUpdateCheck('startup');
    expect(offered()).toHaveLength(0);
    await u.manualUpdateCheck();
    expect(offered()).toHaveLength(1);
    u = await fresh({ 'tallowmere.update.skipped': '0.34.0' }, { hasUpdate: true, latestVersion: '0.34.0', decision: 'force' });
    await u.runUpdateCheck('startup');
    expect(offered()).toHaveLength(1);
  });

  it('asks once for two checks within 30 seconds unless the second is forced', async () => {
    const u = await fresh({});
    await u.runUpdateCheck('startup');
    await u.runUpdateCheck('foreground');
    expect(calls.filter((c) => c === 'check_for_update')).toHaveLength(1);
    await u.runUpdateCheck('authenticated', true);
    expect(calls.filter((c) => c === 'check_for_update')).toHaveLength(2);
  });

  it('refuses an MSI package before any download, and reports the failure', async () => {
    const u = await fresh({});
    await u.installUpdate({ hasUpdate: true, latestVersion: '0.34.0', downloadUrl: 'https://srv.test/a/setup.MSI?sig=1', fileSha256: 'ab' });
    expect(calls).not.toContain('download_installer');
    const last = events.filter((e) => e.type === 'velko-update-progress').at(-1)!.detail as { phase: string; message: string };
    expect(last.phase).toBe('error');
    expect(last.message).toBe(u.MSI_REFUSAL);
    const body = JSON.parse(String((vi.mocked(fetch).mock.calls[0] as unknown[] as [string, RequestInit])[1].body));
    expect(body).toMatchObject({ result: 'failed', fromVer: '0.33.9', toVer: '0.34.0' });
  });

  it('does nothing in local mode', async () => {
    const u = await fresh({ 'tallowmere.platformBaseUrl': '' });
    await expect(u.runUpdateCheck('startup', true)).resolves.toBeNull();
    expect(calls).toEqual([]);
  });

  it('formats sizes in powers of 1024', async () => {
    const { formatSize } = await fresh({});
    expect([1023, 1536, 5 * 1024 ** 2, 3 * 1024 ** 3].map(formatSize)).toEqual(['1023 B', '1.5 KB', '5.0 MB', '3.00 GB']);
  });
});
