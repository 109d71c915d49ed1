// When to ask for a new version, and the installation driven through the core's update commands.
// With no server address (local mode) nothing is checked and nothing is reported.
import { APP_VERSION, deviceId, platformId } from '../../lib/app';
import { errorText, invokeCommand, listen, type VersionCheckResult } from '../../lib/ipc';
import { reportError } from '../../lib/errors/reporter';
import { isLocalMode, requestEnvelope, serverBase } from '../../lib/server';
import { readJson, readText, writeJson, writeText } from '../../lib/storage';

export const UPDATE_AVAILABLE_EVENT = 'velko-update-available';
export const UPDATE_PROGRESS_EVENT = 'velko-update-progress';
export const CHECK_STATUS_EVENT = 'tallowmere-update-check-status';

const K = {
  channel: 'tallowmere.update.channel',
  tags: 'tallowmere.update.tags',
  skipped: 'tallowmere.update.skipped',
  status: 'tallowmere.update.checkStatus',
} as const;

export interface CheckStatus {
  isChecking: boolean;
  lastCheckedAt?: number;
  lastSuccessfulAt?: number;
  lastReason?: string;
  lastError?: string;
  latestVersion?: string;
  hasUpdate?: boolean;
  decisionSource?: string;
}

export type ProgressPhase = 'downloading' | 'verifying' | 'launching' | 'done' | 'error';

export interface ProgressDetail {
  phase: ProgressPhase;
  message?: string;
  percent?: number;
  bytes?: number;
  total?: number;
  errorMsg?: string;
}

export const DECISION_LABELS: Record<string, string> = {
  'designated-user': '指定灰度用户',
  'trusted-group': '授权灰度分组',
  'rollout-percent': '灰度百分比',
  stable: '正式发布',
  rollback: '版本回滚',
  'up-to-date': '已是最新版本',
  none: '没有可用版本',
};

// Asks the account feature for the signed-in user's token; set at start-up.
export const updateHooks: { accessToken?: () => Promise<string | null> } = {};

export function channel(): string {
  const v = (readText(K.channel) ?? '').trim().toLowerCase();
  return /^[a-z0-9_-]{1,32}$/.test(v) ? v : 'stable';
}

export function tags(): string[] {
  return (readText(K.tags) ?? '')
    .split(',')
    .map((t) => t.trim())
    .filter(Boolean);
}

export function skippedVersions(): string[] {
  return (readText(K.skipped) ?? '')
    .split(',')
    .map((t) => t.trim())
    .filter(Boolean);
}

export function skipVersion(version: string): void {
  const list = skippedVersions();
  if (!list.includes(version)) writeText(K.skipped, [...list, version].join(','));
}

function positive(n: unknown): number | undefined {
  return typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : undefined;
}

function loadStatus(): CheckStatus {
  const s = readJson<Partial<CheckStatus> | null>(K.status, null) ?? {};
  return {
    isChecking: false,
    lastCheckedAt: positive(s.lastCheckedAt),
    lastSuccessfulAt: positive(s.lastSuccessfulAt),
    lastReason: s.lastReason,
    lastError: s.lastError,
    latestVersion: s.latestVersion,
    hasUpdate: s.hasUpdate,
    decisionSource: s.decisionSource,
  };
}

let status: CheckStatus = loadStatus();

export function checkStatus(): CheckStatus {
  return status;
}

function setStatus(patch: Partial<CheckStatus>): void {
  status = { ...status, ...patch };
  const { isChecking: _c, ...stored } = status;
  void _c;
  writeJson(K.status, stored);
  window.dispatchEvent(new CustomEvent(CHECK_STATUS_EVENT, { detail: status }));
}

function isForced(r: VersionCheckResult): boolean {
  return r.decision === 'force' || Boolean(r.isForce);
}

function announce(result: VersionCheckResult): void {
  window.dispatchEvent(new CustomEvent(UPDATE_AVAILABLE_EVENT, { detail: result }));
}

function recordSuccess(r: VersionCheckResult | null): void {
  setStatus({
    isChecking: false,
    lastSuccessfulAt: Date.now(),
    hasUpdate: Boolean(r?.hasUpdate),
    latestVersion: r?.latestVersion ?? undefined,
    decisionSource: r?.decisionSource ?? undefined,
  });
}

let running: Promise<VersionCheckResult | null> | undefined;

async function callCheck(): Promise<VersionCheckResult> {
  const accessToken = (await updateHooks.accessToken?.()) ?? null;
  return invokeCommand('check_for_update', {
    req: {
      serverBase: serverBase(),
      ...(accessToken ? { accessToken } : {}),
      platform: await platformId(),
      currentVersion: APP_VERSION,
      deviceId: deviceId(),
      channel: channel(),
      tags: tags(),
    },
  });
}

// A background check: silent apart from the stored status and the error report.
export function runUpdateCheck(reason: string, force = false): Promise<VersionCheckResult | null> {
  if (isLocalMode()) return Promise.resolve(null);
  if (running) return running;
  if (!force && status.lastCheckedAt && Date.now() - status.lastCheckedAt < 30_000) return Promise.resolve(null);
  setStatus({ isChecking: true, lastCheckedAt: Date.now(), lastReason: reason, lastError: undefined });
  running = callCheck()
    .then(
      (r) => {
        recordSuccess(r);
        if (r?.hasUpdate && r.latestVersion && (isForced(r) || !skippedVersions().includes(r.latestVersion))) announce(r);
        return r;
      },
      (error) => {
        const message = errorText(error);
        setStatus({ isChecking: false, lastError: message });
        void reportError('updater-check', message, { errorCode: 'up:check-network-fail' });
        return null;
      },
    )
    .finally(() => {
      running = undefined;
    });
  return running;
}

