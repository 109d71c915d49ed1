// The sign-in forms' checks before any request; each answers the first failing rule's text or null.

export const PHONE = /^1[3-9]\d{9}$/;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function isPhone(v: string): boolean {
  return PHONE.test(v);
}

export function checkPhone(phone: string): string | null {
  return isPhone(phone) ? null : '请填写正确的 11 位手机号';
}

export function checkSmsCode(code: string): string | null {
  return code.length === 6 ? null : '请填写 6 位短信验证码';
}

function passwordLengthOk(p: string): boolean {
  return p.length >= 5 && p.length <= 50;
}

export function checkPasswordLogin(loginName: string, password: string): string | null {
  const name = loginName.trim();
  if (!isPhone(name)) {
    if (name.length < 2) return '请输入登录名（2-20 字符）或 11 位手机号';
    if (name.length > 20) return '登录名过长';
  }
  return passwordLengthOk(password) ? null : '密码长度需在 5-50 个字符之间';
}

export function checkRegistration(a: { loginName: string; password: string; confirm: string; email: string }): string | null {
  const n = a.loginName.trim().length;
  if (n < 2 || n > 20) return '登录名长度需在 2-20 个字符之间';
  if (!passwordLengthOk(a.password)) return '密码长度需在 5-50 个字符之间';
  if (a.password !== a.confirm) return '两次输入的密码不一致';
  if (a.email.trim() && !EMAIL.test(a.email.trim())) return '邮箱格式不正确';
  return null;
}

export function checkNewPassword(password: string, confirm: string): string | null {
  if (!passwordLengthOk(password)) return '新密码长度需在 5-50 个字符之间';
  return password === confirm ? null : '两次输入的密码不一致';
}

export function digitsOnly(v: string, max: number): string {
  return v.replace(/\D/g, '').slice(0, max);
}

export function maskPhone(phone: string): string {
  return `${phone.slice(0, 3)}****${phone.slice(-4)}`;
}
