// The account session and the platform device session, kept in installation-wide local storage,
// and the account server's operations.
import { APP_VERSION, deviceId, platformId } from '../../lib/app';
import { readJson, readText, removeKey, writeJson, writeText } from '../../lib/storage';
import { requestData, requestEnvelope, serverBase, ServerError } from '../../lib/server';
import { protect, unprotect } from './secure';

export interface UserInfo {
  userId: string;
  loginName: string;
  userName?: string;
  email?: string;
  phonenumber?: string;
  avatar?: string;
}

export interface AccountSession {
  accessToken: string;
  refreshToken: string;
  user: UserInfo;
  expiresAt: number;
}

interface SessionReply {
  accessToken: string;
  refreshToken: string;
  accessTokenExpiresIn: number;
  userId: string | number;
  loginName: string;
  userName?: string;
  email?: string;
  phonenumber?: string;
  avatar?: string;
}

export const ACCOUNT_SESSION_CLEARED_EVENT = 'velko-account-session-cleared';

const K = {
  access: 'tallowmere.user.accessToken',
  refresh: 'tallowmere.user.refreshToken',
  info: 'tallowmere.user.info',
  expires: 'tallowmere.user.expiresAt',
  remembered: 'tallowmere.user.remembered',
  aiAccess: 'tallowmere.ai.accessToken',
  aiRefresh: 'tallowmere.ai.refreshToken',
  aiExpires: 'tallowmere.ai.expiresAt',
  aiCatalog: 'tallowmere.ai.catalog',
  tags: 'tallowmere.update.tags',
} as const;

const EXPIRY_MARGIN_MS = 60_000;

// Hooks of the other features into the session's life, set once at start-up.
export const sessionHooks: {
  onStored?: (user: UserInfo) => void;
  onCleared?: (clearProfile: boolean) => Promise<void>;
  clearCapabilities?: () => void;
} = {};

function isExpiring(expiresAt: number): boolean {
  return !(Number.isFinite(expiresAt) && expiresAt > 0) || expiresAt - Date.now() < EXPIRY_MARGIN_MS;
}

function parseUser(raw: unknown): UserInfo | null {
  if (!raw || typeof raw !== 'object') return null;
  const u = raw as Record<string, unknown>;
  if (u.userId === undefined || u.userId === null || u.userId === '') return null;
  return {
    userId: String(u.userId),
    loginName: String(u.loginName ?? ''),
    userName: u.userName == null ? undefined : String(u.userName),
    email: u.email == null ? undefined : String(u.email),
    phonenumber: u.phonenumber == null ? undefined : String(u.phonenumber),
    avatar: u.avatar == null ? undefined : String(u.avatar),
  };
}

// The stored session, or null when any of its four keys is missing or cannot be read.
export async function readStoredSession(): Promise<AccountSession | null> {
  const [a, r, i, e] = [readText(K.access), readText(K.refresh), readText(K.info), readText(K.expires)];
  if (a === null || r === null || i === null || e === null) return null;
  const user = parseUser(readJson<unknown>(K.info, null));
  const accessToken = await unprotect(a);
  const refreshToken = await unprotect(r);
  if (!user || accessToken === null || refreshToken === null) return null;
  return { accessToken, refreshToken, user, expiresAt: Number(e) };
}

export function getCurrentUser(): UserInfo | null {
  return readText(K.access) === null ? null : parseUser(readJson<unknown>(K.info, null));
}

export function isLoggedIn(): boolean {
  return [K.access, K.refresh, K.info, K.expires].every((k) => readText(k) !== null);
}

export function isAccountExpired(): boolean {
  return isExpiring(Number(readText(K.expires)));
}

async function writeTokens(accessToken: string, refreshToken: string, expiresIn: number): Promise<void> {
  writeText(K.access, await protect(accessToken));
  writeText(K.refresh, await protect(refreshToken));
  writeText(K.expires, String(Date.now() + Math.max(1, Number(expiresIn) || 0) * 1000));
}

async function storeSession(reply: SessionReply): Promise<UserInfo> {
  const user = parseUser(reply);
  if (!user || !reply.accessToken || !reply.refreshToken) throw new ServerError('服务器返回了无效的数据格式', 200);
  await writeTokens(reply.accessToken, reply.refreshToken, reply.accessTokenExpiresIn);
  writeJson(K.info, user);
  refreshing = undefined;
  sessionHooks.onStored?.(user);
  forceRegister().catch((e) => console.warn('[auth] platform device session failed:', e));
  return user;
}