// The check of the settings dialog: offers any update, skipped or not; passes a failure on.
export async function manualUpdateCheck(): Promise<VersionCheckResult> {
  if (isLocalMode()) throw new Error('未设置平台地址');
  await running;
  setStatus({ isChecking: true, lastCheckedAt: Date.now(), lastReason: 'manual', lastError: undefined });
  try {
    const r = await callCheck();
    recordSuccess(r);
    if (r?.hasUpdate && r.latestVersion) announce(r);
    return r;
  } catch (error) {
    setStatus({ isChecking: false, lastError: errorText(error) });
    throw error;
  }
}

let scheduled = false;

export function startUpdateCheckScheduler(): void {
  if (scheduled) return;
  scheduled = true;
  setTimeout(() => void runUpdateCheck('startup'), 5000);
  setInterval(() => void runUpdateCheck('periodic'), 6 * 60 * 60 * 1000);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible') return;
    const last = status.lastSuccessfulAt;
    if (!last || Date.now() - last >= 15 * 60 * 1000) void runUpdateCheck('foreground');
  });
  window.addEventListener('online', () => void runUpdateCheck('network-recovered'));
}

export function notifyUpdateCheckAuthenticated(): void {
  void runUpdateCheck('authenticated', true);
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}

function progress(detail: ProgressDetail): void {
  window.dispatchEvent(new CustomEvent(UPDATE_PROGRESS_EVENT, { detail }));
}

async function installReport(toVer: string, result: 'success' | 'failed', errorMsg = '', errorCode = ''): Promise<void> {
  try {
    const env = await requestEnvelope('/api/v1/version/install-report', {
      method: 'POST',
      body: {
        deviceId: deviceId(),
        platform: await platformId(),
        fromVer: APP_VERSION,
        toVer,
        result,
        errorMsg,
        errorCode,
        installerLog: '',
        wrapperLog: '',
        appVersion: APP_VERSION,
      },
    });
    if (env.code !== 0) console.warn('[updater] install report refused:', env.msg);
  } catch (error) {
    console.warn('[updater] install report failed:', errorText(error));
  }
}

export const MSI_REFUSAL =
  '检测到旧版 MSI 更新包，为避免 Windows 安装器弹出“正在发布...”原生进度窗口，已阻止自动安装。请联系管理员重新发布 NSIS .exe 更新包。';

function urlPath(url: string): string {
  return url.split(/[?#]/)[0];
}

let installing: Promise<void> | undefined;

// One installation at a time; a second request joins the running one.
export function installUpdate(result: VersionCheckResult): Promise<void> {
  installing ??= doInstall(result).finally(() => {
    installing = undefined;
  });
  return installing;
}

async function doInstall(r: VersionCheckResult): Promise<void> {
  const version = r.latestVersion || 'unknown';
  const fail = async (message: string) => {
    progress({ phase: 'error', message, errorMsg: message });
    await installReport(version, 'failed', message);
  };
  const url = r.downloadUrl ?? '';
  if ((r.installerKind ?? '').trim().toLowerCase() === 'msi' || urlPath(url).toLowerCase().endsWith('.msi')) {
    await fail(MSI_REFUSAL);
    return;
  }
  let stop: (() => Promise<void>) | undefined;
  let path: string;
  try {
    stop = await listen<{ bytes: number; total: number; percent: number }>('tm-update-download-progress', ({ payload }) =>
      progress({ phase: 'downloading', ...payload }),
    ).catch(() => undefined);
    progress({ phase: 'downloading', message: `正在下载 ${version}…`, percent: 0, bytes: 0, total: r.fileSize ?? 0 });
    if (!url || !r.fileSha256) throw new Error('版本响应缺 downloadUrl / fileSha256,无法校验下载');
    const filename = urlPath(url).split('/').pop() ?? '';
    if (!filename || filename.includes('..')) throw new Error(`无法从 URL 解析文件名: ${url}`);
    const downloaded = await invokeCommand('download_installer', {
      url,
      expectedSha256: r.fileSha256,
      expectedSize: r.fileSize ?? 0,
      filename,
    });
    path = downloaded.path;
  } catch (error) {
    // The download has ended; an unlisten that fails leaves no event to come.
    await stop?.().catch(() => {});
    await fail(errorText(error));
    return;
  }
  // As above: the download has ended.
  await stop?.().catch(() => {});
  progress({ phase: 'verifying', message: 'SHA-256 校验通过,准备启动安装…' });
  progress({ phase: 'launching', message: '启动安装包 — Tallowmere 即将退出,随后会弹出安装进度窗口,请稍候…' });
  try {
    await invokeCommand('launch_installer', {
      path,
      reportCtx: { reportBase: serverBase(), deviceId: deviceId(), platform: await platformId(), fromVer: APP_VERSION, toVer: version },
    });
  } catch (error) {
    await fail(errorText(error));
    return;
  }
  progress({
    phase: 'done',
    message: '安装已启动,Tallowmere 将在 1 秒后退出。请留意屏幕上的安装进度窗口,安装完成后会自动重新启动。',
  });
  await installReport(version, 'success');
}

export async function openUpdatesDir(): Promise<void> {
  try {
    await invokeCommand('open_updates_dir');
  } catch (error) {
    console.warn('[updater] open_updates_dir failed:', errorText(error));
  }
}
