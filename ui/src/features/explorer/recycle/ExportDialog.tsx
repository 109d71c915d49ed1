// Exporting a file, a folder or a whole workspace to a folder on the computer, with a policy for
// name clashes and the core's progress events.
import { useEffect, useRef, useState } from 'react';
import { errorText, invokeCommand, invokeFramework, listen, type ExportProgress, type ExportReport } from '../../../lib/ipc';
import { Modal, useWindowEvent } from '../../../lib/ui';
import { percentOf, summarizeExportReport } from '../model/format';

export const EXPORT_REQUEST_EVENT = 'velko-export-request';
export const EXPORT_PROGRESS_EVENT = 'export:progress';

export type ExportSettlement = { kind: 'cancelled' } | { kind: 'done'; report: ExportReport } | { kind: 'error'; error: string };

export interface ExportScope {
  kind: 'workspace' | 'folder' | 'file';
  label?: string;
  resourceIds: string[];
}

interface ExportRequest {
  workspaceId?: string;
  scope?: ExportScope;
  settleCallback?: (s: ExportSettlement) => void;
}

const POLICIES = [
  { value: 'skip', label: '跳过同名(保留本地已有)', hint: '默认。安全,但部分文件可能不被导出' },
  { value: 'overwrite', label: '覆盖同名(用空间内的版本覆盖本地)', hint: '危险:本地原文件会被替换' },
  { value: 'rename', label: '重命名(加 (1) (2) 后缀)', hint: '保留两份,空间为代价' },
] as const;

export function scopeText(scope: ExportScope): string {
  const label = scope.label || scope.resourceIds[0] || '';
  if (scope.kind === 'workspace') return '整个空间';
  return scope.kind === 'folder' ? `文件夹「${label}」` : `文件「${label}」`;
}

// The folder picker of the desktop framework; null when cancelled. A failure rejects.
async function pickTargetDir(title: string): Promise<string | null> {
  const chosen = await invokeFramework('plugin:dialog|open', { options: { directory: true, multiple: false, title } });
  return typeof chosen === 'string' ? chosen : null;
}

type Phase =
  | { name: 'config' }
  | { name: 'running'; progress: ExportProgress | null }
  | { name: 'done'; report: ExportReport }
  | { name: 'error'; error: string };

