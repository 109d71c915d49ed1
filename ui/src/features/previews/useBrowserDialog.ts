// Preview frames step aside (hidden, kept in place) while a browser tab's dialog is shown.
import { useState } from 'react';
import { useWindowEvent } from '../../lib/ui';

export function useBrowserDialogOpen(): boolean {
  const [open, setOpen] = useState(false);
  useWindowEvent('velko-browser-dialog-open', () => setOpen(true));
  useWindowEvent('velko-browser-dialog-close', () => setOpen(false));
  return open;
}
