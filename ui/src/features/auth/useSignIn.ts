// The sign-in form's state and its submit: the fields of every mode, the step of the two-step
// modes, the captcha the server asks for after a failed password login, and the one call at a
// time with its error text.
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../lib/ipc';
import { friendlyError } from '../../lib/server';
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
import { checkNewPassword, checkPasswordLogin, checkPhone, checkRegistration, checkSmsCode } from './validation';

export type SignInMode = 'login' | 'sms-login' | 'register' | 'forgot';
export type CodePurpose = 'login' | 'forgot' | 'register';

export interface SignInFields {
  loginName: string;
  password: string;
  confirm: string;
  remember: boolean;
  phone: string;
  code: string;
  email: string;
  captchaCode: string;
}

const EMPTY: SignInFields = { loginName: '', password: '', confirm: '', remember: false, phone: '', code: '', email: '', captchaCode: '' };

export function useSignIn(initialMode: SignInMode, onSignedIn: (user: UserInfo) => Promise<void> | void) {
  const [mode, setMode] = useState<SignInMode>(initialMode);
  const [step, setStep] = useState(1);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [fields, setFields] = useState<SignInFields>(EMPTY);
  const [captcha, setCaptcha] = useState<{ captchaId: string; image: string } | null>(null);
  const [captchaNeeded, setCaptchaNeeded] = useState(false);
  const mounted = useRef(true);
  const set = <K extends keyof SignInFields>(key: K) => (value: SignInFields[K]) => setFields((f) => ({ ...f, [key]: value }));

  useEffect(() => {
    mounted.current = true;
    void loadRememberedCredentials().then((r) => {
      if (!r || !mounted.current) return;
      setFields((f) => ({ ...f, loginName: r.loginName, password: r.password, remember: true }));
    });
    return () => {
      mounted.current = false;
    };
  }, []);

  const switchMode = (m: SignInMode) => {
    setMode(m);
    setStep(1);
    setError('');
    setFields((f) => ({ ...f, code: '', captchaCode: '' }));
    setCaptcha(null);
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
    const { loginName, password, confirm, remember, phone, code, email, captchaCode } = fields;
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
        await onSignedIn(user);
      });
    } else if (mode === 'sms-login') {
      if (fail(checkPhone(phone)) || fail(checkSmsCode(code))) return;
      void run(async () => onSignedIn(await loginBySms(phone, code)));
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
          onSignedIn(await registerAccount({ loginName: loginName.trim(), password, email: email.trim(), phonenumber: phone, smsCode: code })),
        );
      }
    } else if (step === 1) {
      if (fail(checkPhone(phone)) || fail(checkSmsCode(code))) return;
      setError('');
      setStep(2);
    } else {
      if (fail(checkNewPassword(password, confirm))) return;
      void run(async () => onSignedIn(await forgotPassword(phone, code, password)));
    }
  };

  const sendCode = (purpose: CodePurpose) => async () => {
    const bad = checkPhone(fields.phone);
    if (bad) throw new Error(bad);
    if (purpose === 'register') await sendRegisterSms(fields.phone);
    else await sendSmsForPurpose(fields.phone, purpose);
  };

  return { mode, step, setStep, busy, error, setError, fields, set, captcha, captchaNeeded, refreshCaptcha, switchMode, submit, sendCode };
}

export type SignInState = ReturnType<typeof useSignIn>;
