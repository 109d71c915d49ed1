// What a media tool's result costs after the call: the model's abridged copy and the stored record
// of an image_generate result holding a 2 MB base64 image, beside JSON.stringify of the same
// result; and a text file laid out into a PDF with the Chinese font (this machine's, from disk).
// Run: cd ui && npx vitest bench --run bench/assistant_media.bench.ts
import { readFileSync } from 'node:fs';
import { bench, describe } from 'vitest';
import type { ArtifactRef, ArtifactSink } from '../src/features/assistant/conversations/artifacts';
import { serialiseToolResult } from '../src/features/assistant/conversations/serialise';
import { abridgeForModel } from '../src/features/assistant/loop/execution';
import { forgetTextFont, layoutTextPdf, textFonts } from '../src/features/assistant/tools/textPdf';

const image = Buffer.alloc(1_500_000, 7).toString('base64'); // 2,000,000 characters
const result = { ok: true, data: { images: [{ b64_json: image }], modelUsed: '厂家/image-model', savedFiles: [{ savedPath: '图片/a.png', nodeId: 'n1' }] } };

const sink: ArtifactSink = {
  put: async (blob: Blob, mime: string): Promise<ArtifactRef> => ({ $artifact: { kind: 'indexeddb-blob', cacheKey: 'k', mime, size: blob.size } }),
};

describe('an image_generate result with a 2 MB image', () => {
  bench('JSON.stringify of the result (reference)', () => {
    JSON.stringify(result);
  });
  bench('the abridged copy the model reads', () => {
    JSON.stringify(abridgeForModel(result, 'image_generate'));
  });
  bench('the stored record (binary moved out)', async () => {
    const record = await serialiseToolResult(result, sink);
    if (record.length > 64 * 1024) throw new Error(`record of ${record.length} characters`);
  });
});

const FONT = '/usr/share/fonts/truetype/wqy/wqy-microhei.ttc';
textFonts.read = async () => new Uint8Array(readFileSync(FONT));
forgetTextFont();
const text = Array.from({ length: 400 }, (_, k) => `第${k + 1}段：本周完成了合同审核与发票归档，下周计划整理客户资料 (batch ${k}).`).join('\n');

describe('a 400-line Chinese text laid out into a PDF', () => {
  bench('layoutTextPdf on A4', async () => {
    await layoutTextPdf(text, 'a4', 'portrait');
  });
});
