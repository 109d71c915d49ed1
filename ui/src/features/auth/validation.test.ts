import { describe, expect, it } from 'vitest';
import { checkNewPassword, checkPasswordLogin, checkRegistration, digitsOnly, maskPhone } from './validation';

describe('sign-in checks', () => {
  it.each([
    ['a', 'secret', '请输入登录名（2-20 字符）或 11 位手机号'],
    ['  ', 'secret', '请输入登录名（2-20 字符）或 11 位手机号'],
    ['x'.repeat(21), 'secret', '登录名过长'],
    ['13812345678', 'secret', null],
    ['1', 'secret', '请输入登录名（2-20 字符）或 11 位手机号'],
    ['al', '1234', '密码长度需在 5-50 个字符之间'],
    ['al', 'x'.repeat(51), '密码长度需在 5-50 个字符之间'],
    ['al', '12345', null],
  ])('%j / %j', (name, password, expected) => expect(checkPasswordLogin(name, password)).toBe(expected));

  it('checks a registration rule by rule', () => {
    const ok = { loginName: 'alice', password: 'secret', confirm: 'secret', email: '' };
    expect(checkRegistration(ok)).toBeNull();
    expect(checkRegistration({ ...ok, loginName: 'a' })).toBe('登录名长度需在 2-20 个字符之间');
    expect(checkRegistration({ ...ok, confirm: 'other' })).toBe('两次输入的密码不一致');
    expect(checkRegistration({ ...ok, email: 'a b@c.d' })).toBe('邮箱格式不正确');
    expect(checkRegistration({ ...ok, email: 'a@c.d' })).toBeNull();
    expect(checkNewPassword('1234', '1234')).toBe('新密码长度需在 5-50 个字符之间');
  });

  it('keeps digits of a code and masks a phone', () => {
    expect(digitsOnly('12ab345678', 6)).toBe('123456');
    expect(maskPhone('13812345678')).toBe('138****5678');
  });
});
