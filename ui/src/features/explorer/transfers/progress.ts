// The progress notices that imports and deletions send to the progress card.
export const PROGRESS_EVENT = 'velko-import-progress';
export const IMPORT_CANCEL_EVENT = 'velko-import-cancel';

export interface ProgressNotice {
  phase: 'start' | 'progress' | 'done' | 'error';
  op?: 'delete';
  total: number;
  current: number;
  fileName?: string;
  totalBytes?: number;
  errorMessage?: string;
}

export function notifyProgress(notice: ProgressNotice): void {
  window.dispatchEvent(new CustomEvent(PROGRESS_EVENT, { detail: notice }));
}