export async function clearAccountSession(
  options: { notify?: boolean; clearProfile?: boolean; reason?: string } = {},
): Promise<void> {
  for (const k of [K.access, K.refresh, K.info, K.expires]) removeKey(k);
  refreshing = undefined;
  sessionHooks.clearCapabilities?.();
  if (options.clearProfile) await sessionHooks.onCleared?.(true);
  if (options.notify) {
    window.dispatchEvent(new CustomEvent(ACCOUNT_SESSION_CLEARED_EVENT, { detail: { reason: options.reason ?? '' } }));
  }
}

let refreshing: Promise<AccountSession | null> | undefined;

export function refreshAccountSession(): Promise<AccountSession | null> {
  refreshing ??= (async () => {
    const session = await readStoredSession();
    if (!session?.refreshToken) {
      await clearAccountSession({ notify: true, reason: 'missing-refresh-token' });
      return null;
    }
    try {
      const env = await requestEnvelope<{ accessToken: string; refreshToken: string; accessTokenExpiresIn: number }>(
        '/api/v1/auth/refresh',
        { method: 'POST', body: { refreshToken: session.refreshToken, deviceId: deviceId() } },
      );
      if (env.code !== 0 || !env.data?.accessToken) throw new ServerError(env.msg || '刷新失败', 200, env.code);
      await writeTokens(env.data.accessToken, env.data.refreshToken || session.refreshToken, env.data.accessTokenExpiresIn);
      return readStoredSession();
    } catch (error) {
      console.warn('[auth] refresh failed:', error);
      await clearAccountSession({ notify: true, reason: 'refresh-failed' });
      return null;
    }
  })().finally(() => {
    refreshing = undefined;
  });
  return refreshing;
}

export async function ensureAccountSession(): Promise<AccountSession | null> {
  const session = await readStoredSession();
  if (!session) return null;
  if (isExpiring(session.expiresAt)) return refreshAccountSession();
  return session;
}

export async function getUserAccessToken(): Promise<string | null> {
  return (await ensureAccountSession())?.accessToken ?? null;
}

const AUTH_FAILURE_WORDS = ['tm-auth-required', 'unauthorized', '401', 'jwt expired', 'invalid token'];
const AUTH_FAILURE_TEXTS = ['登录已过期', '重新登录', '无效的刷新令牌', '无效的用户刷新令牌'];

export function isAuthFailure(code: number | undefined, text: string): boolean {
  if (code === 401) return true;
  const lower = text.toLowerCase();
  return AUTH_FAILURE_WORDS.some((w) => lower.includes(w)) || AUTH_FAILURE_TEXTS.some((w) => text.includes(w));
}

const SESSION_EXPIRED = '登录会话已过期，请重新登录';

// An authenticated call: refreshes once on an authentication failure, then gives up.
export async function authenticated<T>(
  path: string,
  failure: string,
  options: { method?: 'GET' | 'POST'; body?: unknown; needsData?: boolean } = {},
): Promise<T> {
  let session = await ensureAccountSession();
  if (!session) throw new Error(SESSION_EXPIRED);
  for (let attempt = 0; ; attempt++) {
    let authError = false;
    try {
      const env = await requestEnvelope<T>(path, {
        method: options.method,
        body: options.body,
        headers: { Authorization: `Bearer ${session.accessToken}` },
      });
      if (env.code === 0) {
        if (options.needsData && (env.data === null || env.data === undefined)) throw new Error(env.msg || failure);
        return env.data as T;
      }
      if (!isAuthFailure(env.code, env.msg ?? '')) throw new Error(env.msg || failure);
      authError = true;
    } catch (error) {
      const e = error as ServerError;
      if (!(e instanceof ServerError) || !isAuthFailure(e.status === 401 ? 401 : e.code, e.message)) throw error;
      authError = true;
    }
    if (authError && attempt === 0) {
      session = await refreshAccountSession();
      if (session) continue;
      throw new Error(SESSION_EXPIRED);
    }
    await clearAccountSession({ notify: true, clearProfile: true, reason: 'retry-auth-failed' });
    throw new Error(SESSION_EXPIRED);
  }
}

export async function fetchMe(): Promise<UserInfo> {
  const raw = await authenticated<unknown>('/api/v1/auth/me', '获取用户信息失败', { needsData: true });
  const user = parseUser(raw);
  if (!user) throw new Error('获取用户信息失败');
  writeJson(K.info, user);
  return user;
}

