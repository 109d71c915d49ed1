// Extraction of a 200-field template from a recognised 5,000-cell sheet (2,500 label and blank
// pairs): field matching and value reading alone, beside the recognition the extraction needs.
// A quarter of the names match no position, so they walk every matching step.
// Run: cd ui && npx vitest bench --run bench/template_extraction.bench.ts
import { bench, describe } from 'vitest';
import { parseSheetText } from '../src/features/fill-positions/documentModel';
import { extractByTemplate, schemaFields } from '../src/features/fill-positions/extract';
import { recognizeModel } from '../src/features/fill-positions/steps';
import { sheetText } from '../src/features/fill-positions/testModels';
import { columnName } from '../src/features/workbook-scan/geometry';

const labels = ['工程名称', '施工单位', '检验结论', '合同金额', '日期：', '备注', '规格', '数量', '签字', '部门'];
const cells: Record<string, string> = {};
for (let r = 1; r <= 500; r++) {
  for (let c = 1; c <= 10; c += 2) {
    cells[`${columnName(c)}${r}`] = `${labels[(r + c) % labels.length]}${r}`;
    cells[`${columnName(c + 1)}${r}`] = r % 3 === 0 ? '____' : '';
  }
}
const model = parseSheetText(sheetText({ 记录: cells }), '/b.xlsx');
const positions = recognizeModel(model);
const schema = schemaFields(
  JSON.stringify(Object.fromEntries(Array.from({ length: 200 }, (_, i) => [i % 4 === 3 ? `未知字段${i}` : `${labels[i % labels.length]}${i + 1}`, { type: i % 7 === 0 ? 'number' : 'text' }]))),
);
const deps = { recognize: async () => positions, readModel: async () => model };

describe(`template extraction (${schema.length} fields, ${positions.length} positions)`, () => {
  bench('match and read the fields', async () => {
    await extractByTemplate('/b.xlsx', schema, deps);
  });
  bench('recognise the sheet (for comparison)', () => {
    recognizeModel(model);
  });
});
