// The chat view's small parts: its head, the empty list, the run's status lines and error, and the
// input with its attach, send and stop buttons.
import { useEffect, useRef, useState } from 'react';
import { OPEN_WIZARD_EVENT } from '../ai-settings/settings';
import { ContextGauge } from './ContextGauge';
import { StillWaiting } from './PanelBars';
import { activeRuns, offersExplanationRetry, RUN_STAGE_TEXT, type RunView } from './runState';

const INPUT_LINE_PX = 24;
const INPUT_MAX_LINES = 8;

// The text box grows with its text up to eight lines, then scrolls.
function fitInput(box: HTMLTextAreaElement | null): void {
  if (!box) return;
  box.style.height = 'auto';
  const max = INPUT_LINE_PX * INPUT_MAX_LINES;
  box.style.height = `${Math.min(box.scrollHeight, max)}px`;
  box.style.overflowY = box.scrollHeight > max ? 'auto' : 'hidden';
}

export function ChatHead(props: { title: string; conversationId: string; assistant: boolean; running: boolean; onClear: () => void; onNew: () => void }) {
  return (
    <div className="tm-chat-head">
      <span className="tm-chat-title">{props.title}</span>
      <ContextGauge conversationId={props.conversationId} />
      {props.assistant && (
        <button type="button" onClick={props.onClear} title="清空对话" data-testid="chat-clear">
          🗑
        </button>
      )}
      <button type="button" onClick={props.onNew} disabled={props.running} title="新对话">＋</button>
    </div>
  );
}

export function ChatEmpty(props: { hasModel: boolean | undefined; hint?: string }) {
  if (props.hasModel === false) {
    return (
      <div className="tm-chat-empty" data-testid="chat-empty-unconfigured">
        <div>还没配置 AI 模型</div>
        <div className="tm-muted">选一个厂商,跟着向导真测一遍 → 自动绑定到对应场景。</div>
        <div className="tm-muted">无需手动填能力,不瞎猜。</div>
        <button type="button" onClick={() => window.dispatchEvent(new CustomEvent(OPEN_WIZARD_EVENT))}>⚡ 立即配置(向导式)</button>
      </div>
    );
  }
  return (
    <div className="tm-chat-empty">
      <div>开始跟 AI 对话吧</div>
      <div className="tm-muted">{props.hint ?? '试试:"在根目录创建 合同、发票、方案 三个文件夹"'}</div>
    </div>
  );
}

// The run's retry notice, its quiet-run notice and the approvals it waits for.
export function RunStatus(props: { run: RunView | undefined; conversationId: string; quietAfterMs: number }) {
  const { run } = props;
  const running = !!run?.running;
  return (
    <>
      {run?.retryNotice && <div className="tm-chat-notice" data-testid="retry-notice">{run.retryNotice}</div>}
      {running && !run.pendingApprovals.length && !run.retryNotice && (
        <StillWaiting lastActivityAt={run.lastActivityAt} afterMs={props.quietAfterMs} stage={run.stageText ?? RUN_STAGE_TEXT[run.stage]} onStop={() => activeRuns.abortRun(props.conversationId)} />
      )}
      {run?.pendingApprovals.length ? (
        <div className="tm-chat-notice">
          等待审批 · {run.pendingApprovals.length} 个工具调用 ↑ 在对话气泡里点 允许 / 拒绝
          <button type="button" title="中止当前对话" onClick={() => activeRuns.abortRun(props.conversationId)}>中止</button>
        </div>
      ) : null}
    </>
  );
}

export function RunError(props: { run: RunView | undefined; conversationId: string; onRetryExplanation: () => void }) {
  const { run } = props;
  if (!run?.error) return null;
  return (
    <div className="tm-chat-error" data-testid="chat-error">
      <span>{run.error}</span>
      {offersExplanationRetry(run.error) && !run.running && (
        <button type="button" data-testid="retry-explanation" onClick={props.onRetryExplanation}>
          重试生成说明
        </button>
      )}
      <button type="button" aria-label="关闭错误提示" onClick={() => activeRuns.clearError(props.conversationId)}>×</button>
    </div>
  );
}

export function ChatInput(props: {
  assistant: boolean;
  workspaceId: string;
  text: string;
  onText: (text: string) => void;
  placeholder?: string;
  running: boolean;
  canSend: boolean;
  onSend: () => void;
  onStop: () => void;
  onAttach: () => void;
}) {
  const [composing, setComposing] = useState(false);
  const inputRef = useRef<HTMLTextAreaElement>(null);
  useEffect(() => fitInput(inputRef.current), [props.text]);
  return (
    <div className="tm-chat-input" {...(props.assistant ? { 'data-drop-zone': 'chat-attach', 'data-drop-workspace-id': props.workspaceId } : {})}>
      {props.assistant && (
        <button type="button" title="添加附件" data-testid="chat-attach" onClick={props.onAttach}>
          📎
        </button>
      )}
      <textarea
        ref={inputRef}
        data-testid="chat-input"
        rows={2}
        style={{ lineHeight: `${INPUT_LINE_PX}px` }}
        value={props.text}
        placeholder={props.placeholder ?? '问 AI 在当前空间做点什么,或直接拖文件到右栏... (Enter 发送,Shift+Enter 换行)'}
        onChange={(e) => props.onText(e.target.value)}
        onCompositionStart={() => setComposing(true)}
        onCompositionEnd={() => setComposing(false)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey && !composing && !e.nativeEvent.isComposing) {
            e.preventDefault();
            props.onSend();
          }
        }}
      />
      {props.running ? (
        <button type="button" aria-label="中止生成" data-testid="chat-stop" onClick={props.onStop}>
          ■
        </button>
      ) : (
        <button type="button" aria-label="发送消息" data-testid="chat-send" disabled={!props.canSend} onClick={props.onSend}>
          ➤
        </button>
      )}
    </div>
  );
}
