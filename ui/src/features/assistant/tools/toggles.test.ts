import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installMemoryStorage, type MemoryStorage } from '../../../testing/memoryStorage';

let storage: MemoryStorage;
beforeEach(() => {
  storage = installMemoryStorage();
  vi.resetModules();
});

const tools = ['fs_list', 'fs_read', 'web_search'].map((name) => ({ function: { name } }));

describe('switched-off tools', () => {
  const cases: [string, string | null, string[], boolean][] = [
    ['nothing stored', null, ['fs_list', 'fs_read', 'web_search'], false],
    ['a list of names', '["fs_read","no_such_tool"]', ['fs_list', 'web_search'], false],
    ['not JSON', '[fs_read', ['fs_list', 'fs_read', 'web_search'], true],
    ['not a list', '{"fs_read":false}', ['fs_list', 'fs_read', 'web_search'], true],
    ['a list with a number', '["fs_read",3]', ['fs_list', 'fs_read', 'web_search'], true],
  ];
  it.each(cases)('%s', async (_name, stored, offered, damaged) => {
    if (stored !== null) storage.setItem('tallowmere.toolToggles', stored);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { withoutSwitchedOff } = await import('./toggles');
    expect(withoutSwitchedOff(tools).map((t) => t.function.name)).toEqual(offered);
    expect(warn.mock.calls.some((c) => c[0] === '[toolToggles] localStorage 数据损坏,已重置')).toBe(damaged);
    if (damaged) expect(storage.getItem('tallowmere.toolToggles')).toBeNull();
    warn.mockRestore();
  });

  it('is read once per page load', async () => {
    storage.setItem('tallowmere.toolToggles', '["fs_read"]');
    const { withoutSwitchedOff } = await import('./toggles');
    expect(withoutSwitchedOff(tools)).toHaveLength(2);
    storage.setItem('tallowmere.toolToggles', '[]');
    expect(withoutSwitchedOff(tools)).toHaveLength(2);
  });
});
