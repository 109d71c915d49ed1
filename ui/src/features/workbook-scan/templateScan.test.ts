import ExcelJS from 'exceljs';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore, installFakeCore } from '../../lib/ipc/testing';
import { scanXlsxTemplate } from './templateScan';

async function formBytes(): Promise<number[]> {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('表一');
  const thin = { style: 'thin' as const };
  ws.getCell('A1').value = '工程名称';
  ws.getCell('B1').border = { top: thin, left: thin, bottom: thin, right: thin };
  ws.getCell('A2').value = '施工单位';
  ws.getCell('B2').border = { top: thin, left: thin, bottom: thin, right: thin };
  return [...new Uint8Array(await wb.xlsx.writeBuffer())];
}

describe('scanning an .xlsx template', () => {
  let core: FakeCore;
  let uninstall: () => void;
  beforeEach(() => ({ core, uninstall } = installFakeCore()));
  afterEach(() => uninstall());

  it("reads the file through the core and takes the model's fields", async () => {
    const bytes = await formBytes();
    core.on('read_file_bytes', () => bytes);
    const asked: string[] = [];
    const result = await scanXlsxTemplate('/模板/表.xlsx', {
      ask: async (q) => (asked.push(q.user), JSON.stringify([{ addr: 'B1', fieldName: '工程名称' }])),
    });
    expect(core.calls).toEqual([{ command: 'read_file_bytes', args: { path: '/模板/表.xlsx' } }]);
    expect(asked[0]).toContain('A1 = "工程名称"');
    expect(result.recognisedByModel).toBe(true);
    expect(result.sheets[0].fillable_fields.map((f) => [f.master, f.label, f.source_type])).toEqual([['B1', '工程名称', 'llm']]);
  });

  it('passes on a failure to read the file, and refuses bytes that are no workbook', async () => {
    core.on('read_file_bytes', () => Promise.reject('文件不存在'));
    await expect(scanXlsxTemplate('/x.xlsx', { ask: async () => '[]' })).rejects.toBe('文件不存在');
    core.on('read_file_bytes', () => [1, 2, 3]);
    await expect(scanXlsxTemplate('/x.xlsx', { ask: async () => '[]' })).rejects.toThrow(/^工作簿读取失败: /);
  });
});
