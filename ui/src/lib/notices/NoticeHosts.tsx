// The components that draw the notices; mounted once at the root, present on every screen.
import { useEffect, useRef, useState } from 'react';
import { isReplayedKey } from '../replayedKeys';
import { Modal, useWindowEvent } from '../ui';
import {
  ALERT_EVENT,
  CONFIRM_CHECKBOX_EVENT,
  CONFIRM_EVENT,
  noticeHostsMounted,
  TOAST_EVENT,
  type AlertDetail,
  type ConfirmCheckboxDetail,
  type ConfirmDetail,
  type ToastDetail,
  type ToastType,
} from './api';

const FADE_MS = 150;

const TOAST_ICON: Record<ToastType, string> = {
  success: '✅',
  error: '❌',
  info: 'ℹ️',
  warning: '⚠️',
  loading: '⏳',
  progress: '🔄',
};

type Timer = ReturnType<typeof setTimeout>;

// Timers a host starts die with it, so none fires into a tree that is gone.
function useOwnedTimers() {
  const live = useRef(new Set<Timer>());
  useEffect(() => {
    const timers = live.current;
    return () => {
      timers.forEach(clearTimeout);
      timers.clear();
    };
  }, []);
  const after = (ms: number, run: () => void): Timer => {
    const id = setTimeout(() => {
      live.current.delete(id);
      run();
    }, ms);
    live.current.add(id);
    return id;
  };
  const cancel = (id: Timer | undefined) => {
    if (id === undefined) return;
    clearTimeout(id);
    live.current.delete(id);
  };
  return { after, cancel };
}

export function ToastHost() {
  const [toasts, setToasts] = useState<ToastDetail[]>([]);
  const timers = useOwnedTimers();
  const remove = (id: string) => setToasts((list) => list.filter((t) => t.id !== id));
  useWindowEvent<ToastDetail>(TOAST_EVENT, (t) => {
    if (!t?.message) return;
    setToasts((list) => [...list, t]);
    if (t.type !== 'loading' && t.type !== 'progress' && t.duration > 0) {
      timers.after(t.duration, () => remove(t.id));
    }
  });
  return (
    <div className="tm-toasts" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className={`tm-toast tm-toast-${t.type}`} role="status" data-toast-type={t.type}>
          <span className={t.type === 'loading' || t.type === 'progress' ? 'tm-turning' : undefined}>
            {TOAST_ICON[t.type] ?? TOAST_ICON.info}
          </span>
          <span className="tm-toast-text">{t.message}</span>
          <button type="button" className="tm-icon-button" onClick={() => remove(t.id)} aria-label="关闭">
            ×
          </button>
        </div>
      ))}
    </div>
  );
}

const ALERT_LOOK = {
  info: { icon: 'ℹ️', title: '提示' },
  warning: { icon: '⚠️', title: '注意' },
  error: { icon: '❌', title: '错误' },
} as const;

const CONFIRM_LOOK = {
  info: { icon: 'ℹ️', title: '确认' },
  warning: { icon: '⚠️', title: '注意' },
  danger: { icon: '🗑️', title: '危险操作' },
} as const;

// Keeps a closing dialog drawn while it fades.
function useFade<T>(): [T | null, boolean, (v: T) => void, () => void] {
  const [shown, setShown] = useState<T | null>(null);
  const [closing, setClosing] = useState(false);
  const timers = useOwnedTimers();
  const timer = useRef<Timer>(undefined);
  const show = (v: T) => {
    timers.cancel(timer.current);
    setClosing(false);
    setShown(v);
  };
  const close = () => {
    setClosing(true);
    timer.current = timers.after(FADE_MS, () => {
      setShown(null);
      setClosing(false);
    });
  };
  return [shown, closing, show, close];
}

function useKeys(active: boolean, onEnter: () => void, onEscape: () => void): void {
  const ref = useRef({ onEnter, onEscape });
  ref.current = { onEnter, onEscape };
  useEffect(() => {
    if (!active) return;
    const listener = (e: KeyboardEvent) => {
      // A key a frame or tab forwarded is no answer of the user's.
      if (isReplayedKey(e)) return;
      if (e.key === 'Enter') {
        e.preventDefault();
        ref.current.onEnter();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        ref.current.onEscape();
      }
    };
    window.addEventListener('keydown', listener, true);
    return () => window.removeEventListener('keydown', listener, true);
  }, [active]);
}

