// A stored HTML page is shown as the inline document of a frame sandboxed to scripts only, so it
// runs with an opaque origin: it cannot reach the interface, its storage or its commands. A
// content security policy written in front of it keeps it from loading anything.
export const PAGE_POLICY =
  "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob: asset:; media-src blob: asset:; font-src data:";
export const PAGE_SANDBOX = 'allow-scripts';

export function framedDocument(html: string): string {
  return `<meta http-equiv="Content-Security-Policy" content="${PAGE_POLICY}">\n${html}`;
}
