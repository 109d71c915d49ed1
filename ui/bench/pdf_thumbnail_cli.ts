// One PDF's first-page thumbnail drawn the way the interface draws it, as a whole command, so it
// can be timed side by side with pdftoppm. Built and run by pdf_thumbnail.mjs.
import { releasePdfFirstPageThumbnail, renderPdfFirstPageThumbnail } from '../src/features/previews/pdfThumbnail';

const [input, output] = process.argv.slice(2);
const fsName = 'node:fs/promises';
const fs = (await import(/* @vite-ignore */ fsName)) as {
  readFile(p: string): Promise<Uint8Array>;
  writeFile(p: string, d: Uint8Array): Promise<void>;
};
const bytes = await fs.readFile(input);
// The interface fetches the asset address; here the address is the file itself.
globalThis.fetch = (async () => new Response(bytes.slice())) as typeof fetch;
const dataUrl = await renderPdfFirstPageThumbnail(`file://${input}`);
if (!dataUrl) {
  console.error('no thumbnail');
  process.exit(1);
}
// With a repeat count, the same page drawn again that many times in this process (the library
// loaded once, as in the interface), and the median time of one drawing printed.
const repeat = Number(process.argv[4] ?? 0);
if (repeat > 0) {
  const times: number[] = [];
  for (let i = 0; i < repeat; i++) {
    releasePdfFirstPageThumbnail(`file://${input}`);
    const t0 = performance.now();
    await renderPdfFirstPageThumbnail(`file://${input}`);
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  console.log(`in-process first-page thumbnail: median ${times[times.length >> 1].toFixed(1)} ms, min ${times[0].toFixed(1)} ms over ${repeat}`);
}
const bin = atob(dataUrl.slice(dataUrl.indexOf(',') + 1));
await fs.writeFile(output, Uint8Array.from(bin, (c) => c.charCodeAt(0)));
