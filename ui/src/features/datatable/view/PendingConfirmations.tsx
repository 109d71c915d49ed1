// The banner of a data table's pending field confirmations: re-read when a confirmation opens or
// rows arrive; a newer read supersedes an older one.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../../lib/ipc';
import { useWindowEvent } from '../../../lib/ui';
import { handToAssistant } from '../../assistant/handover/intents';
import { callCore } from '../core_calls';
import { CONFIRMATION_CENTER } from '../extraction/extract_tool';
import { DATA_TABLE_EXTRACTED, type ConfirmationRequestRecord } from '../drafts/confirmation_center';

export interface PendingRequest {
  id: string;
  sourceFileName: string;
  conversationId: string;
}

// The source name and conversation a request's draft names; an unreadable draft names neither.
export function pendingOf(request: ConfirmationRequestRecord): PendingRequest {
  let draft: { sourceFileName?: unknown; conversationId?: unknown } = {};
  try {
    draft = JSON.parse(request.draftJson) ?? {};
  } catch {
    // shown without a name
  }
  return {
    id: request.id,
    sourceFileName: typeof draft.sourceFileName === 'string' ? draft.sourceFileName : '',
    conversationId: typeof draft.conversationId === 'string' ? draft.conversationId : '',
  };
}

export async function loadPending(workspaceId: string, dataTableResourceId: string): Promise<PendingRequest[]> {
  const list = await callCore('list_data_table_confirmation_requests', { params: { workspaceId, dataTableResourceId, status: 'pending' } });
  return (list ?? []).map(pendingOf);
}

type Shown = { kind: 'loading' } | { kind: 'failed'; message: string } | { kind: 'ready'; requests: PendingRequest[] };

// Asks the workspace's assistant panel to go back to the request's conversation and open its
// confirmation dialog there, and brings the panel into view.
function resume(workspaceId: string, request: PendingRequest): void {
  handToAssistant({
    workspaceId,
    type: 'resume-confirmation',
    payload: { requestId: request.id, conversationId: request.conversationId, sourceFileName: request.sourceFileName },
  });
}

export function PendingConfirmations(props: { workspaceId: string; dataTableResourceId: string }) {
  const [shown, setShown] = useState<Shown>({ kind: 'loading' });
  const [busy, setBusy] = useState<string | null>(null);
  const [resumeError, setResumeError] = useState<string | null>(null);
  const serial = useRef(0);
  const reload = useCallback(() => {
    const mine = ++serial.current;
    setShown({ kind: 'loading' });
    loadPending(props.workspaceId, props.dataTableResourceId).then(
      (requests) => mine === serial.current && setShown({ kind: 'ready', requests }),
      (error) => mine === serial.current && setShown({ kind: 'failed', message: errorText(error) }),
    );
  }, [props.workspaceId, props.dataTableResourceId]);
  useEffect(() => {
    reload();
    return () => {
      serial.current++;
    };
  }, [reload]);
  useWindowEvent(CONFIRMATION_CENTER, reload);
  useWindowEvent<{ resourceId?: string }>(DATA_TABLE_EXTRACTED, (d) => (!d?.resourceId || d.resourceId === props.dataTableResourceId) && reload());

  if (shown.kind === 'loading') return <div className="dt-bar tm-muted" data-testid="dt-pending">正在检查待确认任务…</div>;
  if (shown.kind === 'failed') {
    return (
      <div className="dt-bar dt-bar-error" data-testid="dt-pending">
        待确认任务加载失败：{shown.message}
        <button type="button" className="tm-button" onClick={reload}>
          重试
        </button>
      </div>
    );
  }
  if (shown.requests.length === 0) return null;
  return (
    <div className="dt-bar dt-bar-warning dt-pending" data-testid="dt-pending">
      <div>该数据表有 {shown.requests.length} 个未完成的字段确认</div>
      {shown.requests.map((r) => (
        <div key={r.id} className="tm-row">
          <span>来源：{r.sourceFileName}</span>
          <button
            type="button"
            className="tm-button"
            disabled={busy !== null}
            onClick={() => {
              setBusy(r.id);
              setResumeError(null);
              try {
                resume(props.workspaceId, r);
              } catch (error) {
                setResumeError(`恢复失败：${errorText(error)}`);
              } finally {
                setBusy(null);
              }
            }}
          >
            {busy === r.id ? '正在恢复…' : '回到原会话并继续确认'}
          </button>
        </div>
      ))}
      {resumeError && <div className="tm-error-text">{resumeError}</div>}
    </div>
  );
}
