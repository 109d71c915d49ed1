// Writes to a workbook that another program (Excel, WPS) holds open fail with a lock text. Such a
// write is retried with the user's help: up to five times, from the second retry on with the
// offer to close the office programs. The prompts are passed in so the protocol runs without a
// window.
import { errorText } from '../../../lib/ipc';

const LOCK_MARKERS = ['__FILE_LOCKED__:::', 'os error 32', '正在使用此文件', 'being used by another process'];
export const MAX_LOCK_RETRIES = 5;
export const FORCE_CLOSE_WAIT_MS = 1500;

export function isFileLockedError(error: unknown): boolean {
  const text = errorText(error);
  return LOCK_MARKERS.some((m) => text.includes(m));
}

export interface LockPrompts {
  confirm(message: string, title: string): Promise<boolean>;
  alert(message: string): void;
  forceCloseOfficePrograms(): Promise<string[]>;
  wait(ms: number): Promise<void>;
}

// A failed write whose text is what the user sees.
export class SaveFailure extends Error {}

const lockedText = (name: string) =>
  `文件「${name}」正在被其他程序使用（通常是 Excel 或 WPS 打开了该文件）。\n\n` +
  '请切换到 Excel/WPS 关闭该文件，然后点击「确定」重试保存。\n\n' +
  '如果无法关闭（例如对话框卡住），可以先点击「取消」，稍后手动保存。';
const FORCE_TEXT =
  '文件仍然被占用。是否强制关闭 Excel/WPS 程序？\n\n' +
  '⚠️ 警告：这将关闭所有打开的 Excel/WPS 窗口，其中未保存的内容将会丢失！\n\n' +
  '点击「确定」强制关闭并重试，点击「取消」稍后手动处理。';

type Attempt<T> = { ok: true; value: T } | { ok: false };

// Runs `write`; answers its value, or throws a SaveFailure with the text to show.
export async function writeWithLockRetries<T>(fileName: string, write: () => Promise<T>, prompts: LockPrompts): Promise<T> {
  const attempt = async (): Promise<Attempt<T>> => {
    try {
      return { ok: true, value: await write() };
    } catch (error) {
      if (!isFileLockedError(error)) throw new SaveFailure(`保存失败:${errorText(error)}`);
      return { ok: false };
    }
  };

  let result = await attempt();
  for (let retry = 1; !result.ok && retry <= MAX_LOCK_RETRIES; retry++) {
    if (!(await prompts.confirm(lockedText(fileName), '文件被占用'))) break;
    result = await attempt();
    if (result.ok || retry < 2) continue;
    if (!(await prompts.confirm(FORCE_TEXT, '强制关闭占用程序'))) continue;
    let closed: string[];
    try {
      closed = await prompts.forceCloseOfficePrograms();
    } catch (error) {
      prompts.alert(`强制关闭程序失败:${errorText(error)}`);
      continue;
    }
    if (closed.length === 0) {
      prompts.alert('未检测到正在运行的 Excel/WPS 程序。\n\n请确认文件没有被其他程序占用后重试。');
      continue;
    }
    await prompts.wait(FORCE_CLOSE_WAIT_MS);
    result = await attempt();
    if (!result.ok) prompts.alert('保存失败:文件仍被占用,请手动关闭相关程序后重试');
  }
  if (result.ok) return result.value;
  throw new SaveFailure(`保存失败:文件「${fileName}」被其他程序占用,请关闭后重试`);
}
