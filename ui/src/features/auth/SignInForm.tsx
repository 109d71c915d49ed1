// The sign-in form with its four modes: password, SMS code, registration and password reset. The
// state and the submit are useSignIn's; the form draws the fields of the mode and step shown.
import { CodeRow } from './CodeRow';
import { useSignIn, type CodePurpose, type SignInMode, type SignInState } from './useSignIn';
import type { UserInfo } from './session';
import { maskPhone } from './validation';

export type { SignInMode } from './useSignIn';

function Field(props: {
  label: React.ReactNode;
  value: string;
  onChange: (v: string) => void;
  placeholder?: string;
  type?: string;
  maxLength?: number;
  disabled?: boolean;
  name: string;
}) {
  return (
    <label className="tm-field">
      <span>{props.label}</span>
      <input
        className="tm-input"
        name={props.name}
        type={props.type ?? 'text'}
        value={props.value}
        placeholder={props.placeholder}
        maxLength={props.maxLength}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </label>
  );
}

function ModeTabs({ s }: { s: SignInState }) {
  const tab = (m: SignInMode, label: string) => (
    <button type="button" role="tab" aria-selected={s.mode === m} disabled={s.busy} onClick={() => s.switchMode(m)}>
      {label}
    </button>
  );
  return (
    <div className="tm-tabs" role="tablist">
      {tab('login', '登录')}
      {tab('sms-login', '短信登录')}
    </div>
  );
}

function PasswordLogin({ s }: { s: SignInState }) {
  const { fields, busy, set } = s;
  return (
    <>
      <Field name="loginName" label="登录名 / 手机号" placeholder="登录名或 11 位手机号" value={fields.loginName} onChange={set('loginName')} disabled={busy} />
      <Field name="password" label="密码" type="password" placeholder="5-50 字符" value={fields.password} onChange={set('password')} disabled={busy} />
      {s.captchaNeeded && (
        <label className="tm-field">
          <span>验证码</span>
          <span className="tm-row">
            <input
              className="tm-input tm-grow"
              name="captchaCode"
              value={fields.captchaCode}
              maxLength={4}
              placeholder="请输入图片中的字符"
              disabled={busy}
              onChange={(e) => set('captchaCode')(e.target.value.slice(0, 4))}
            />
            {s.captcha && <img className="tm-captcha" src={s.captcha.image} alt="验证码" title="点击刷新验证码" onClick={() => void s.refreshCaptcha()} />}
          </span>
        </label>
      )}
      <div className="tm-row tm-between">
        <label className="tm-check">
          <input type="checkbox" checked={fields.remember} disabled={busy} onChange={(e) => set('remember')(e.target.checked)} />
          记住密码
        </label>
        <button type="button" className="tm-link" disabled={busy} onClick={() => s.switchMode('forgot')}>
          忘记密码？
        </button>
      </div>
    </>
  );
}

// The phone number and its SMS code: the first step of every mode but the password login.
function PhoneAndCode({ s, purpose, label = '手机号' }: { s: SignInState; purpose: CodePurpose; label?: string }) {
  return (
    <>
      <Field name="phone" label={label} placeholder="11 位手机号" maxLength={11} value={s.fields.phone} onChange={s.set('phone')} disabled={s.busy} />
      <CodeRow code={s.fields.code} onCode={s.set('code')} disabled={s.busy} send={s.sendCode(purpose)} onError={s.setError} />
    </>
  );
}

function RegistrationDetails({ s }: { s: SignInState }) {
  const { fields, busy, set } = s;
  return (
    <>
      <div className="tm-muted">
        已验证手机 {maskPhone(fields.phone)}{' '}
        <button type="button" className="tm-link" disabled={busy} onClick={() => s.setStep(1)}>
          修改
        </button>
      </div>
      <Field name="loginName" label="登录名" placeholder="2-20 字符" value={fields.loginName} onChange={set('loginName')} disabled={busy} />
      <Field name="password" label="密码" type="password" placeholder="5-50 字符" value={fields.password} onChange={set('password')} disabled={busy} />
      <Field name="confirm" label="确认密码" type="password" value={fields.confirm} onChange={set('confirm')} disabled={busy} />
      <Field name="email" label={<>邮箱 <span className="tm-muted">(选填)</span></>} value={fields.email} onChange={set('email')} disabled={busy} />
    </>
  );
}

function NewPassword({ s }: { s: SignInState }) {
  const { fields, busy, set } = s;
  return (
    <>
      <Field name="password" label="新密码" type="password" placeholder="5-50 字符" value={fields.password} onChange={set('password')} disabled={busy} />
      <Field name="confirm" label="确认新密码" type="password" placeholder="再次输入新密码" value={fields.confirm} onChange={set('confirm')} disabled={busy} />
    </>
  );
}

const FOOT: Record<SignInMode, { text: string; link: string; to: SignInMode }> = {
  login: { text: '还没有账户？', link: '立即注册', to: 'register' },
  'sms-login': { text: '已有账户？', link: '密码登录', to: 'login' },
  register: { text: '已有账户？', link: '返回登录', to: 'login' },
  forgot: { text: '记起密码了？', link: '返回登录', to: 'login' },
};

function submitLabel(mode: SignInMode, step: number, busy: boolean): string {
  return {
    login: busy ? '登录中…' : '登录',
    'sms-login': busy ? '登录中…' : '短信登录',
    register: step === 1 ? (busy ? '验证中…' : '下一步') : busy ? '注册中…' : '完成注册',
    forgot: step === 1 ? '下一步' : busy ? '重置中…' : '重置密码并登录',
  }[mode];
}

export function SignInForm(props: { initialMode?: SignInMode; onSignedIn: (user: UserInfo) => Promise<void> | void }) {
  const s = useSignIn(props.initialMode ?? 'login', props.onSignedIn);
  const { mode, step, busy } = s;
  const foot = FOOT[mode];
  return (
    <form className="tm-signin" onSubmit={s.submit} data-mode={mode} data-testid="signin-form">
      {(mode === 'login' || mode === 'sms-login') && <ModeTabs s={s} />}
      {mode === 'login' && <PasswordLogin s={s} />}
      {mode === 'sms-login' && <PhoneAndCode s={s} purpose="login" />}
      {mode === 'register' && (step === 1 ? <PhoneAndCode s={s} purpose="register" /> : <RegistrationDetails s={s} />)}
      {mode === 'forgot' && step === 1 && (
        <>
          <div className="tm-muted">通过手机短信验证后重置密码</div>
          <PhoneAndCode s={s} purpose="forgot" label="已注册手机号" />
        </>
      )}
      {mode === 'forgot' && step === 2 && <NewPassword s={s} />}
      {s.error && (
        <div className="tm-error-box" role="alert">
          {s.error}
        </div>
      )}
      <button type="submit" className="tm-button tm-primary tm-wide" disabled={busy}>
        {submitLabel(mode, step, busy)}
      </button>
      <div className="tm-form-foot">
        {foot.text}
        <button type="button" className="tm-link" disabled={busy} onClick={() => s.switchMode(foot.to)}>
          {foot.link}
        </button>
      </div>
    </form>
  );
}
