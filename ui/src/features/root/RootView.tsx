// The root view: the loading view, the sign-in screen or the workbench, with the notices and the
// update dialog above every screen.
import { Suspense, useEffect, useRef, useState } from 'react';
import { errorText } from '../../lib/ipc';
import { NoticeHosts } from '../../lib/notices';
import { isLocalMode } from '../../lib/server';
import { Spinner } from '../../lib/ui';
import {
  ACCOUNT_SESSION_CLEARED_EVENT,
  readStoredSession,
  SignInScreen,
  validateAccountSession,
  type UserInfo,
} from '../auth';
import { UpdateDialog, notifyUpdateCheckAuthenticated } from '../updates';
import { Workbench } from '../workbench';
import { bootProfile, earlyLocalBootDone, LOCAL_USER, takeEarlyLocalBoot } from './boot';

type View =
  | { kind: 'loading'; label: string }
  | { kind: 'signin'; booting: boolean; bootError: string | null }
  | { kind: 'failed'; error: string }
  | { kind: 'workbench'; user: UserInfo; freshSignIn?: boolean };

export function RootView() {
  const local = useRef(isLocalMode()).current;
  // A local boot that has already ended shows the workbench in the first render.
  const [view, setView] = useState<View>(() => (local && earlyLocalBootDone() ? { kind: 'workbench', user: LOCAL_USER } : { kind: 'loading', label: '加载中...' }));

  const startLocal = async () => {
    setView({ kind: 'loading', label: '加载中...' });
    try {
      await takeEarlyLocalBoot();
      setView({ kind: 'workbench', user: LOCAL_USER });
    } catch (error) {
      console.error('[startup] 本地账户初始化失败:', errorText(error));
      setView({ kind: 'failed', error: errorText(error) });
    }
  };

  useEffect(() => {
    if (local) {
      if (view.kind === 'workbench') void takeEarlyLocalBoot();
      else void startLocal();
      return;
    }
    void (async () => {
      try {
        if (!(await readStoredSession())) return setView({ kind: 'signin', booting: false, bootError: null });
        const session = await validateAccountSession();
        if (!session) return setView({ kind: 'signin', booting: false, bootError: null });
        await bootProfile(session.user);
        setView({ kind: 'workbench', user: session.user });
      } catch (error) {
        console.error('[startup] 启动初始化失败:', errorText(error));
        setView({ kind: 'signin', booting: false, bootError: null });
      }
    })();
    // Start-up runs once.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const cleared = () => setView({ kind: 'signin', booting: false, bootError: null });
    window.addEventListener(ACCOUNT_SESSION_CLEARED_EVENT, cleared);
    return () => window.removeEventListener(ACCOUNT_SESSION_CLEARED_EVENT, cleared);
  }, []);

  const onSignedIn = async (user: UserInfo) => {
    setView({ kind: 'signin', booting: true, bootError: null });
    try {
      await bootProfile(user);
      setView({ kind: 'workbench', user, freshSignIn: true });
    } catch (error) {
      setView({ kind: 'signin', booting: false, bootError: errorText(error) });
    }
    notifyUpdateCheckAuthenticated();
  };

  return (
    <>
      {view.kind === 'loading' && <Spinner label={view.label} />}
      {view.kind === 'signin' && (
        <Suspense fallback={<Spinner label="加载中..." />}>
          <SignInScreen booting={view.booting} bootError={view.bootError} onSignedIn={onSignedIn} />
        </Suspense>
      )}
      {view.kind === 'failed' && (
        <div className="tm-center-fill" data-testid="boot-failed">
          <div className="tm-error-box" role="alert">
            <b>登录后初始化失败</b>
            <div>{view.error}</div>
            <div>您的登录信息已保存，请重启客户端或联系客服。</div>
          </div>
          <button type="button" className="tm-button" onClick={() => void startLocal()}>
            重试
          </button>
        </div>
      )}
      {view.kind === 'workbench' && (
        <Workbench user={view.user} serverActions={!local} freshSignIn={view.freshSignIn} />
      )}
      <UpdateDialog />
      <NoticeHosts />
    </>
  );
}
