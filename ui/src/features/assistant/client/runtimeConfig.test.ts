import { describe, expect, it } from 'vitest';
import { DEFAULT_RUNTIME_CONFIG, parseRuntimeConfig } from './runtimeConfig';

describe('parseRuntimeConfig', () => {
  it.each([
    ['nothing stored', null],
    ['not JSON', '{oops'],
    ['JSON that is not an object', '[1,2]'],
    ['null', 'null'],
  ])('%s yields the defaults', (_, text) => {
    expect(parseRuntimeConfig(text)).toEqual(DEFAULT_RUNTIME_CONFIG);
  });

  it('merges group by group and the provider overrides key by key', () => {
    const config = parseRuntimeConfig(
      JSON.stringify({
        scheduler: { globalConcurrency: 5, providerConcurrencyOverrides: { ollama: 3 } },
        memoryBudget: { enabled: false },
        timeouts: 'not a group',
      }),
    );
    expect(config.scheduler).toEqual({
      ...DEFAULT_RUNTIME_CONFIG.scheduler,
      globalConcurrency: 5,
      providerConcurrencyOverrides: { 'tallowmere-platform': 1, ollama: 3 },
    });
    expect(config.memoryBudget).toEqual({ ...DEFAULT_RUNTIME_CONFIG.memoryBudget, enabled: false });
    expect(config.timeouts).toEqual(DEFAULT_RUNTIME_CONFIG.timeouts);
  });

  it('never hands out the defaults themselves to be changed', () => {
    parseRuntimeConfig(null).scheduler.providerConcurrencyOverrides.x = 9;
    parseRuntimeConfig('{}').scheduler.providerConcurrencyOverrides.y = 9;
    expect(DEFAULT_RUNTIME_CONFIG.scheduler.providerConcurrencyOverrides).toEqual({ 'tallowmere-platform': 1 });
  });
});
