// Opening a web address in the user's own browser.
import { invokeCommand } from './ipc';

// The system browser gets only web addresses.
export function opensExternally(url: string): boolean {
  return /^https?:\/\//i.test(url);
}

// Hands a web address to the system browser; anything else is refused with a console warning.
// Where the core cannot open it, the page opens it itself.
export function openInSystemBrowser(url: string): void {
  if (!opensExternally(url)) {
    console.warn('[openExternal] 拒绝非 http(s) 协议:', url);
    return;
  }
  invokeCommand('open_external_url', { url }).catch(() => window.open(url, '_blank', 'noopener,noreferrer'));
}
