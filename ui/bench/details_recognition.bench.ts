// The recognition view's cleaner on a long OCR answer (about 1 MB: 200 pages of text, an HTML
// table of 20 rows and a formula each), beside a plain replace of the tags alone, the least any
// cleaning costs; and the SHA-256 of a 20 MB file, which the view computes on every open.
// Run: cd ui && npx vitest bench --run bench/details_recognition.bench.ts
import { bench, describe } from 'vitest';
import { cleanRecognitionText } from '../src/features/details/recognitionText';
import { sha256Hex } from '../src/features/details/summaryService';

const row = (k: number) => `<tr><td>项目${k}</td><td>${k * 100}&nbsp;元</td><td>备注 | ${k}</td></tr>`;
const page = (p: number) =>
  `## 第 ${p} 页\n${'合同条款内容，甲方与乙方约定如下事项。'.repeat(120)}\n<table>${Array.from({ length: 20 }, (_, k) => row(k)).join('')}</table>\n$x \\pm 0.5$ \\times 2<br>![图](p${p}.png)\n\n\n\n`;
const text = Array.from({ length: 200 }, (_, p) => page(p)).join('');
const file = new Uint8Array(20 * 1024 * 1024).map((_, k) => k & 0xff);

describe(`recognition text (${(text.length / 1e6).toFixed(2)} M chars)`, () => {
  bench('cleanRecognitionText', () => void cleanRecognitionText(text), { iterations: 10 });
  bench('reference: strip tags only', () => void text.replace(/<[^>]+>/g, ''), { iterations: 10 });
});

describe('file hash (20 MiB)', () => {
  bench('sha256Hex', async () => void (await sha256Hex(file)), { iterations: 5 });
});
