// The strategy confirmation dialog: opened by the confirmation-center event, it lists the
// relations the model could not settle and submits the user's decisions.
import { useEffect, useRef, useState } from 'react';
import { setConfirmationResumer } from '../../assistant/handover/intents';
import { errorText } from '../../../lib/ipc';
import { confirmDialog, showToast } from '../../../lib/notices/api';
import { Modal, useWindowEvent } from '../../../lib/ui';
import {
  applyAction,
  cancelRequest,
  CONFIRMATION_CENTER_EVENT,
  DraftSaver,
  openRequest,
  recoverWorkspaceOnce,
  restorePrevious,
  saveDefaultStrategy,
  submitLabel,
  submitStrategy,
  visibleRows,
  type ConfirmationRequestRecord,
  type ReviewAction,
} from './confirmation_center';
import { rowDecision, type ConfirmationDraft } from './draft';

export const CONFIRMATION_CENTER = CONFIRMATION_CENTER_EVENT;

interface Open {
  request: ConfirmationRequestRecord;
  draft: ConfirmationDraft;
  saver: DraftSaver;
  // Journals of the request's workspace left unfinished by a failed commit.
  unfinished: string[];
}

export function ConfirmationDialogHost() {
  const [open, setOpen] = useState<Open | undefined>();
  const [busy, setBusy] = useState(false);
  const [showExcluded, setShowExcluded] = useState(false);
  const [minimised, setMinimised] = useState(false);
  const loads = useRef(0);

  // The assistant panel resumes a pending request by opening it here, once it is in the
  // request's conversation.
  useEffect(() => {
    setConfirmationResumer((requestId) => {
      window.dispatchEvent(new CustomEvent(CONFIRMATION_CENTER, { detail: { requestId } }));
    });
    return () => setConfirmationResumer(undefined);
  }, []);

  useWindowEvent<{ requestId?: string }>(CONFIRMATION_CENTER, (detail) => {
    const id = detail?.requestId;
    if (!id) return;
    const seq = ++loads.current;
    openRequest(id, recoverWorkspaceOnce).then(
      (loaded) => {
        if (seq !== loads.current) return;
        if (loaded.kind === 'closed') {
          showToast(loaded.notice, 'info');
          setOpen(undefined);
          return;
        }
        setMinimised(false);
        setOpen({ request: loaded.request, draft: loaded.draft, saver: new DraftSaver(loaded.request.id, (t) => showToast(t, 'warning')), unfinished: loaded.unfinished });
      },
      (error) => showToast(`确认草稿加载失败：${errorText(error)}`, 'error'),
    );
  });

  if (!open) return null;
  const { request, draft, saver } = open;
  const act = (action: ReviewAction) => {
    const next = applyAction(draft, action, new Date().toISOString());
    saver.save(next);
    setOpen({ ...open, draft: next });
  };
  const rows = visibleRows(draft);
  const decisionOf = (rowId: string) => rowDecision(rows.find((r) => r.id === rowId)!, draft.items);
  const kept = rows.filter((r) => decisionOf(r.id) !== 'rejected');
  const excluded = rows.filter((r) => decisionOf(r.id) === 'rejected');
  const undecided = draft.items.filter((i) => i.decision === 'pending').length;
  const label = submitLabel(draft, busy);

  const submit = async () => {
    setBusy(true);
    try {
      showToast(await submitStrategy(request, draft, saver), 'success');
      setOpen(undefined);
    } catch (error) {
      showToast(errorText(error), 'error');
    } finally {
      setBusy(false);
    }
  };
  const cancel = async () => {
    try {
      if (open.unfinished.length > 0) {
        await cancelRequest(request, draft, true);
        return;
      }
      if (!(await confirmDialog('取消后将保留上一版成功结果，并终止本次草稿。确定取消吗？', { title: '取消本次提取', kind: 'warning' }))) return;
      showToast(await cancelRequest(request, draft, false), 'info');
      setOpen(undefined);
    } catch (error) {
      showToast(errorText(error), 'error');
    }
  };
  const restore = async () => {
    setBusy(true);
    try {
      showToast(await restorePrevious(open.unfinished[0]), 'success');
      setOpen({ ...open, unfinished: open.unfinished.slice(1) });
    } catch (error) {
      showToast(errorText(error), 'error');
    } finally {
      setBusy(false);
    }
  };
  const saveDefault = async (r: (typeof rows)[number]) => {
    try {
      await saveDefaultStrategy(request, r);
    } catch (error) {
      showToast(errorText(error), 'error');
    }
  };

  if (minimised) {
    const decided = draft.items.filter((i) => i.decision !== 'pending').length;
    return (
      <button type="button" className="tm-floating-resume" data-testid="strategy-resume" onClick={() => setMinimised(false)}>
        继续策略确认（{decided}/{draft.items.length}）
      </button>
    );
  }

  const row = (r: (typeof rows)[number], excludedRow: boolean) => (
    <tr key={r.id} data-testid="strategy-row">
      <td>
        {r.fieldKey}
        {r.fieldName !== r.fieldKey && <div className="tm-muted">显示名：{r.fieldName}</div>}
        {!r.validationPassed && <div className="tm-warn">值校验未通过</div>}
        {r.highRisk && <div className="tm-warn">高风险字段</div>}
      </td>
      <td>{r.sourceLabels.length ? r.sourceLabels.join('、') : '无'}</td>
      <td>
        {r.comment && <div className="tm-muted">原字段备注：{r.comment}</div>}
        <textarea value={r.strategyText} placeholder="请补充来源标签、判断逻辑和示例值" disabled={excludedRow} onChange={(e) => act({ kind: 'strategy', rowId: r.id, text: e.target.value })} />
      </td>
      <td>{r.examples.length ? r.examples.slice(0, 3).join('、') : '暂无值'}{r.examples.length > 3 && ` 另有 ${r.examples.length - 3} 个实例`}</td>
      <td>
        {excludedRow ? (
          <button type="button" onClick={() => act({ kind: 'undo', rowId: r.id })}>撤销排除</button>
        ) : r.mappingBasis === 'unmatched' ? (
          <button type="button" disabled={!r.strategyText.trim()} onClick={() => void saveDefault(r)}>保存默认策略</button>
        ) : (
          <>
            <button type="button" disabled={!r.strategyText.trim()} onClick={() => act({ kind: 'decide', rowId: r.id, decision: 'accepted' })}>确认策略</button>
            <button type="button" onClick={() => act({ kind: 'decide', rowId: r.id, decision: 'rejected' })}>排除</button>
          </>
        )}
      </td>
    </tr>
  );

  return (
    <Modal
      title={`抽取策略确认 — ${draft.sourceFileName} · 共 ${kept.filter((r) => r.mappingBasis === 'proposed').length} 个待确认策略 · 未确认 ${undecided} 项`}
      onClose={() => setOpen(undefined)}
      width={960}
      testId="strategy-dialog"
      footer={
        <>
          <button type="button" onClick={() => act({ kind: 'acceptAll' })}>确认全部策略</button>
          <button type="button" onClick={() => act({ kind: 'excludeAll' })}>排除剩余项</button>
          <button type="button" onClick={() => setMinimised(true)}>最小化</button>
          <button type="button" disabled={open.unfinished.length === 0 || busy} onClick={() => void restore()}>恢复上一版</button>
          <button type="button" onClick={() => void cancel()}>取消任务</button>
          <button type="button" className="tm-primary" disabled={!label.ready} onClick={submit} data-testid="strategy-submit">{label.text}</button>
        </>
      }
    >
      <div className="tm-badge">流程已暂停，尚未写表</div>
      <p className="tm-muted">这里只展示 LLM 无法明确判断的字段。请补充或修订抽取策略；确认后系统会重新抽取一次，当前猜测值不会直接写表。</p>
      <table className="tm-table">
        <thead>
          <tr><th>数据表字段</th><th>匹配来源字段</th><th>抽取策略（字段备注）</th><th>匹配值示例</th><th>操作</th></tr>
        </thead>
        <tbody>{kept.map((r) => row(r, false))}</tbody>
      </table>
      {excluded.length > 0 && (
        <div>
          <button type="button" className="tm-link" onClick={() => setShowExcluded(!showExcluded)}>已排除 {excluded.length} 项（点击查看和撤销）</button>
          {showExcluded && <table className="tm-table"><tbody>{excluded.map((r) => row(r, true))}</tbody></table>}
        </div>
      )}
    </Modal>
  );
}
