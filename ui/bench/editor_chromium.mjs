// The editor in Debian's Chromium: a 1 MB Markdown document opened until it can be edited and until
// all of it is in, one keystroke at a time typed into it, and the export of the whole text (what the first autosave
// costs) and the one after a further keystroke (what every later autosave costs); and keystrokes
// each with the frame that shows it, in main-thread CPU time read from Chromium's trace.
// Run: cd ui && node bench/editor_chromium.mjs   (needs tests/e2e's playwright-core)
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { build } from 'vite';

const here = path.dirname(new URL(import.meta.url).pathname);
const require = createRequire(path.join(here, '../../tests/e2e/package.json'));
const { chromium } = require('playwright-core');

const FRAMED_KEYS = 30;
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

// The main thread's CPU time of each marked keystroke, from the trace's thread clock.
function keystrokeCpu(traceBuffer) {
  const stamps = JSON.parse(traceBuffer.toString())
    .traceEvents.filter((e) => e.name === 'TimeStamp' && /^tm-key/.test(e.args?.data?.message ?? ''))
    .sort((a, b) => a.ts - b.ts);
  const cpu = [];
  for (let i = 0; i + 1 < stamps.length; i++) {
    if (stamps[i].args.data.message === 'tm-key' && stamps[i + 1].args.data.message === 'tm-key-end') cpu.push((stamps[i + 1].tts - stamps[i].tts) / 1000);
  }
  return cpu.length ? cpu : [NaN];
}

const out = mkdtempSync(path.join(tmpdir(), 'tm-editor-bench-'));
try {
  await build({
    logLevel: 'warn',
    configFile: false,
    build: { outDir: out, emptyOutDir: true, lib: { entry: path.join(here, 'editor_page.ts'), name: 'EditorBench', formats: ['iife'], fileName: () => 'bench.js' }, minify: true },
  });
  const script = readFileSync(path.join(out, 'bench.js'), 'utf8');
  const browser = await chromium.launch({ executablePath: process.env.TM_CHROMIUM ?? '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
  const page = await browser.newPage();
  await page.setContent('<!doctype html><html><body></body></html>');
  await page.addScriptTag({ content: script });
  const sizes = (process.env.TM_BENCH_KB ?? '64,256,1024').split(',').map((kb) => Number(kb) * 1024);
  for (const bytes of sizes) {
    const runs = [];
    const repeat = bytes > 256 * 1024 ? 1 : 3;
    const framed = [];
    for (let i = 0; i < repeat; i++) {
      const running = page.evaluate(([b, k]) => window.EditorBench.run(b, k, true), [bytes, 50]);
      await page.waitForFunction(() => window.EditorBench.typingReady(), null, { timeout: 0, polling: 100 });
      await browser.startTracing(page, { categories: ['devtools.timeline'] });
      const wall = await page.evaluate((n) => window.EditorBench.typeFramed(n), FRAMED_KEYS);
      framed.push({ cpu: median(keystrokeCpu(await browser.stopTracing())), wall: median(wall) });
      await page.evaluate(() => window.EditorBench.resume());
      runs.push(await running);
    }
    const best = (key) => Math.min(...runs.map((r) => r[key])).toFixed(1);
    const bestFramed = (key) => Math.min(...framed.map((f) => f[key])).toFixed(1);
    console.log(
      `${(runs[0].bytes / 1024).toFixed(0)} KB: keystroke with its frame: median main-thread CPU ${bestFramed('cpu')} ms, wall ${bestFramed('wall')} ms (${FRAMED_KEYS} keys, best of ${repeat})  [target 16 CPU]`,
    );
    console.log(
      `${(runs[0].bytes / 1024).toFixed(0)} KB (${runs[0].parts} parts): open ${best('openMs')} ms, all in ${best('loadedMs')} ms (longest part ${best('sliceMaxMs')} ms, median ${best('sliceMedianMs')} ms), keystroke median ${best('keyMedianMs')} ms / p95 ${best('keyP95Ms')} ms / max ${best('keyMaxMs')} ms, export ${best('serialiseMs')} ms, save after a keystroke ${best('resaveMs')} ms (best of ${repeat})`,
    );
  }
  await browser.close();
} finally {
  rmSync(out, { recursive: true, force: true });
}
