// The content security policy of the interface's own page, written in front of everything else
// in index.html when it is built (so the window and the test host serve it alike). Frames show the
// interface's own documents (its pages, inline documents, blob: and data:) and the office tool's
// live previews on their loopback ports, nothing else; pictures and media come from the interface,
// data:, blob: and stored files (the asset scheme, or the test host's route on the page's own
// origin). An address that a stored page or a model's answer fills with text then goes nowhere.
// Inline documents inherit the policy; their own is stricter still.
import { PORT_FIRST, PORT_LAST } from './features/previews/ports.ts';

function livePreviewOrigins(): string[] {
  const out: string[] = [];
  for (let port = PORT_FIRST; port <= PORT_LAST; port++) out.push(`http://127.0.0.1:${port}`);
  return out;
}

const OWN_PICTURES = "'self' data: blob: asset:";

export const INTERFACE_POLICY = [
  `frame-src 'self' blob: data: ${livePreviewOrigins().join(' ')}`,
  `img-src ${OWN_PICTURES}`,
  `media-src ${OWN_PICTURES}`,
].join('; ');
