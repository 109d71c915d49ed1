// Builds pdf_thumbnail_cli.ts into a Node script (under node_modules/.tm-bench, so its packages
// resolve) and prints the command lines to time it side by side with pdftoppm:
//   cd ui && node bench/pdf_thumbnail.mjs [file.pdf]
// then run the two printed commands under any whole-process timer (/usr/bin/time -v, hyperfine).
import path from 'node:path';
import { build } from 'vite';

const here = path.dirname(new URL(import.meta.url).pathname);
const out = path.join(here, '../node_modules/.tm-bench');
await build({
  logLevel: 'warn',
  configFile: false,
  build: { ssr: path.join(here, 'pdf_thumbnail_cli.ts'), outDir: out, emptyOutDir: true, target: 'node20', rollupOptions: { output: { entryFileNames: 'pdf_thumbnail_cli.mjs' } } },
});
const pdf = path.resolve(process.argv[2] ?? path.join(here, '../../tests/fixtures/docparse/docs/debian-reference-ch08.pdf'));
console.log(`ours:     node ${path.join(out, 'pdf_thumbnail_cli.mjs')} ${pdf} /tmp/tm-thumb-ours.png`);
console.log(`pdftoppm: pdftoppm -png -singlefile -f 1 -l 1 -scale-to 384 ${pdf} /tmp/tm-thumb-pdftoppm`);
