// Notices for every screen, reached through window events so that no module needs the components
// that draw them: toasts, the message box, yes/no questions and the modal layer counter.
import { randomBase36 } from '../random';

export type ToastType = 'success' | 'error' | 'info' | 'warning' | 'loading' | 'progress';
export type AlertKind = 'info' | 'warning' | 'error';
export type ConfirmKind = 'info' | 'warning' | 'danger';

export interface ToastDetail {
  id: string;
  message: string;
  type: ToastType;
  duration: number;
}

export interface AlertDetail {
  message: string;
  title?: string;
  kind?: AlertKind;
}

export interface ConfirmOptions {
  title?: string;
  kind?: ConfirmKind;
  zIndex?: number;
}

export interface CheckboxOption {
  label: string;
  defaultChecked?: boolean;
}

export interface ConfirmDetail {
  message: string;
  options: ConfirmOptions;
  resolve: (answer: boolean) => void;
}

export interface CheckboxAnswer {
  confirmed: boolean;
  checkboxChecked: boolean;
}

export interface ConfirmCheckboxDetail {
  message: string;
  options: ConfirmOptions & { checkbox: CheckboxOption };
  resolve: (answer: CheckboxAnswer) => void;
}

export const TOAST_EVENT = 'velko-toast';
export const ALERT_EVENT = 'velko-alert';
export const CONFIRM_EVENT = 'velko-confirm';
export const CONFIRM_CHECKBOX_EVENT = 'velko-confirm-with-checkbox';
export const DIALOG_OPEN_EVENT = 'velko-browser-dialog-open';
export const DIALOG_CLOSE_EVENT = 'velko-browser-dialog-close';

function raise(name: string, detail: unknown): void {
  try {
    window.dispatchEvent(new CustomEvent(name, { detail }));
  } catch (error) {
    console.error('[notices]', error);
  }
}

export function showToast(message: string, type: ToastType = 'info', duration = 4000): string {
  const id = `toast_${Date.now()}_${randomBase36(6)}`;
  if (!message) return id;
  raise(TOAST_EVENT, { id, message, type, duration } satisfies ToastDetail);
  return id;
}

export function showAlert(message: string, options: { title?: string; kind?: AlertKind } = {}): void {
  if (!message) return;
  raise(ALERT_EVENT, { message, ...options } satisfies AlertDetail);
}

// Questions wait until the component that draws them is mounted, so one asked while the first
// view renders (the legacy-binding question of a local start) is never lost.
let markReady: () => void = () => {};
const hostsReady = new Promise<void>((resolve) => (markReady = resolve));

export function noticeHostsMounted(): void {
  markReady();
}

export function confirmDialog(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  if (!message) return Promise.resolve(false);
  return hostsReady.then(
    () => new Promise((resolve) => raise(CONFIRM_EVENT, { message, options, resolve } satisfies ConfirmDetail)),
  );
}

export function confirmWithCheckbox(
  message: string,
  options: ConfirmOptions & { checkbox: CheckboxOption },
): Promise<CheckboxAnswer> {
  if (!message || !options?.checkbox) return Promise.resolve({ confirmed: false, checkboxChecked: false });
  return hostsReady.then(
    () =>
      new Promise((resolve) =>
        raise(CONFIRM_CHECKBOX_EVENT, { message, options, resolve } satisfies ConfirmCheckboxDetail),
      ),
  );
}

// Browser tabs' native views draw above the page; they hide between the open and close events.
let openLayers = 0;

export function openModalLayer(): void {
  openLayers += 1;
  if (openLayers === 1) raise(DIALOG_OPEN_EVENT, {});
}

export function closeModalLayer(): void {
  if (openLayers === 0) return;
  openLayers -= 1;
  if (openLayers === 0) raise(DIALOG_CLOSE_EVENT, {});
}

export function modalLayerCount(): number {
  return openLayers;
}
