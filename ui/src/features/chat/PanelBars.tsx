// The chat panel's smaller bars: the still-waiting notice of a quiet run, the failed task that
// holds up the workspace's queue, the pinned-files banner,
// the open checklist with its continue button, and what sits under a reply (the hint to look
// beyond the focus files, its sources and produced files).
import { useEffect, useState } from 'react';
import type { Checklist } from '../assistant/loop/taskTools';
import type { AiIntentQueue } from '../assistant/handover/intents';
import type { ProducedFiles } from './outputs';
import { ESCALATION_HINT, producedCount } from './outputs';

// "仍在等待…" once the run has been quiet for `afterMs`; the seconds are refreshed every second.
export function stillWaitingText(quietMs: number, stage?: string): string {
  return `仍在等待模型或工具响应 · ${Math.floor(quietMs / 1000)} 秒${stage ? `（阶段：${stage}）` : ''}`;
}

export function StillWaiting(props: { lastActivityAt: number; afterMs: number; stage?: string; onStop: () => void }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  const quiet = now - props.lastActivityAt;
  if (quiet < props.afterMs) return null;
  return (
    <div className="tm-chat-notice" data-testid="still-waiting">
      {stillWaitingText(quiet, props.stage)}
      <button type="button" onClick={props.onStop}>
        中止
      </button>
    </div>
  );
}

// A failed task blocks the tasks behind it until it is tried again or given up; this is where the
// user does either.
export function FailedIntentBar(props: { queue: AiIntentQueue; workspaceId: string }) {
  const { queue, workspaceId } = props;
  const [, redraw] = useState(0);
  useEffect(() => queue.subscribe(() => redraw((n) => n + 1), workspaceId), [queue, workspaceId]);
  const failed = queue.list(workspaceId).failed;
  const head = failed[0];
  if (!head) return null;
  return (
    <div className="tm-chat-notice" role="alert" data-testid="failed-intent">
      任务未完成：{head.lastError?.message || head.type}
      {failed.length > 1 ? `（另有 ${failed.length - 1} 个未完成）` : ''}，后续任务等待处理
      <button type="button" onClick={() => queue.retry(head.taskId)}>重试</button>
      <button type="button" onClick={() => queue.discard(head.taskId)}>放弃</button>
    </div>
  );
}

export function PinnedBanner(props: { count: number; onClear: () => void }) {
  if (props.count === 0) return null;
  return (
    <div className="tm-chat-notice" data-testid="pinned-banner">
      焦点:已锁定 {props.count} 个文件,后续每轮 LLM 输入都会带上,继续精读这些文件
      <button type="button" title="解除全部焦点,改为全空间检索" onClick={props.onClear}>
        解除全部
      </button>
    </div>
  );
}

export function ChecklistCard(props: { checklist: Checklist; running: boolean; onContinue: () => void }) {
  const { checklist } = props;
  const done = checklist.items.filter((i) => i.completed).length;
  return (
    <div className="tm-chat-checklist" data-testid="checklist">
      <div>
        📋 {checklist.title} · {done}/{checklist.items.length}
      </div>
      <ul>
        {checklist.items.map((i) => (
          <li key={i.item_id}>
            {i.completed ? '✓' : '○'} {i.title}
          </li>
        ))}
      </ul>
      <button type="button" data-testid="checklist-continue" disabled={props.running} onClick={props.onContinue}>
        继续未完成事项
      </button>
    </div>
  );
}

export function EscalationHint(props: { onSearch: () => void; onClose: () => void }) {
  return (
    <div className="tm-chat-suggestions" data-testid="escalation">
      <span className="tm-muted">{ESCALATION_HINT}</span>
      <button type="button" onClick={props.onSearch}>
        🔍 全空间找
      </button>
      <button type="button" aria-label="关闭提示" onClick={props.onClose}>
        ×
      </button>
    </div>
  );
}

function PathList(props: { paths: readonly string[]; onOpen: (path: string) => void }) {
  return (
    <ul>
      {props.paths.map((p) => (
        <li key={p}>
          <button type="button" className="tm-link" data-testid="listed-path" onClick={() => props.onOpen(p)}>
            {p}
          </button>
        </li>
      ))}
    </ul>
  );
}

export function ReplyFiles(props: { sources: readonly string[]; produced: ProducedFiles; onOpen: (path: string, produced: boolean) => void }) {
  const { sources, produced } = props;
  const count = producedCount(produced);
  return (
    <>
      {sources.length > 0 && (
        <details className="tm-chat-files" data-testid="sources">
          <summary>来源({sources.length})</summary>
          <PathList paths={sources} onOpen={(p) => props.onOpen(p, false)} />
        </details>
      )}
      {count > 0 && (
        <details className="tm-chat-files" data-testid="produced">
          <summary>产出文件({count})</summary>
          {produced.changed.length > 0 && (
            <>
              <div className="tm-muted">创建/修改 · {produced.changed.length}</div>
              <PathList paths={produced.changed} onOpen={(p) => props.onOpen(p, true)} />
            </>
          )}
          {produced.found.length > 0 && (
            <>
              <div className="tm-muted">搜索找到 · {produced.found.length}</div>
              <PathList paths={produced.found} onOpen={(p) => props.onOpen(p, true)} />
            </>
          )}
        </details>
      )}
    </>
  );
}
