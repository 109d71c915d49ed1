// The sign-in form with its four modes: password, SMS code, registration and password reset.
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../lib/ipc';
import { friendlyError } from '../../lib/server';
import { CodeRow } from './CodeRow';
import {
  clearRememberedCredentials,
  fetchAuthCaptcha,
  forgotPassword,
  loadRememberedCredentials,
  loginAccount,
  loginBySms,
  registerAccount,
  saveRememberedCredentials,
  sendRegisterSms,
  sendSmsForPurpose,
  verifyRegisterSms,
  type UserInfo,
} from './session';
import {
  checkNewPassword,
  checkPasswordLogin,
  checkPhone,
  checkRegistration,
  checkSmsCode,
  maskPhone,
} from './validation';

export type SignInMode = 'login' | 'sms-login' | 'register' | 'forgot';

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

export function SignInForm(props: { initialMode?: SignInMode; onSignedIn: (user: UserInfo) => Promise<void> | void }) {
  const [mode, setMode] = useState<SignInMode>(props.initialMode ?? 'login');
  const [step, setStep] = useState(1);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [loginName, setLoginName] = useState('');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [remember, setRemember] = useState(false);
  const [phone, setPhone] = useState('');
  const [code, setCode] = useState('');
  const [email, setEmail] = useState('');
  const [captcha, setCaptcha] = useState<{ captchaId: string; image: string } | null>(null);
  const [captchaNeeded, setCaptchaNeeded] = useState(false);
  const [captchaCode, setCaptchaCode] = useState('');
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    void loadRememberedCredentials().then((r) => {
      if (!r || !mounted.current) return;
      setLoginName(r.loginName);
      setPassword(r.password);
      setRemember(true);
    });
    return () => {
      mounted.current = false;
    };
  }, []);

  const switchMode = (m: SignInMode) => {
    setMode(m);
    setStep(1);
    setError('');
    setCode('');
    setCaptcha(null);
    setCaptchaCode('');
  };

  const refreshCaptcha = async () => {
    try {
      setCaptcha(await fetchAuthCaptcha());
    } catch (e) {
      setError(friendlyError(errorText(e)));
    }
  };

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError('');
    try {
      await work();
    } catch (e) {
      const text = errorText(e);
      if (mounted.current) setError(friendlyError(text));
      if (mode === 'login' && text.includes('验证码')) {
        setCaptchaNeeded(true);
        void refreshCaptcha();
      }
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const fail = (text: string | null) => {
    if (text) setError(text);
    return Boolean(text);
  };

  const submit = (e: React.FormEvent) => {
    e.preventDefault();
    if (busy) return;
    if (mode === 'login') {
      if (fail(checkPasswordLogin(loginName, password))) return;
      if (captchaNeeded && !captchaCode.trim()) return void setError('请输入图片中的字符');
      void run(async () => {
        const user = await loginAccount({
          loginName: loginName.trim(),
          password,
          captchaId: captchaNeeded ? captcha?.captchaId : undefined,
          captchaCode: captchaNeeded ? captchaCode.trim() : undefined,
        });
        if (remember) await saveRememberedCredentials(loginName.trim(), password);
        else clearRememberedCredentials();
        await props.onSignedIn(user);
      });
    } else if (mode === 'sms-login') {
      if (fail(checkPhone(phone)) || fail(checkSmsCode(code))) return;
      void run(async () => props.onSignedIn(await loginBySms(phone, code)));
    } else if (mode === 'register') {
      if (step === 1) {
        if (fail(checkPhone(phone)) || fail(checkSmsCode(code))) return;
        void run(async () => {
          await verifyRegisterSms(phone, code);
          setStep(2);
        });
      } else {
        if (fail(checkRegistration({ loginName, password, confirm, email }))) return;
        void run(async () =>
          props.onSignedIn(
            await registerAccount({ loginName: loginName.trim(), password, email: email.trim(), phonenumber: phone, smsCode: code }),
          ),
        );
      }
    } else if (step === 1) {
      if (fail(checkPhone(phone)) || fail(checkSmsCode(code))) return;
      setError('');
      setStep(2);
    } else {
      if (fail(checkNewPassword(password, confirm))) return;
      void run(async () => props.onSignedIn(await forgotPassword(phone, code, password)));
    }
  };

  const sendCode = (purpose: 'login' | 'forgot' | 'register') => async () => {
    const bad = checkPhone(phone);
    if (bad) throw new Error(bad);
    if (purpose === 'register') await sendRegisterSms(phone);
    else await sendSmsForPurpose(phone, purpose);
  };

  const submitLabel = {
    login: busy ? '登录中…' : '登录',
    'sms-login': busy ? '登录中…' : '短信登录',
    register: step === 1 ? (busy ? '验证中…' : '下一步') : busy ? '注册中…' : '完成注册',
    forgot: step === 1 ? '下一步' : busy ? '重置中…' : '重置密码并登录',
  }[mode];

  const codeRow = (purpose: 'login' | 'forgot' | 'register') => (
    <CodeRow code={code} onCode={setCode} disabled={busy} send={sendCode(purpose)} onError={setError} />
  );

  return (
    <form className="tm-signin" onSubmit={submit} data-mode={mode} data-testid="signin-form">
      {(mode === 'login' || mode === 'sms-login') && (
        <div className="tm-tabs" role="tablist">
          <button type="button" role="tab" aria-selected={mode === 'login'} disabled={busy} onClick={() => switchMode('login')}>
            登录
          </button>
          <button type="button" role="tab" aria-selected={mode === 'sms-login'} disabled={busy} onClick={() => switchMode('sms-login')}>
            短信登录
          </button>
        </div>
      )}
      {mode === 'login' && (
        <>
          <Field name="loginName" label="登录名 / 手机号" placeholder="登录名或 11 位手机号" value={loginName} onChange={setLoginName} disabled={busy} />
          <Field name="password" label="密码" type="password" placeholder="5-50 字符" value={password} onChange={setPassword} disabled={busy} />
          {captchaNeeded && (
            <label className="tm-field">
              <span>验证码</span>
              <span className="tm-row">
                <input
                  className="tm-input tm-grow"
                  name="captchaCode"
                  value={captchaCode}
                  maxLength={4}
                  placeholder="请输入图片中的字符"
                  disabled={busy}
                  onChange={(e) => setCaptchaCode(e.target.value.slice(0, 4))}
                />
                {captcha && (
                  <img className="tm-captcha" src={captcha.image} alt="验证码" title="点击刷新验证码" onClick={() => void refreshCaptcha()} />
                )}
              </span>
            </label>
          )}
          <div className="tm-row tm-between">
            <label className="tm-check">
              <input type="checkbox" checked={remember} disabled={busy} onChange={(e) => setRemember(e.target.checked)} />
              记住密码
            </label>
            <button type="button" className="tm-link" disabled={busy} onClick={() => switchMode('forgot')}>
              忘记密码？
            </button>
          </div>
        </>
      )}
      {mode === 'sms-login' && (
        <>
          <Field name="phone" label="手机号" placeholder="11 位手机号" maxLength={11} value={phone} onChange={setPhone} disabled={busy} />
          {codeRow('login')}
        </>
      )}
      {mode === 'register' && step === 1 && (
        <>
          <Field name="phone" label="手机号" placeholder="11 位手机号" maxLength={11} value={phone} onChange={setPhone} disabled={busy} />
          {codeRow('register')}
        </>
      )}
      {mode === 'register' && step === 2 && (
        <>
          <div className="tm-muted">
            已验证手机 {maskPhone(phone)}{' '}
            <button type="button" className="tm-link" disabled={busy} onClick={() => setStep(1)}>
              修改
            </button>
          </div>
          <Field name="loginName" label="登录名" placeholder="2-20 字符" value={loginName} onChange={setLoginName} disabled={busy} />
          <Field name="password" label="密码" type="password" placeholder="5-50 字符" value={password} onChange={setPassword} disabled={busy} />
          <Field name="confirm" label="确认密码" type="password" value={confirm} onChange={setConfirm} disabled={busy} />
          <Field name="email" label={<>邮箱 <span className="tm-muted">(选填)</span></>} value={email} onChange={setEmail} disabled={busy} />
        </>
      )}
      {mode === 'forgot' && step === 1 && (
        <>
          <div className="tm-muted">通过手机短信验证后重置密码</div>
          <Field name="phone" label="已注册手机号" placeholder="11 位手机号" maxLength={11} value={phone} onChange={setPhone} disabled={busy} />
          {codeRow('forgot')}
        </>
      )}
      {mode === 'forgot' && step === 2 && (
        <>
          <Field name="password" label="新密码" type="password" placeholder="5-50 字符" value={password} onChange={setPassword} disabled={busy} />
          <Field name="confirm" label="确认新密码" type="password" placeholder="再次输入新密码" value={confirm} onChange={setConfirm} disabled={busy} />
        </>
      )}
      {error && (
        <div className="tm-error-box" role="alert">
          {error}
        </div>
      )}
      <button type="submit" className="tm-button tm-primary tm-wide" disabled={busy}>
        {submitLabel}
      </button>
      <div className="tm-form-foot">
        {mode === 'login' && (
          <>
            还没有账户？<button type="button" className="tm-link" disabled={busy} onClick={() => switchMode('register')}>立即注册</button>
          </>
        )}
        {mode === 'sms-login' && (
          <>
            已有账户？<button type="button" className="tm-link" disabled={busy} onClick={() => switchMode('login')}>密码登录</button>
          </>
        )}
        {mode === 'register' && (
          <>
            已有账户？<button type="button" className="tm-link" disabled={busy} onClick={() => switchMode('login')}>返回登录</button>
          </>
        )}
        {mode === 'forgot' && (
          <>
            记起密码了？<button type="button" className="tm-link" disabled={busy} onClick={() => switchMode('login')}>返回登录</button>
          </>
        )}
      </div>
    </form>
  );
}
