// Opening a workbook in the template engine, without the model: the file's bytes from the core,
// the placeholder check, the workbook scan and the preview grids, for the 20-sheet LibreOffice
// workbook of the scan benchmark; beside it the scan of the already-read workbook alone.
// Run: cd ui && npx vitest bench --run bench/template_engine.bench.ts
import { bench, describe } from 'vitest';
import { installFakeCore } from '../src/lib/ipc/testing';
import { recogniseWorkbook } from '../src/features/templates/engine';
import { scanWorkbook } from '../src/features/workbook-scan/workbookScan';
import { readXlsxSource } from '../src/features/workbook-scan/xlsxSource';

// Node's file access without its typings, which the interface's build does not carry.
async function fixtureBytes(name: string): Promise<Uint8Array> {
  const moduleName = 'node:fs/promises';
  const fs = (await import(/* @vite-ignore */ moduleName)) as { readFile(p: URL): Promise<Uint8Array> };
  return new Uint8Array(await fs.readFile(new URL(`./fixtures/${name}`, import.meta.url)));
}

const saved = await fixtureBytes('inspection_20_sheets.xlsx');
const wire = [...saved];
const { core } = installFakeCore();
core.on('read_file_bytes', () => wire);
const noModel = async () => Promise.reject(new Error('无可用模型'));
const savedBook = await readXlsxSource(saved);

describe('template engine recognition, 20 sheets', () => {
  bench('open: read, placeholders, scan, preview', async () => {
    await recogniseWorkbook('/库/inspection_20_sheets.xlsx', { ask: noModel, aiAssist: false });
  });
  bench('the scan alone', () => {
    scanWorkbook(savedBook, 'inspection_20_sheets.xlsx');
  });
});
