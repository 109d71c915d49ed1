// The card at the bottom right that follows an import or a deletion.
import { useRef, useState } from 'react';
import { useWindowEvent } from '../../../lib/ui';
import { formatBytes, percentOf } from '../model/format';
import { IMPORT_CANCEL_EVENT, PROGRESS_EVENT, type ProgressNotice } from './progress';

const HIDE_AFTER = { done: 1800, error: 4500 } as const;

const TEXTS = {
  import: { start: '正在导入文件…', done: '导入完成', error: '导入失败', unit: '个文件' },
  delete: { start: '正在删除…', done: '删除完成', error: '删除失败', unit: '项' },
};

export function ProgressCard() {
  const [notice, setNotice] = useState<ProgressNotice | null>(null);
  const hideTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const started = useRef(0);
  useWindowEvent<ProgressNotice>(PROGRESS_EVENT, (n) => {
    if (!n?.phase) return;
    clearTimeout(hideTimer.current);
    if (n.phase === 'start') started.current = Date.now();
    setNotice((old) => ({ ...(n.phase === 'start' ? {} : old), ...n }) as ProgressNotice);
    if (n.phase === 'done' || n.phase === 'error') hideTimer.current = setTimeout(() => setNotice(null), HIDE_AFTER[n.phase]);
  });
  if (!notice) return null;
  const texts = notice.op === 'delete' ? TEXTS.delete : TEXTS.import;
  const running = notice.phase === 'start' || notice.phase === 'progress';
  const title = running ? texts.start : notice.phase === 'done' ? texts.done : texts.error;
  const pct = percentOf(notice.current, notice.total);
  return (
    <div className={`tm-progress-card tm-progress-${notice.phase}`} role="status" data-testid="progress-card">
      <div className="tm-row tm-between">
        <b>{title}</b>
        {running && notice.op !== 'delete' && (
          <button type="button" className="tm-button" title="取消导入并回滚" onClick={() => window.dispatchEvent(new CustomEvent(IMPORT_CANCEL_EVENT, { detail: {} }))}>
            取消
          </button>
        )}
      </div>
      <div className="tm-small" data-testid="progress-count">
        {notice.current} / {notice.total} {texts.unit}
        {(notice.totalBytes ?? 0) > 0 ? ` · 共 ${formatBytes(notice.totalBytes!)}` : ''}
      </div>
      {running && notice.fileName && <div className="tm-small tm-muted tm-ellipsis">当前:{notice.fileName}</div>}
      {notice.phase === 'error' && notice.errorMessage && <div className="tm-small tm-error-text tm-clamp3">{notice.errorMessage}</div>}
      <div className={`tm-progress${running && notice.current === 0 ? ' tm-indeterminate' : ''}`}>
        <div style={{ width: running && notice.current === 0 ? '30%' : `${pct}%` }} />
      </div>
    </div>
  );
}
