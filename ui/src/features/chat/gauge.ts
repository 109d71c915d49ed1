// What the context gauge of the chat panel shows: the conversation's last known input size
// against its model's window, and whether a compaction is under way.
import type { BudgetEvent } from '../assistant/context/compaction';
import type { BudgetSnapshot } from '../assistant/context/snapshots';

export interface GaugeView {
  label: string;
  title: string;
  // Share of the window used, 0..1.
  ratio: number;
  // At or past the point where the history is compacted.
  nearLimit: boolean;
  compressing: boolean;
}

export const COMPRESSING_TEXT = '正在压缩上下文…';

export function compactTokens(n: number): string {
  if (n < 1000) return String(Math.round(n));
  if (n < 1_000_000) return `${trimmed(n / 1000)}k`;
  return `${trimmed(n / 1_000_000)}M`;
}

const trimmed = (x: number) => (x >= 100 ? String(Math.round(x)) : x.toFixed(1).replace(/\.0$/, ''));

// The platform's own count of the input of one state of the conversation.
export interface ServerCount {
  usedTokens: number;
  contextWindowTokens: number;
  resolvedModelId: string;
  policyHash: string;
  sourceRevision: string;
}

// What the gauge shows: the platform's count stands in for our estimate of the same state of the
// conversation (same revision, model and policy); a snapshot of any other state is shown as it is.
export function shownSnapshot(snapshot: BudgetSnapshot | undefined, server: ServerCount | undefined, conversationId: string): BudgetSnapshot | undefined {
  if (!server) return snapshot;
  if (snapshot && (snapshot.sourceRevision !== server.sourceRevision || snapshot.resolvedModelId !== server.resolvedModelId || snapshot.policyHash !== server.policyHash)) return snapshot;
  const base: BudgetSnapshot = snapshot ?? { conversationId, usedTokens: 0, contextWindowTokens: 0, updatedAt: '', calculationSource: 'server-preflight' };
  return { ...base, usedTokens: server.usedTokens, contextWindowTokens: server.contextWindowTokens };
}

export function gaugeView(snapshot: BudgetSnapshot | undefined, compressing: boolean): GaugeView | undefined {
  if (!snapshot || !(snapshot.contextWindowTokens > 0)) return compressing ? { label: COMPRESSING_TEXT, title: COMPRESSING_TEXT, ratio: 0, nearLimit: false, compressing } : undefined;
  const ratio = Math.min(1, Math.max(0, snapshot.usedTokens / snapshot.contextWindowTokens));
  const trigger = snapshot.triggerTokens;
  const title = [
    `已用约 ${snapshot.usedTokens} tokens`,
    `模型上下文窗口 ${snapshot.contextWindowTokens} tokens`,
    ...(trigger ? [`超过 ${trigger} tokens 时自动压缩早期对话`] : []),
  ].join('，');
  return {
    label: compressing ? COMPRESSING_TEXT : `上下文 ${compactTokens(snapshot.usedTokens)} / ${compactTokens(snapshot.contextWindowTokens)}`,
    title,
    ratio,
    nearLimit: trigger !== undefined && snapshot.usedTokens >= trigger,
    compressing,
  };
}

// Whether the gauge shows a compaction after this event (undefined: unchanged).
export function compressingAfter(event: BudgetEvent): boolean | undefined {
  switch (event.kind) {
    case 'compressing':
    case 'semantic-compression-started':
      return true;
    case 'compressed':
    case 'truncated':
    case 'pruned-only':
    case 'rejected':
    case 'byte-rejected':
    case 'byte-truncated':
      return false;
    default:
      return undefined;
  }
}