// At start: the stored session, checked with the server. An authentication failure (or no
// session) answers null; any other failure keeps the cached session.
export async function validateAccountSession(): Promise<AccountSession | null> {
  const session = await ensureAccountSession();
  if (!session) return null;
  try {
    const user = await fetchMe();
    return { ...session, user };
  } catch (error) {
    const text = (error as Error)?.message ?? String(error);
    if (text === SESSION_EXPIRED || isAuthFailure(undefined, text)) return null;
    return (await readStoredSession()) ?? null;
  }
}

export function fingerprint(): string {
  const parts = [
    navigator.hardwareConcurrency ?? '',
    `${screen.width}x${screen.height}`,
    screen.colorDepth,
    navigator.platform,
    Intl.DateTimeFormat().resolvedOptions().timeZone,
    navigator.language,
  ].join('|');
  let h = 0x811c9dc5;
  for (const byte of new TextEncoder().encode(parts)) {
    h ^= byte;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(16).padStart(8, '0');
}

export async function loginAccount(args: {
  loginName: string;
  password: string;
  captchaId?: string;
  captchaCode?: string;
}): Promise<UserInfo> {
  const body: Record<string, string> = { loginName: args.loginName, password: args.password, deviceId: deviceId() };
  if (args.captchaId && args.captchaCode) Object.assign(body, { captchaId: args.captchaId, captchaCode: args.captchaCode });
  return storeSession(await requestData<SessionReply>('/api/v1/auth/login', '登录失败', { body }));
}

export async function loginBySms(phone: string, smsCode: string): Promise<UserInfo> {
  return storeSession(
    await requestData<SessionReply>('/api/v1/auth/login-sms', '短信登录失败', {
      body: { phone, smsCode, deviceId: deviceId() },
    }),
  );
}

export async function registerAccount(args: {
  loginName: string;
  password: string;
  email: string;
  phonenumber: string;
  smsCode: string;
}): Promise<UserInfo> {
  return storeSession(
    await requestData<SessionReply>('/api/v1/auth/register', '注册失败', {
      body: { ...args, deviceId: deviceId(), fingerprint: fingerprint() },
    }),
  );
}

export async function forgotPassword(phone: string, smsCode: string, newPassword: string): Promise<UserInfo> {
  return storeSession(
    await requestData<SessionReply>('/api/v1/auth/forgot-password', '重置密码失败', {
      body: { phone, smsCode, newPassword, deviceId: deviceId() },
    }),
  );
}

export async function sendRegisterSms(phone: string): Promise<void> {
  await requestData('/api/v1/auth/sms/send', '短信发送失败', { body: { phone } });
}

export async function verifyRegisterSms(phone: string, smsCode: string): Promise<void> {
  await requestData('/api/v1/auth/sms/verify', '短信验证码校验失败', { body: { phone, smsCode } });
}

export async function sendSmsForPurpose(phone: string, purpose: 'login' | 'forgot' | 'change-phone'): Promise<void> {
  await requestData('/api/v1/auth/sms/send-for-purpose', '短信发送失败', { body: { phone, purpose } });
}

let captchaObjectUrl: string | null = null;

// The interface shows pictures of its own only (its content policy), so a picture code given as
// an address is fetched and shown from an object URL; the previous one is let go.
async function localCaptchaImage(image: string): Promise<string> {
  if (/^(data|blob):/i.test(image)) return image;
  const res = await fetch(new URL(image, serverBase() + '/'), { signal: AbortSignal.timeout(15000) });
  if (!res.ok) throw new Error('获取验证码失败');
  const url = URL.createObjectURL(await res.blob());
  if (captchaObjectUrl) URL.revokeObjectURL(captchaObjectUrl);
  captchaObjectUrl = url;
  return url;
}

export async function fetchAuthCaptcha(): Promise<{ captchaId: string; image: string }> {
  const data = await requestData<{ captchaId: string; image: string }>('/api/v1/auth/captcha', '获取验证码失败');
  if (!data?.captchaId) throw new Error('获取验证码失败');
  try {
    return { ...data, image: await localCaptchaImage(String(data.image ?? '')) };
  } catch {
    throw new Error('获取验证码失败');
  }
}

export async function changePassword(oldPassword: string, newPassword: string): Promise<void> {
  await authenticated('/api/v1/auth/change-password', '修改密码失败', { body: { oldPassword, newPassword } });
}

export async function changePhone(newPhone: string, smsCode: string): Promise<void> {
  await authenticated('/api/v1/auth/change-phone', '换绑手机失败', { body: { newPhone, smsCode } });
  const user = getCurrentUser();
  if (user) writeJson(K.info, { ...user, phonenumber: newPhone });
}

export async function logoutAccount(): Promise<void> {
  try {
    const session = await readStoredSession();
    if (session) {
      await requestEnvelope('/api/v1/auth/logout', {
        method: 'POST',
        body: {},
        headers: { Authorization: `Bearer ${session.accessToken}` },
      });
    }
  } catch (error) {
    console.warn('[auth] logout request failed:', error);
  }
  await clearAccountSession({ notify: true, clearProfile: true, reason: 'logout' });
}

// Remembered sign-in: the login name in the clear, the password only in protected form.
export async function saveRememberedCredentials(loginName: string, password: string): Promise<void> {
  writeJson(K.remembered, { loginName, password: await protect(password) });
}

export async function loadRememberedCredentials(): Promise<{ loginName: string; password: string } | null> {
  const r = readJson<{ loginName?: unknown; password?: unknown } | null>(K.remembered, null);
  if (!r || typeof r.loginName !== 'string') return null;
  const password = await unprotect(typeof r.password === 'string' ? r.password : null);
  return { loginName: r.loginName, password: password ?? '' };
}

export function clearRememberedCredentials(): void {
  removeKey(K.remembered);
}

// ---- the platform device session --------------------------------------------------------------

function tokenUserId(token: string): boolean {
  try {
    const part = token.split('.')[1];
    if (!part) return false;
    const json = JSON.parse(atob(part.replace(/-/g, '+').replace(/_/g, '/'))) as { uid?: unknown };
    return (typeof json.uid === 'number' && json.uid > 0) || (typeof json.uid === 'string' && json.uid !== '');
  } catch {
    return false;
  }
}

function updateTags(): string[] {
  return (readText(K.tags) ?? '')
    .split(',')
    .map((t) => t.trim())
    .filter(Boolean);
}

function clearAiKeys(): void {
  for (const k of [K.aiAccess, K.aiRefresh, K.aiExpires, K.aiCatalog]) removeKey(k);
}

async function storeAi(data: { accessToken: string; refreshToken: string; expiresIn: number }): Promise<string> {
  writeText(K.aiAccess, await protect(data.accessToken));
  writeText(K.aiRefresh, await protect(data.refreshToken));
  writeText(K.aiExpires, String(Date.now() + Math.max(1, Number(data.expiresIn) || 0) * 1000));
  return data.accessToken;
}

let aiSession: Promise<string | null> | undefined;

export function ensureAiSession(): Promise<string | null> {
  aiSession ??= (async () => {
    const signedIn = isLoggedIn();
    const access = await unprotect(readText(K.aiAccess));
    if (access && !isExpiring(Number(readText(K.aiExpires))) && (!signedIn || tokenUserId(access))) return access;
    const refresh = await unprotect(readText(K.aiRefresh));
    type AiReply = { accessToken: string; refreshToken: string; expiresIn: number };
    if (refresh && (!signedIn || tokenUserId(refresh))) {
      try {
        return await storeAi(await requestData<AiReply>('/api/v1/ai/device/refresh', '刷新失败', { body: { refreshToken: refresh } }));
      } catch (error) {
        console.warn('[aiSession] refresh failed:', error);
      }
    }
    try {
      const headers: Record<string, string> = {};
      const userToken = signedIn ? await getUserAccessToken() : null;
      if (userToken) headers['X-User-Token'] = userToken;
      const data = await requestData<AiReply>('/api/v1/ai/device/register', '注册设备失败', {
        body: { deviceId: deviceId(), platform: await platformId(), appVersion: APP_VERSION, tags: updateTags() },
        headers,
      });
      return await storeAi(data);
    } catch (error) {
      console.warn('[aiSession] register failed:', error);
      return null;
    }
  })().finally(() => {
    aiSession = undefined;
  });
  return aiSession;
}

export async function getAiAccessToken(): Promise<string | null> {
  return ensureAiSession();
}

export async function forceRegister(): Promise<string | null> {
  clearAiKeys();
  return ensureAiSession();
}

export async function logoutAiSession(): Promise<void> {
  const token = await unprotect(readText(K.aiAccess));
  if (token) {
    try {
      await requestEnvelope('/api/v1/ai/device/unregister', {
        method: 'POST',
        body: {},
        headers: { Authorization: `Bearer ${token}` },
      });
    } catch (error) {
      console.warn('[aiSession] unregister failed:', error);
    }
  }
  clearAiKeys();
}
