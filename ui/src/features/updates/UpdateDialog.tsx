// The update dialog: the offer, the installation's progress, its failure and its end.
import { lazy, Suspense, useEffect, useRef, useState } from 'react';
import type { VersionCheckResult } from '../../lib/ipc';
import { APP_VERSION } from '../../lib/app';
import { Modal } from '../../lib/ui';
import {
  formatSize,
  installUpdate,
  openUpdatesDir,
  skipVersion,
  UPDATE_AVAILABLE_EVENT,
  UPDATE_PROGRESS_EVENT,
  type ProgressDetail,
  type ProgressPhase,
} from './updater';

type DialogState = 'idle' | 'prompt' | 'running' | 'error' | 'done';

const STEPS: Array<{ phase: ProgressPhase; label: string }> = [
  { phase: 'downloading', label: '正在下载安装包…' },
  { phase: 'verifying', label: 'SHA-256 校验中…' },
  { phase: 'launching', label: '启动安装包…' },
  { phase: 'done', label: '安装进度窗口已弹出' },
];

const RETRY_LATER_MS = 5 * 60 * 1000;

// The Markdown renderer loads with the first offer.
const ReleaseNotes = lazy(() => import('./ReleaseNotes'));

export function UpdateDialog() {
  const [state, setState] = useState<DialogState>('idle');
  const [hidden, setHidden] = useState(false);
  const [offer, setOffer] = useState<VersionCheckResult | null>(null);
  const [prog, setProg] = useState<ProgressDetail | null>(null);
  const stateRef = useRef(state);
  stateRef.current = state;

  useEffect(() => {
    const onAvailable = (e: Event) => {
      const r = (e as CustomEvent<VersionCheckResult>).detail;
      if (!r?.hasUpdate || !r.latestVersion) return;
      if (stateRef.current === 'running' || stateRef.current === 'done') return;
      setOffer(r);
      setHidden(false);
      setState('prompt');
    };
    const onProgress = (e: Event) => {
      const d = (e as CustomEvent<ProgressDetail>).detail;
      setProg(d);
      if (d.phase === 'error') setState('error');
      else if (d.phase === 'done') setState('done');
    };
    window.addEventListener(UPDATE_AVAILABLE_EVENT, onAvailable);
    window.addEventListener(UPDATE_PROGRESS_EVENT, onProgress);
    return () => {
      window.removeEventListener(UPDATE_AVAILABLE_EVENT, onAvailable);
      window.removeEventListener(UPDATE_PROGRESS_EVENT, onProgress);
    };
  }, []);

  const forced = offer ? offer.decision === 'force' || Boolean(offer.isForce) : false;

  const close = () => {
    if (state === 'running') {
      setHidden(true);
      return;
    }
    if (forced && state !== 'done') return;
    setState('idle');
  };

  useEffect(() => {
    if (state === 'idle' || state === 'running' || hidden) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  if (state === 'idle' || !offer || hidden) return null;
  const version = offer.latestVersion ?? '';

  const start = () => {
    setProg(null);
    setState('running');
    void installUpdate(offer);
  };

  const retryLater = () => {
    setState('idle');
    const again = offer;
    setTimeout(() => window.dispatchEvent(new CustomEvent(UPDATE_AVAILABLE_EVENT, { detail: again })), RETRY_LATER_MS);
  };

  let body: React.ReactNode;
  let footer: React.ReactNode;
  if (state === 'prompt') {
    const badge = forced ? '强制更新' : offer.decision === 'recommend' ? '推荐更新' : '可选更新';
    body = (
      <>
        <div className="tm-muted">
          当前版本 {APP_VERSION}
          {offer.fileSize ? ` · 安装包 ${formatSize(offer.fileSize)}` : ''}
          <span className={`tm-badge${forced ? ' tm-badge-danger' : ''}`}>{badge}</span>
        </div>
        <div className="tm-section-title">更新内容</div>
        {offer.releaseNotes ? (
          <Suspense fallback={<div className="tm-notes" />}>
            <ReleaseNotes markdown={offer.releaseNotes} />
          </Suspense>
        ) : (
          <div className="tm-notes">本版本未提供更新说明。</div>
        )}
        {forced && <div className="tm-error-text">当前版本与服务端不再兼容,必须更新后才能继续使用。</div>}
      </>
    );
    footer = (
      <>
        {!forced && (
          <button
            type="button"
            className="tm-button"
            onClick={() => {
              skipVersion(version);
              setState('idle');
            }}
          >
            跳过此版本
          </button>
        )}
        {!forced && (
          <button type="button" className="tm-button" onClick={() => setState('idle')}>
            之后提醒
          </button>
        )}
        <button type="button" className="tm-button tm-primary" onClick={start}>
          立即更新
        </button>
      </>
    );
  } else if (state === 'running') {
    const phase = prog?.phase ?? 'downloading';
    const current = STEPS.findIndex((s) => s.phase === phase);
    const label = STEPS[Math.max(0, current)].label;
    const total = prog?.total ?? 0;
    body = (
      <>
        <div className="tm-section-title">{label}</div>
        {phase === 'downloading' && (
          <>
            <div className="tm-muted">
              {prog?.percent ?? 0}% · {formatSize(prog?.bytes ?? 0)}
              {total > 0 ? ` / ${formatSize(total)}` : ''}
            </div>
            <div className="tm-progress">
              <div style={{ width: total > 0 ? `${prog?.percent ?? 0}%` : '8%' }} />
            </div>
          </>
        )}
        <div className="tm-steps">
          {STEPS.map((s, i) => (
            <span key={s.phase} className={i < current ? 'tm-step-done' : i === current ? 'tm-step-now' : undefined}>
              {i > 0 && ' › '}
              {s.label.replace(/…$/, '')}
            </span>
          ))}
        </div>
        {prog?.message && prog.message !== label && <div className="tm-muted">{prog.message}</div>}
      </>
    );
    footer = <div className="tm-muted">下载和校验中,请勿关闭应用…</div>;
  } else if (state === 'error') {
    body = (
      <>
        <div className="tm-section-title">更新失败</div>
        <div className="tm-error-text">{prog?.errorMsg || prog?.message || '未知错误'}</div>
        <div className="tm-muted">
          可以尝试「重试」或「打开下载目录」手动启动安装包;{!forced && '也可以「之后再试」,5 分钟后系统会再次提示。'}
        </div>
      </>
    );
    footer = (
      <>
        <button type="button" className="tm-button" onClick={() => void openUpdatesDir()}>
          打开下载目录
        </button>
        {!forced && (
          <button type="button" className="tm-button" onClick={retryLater}>
            之后再试
          </button>
        )}
        <button type="button" className="tm-button tm-primary" onClick={start}>
          重试
        </button>
      </>
    );
  } else {
    body = <div className="tm-section-title">{STEPS[3].label}</div>;
    footer = (
      <button type="button" className="tm-button tm-primary" onClick={() => setState('idle')}>
        知道了
      </button>
    );
  }

  return (
    <Modal
      title={`发现新版本 Tallowmere ${version}`}
      onClose={forced && state !== 'done' ? undefined : close}
      zIndex={10030}
      width={560}
      footer={footer}
      testId="update-dialog"
    >
      {body}
    </Modal>
  );
}
