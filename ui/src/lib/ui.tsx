// Small shared building blocks of every screen: window events raised and heard, the modal frame
// (which counts itself in the modal layer counter while shown) and the spinner.
import { useEffect, useRef, type ReactNode } from 'react';
import { closeModalLayer, openModalLayer } from './notices/api';

// Raises a window event for whoever hears it (nothing outside a page).
export function raiseWindowEvent(name: string, detail: unknown): void {
  if (typeof window === 'undefined' || typeof window.dispatchEvent !== 'function') return;
  const Ctor = (globalThis as { CustomEvent?: typeof CustomEvent }).CustomEvent;
  window.dispatchEvent(Ctor ? new Ctor(name, { detail }) : ({ type: name, detail } as unknown as Event));
}

// Hears a window event for the component's life; the latest handler always answers.
export function useWindowEvent<T>(name: string, handler: (detail: T) => void): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    const listener = (e: Event) => ref.current((e as CustomEvent<T>).detail);
    window.addEventListener(name, listener);
    return () => window.removeEventListener(name, listener);
  }, [name]);
}

export function useModalLayer(open: boolean): void {
  useEffect(() => {
    if (!open) return;
    openModalLayer();
    return closeModalLayer;
  }, [open]);
}

export function Modal(props: {
  title: ReactNode;
  onClose?: () => void;
  closeTitle?: string;
  children: ReactNode;
  footer?: ReactNode;
  width?: number;
  zIndex?: number;
  closing?: boolean;
  testId?: string;
}) {
  useModalLayer(true);
  return (
    <div
      className={`tm-backdrop${props.closing ? ' tm-fading' : ''}`}
      style={props.zIndex ? { zIndex: props.zIndex } : undefined}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) props.onClose?.();
      }}
    >
      <div className="tm-dialog" role="dialog" aria-modal="true" style={{ width: props.width }} data-testid={props.testId}>
        <div className="tm-dialog-head">
          <div className="tm-dialog-title">{props.title}</div>
          {props.onClose && (
            <button type="button" className="tm-icon-button" title={props.closeTitle ?? '关闭'} onClick={props.onClose}>
              ×
            </button>
          )}
        </div>
        <div className="tm-dialog-body">{props.children}</div>
        {props.footer && <div className="tm-dialog-foot">{props.footer}</div>}
      </div>
    </div>
  );
}

export function Spinner(props: { label: string }) {
  return (
    <div className="tm-center-fill" role="status">
      <div className="tm-spinner" />
      <div className="tm-muted">{props.label}</div>
    </div>
  );
}
