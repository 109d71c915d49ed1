import { describe, expect, it } from 'vitest';
import {
  computeBudget,
  contextWindowOf,
  effectivePolicy,
  estimateMessageTokens,
  estimateTextTokens,
  FALLBACK_POLICY,
  fnv1aHex,
  jsonByteSize,
  largestOutputOf,
  policyHash,
  requestByteLimit,
} from './budget';

describe('token estimates', () => {
  it.each([
    ['', 0],
    ['你好', 2],
    ['hello world', 3],
    ['a', 1],
    [' ', 1],
    ['ｶﾅ', 2],
    ['😀', 1],
    ['😀'.repeat(5), 2], // a surrogate pair is one character
    [' '.repeat(20), 1],
    [' '.repeat(21), 2],
    ['\u3000\u00a0\t' + 'a'.repeat(4), 2],
  ])('%j → %d', (text, tokens) => {
    expect(estimateTextTokens(text)).toBe(tokens);
  });

  it('counts a message by its text parts, media parts, reasoning and tool calls', () => {
    const call = { id: 'c', type: 'function', function: { name: 'f', arguments: '{}' } };
    expect(
      estimateMessageTokens({
        content: [
          { type: 'text', text: '你好' },
          { type: 'image_url', image_url: { url: 'data:' } },
        ],
        reasoning_content: 'hello world',
        tool_calls: [call],
      }),
    ).toBe(2 + 1600 + 3 + estimateTextTokens(JSON.stringify(call)));
  });
});

describe('context windows', () => {
  it.each([
    [['claude-opus-4-7'], 200_000],
    [['claude-opus-4.7'], 1_000_000],
    [['deepseek-v4-flash-20260101'], 1_000_000],
    [['claude-3-5-haiku'], 200_000],
    [['GPT-4o-mini'], 128_000],
    [[undefined, 'qwen3-coder-plus'], 1_000_000],
    [['unknown-model'], 128_000],
  ])('%j → %d', (ids, tokens) => {
    expect(contextWindowOf(ids)).toBe(tokens);
  });

  it('prefers the configured window and largest output', () => {
    expect(contextWindowOf(['claude'], 50_000)).toBe(50_000);
    expect(largestOutputOf(0)).toBe(8192);
    expect(largestOutputOf(1000)).toBe(1000);
  });
});

describe('policy', () => {
  const base = { schemaVersion: 1, summaryEnabled: true, triggerRatio: 0.7, targetRatio: 0.4, keepRecentRatio: 0.3 };
  it.each([
    ['a sound catalogue policy', base, 'catalog'],
    ['trigger 0.4', { ...base, triggerRatio: 0.4 }, 'fallback'],
    ['target too close to trigger', { ...base, targetRatio: 0.68 }, 'fallback'],
    ['keep-recent 0.7', { ...base, keepRecentRatio: 0.7 }, 'fallback'],
    ['another schema', { ...base, schemaVersion: 2 }, 'fallback'],
    ['summaries not a bool', { ...base, summaryEnabled: 'yes' }, 'fallback'],
    ['nothing', null, 'fallback'],
  ])('%s → %s', (_, candidate, source) => {
    expect(effectivePolicy(candidate).source).toBe(source);
  });

  it('hashes its values with FNV-1a', () => {
    expect(fnv1aHex('')).toBe('811c9dc5');
    expect(fnv1aHex('a')).toBe('e40c292c');
    const hash = policyHash(FALLBACK_POLICY, 'm', 128000.7, 8192);
    expect(hash).toBe(`ctx1-${fnv1aHex('1|m|128000|8192|0.500000|0.350000|0.200000|0.050000|1|1')}`);
  });
});

describe('budget', () => {
  it('follows the worked example of a 128,000 window', () => {
    const b = computeBudget({
      contextWindow: 128_000,
      largestOutput: 8192,
      policy: FALLBACK_POLICY,
      fixedInputTokens: 4800,
      estimatedTokens: 60_000,
    });
    expect(b).toMatchObject({
      reserveOutput: 4096,
      safetyMargin: 6400,
      effectiveLimit: 117_504,
      threshold: 64_000,
      target: 44_800,
      targetConversationTokens: 40_000,
      keepRecentTokens: 8000,
      totalInputTokens: 64_800,
      exceeded: true,
      overLimit: false,
    });
  });

  it('caps the reserve by the largest output and the limits by the effective limit', () => {
    const b = computeBudget({
      contextWindow: 10_000,
      largestOutput: 2000,
      requestedReserve: 9000,
      policy: { ...FALLBACK_POLICY, triggerRatio: 0.98, targetRatio: 0.9 },
      fixedInputTokens: 20_000,
      estimatedTokens: 0,
    });
    expect([b.reserveOutput, b.effectiveLimit, b.threshold, b.target, b.targetConversationTokens]).toEqual([
      2000, 7500, 7500, 7500, 0,
    ]);
    expect(b.overLimit).toBe(true);
  });
});

describe('request bytes', () => {
  it.each([
    ['ascii', 'ab', 4],
    ['escapes', '"\\\n\t', 10],
    ['control', '\u0001', 8],
    ['two-byte', 'é', 4],
    ['three-byte', '你', 5],
    ['a surrogate pair', '😀', 6],
    ['a lone surrogate', '\ud800', 8],
  ])('a string with %s', (_, s, bytes) => {
    expect(jsonByteSize(s)).toBe(bytes);
    if (!/[\ud800-\udfff]/.test(s)) expect(jsonByteSize(s)).toBe(new TextEncoder().encode(JSON.stringify(s)).length);
  });

  it('matches the written JSON of ordinary values and marks cycles and depth', () => {
    const value = { a: [1, -2.5, true, false, null], b: { c: 'x' }, skip: undefined, n: -0 };
    expect(jsonByteSize(value)).toBe(JSON.stringify(value).length);
    expect(jsonByteSize(Number.NaN)).toBe(4);
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    expect(jsonByteSize(loop)).toBe('{"self":"[Circular]"}'.length);
    let deep: unknown = 1;
    for (let i = 0; i < 130; i++) deep = [deep];
    expect(jsonByteSize(deep)).toBeGreaterThan(0);
  });

  it('limits requests to 85% of the vendor type body cap', () => {
    expect(requestByteLimit('openai')).toBe(891_289);
    expect(requestByteLimit('nope')).toBe(891_289);
    expect(requestByteLimit('ollama')).toBe(Math.floor(100 * 1048576 * 0.85));
  });
});
