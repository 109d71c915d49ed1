// Unfilled suggestions grouped by their workbook row, each to accept or reject; shown in the data
// table's side panel and under the chat message of an extraction that left some.
import { useState } from 'react';
import { showToast } from '../../../lib/notices';
import { acceptSuggestion, byRow, LOW_CONFIDENCE, rejectSuggestion, suggestionsOf, type UnfilledSuggestion } from './suggestions';
import './panel.css';

export function SuggestionList(props: { list: readonly UnfilledSuggestion[]; onAccept: (s: UnfilledSuggestion) => Promise<void>; onReject: (s: UnfilledSuggestion) => Promise<void> }) {
  const [busy, setBusy] = useState(false);
  const run = (fn: () => Promise<void>) => {
    setBusy(true);
    void fn().finally(() => setBusy(false));
  };
  return (
    <div className="dt-suggestions" data-testid="dt-suggestions">
      {byRow(props.list).map(([row, items]) => (
        <div key={row}>
          <div className="dt-suggestion-row">📄 第 {row} 行</div>
          {items.map((s, k) => (
            <div key={`${s.fieldKey}:${k}`} className="dt-suggestion" data-testid="dt-suggestion">
              <div>
                <b>{s.fieldName || s.fieldKey}</b> <span className="tm-muted">{s.fieldType}</span>
              </div>
              <div>建议值: {s.suggestedValue}</div>
              {s.sourceField && <div className="tm-muted">🔗 源文件「{s.sourceField}」→ 表头「{s.fieldName || s.fieldKey}」</div>}
              {s.reason && <div className="tm-muted">{s.reason}</div>}
              <div className={s.confidence < LOW_CONFIDENCE ? 'dt-low-confidence' : 'tm-muted'}>{Math.round(s.confidence * 100)}%</div>
              <button type="button" className="tm-button" disabled={busy} onClick={() => run(() => props.onAccept(s))}>接受</button>
              <button type="button" className="tm-button" disabled={busy} onClick={() => run(() => props.onReject(s))}>拒绝</button>
            </div>
          ))}
        </div>
      ))}
    </div>
  );
}


// The suggestions an extraction tool call left, settled here without a stored result to rewrite.
export function ToolCallSuggestions(props: { result: string | undefined }) {
  const [settled, setSettled] = useState<ReadonlySet<number>>(new Set());
  let data: { data_table_resource_id?: unknown } | undefined;
  try {
    data = props.result ? ((JSON.parse(props.result) as { data?: typeof data }).data ?? undefined) : undefined;
  } catch {
    data = undefined;
  }
  const tableId = typeof data?.data_table_resource_id === 'string' ? data.data_table_resource_id : '';
  const all = tableId ? suggestionsOf(data) : [];
  const list = all.filter((_, k) => !settled.has(k));
  if (list.length === 0) return null;
  const done = (s: UnfilledSuggestion) => setSettled(new Set([...settled, all.indexOf(s)]));
  return (
    <SuggestionList
      list={list}
      onAccept={async (s) => {
        const r = await acceptSuggestion(tableId, s);
        showToast(r.text, r.kind);
        if (r.settled) done(s);
      }}
      onReject={async (s) => {
        const r = await rejectSuggestion(tableId, s);
        if (r) showToast(r.text, r.kind);
        done(s);
      }}
    />
  );
}
