import { describe, expect, it } from 'vitest';
import type { BudgetSnapshot } from '../assistant/context/snapshots';
import { compactTokens, COMPRESSING_TEXT, compressingAfter, gaugeView, shownSnapshot, type ServerCount } from './gauge';

const snapshot = (usedTokens: number, contextWindowTokens: number, triggerTokens?: number): BudgetSnapshot => ({
  conversationId: 'c1',
  usedTokens,
  contextWindowTokens,
  triggerTokens,
  updatedAt: '2026-12-17T00:00:00.000Z',
  calculationSource: 'prepared-final',
});

describe('context gauge', () => {
  it.each([
    [950, '950'],
    [12_345, '12.3k'],
    [128_000, '128k'],
    [1_000_000, '1M'],
    [2_097_152, '2.1M'],
  ])('writes %d tokens as %s', (n, text) => expect(compactTokens(n)).toBe(text));

  it('shows the used share of the window, and whether it is past the compaction point', () => {
    expect(gaugeView(snapshot(32_000, 128_000, 64_000), false)).toMatchObject({ label: '上下文 32k / 128k', ratio: 0.25, nearLimit: false });
    expect(gaugeView(snapshot(70_000, 128_000, 64_000), false)).toMatchObject({ nearLimit: true });
    expect(gaugeView(snapshot(200_000, 128_000), false)?.ratio).toBe(1);
    expect(gaugeView(snapshot(32_000, 128_000, 64_000), false)?.title).toContain('超过 64000 tokens 时自动压缩早期对话');
  });

  it('shows nothing before any figure is known, except a compaction under way', () => {
    expect(gaugeView(undefined, false)).toBeUndefined();
    expect(gaugeView(snapshot(1, 0), false)).toBeUndefined();
    expect(gaugeView(undefined, true)?.label).toBe(COMPRESSING_TEXT);
    expect(gaugeView(snapshot(10, 100), true)?.label).toBe(COMPRESSING_TEXT);
  });

  it('follows a compaction from its start to its outcome', () => {
    expect(compressingAfter({ kind: 'compressing' })).toBe(true);
    expect(compressingAfter({ kind: 'semantic-compression-completed', compressionOperationId: 'x', before: 1, after: 1 })).toBeUndefined();
    expect(compressingAfter({ kind: 'compressed', before: 2, after: 1, summarizedCount: 1 })).toBe(false);
    expect(compressingAfter({ kind: 'rejected', reason: 'too-big', estimatedTokens: 1, limit: 1 })).toBe(false);
  });
});

describe("the platform's own count on the gauge", () => {
  const state = { resolvedModelId: 'tm-chat', policyHash: 'ctx1-aaaa', sourceRevision: 'run1-1' };
  const ours = { ...snapshot(9_000, 128_000, 64_000), ...state };
  const server: ServerCount = { usedTokens: 12_000, contextWindowTokens: 100_000, ...state };
  it.each<[string, BudgetSnapshot | undefined, ServerCount | undefined, number | undefined, number | undefined]>([
    ['stands in for our estimate of the same state', ours, server, 12_000, 100_000],
    ['shows before any estimate of ours', undefined, server, 12_000, 100_000],
    ['gives way to an estimate of a later state', { ...ours, sourceRevision: 'run1-2' }, server, 9_000, 128_000],
    ['gives way to an estimate for another model', { ...ours, resolvedModelId: 'tm-other' }, server, 9_000, 128_000],
    ['is nothing until the platform reports', ours, undefined, 9_000, 128_000],
  ])('%s', (_name, snap, count, used, window) => {
    const shown = shownSnapshot(snap, count, 'c1');
    expect(shown?.usedTokens).toBe(used);
    expect(shown?.contextWindowTokens).toBe(window);
  });

  it('keeps the compaction point of our estimate', () => {
    expect(gaugeView(shownSnapshot(ours, { ...server, usedTokens: 70_000 }, 'c1'), false)).toMatchObject({ nearLimit: true, label: '上下文 70k / 100k' });
  });
});
