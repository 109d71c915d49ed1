// Workbooks previewed end to end: workbooks that are no data tables, made by LibreOffice and by
// openpyxl, open in their file tabs as the PDF preview the core makes of them. A file of its own,
// as every conversion starts LibreOffice.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { call, closeBrowser, closeContexts, openInterface, screenshotDir, Testhost, waitUntil } from './support/harness.mjs';

after(closeBrowser);

const centre = (page) => page.getByTestId('folder-view');

async function importFile(host, workspaceId, fileName, bytes) {
  const [node] = await call(host, 'import_resources', {
    params: { workspaceId, parentId: null, files: [{ fileName, mimeType: null, size: bytes.length, relativePath: null, bytes: [...bytes] }] },
  });
  return node;
}

// Workbooks made by tools nobody here wrote: LibreOffice from a CSV (Debian's release list when
// there is one) and openpyxl with a few typed cells.
function madeWorkbooks() {
  const dir = mkdtempSync(path.join(tmpdir(), 'tm-e2e-xlsx-'));
  try {
    const csv = path.join(dir, 'debian.csv');
    if (existsSync('/usr/share/distro-info/debian.csv')) copyFileSync('/usr/share/distro-info/debian.csv', csv);
    else writeFileSync(csv, 'version,codename,release\n11,bullseye,2021-08-14\n12,bookworm,2023-06-10\n13,trixie,\n');
    execFileSync('soffice', [`-env:UserInstallation=file://${dir}/lo-profile`, '--headless', '--convert-to', 'xlsx', '--outdir', dir, csv], { stdio: 'ignore', timeout: 120_000 });
    const script = [
      'import sys, datetime, openpyxl',
      'wb = openpyxl.Workbook()',
      'ws = wb.active',
      'ws.title = "报销"',
      'ws.append(["日期", "项目", "金额"])',
      'ws.append([datetime.date(2024, 3, 1), "差旅", 256.0])',
      'ws.append([datetime.date(2024, 3, 8), "办公用品", 208.5])',
      'wb.save(sys.argv[1])',
    ].join('\n');
    execFileSync('/usr/bin/python3', ['-c', script, path.join(dir, 'openpyxl.xlsx')], { stdio: 'ignore' });
    return { libreoffice: readFileSync(path.join(dir, 'debian.xlsx')), openpyxl: readFileSync(path.join(dir, 'openpyxl.xlsx')) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe('workbook previews', () => {
  test('a workbook that is no data table shows its preview in its tab, made by LibreOffice or by openpyxl', { timeout: 240_000 }, async () => {
    const books = madeWorkbooks();
    const host = await Testhost.start();
    try {
      const { page, errors } = await openInterface(host);
      await page.getByTestId('workbench').waitFor();
      const [ws] = await call(host, 'list_workspaces');
      await importFile(host, ws.id, 'debian.xlsx', books.libreoffice);
      await importFile(host, ws.id, '报销.xlsx', books.openpyxl);
      await page.reload();
      await centre(page).waitFor();
      for (const name of ['debian.xlsx', '报销.xlsx']) {
        await centre(page).getByTestId('list-row').filter({ hasText: name }).click();
        await page.getByRole('tab', { name }).waitFor();
        const preview = page.getByTestId('file-preview');
        await preview.waitFor();
        const viewer = preview.getByTestId('pdf-viewer');
        await viewer.waitFor({ timeout: 120_000 });
        assert.ok(Number(await viewer.getAttribute('data-pages')) >= 1, name);
        await waitUntil(() => page.getByTestId('pdf-page').first().evaluate((c) => c.width > 0 && c.height > 0), `the first page of ${name} drawn`);
        await page.screenshot({ path: path.join(screenshotDir(), `previews-xlsx-${name === 'debian.xlsx' ? 'libreoffice' : 'openpyxl'}.png`) });
        // Back to the folder for the next one.
        await page.getByRole('tab', { name: ws.name }).click();
        await centre(page).waitFor();
      }
      assert.deepEqual(errors, []);
    } finally {
      await closeContexts();
      await host.stop();
    }
  });
});
