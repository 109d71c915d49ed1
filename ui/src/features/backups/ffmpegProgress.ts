// The texts of the ffmpeg installer card: phase names, sizes and the progress line.

export interface FfmpegInstallState {
  state: 'not_installed' | 'installed' | 'failed';
  binPath?: string;
  bytes?: number;
  versionLabel?: string;
  installedAt?: string;
  error?: string;
}

export interface FfmpegProgress {
  phase: string;
  total: number;
  percent: number;
  versionLabel?: string;
}

const PHASES: Record<string, string> = { downloading: '下载中', extracting: '解压中', verifying: '验证中', done: '完成' };

export const failedReason = (phase: string): string | null => (phase.startsWith('failed:') ? phase.slice('failed:'.length).trim() : null);

export function phaseLabel(phase: string): string {
  if (failedReason(phase) !== null) return '失败';
  return PHASES[phase] ?? phase;
}

// One decimal in B, KB, MB or GB, steps of 1,024.
export function formatInstallSize(bytes: number): string {
  const units = ['B', 'KB', 'MB', 'GB'];
  let v = bytes;
  let k = 0;
  while (v >= 1024 && k < units.length - 1) {
    v /= 1024;
    k++;
  }
  return `${v.toFixed(1)} ${units[k]}`;
}

// The phase, the total when known, and the percentage.
export function progressLine(p: FfmpegProgress): string {
  const parts = [phaseLabel(p.phase)];
  if (p.total > 0) parts.push(formatInstallSize(p.total));
  parts.push(`${Math.round(p.percent)}%`);
  return parts.join(' · ');
}

// The bar never shrinks below 2 % so a started install is visible.
export const barPercent = (percent: number) => Math.max(2, Math.min(100, percent || 0));

// A state reply as the card reads it; anything unreadable counts as not installed.
export function readInstallState(reply: unknown): FfmpegInstallState {
  const r = (reply ?? {}) as Partial<FfmpegInstallState>;
  if (r.state === 'installed' || r.state === 'failed') return r as FfmpegInstallState;
  return { state: 'not_installed' };
}

// A progress event's payload (an object or its JSON text).
export function readProgress(payload: unknown): FfmpegProgress | null {
  let p = payload;
  if (typeof p === 'string') {
    try {
      p = JSON.parse(p);
    } catch {
      return null;
    }
  }
  if (!p || typeof p !== 'object') return null;
  const o = p as Partial<FfmpegProgress>;
  return { phase: String(o.phase ?? ''), total: Number(o.total) || 0, percent: Number(o.percent) || 0, versionLabel: o.versionLabel };
}
