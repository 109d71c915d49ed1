// "摘要": the latest AI summary of the selected node, with the button that makes a new one, and
// the user's own description, which no summary ever overwrites.
import { useEffect, useState } from 'react';
import { errorText } from '../../lib/ipc';
import { showAlert } from '../../lib/notices';
import { useWindowEvent } from '../../lib/ui';
import { updateNodeDescription } from '../explorer';
import { formatListTime } from '../../lib/format';
import type { DetailNode } from './labels';
import type { PaneSubject } from './selection';
import { CANCELLED, runSummaryRequest, SUMMARY_UPDATED_EVENT } from './summaryRequests';
import { getLatestSummary, PLACEHOLDER_MODEL_ID, type SummaryRecord } from './summaryService';
import { NO_CONFIG_WARNING } from './summaryText';

function AiDescription(props: { node: DetailNode; containerId: string }) {
  const { node, containerId } = props;
  const kind = node.type === 'folder' ? 'folder' : 'file';
  const [summary, setSummary] = useState<SummaryRecord | null | undefined>(undefined);
  const [running, setRunning] = useState(false);

  const load = async () => {
    try {
      setSummary(await getLatestSummary(node.id, kind));
    } catch {
      setSummary(null);
    }
  };
  useEffect(() => {
    setSummary(undefined);
    void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [node.id, kind]);
  useWindowEvent<{ resourceId?: string } | null>(SUMMARY_UPDATED_EVENT, (d) => {
    if (d?.resourceId === node.id) void load();
  });

  const generate = async () => {
    setRunning(true);
    try {
      await runSummaryRequest({ workspaceId: containerId, resourceId: node.id, resourceName: node.name, nodeType: node.type === 'folder' ? 'folder' : 'file' });
      await load();
    } catch (error) {
      const text = errorText(error);
      if (text.startsWith('no-config:')) showAlert(NO_CONFIG_WARNING, { title: '需要先配置 AI', kind: 'warning' });
      else if (text !== CANCELLED) showAlert(`AI 摘要失败:${text}`, { kind: 'error' });
    } finally {
      setRunning(false);
    }
  };

  const has = Boolean(summary?.summaryText);
  return (
    <section className="tm-summary-block" data-testid="summary-ai">
      <header className="tm-summary-head">
        <h4>AI 描述</h4>
        <button type="button" disabled={running} title={has ? '重新生成最新摘要(版本号 +1)' : undefined} onClick={() => void generate()}>
          {running ? '⏳ 生成中…' : has ? '🔄 重新生成' : '✨ AI 生成'}
        </button>
      </header>
      {summary === undefined ? (
        <p className="tm-muted">加载摘要中…</p>
      ) : summary?.summaryText ? (
        <>
          <p className="tm-summary-text">{summary.summaryText}</p>
          <p className="tm-muted tm-small">
            {summary.modelId === PLACEHOLDER_MODEL_ID ? (
              <span className="tm-badge">占位 · 未经 LLM 精炼</span>
            ) : (
              <>
                <span className="tm-badge">🤖 {summary.modelId}</span>
                <span className="tm-badge">v{summary.version}</span>
                {summary.createdAt && <span> {formatListTime(summary.createdAt)}</span>}
              </>
            )}
          </p>
        </>
      ) : (
        <p className="tm-muted tm-small" data-testid="summary-empty">
          尚未生成 AI 摘要。点右上角 ✨ 调 AI 模型生成 100-300 字客观摘要,<strong>不会覆盖你手写的描述</strong>。
        </p>
      )}
    </section>
  );
}

function MyDescription(props: { node: DetailNode; containerId: string }) {
  const { node, containerId } = props;
  const [saved, setSaved] = useState(node.description ?? '');
  const [text, setText] = useState(saved);
  useEffect(() => {
    setSaved(node.description ?? '');
    setText(node.description ?? '');
  }, [node.id, node.description]);
  const save = async () => {
    if (text === saved) return;
    const before = saved;
    try {
      await updateNodeDescription(containerId, node.id, text);
      setSaved(text);
    } catch (error) {
      showAlert(`保存描述失败:${errorText(error)}`, { kind: 'error' });
      setText(before);
    }
  };
  return (
    <section className="tm-summary-block" data-testid="summary-mine">
      <header className="tm-summary-head">
        <h4>我的描述</h4>
        <span className="tm-badge" title="此字段为用户手写,具有权威性,AI 永远不会覆盖">
          ✋ 用户权威
        </span>
      </header>
      <textarea rows={4} value={text} onChange={(e) => setText(e.target.value)} onBlur={() => void save()} />
    </section>
  );
}

export function SummaryView(props: { subject: PaneSubject }) {
  const s = props.subject;
  if (s.kind !== 'one') {
    return (
      <div className="tm-details">
        <p className="tm-muted">选择一个资源查看摘要</p>
        <p className="tm-muted tm-small">AI 描述 · 我的描述</p>
      </div>
    );
  }
  return (
    <div className="tm-details" key={s.node.id}>
      <h3>{s.node.name}</h3>
      <AiDescription node={s.node} containerId={s.containerId} />
      <MyDescription node={s.node} containerId={s.containerId} />
    </div>
  );
}
