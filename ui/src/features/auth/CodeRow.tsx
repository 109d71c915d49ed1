// The SMS code row of the account forms: the field and its send button with a 60-second cool-down.
import { useEffect, useState } from 'react';
import { errorText } from '../../lib/ipc';
import { friendlyError } from '../../lib/server';
import { digitsOnly } from './validation';

export function CodeRow(props: {
  code: string;
  onCode: (v: string) => void;
  send: () => Promise<void>;
  disabled: boolean;
  onError: (text: string) => void;
}) {
  const [sending, setSending] = useState(false);
  const [left, setLeft] = useState(0);
  useEffect(() => {
    if (left <= 0) return;
    const t = setTimeout(() => setLeft(left - 1), 1000);
    return () => clearTimeout(t);
  }, [left]);
  const click = async () => {
    setSending(true);
    try {
      await props.send();
      setLeft(60);
    } catch (error) {
      props.onError(friendlyError(errorText(error)));
    } finally {
      setSending(false);
    }
  };
  return (
    <label className="tm-field">
      <span>短信验证码</span>
      <span className="tm-row">
        <input
          className="tm-input tm-grow"
          name="smsCode"
          value={props.code}
          placeholder="6 位数字"
          disabled={props.disabled}
          onChange={(e) => props.onCode(digitsOnly(e.target.value, 6))}
        />
        <button type="button" className="tm-button" disabled={props.disabled || sending || left > 0} onClick={() => void click()}>
          {sending ? '发送中…' : left > 0 ? `${left}s` : '获取验证码'}
        </button>
      </span>
    </label>
  );
}

