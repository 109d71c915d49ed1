// The locked-workbook retries' questions, asked in the window's own dialogs.
import { confirmDialog, showAlert } from '../../../lib/notices';
import { forceCloseOfficePrograms } from '../api';
import type { LockPrompts } from './lockedSave';

export const windowLockPrompts: LockPrompts = {
  confirm: (message, title) => confirmDialog(message, { title, kind: 'warning' }),
  alert: (message) => showAlert(message, { kind: 'error' }),
  forceCloseOfficePrograms,
  wait: (ms) => new Promise<void>((r) => setTimeout(r, ms)),
};