export function AlertHost() {
  const [alert, closing, show, close] = useFade<AlertDetail>();
  useWindowEvent<AlertDetail>(ALERT_EVENT, (a) => a?.message && show(a));
  useKeys(alert !== null && !closing, close, close);
  if (!alert) return null;
  const look = ALERT_LOOK[alert.kind ?? 'info'] ?? ALERT_LOOK.info;
  return (
    <Modal
      title={`${look.icon} ${alert.title ?? look.title}`}
      onClose={close}
      zIndex={10050}
      closing={closing}
      testId="alert"
      footer={
        <button type="button" className="tm-button tm-primary" onClick={close} autoFocus>
          确定
        </button>
      }
    >
      <pre className="tm-pre">{alert.message}</pre>
    </Modal>
  );
}

type Question =
  | { kind: 'plain'; detail: ConfirmDetail }
  | { kind: 'checkbox'; detail: ConfirmCheckboxDetail; checked: boolean };

export function ConfirmHost() {
  const [plain, setPlain] = useState<ConfirmDetail | null>(null);
  const [withBox, setWithBox] = useState<{ detail: ConfirmCheckboxDetail; checked: boolean } | null>(null);
  const [closing, setClosing] = useState(false);
  // The fade of an answered question must not take away one asked during it.
  const timers = useOwnedTimers();
  const fade = useRef<Timer>(undefined);
  useWindowEvent<ConfirmDetail>(CONFIRM_EVENT, (d) => {
    if (!d?.message) return;
    timers.cancel(fade.current);
    plain?.resolve(false);
    setWithBox(null);
    setClosing(false);
    setPlain(d);
  });
  useWindowEvent<ConfirmCheckboxDetail>(CONFIRM_CHECKBOX_EVENT, (d) => {
    if (!d?.message || !d.options?.checkbox) return;
    timers.cancel(fade.current);
    withBox?.detail.resolve({ confirmed: false, checkboxChecked: false });
    setPlain(null);
    setClosing(false);
    setWithBox({ detail: d, checked: Boolean(d.options.checkbox.defaultChecked) });
  });
  const question: Question | null = withBox
    ? { kind: 'checkbox', ...withBox }
    : plain
      ? { kind: 'plain', detail: plain }
      : null;
  const answer = (yes: boolean) => {
    if (!question || closing) return;
    if (question.kind === 'checkbox') question.detail.resolve({ confirmed: yes, checkboxChecked: yes && question.checked });
    else question.detail.resolve(yes);
    setClosing(true);
    fade.current = timers.after(FADE_MS, () => {
      if (question.kind === 'checkbox') setWithBox(null);
      else setPlain(null);
      setClosing(false);
    });
  };
  useKeys(question !== null && !closing, () => answer(true), () => answer(false));
  useEffect(noticeHostsMounted, []);
  if (!question) return null;
  const { message, options } = question.detail;
  const look = CONFIRM_LOOK[options.kind ?? 'info'] ?? CONFIRM_LOOK.info;
  return (
    <Modal
      title={`${look.icon} ${options.title ?? look.title}`}
      onClose={() => answer(false)}
      zIndex={options.zIndex ?? 10040}
      closing={closing}
      testId="confirm"
      footer={
        <>
          <button type="button" className="tm-button" onClick={() => answer(false)}>
            取消
          </button>
          <button
            type="button"
            className={`tm-button ${options.kind === 'danger' ? 'tm-danger' : 'tm-primary'}`}
            onClick={() => answer(true)}
            autoFocus
          >
            确定
          </button>
        </>
      }
    >
      <pre className="tm-pre">{message}</pre>
      {question.kind === 'checkbox' && (
        <label className="tm-check">
          <input
            type="checkbox"
            checked={question.checked}
            onChange={(e) => setWithBox({ detail: question.detail, checked: e.target.checked })}
          />
          {question.detail.options.checkbox.label}
        </label>
      )}
    </Modal>
  );
}

export function NoticeHosts() {
  return (
    <>
      <ToastHost />
      <AlertHost />
      <ConfirmHost />
    </>
  );
}
