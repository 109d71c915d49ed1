// The ffmpeg installer card of the skills manager: its state, the install with its progress, and
// the uninstall. The media features read the availability signal refreshed after each change.
import { useEffect, useRef, useState } from 'react';
import { reportError } from '../../lib/errors/reporter';
import { errorText, invokeCommand, listen, type UnlistenFn } from '../../lib/ipc';
import { refreshFfmpegAvailability } from '../../lib/ffmpeg';
import { barPercent, failedReason, formatInstallSize, progressLine, readInstallState, readProgress, type FfmpegInstallState, type FfmpegProgress } from './ffmpegProgress';

const PROGRESS_EVENT = 'tm-ffmpeg-install-progress';

export function FfmpegInstallCard() {
  const [state, setState] = useState<FfmpegInstallState | null>(null);
  const [progress, setProgress] = useState<FfmpegProgress | null>(null);
  const [installing, setInstalling] = useState(false);
  const [uninstalling, setUninstalling] = useState(false);
  const [error, setError] = useState('');
  const [foundElsewhere, setFoundElsewhere] = useState(false);
  const mounted = useRef(true);

  const reload = async () => {
    let next: FfmpegInstallState;
    try {
      next = readInstallState(await invokeCommand('ffmpeg_get_install_state'));
    } catch {
      next = { state: 'not_installed' };
    }
    // An ffmpeg the program did not install (on the system path, or named by FFMPEG_BIN) is
    // found all the same: the card says so rather than offer an install.
    const found = next.state !== 'installed' && (await refreshFfmpegAvailability());
    if (mounted.current) {
      setFoundElsewhere(found);
      setState(next);
    }
  };

  const onProgress = (payload: unknown) => {
    const p = readProgress(payload);
    if (!p || !mounted.current) return;
    setProgress(p);
    const reason = failedReason(p.phase);
    if (reason !== null) {
      setError(reason);
      setInstalling(false);
    } else if (p.phase === 'done') void reload();
  };

  useEffect(() => {
    mounted.current = true;
    void reload();
    let stop: UnlistenFn | undefined;
    listen<unknown>(PROGRESS_EVENT, (r) => onProgress(r.payload))
      .then((u) => (mounted.current ? (stop = u) : void u()))
      // Without the progress events the card still shows the result when the install ends.
      .catch(() => {});
    return () => {
      mounted.current = false;
      void stop?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const install = async () => {
    setInstalling(true);
    setProgress(null);
    setError('');
    let stop: UnlistenFn | undefined;
    try {
      stop = await listen<unknown>(PROGRESS_EVENT, (r) => onProgress(r.payload)).catch(() => undefined);
      await invokeCommand('ffmpeg_install');
    } catch (e) {
      const text = errorText(e);
      void reportError('skill', text, { errorCode: 'skill:install-ffmpeg-fail' });
      if (mounted.current) setError(`ffmpeg 安装失败: ${text}`);
    } finally {
      await stop?.();
      await refreshFfmpegAvailability();
      await reload();
      if (mounted.current) setInstalling(false);
    }
  };

  const uninstall = async () => {
    setUninstalling(true);
    setError('');
    try {
      await invokeCommand('ffmpeg_uninstall');
    } catch (e) {
      const text = errorText(e);
      void reportError('skill', text, { errorCode: 'skill:uninstall-ffmpeg-fail' });
      if (mounted.current) setError(`ffmpeg 卸载失败: ${text}`);
    } finally {
      await refreshFfmpegAvailability();
      await reload();
      if (mounted.current) setUninstalling(false);
    }
  };

  return (
    <section className="tm-skill-card" data-testid="ffmpeg-card">
      <h3>🎬 ffmpeg</h3>
      {state === null ? (
        <p className="tm-muted">检查 ffmpeg 安装状态...</p>
      ) : installing ? (
        <div>
          <p>{progress ? progressLine(progress) : '准备下载...'}</p>
          {progress && (
            <div className="tm-progress">
              <div style={{ width: `${barPercent(progress.percent)}%` }} />
            </div>
          )}
          <p className="tm-muted tm-small">正在安装 ffmpeg 二进制,请勿关闭窗口...</p>
        </div>
      ) : state.state === 'installed' ? (
        <div>
          <p>
            已安装{state.bytes ? ` · ${formatInstallSize(state.bytes)}` : ''}
            {state.versionLabel ? ` · ${state.versionLabel}` : ''}
          </p>
          {state.binPath && <p className="tm-muted tm-small">{state.binPath}</p>}
          <button type="button" title="卸载 ffmpeg" disabled={uninstalling} onClick={() => void uninstall()}>
            {uninstalling ? '卸载中...' : '卸载'}
          </button>
        </div>
      ) : foundElsewhere ? (
        <div data-testid="ffmpeg-found">
          <p>已找到 ffmpeg</p>
          <p className="tm-muted tm-small">系统中已有 ffmpeg,视频/音频格式转换、剪辑、字幕处理等能力可直接使用</p>
        </div>
      ) : (
        <div>
          <p>
            {state.state === 'failed' ? '安装失败' : '未安装'} · 约 80MB
          </p>
          {state.state === 'failed' && state.error && <p className="tm-error-text">{state.error}</p>}
          {state.state === 'not_installed' && <p className="tm-muted tm-small">安装后可使用视频/音频格式转换、剪辑、字幕处理等能力</p>}
          <button type="button" onClick={() => void install()}>
            {state.state === 'failed' ? '重试' : '安装'}
          </button>
        </div>
      )}
      {error && <p className="tm-error-text">{error}</p>}
    </section>
  );
}
