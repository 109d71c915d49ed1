// A tool call's arguments as the approval card shows them: each argument on its own line, a text
// (a path, a name) as it is, a list as a list, a nested object indented; what is not a JSON object
// is shown as the model wrote it.
import type { ReactNode } from 'react';

function value(v: unknown): ReactNode {
  if (Array.isArray(v)) {
    if (v.length === 0) return <span className="tm-muted">(空)</span>;
    return (
      <ul className="tm-args-list">
        {v.map((item, i) => (
          <li key={i}>{value(item)}</li>
        ))}
      </ul>
    );
  }
  if (v !== null && typeof v === 'object') return <Fields record={v as Record<string, unknown>} />;
  if (typeof v === 'string') return <span className="tm-args-text">{v}</span>;
  return <span className="tm-args-text">{String(v)}</span>;
}

function Fields(props: { record: Record<string, unknown> }) {
  const entries = Object.entries(props.record);
  if (entries.length === 0) return <span className="tm-muted">(无参数)</span>;
  return (
    <dl className="tm-args">
      {entries.map(([k, v]) => (
        <div key={k} className="tm-args-row">
          <dt>{k}</dt>
          <dd>{value(v)}</dd>
        </div>
      ))}
    </dl>
  );
}

export function ToolArguments(props: { text: string }) {
  let parsed: unknown;
  try {
    parsed = JSON.parse(props.text || '{}');
  } catch {
    parsed = undefined;
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
    return <pre className="tm-chat-args">{props.text}</pre>;
  }
  return (
    <div className="tm-chat-args" data-testid="approval-args">
      <Fields record={parsed as Record<string, unknown>} />
    </div>
  );
}
