// The context gauge in the chat panel's head: how much of its model's window the conversation's
// last request took (the platform's own count where it gave one), and a note while its history is
// being compacted.
import { useEffect, useState } from 'react';
import { runtimeSessions } from '../assistant/context/runtime';
import { budgetSnapshots, type BudgetSnapshot } from '../assistant/context/snapshots';
import { compressingAfter, gaugeView, shownSnapshot, type ServerCount } from './gauge';

export function ContextGauge(props: { conversationId: string }) {
  const { conversationId } = props;
  const [snapshot, setSnapshot] = useState<BudgetSnapshot | undefined>(() => budgetSnapshots.read(conversationId));
  const [compressing, setCompressing] = useState(false);
  const [server, setServer] = useState<ServerCount | undefined>(undefined);
  useEffect(() => {
    setSnapshot(budgetSnapshots.read(conversationId));
    setCompressing(false);
    setServer(undefined);
    const offSnapshots = budgetSnapshots.subscribe((s) => {
      if (s.conversationId !== conversationId) return;
      setSnapshot(s);
      setCompressing(false);
    });
    const offEvents = runtimeSessions.onEvent((e) => {
      if (e.conversationId !== conversationId) return;
      if (e.calculationSource === 'server-preflight' && e.event.kind === 'status') {
        const { usedTokens, contextWindowTokens } = e.event;
        setServer({ usedTokens, contextWindowTokens, resolvedModelId: e.resolvedModelId, policyHash: e.policyHash, sourceRevision: e.sourceRevision });
      }
      const next = compressingAfter(e.event);
      if (next !== undefined) setCompressing(next);
    });
    return () => {
      offSnapshots();
      offEvents();
    };
  }, [conversationId]);
  const view = gaugeView(shownSnapshot(snapshot, server, conversationId), compressing);
  if (!view) return null;
  return (
    <div className={view.nearLimit ? 'tm-chat-gauge tm-chat-gauge-near' : 'tm-chat-gauge'} title={view.title} data-testid="context-gauge">
      <div className="tm-chat-gauge-bar">
        <div style={{ width: `${Math.round(view.ratio * 100)}%` }} />
      </div>
      <span>{view.label}</span>
    </div>
  );
}
