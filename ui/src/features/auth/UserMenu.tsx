// The account menu of the title bar and its two dialogs.
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../lib/ipc';
import { confirmDialog, showAlert } from '../../lib/notices';
import { friendlyError } from '../../lib/server';
import { Modal, useModalLayer } from '../../lib/ui';
import { changePassword, changePhone, fetchMe, logoutAccount, sendSmsForPurpose, type UserInfo } from './session';
import { initialOf } from './initial';
import { CodeRow } from './CodeRow';
import { checkNewPassword, checkPhone, checkSmsCode } from './validation';


// A dialog's one action: checked first, then run with the form disabled; its failure in the
// dialog's error box, its success in a message box that closes the dialog.
function useDialogAction(onClose: () => void) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const run = async (invalid: string | null, work: () => Promise<void>, done: string) => {
    if (invalid) return setError(invalid);
    setBusy(true);
    setError('');
    try {
      await work();
      showAlert(done, { kind: 'info' });
      onClose();
    } catch (e) {
      setError(friendlyError(errorText(e)));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, setError, run };
}

function ChangePasswordDialog(props: { onClose: () => void }) {
  const [oldPassword, setOld] = useState('');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const { busy, error, run } = useDialogAction(props.onClose);
  const submit = () =>
    run(checkNewPassword(password, confirm), () => changePassword(oldPassword, password), '密码修改成功');
  return (
    <Modal
      title="修改密码"
      onClose={busy ? undefined : props.onClose}
      footer={
        <button type="button" className="tm-button tm-primary" disabled={busy} onClick={() => void submit()}>
          {busy ? '修改中…' : '确认修改'}
        </button>
      }
    >
      <label className="tm-field">
        <span>旧密码</span>
        <input className="tm-input" type="password" placeholder="输入当前密码" value={oldPassword} disabled={busy} onChange={(e) => setOld(e.target.value)} />
      </label>
      <label className="tm-field">
        <span>新密码</span>
        <input className="tm-input" type="password" value={password} disabled={busy} onChange={(e) => setPassword(e.target.value)} />
      </label>
      <label className="tm-field">
        <span>确认新密码</span>
        <input className="tm-input" type="password" value={confirm} disabled={busy} onChange={(e) => setConfirm(e.target.value)} />
      </label>
      {error && <div className="tm-error-box">{error}</div>}
    </Modal>
  );
}

function ChangePhoneDialog(props: { current: string; onClose: () => void }) {
  const [phone, setPhone] = useState('');
  const [code, setCode] = useState('');
  const { busy, error, setError, run } = useDialogAction(props.onClose);
  const send = async () => {
    if (checkPhone(phone)) throw new Error('请先填写正确的新手机号');
    await sendSmsForPurpose(phone, 'change-phone');
  };
  const submit = () => run(checkPhone(phone) ?? checkSmsCode(code), () => changePhone(phone, code), '手机号已更新');
  return (
    <Modal
      title="换绑手机"
      onClose={busy ? undefined : props.onClose}
      footer={
        <button type="button" className="tm-button tm-primary" disabled={busy} onClick={() => void submit()}>
          {busy ? '绑定中…' : '确认绑定'}
        </button>
      }
    >
      <div className="tm-muted">当前绑定手机：{props.current}</div>
      <label className="tm-field">
        <span>新手机号</span>
        <input className="tm-input" maxLength={11} value={phone} disabled={busy} onChange={(e) => setPhone(e.target.value)} />
      </label>
      <CodeRow code={code} onCode={setCode} disabled={busy} send={send} onError={setError} />
      {error && <div className="tm-error-box">{error}</div>}
    </Modal>
  );
}

// The menu; server actions are offered only when a server address is set.
export function UserMenu(props: { user: UserInfo | null; serverActions: boolean; onClose: () => void }) {
  useModalLayer(true);
  const [user, setUser] = useState(props.user);
  const [dialog, setDialog] = useState<'password' | 'phone' | null>(null);
  const [leaving, setLeaving] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!props.serverActions) return;
    fetchMe().then(setUser, (e) => console.warn('[account] 刷新用户信息失败:', errorText(e)));
  }, [props.serverActions]);
  useEffect(() => {
    const outside = (e: MouseEvent) => {
      if (!dialog && !ref.current?.contains(e.target as Node)) props.onClose();
    };
    const esc = (e: KeyboardEvent) => e.key === 'Escape' && !dialog && props.onClose();
    document.addEventListener('mousedown', outside, true);
    window.addEventListener('keydown', esc);
    return () => {
      document.removeEventListener('mousedown', outside, true);
      window.removeEventListener('keydown', esc);
    };
  }, [dialog, props]);
  const logout = async () => {
    const yes = await confirmDialog('确认注销当前账户？\n\n本地 token / 缓存会被清掉。下次需要时重新登录。', {
      title: '注销账户',
      kind: 'warning',
    });
    if (!yes) return;
    setLeaving(true);
    await logoutAccount();
  };
  const name = user?.userName || user?.loginName || '用户';
  return (
    <div ref={ref} className="tm-menu tm-user-menu" role="menu" data-testid="user-menu">
      <div className="tm-user-head">
        <span className="tm-avatar">{initialOf(user)}</span>
        <div>
          <div>{name}</div>
          {user?.email && <div className="tm-muted tm-small">{user.email}</div>}
          {user?.loginName && <div className="tm-muted tm-small">@{user.loginName}</div>}
        </div>
      </div>
      {props.serverActions && (
        <>
          <button type="button" role="menuitem" onClick={() => setDialog('password')}>
            修改密码 <span className="tm-muted tm-small">更新登录密码</span>
          </button>
          <button type="button" role="menuitem" onClick={() => setDialog('phone')}>
            换绑手机 <span className="tm-muted tm-small">{user?.phonenumber ? `当前: ${user.phonenumber}` : '绑定手机号'}</span>
          </button>
          <button type="button" role="menuitem" disabled={leaving} onClick={() => void logout()}>
            {leaving ? '注销中…' : '注销'} <span className="tm-muted tm-small">清本地 token + 服务端记录</span>
          </button>
        </>
      )}
      {dialog === 'password' && <ChangePasswordDialog onClose={() => setDialog(null)} />}
      {dialog === 'phone' && <ChangePhoneDialog current={user?.phonenumber ?? ''} onClose={() => setDialog(null)} />}
    </div>
  );
}
