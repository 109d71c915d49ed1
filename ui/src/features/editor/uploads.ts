// Images put into the document from an address or a local path.
import { readFileBytes } from '../../lib/ipc';

const IMAGE_MIME: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  svg: 'image/svg+xml',
};

// The MIME type follows the extension; anything else is taken as PNG.
export function imageMimeFor(name: string): string {
  const ext = name.split(/[?#]/)[0].split('.').pop()?.toLowerCase() ?? '';
  return IMAGE_MIME[ext] ?? 'image/png';
}

function baseName(source: string): string {
  const seg = source.split(/[?#]/)[0].split(/[\\/]/).filter(Boolean).pop();
  return seg && !seg.includes(':') ? seg : 'image.png';
}

// Web, blob and data addresses are fetched; any other text is a local path read by the core
// (which admits only the places it allows).
export async function readImageSource(source: string): Promise<{ name: string; bytes: Uint8Array }> {
  if (/^(https?:|blob:|data:)/i.test(source)) {
    const response = await fetch(source);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return { name: baseName(source), bytes: new Uint8Array(await response.arrayBuffer()) };
  }
  return { name: baseName(source), bytes: await readFileBytes(source) };
}