function ExportDialogBody(props: { request: Required<Pick<ExportRequest, 'workspaceId' | 'scope'>> & ExportRequest; onClosed: () => void }) {
  const { workspaceId, scope } = props.request;
  const [phase, setPhase] = useState<Phase>({ name: 'config' });
  const [targetDir, setTargetDir] = useState('');
  const [policy, setPolicy] = useState<string>('skip');
  const [note, setNote] = useState('');
  const settled = useRef(false);
  const settle = (s: ExportSettlement) => {
    if (settled.current) return;
    settled.current = true;
    props.request.settleCallback?.(s);
  };
  const close = () => {
    if (phase.name === 'running') return;
    if (phase.name === 'config') settle({ kind: 'cancelled' });
    props.onClosed();
  };
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  });

  const browse = async () => {
    try {
      const dir = await pickTargetDir(`选择导出目标目录(${scopeText(scope)})`);
      if (dir) {
        setTargetDir(dir);
        setNote('');
      }
    } catch (error) {
      setPhase({ name: 'error', error: `选择目录失败:${errorText(error)}` });
    }
  };

  const start = async () => {
    if (!targetDir) {
      setNote('请先选择目标目录');
      return;
    }
    setPhase({ name: 'running', progress: null });
    let stop: (() => Promise<void>) | undefined;
    try {
      stop = await listen<ExportProgress>(EXPORT_PROGRESS_EVENT, ({ payload }) => setPhase({ name: 'running', progress: payload }));
    } catch (error) {
      console.warn('[export] 订阅 export:progress 失败:', errorText(error));
    }
    try {
      const report = await invokeCommand('export_resources', { workspaceId, resourceIds: scope.resourceIds, targetDir, conflictPolicy: policy, emitProgress: true });
      setPhase({ name: 'done', report });
      settle({ kind: 'done', report });
    } catch (error) {
      const text = errorText(error) || '未知错误';
      setPhase({ name: 'error', error: text });
      settle({ kind: 'error', error: text });
    } finally {
      // The export has ended either way; an unlisten that fails leaves no event to come.
      await stop?.().catch(() => {});
    }
  };

  const reveal = (dir: string) => invokeCommand('open_path_in_explorer', { path: dir }).catch((e) => console.warn('[export] open_path_in_explorer failed:', errorText(e)));
  const closeButton = (
    <button type="button" className="tm-button" onClick={close}>
      关闭
    </button>
  );

  if (phase.name === 'running') {
    const p = phase.progress;
    return (
      <Modal title="正在导出..." testId="export-dialog" footer={<button type="button" className="tm-button" disabled>导出中...</button>}>
        <div data-testid="export-progress">{p ? `${p.completed} / ${p.total} 个文件` : '正在准备...'}</div>
        <div className="tm-progress">
          <div style={{ width: `${p ? percentOf(p.completed, p.total) : 0}%` }} />
        </div>
        {p?.currentPath && <div className="tm-muted tm-small tm-ellipsis">当前:{p.currentPath}</div>}
      </Modal>
    );
  }
  if (phase.name === 'done') {
    const r = phase.report;
    return (
      <Modal
        title="导出完成"
        onClose={close}
        testId="export-dialog"
        footer={
          <>
            <button type="button" className="tm-button" onClick={() => void reveal(r.targetDir || targetDir)}>
              在文件夹中显示
            </button>
            {closeButton}
          </>
        }
      >
        <div data-testid="export-summary">{summarizeExportReport(r)}</div>
        <div className="tm-muted tm-small">位置:{r.targetDir || targetDir}</div>
        <div className="tm-small">
          复制 {r.copied} · 跳过 {r.skipped} · 重命名 {r.renamed} · 失败 {r.failed.length} · 用时 {(r.elapsedMs / 1000).toFixed(1)}s
        </div>
        {r.failed.length > 0 && (
          <details>
            <summary>失败详情({r.failed.length} 个)</summary>
            {r.failed.map((f) => (
              <div key={f.relPath} className="tm-small">
                {f.relPath}: <span className="tm-error-text">{f.reason}</span>
              </div>
            ))}
          </details>
        )}
      </Modal>
    );
  }
  if (phase.name === 'error') {
    return (
      <Modal title="导出失败" onClose={close} testId="export-dialog" footer={closeButton}>
        <div className="tm-error-text">{phase.error || '未知错误'}</div>
      </Modal>
    );
  }
  return (
    <Modal
      title="导出到本地"
      onClose={close}
      testId="export-dialog"
      footer={
        <>
          <button type="button" className="tm-button" onClick={close}>
            取消
          </button>
          <button type="button" className="tm-button tm-primary" disabled={!targetDir} onClick={() => void start()}>
            开始导出
          </button>
        </>
      }
    >
      <div>范围:{scopeText(scope)}</div>
      <label className="tm-setting">
        <span>目标目录</span>
        <span className="tm-setting-line">
          <input className="tm-input tm-grow" readOnly value={targetDir} placeholder="点右侧按钮选择..." data-testid="export-target" />
          <button type="button" className="tm-button" onClick={() => void browse()}>
            浏览...
          </button>
        </span>
      </label>
      {POLICIES.map((p) => (
        <label key={p.value} className="tm-check tm-policy">
          <input type="radio" name="conflict-policy" checked={policy === p.value} onChange={() => setPolicy(p.value)} />
          <span>
            {p.label}
            <span className="tm-help">{p.hint}</span>
          </span>
        </label>
      ))}
      {note && <div className="tm-error-text">{note}</div>}
    </Modal>
  );
}

export function ExportDialogHost() {
  const [request, setRequest] = useState<(ExportRequest & { workspaceId: string; scope: ExportScope; n: number }) | null>(null);
  useWindowEvent<ExportRequest>(EXPORT_REQUEST_EVENT, (d) => {
    if (!d?.workspaceId || !d.scope || !Array.isArray(d.scope.resourceIds)) {
      d?.settleCallback?.({ kind: 'error', error: 'invalid export-request payload (workspaceId / scope.resourceIds missing)' });
      return;
    }
    setRequest((r) => ({ ...d, workspaceId: d.workspaceId!, scope: d.scope!, n: (r?.n ?? 0) + 1 }));
  });
  if (!request) return null;
  return <ExportDialogBody key={request.n} request={request} onClosed={() => setRequest(null)} />;
}
