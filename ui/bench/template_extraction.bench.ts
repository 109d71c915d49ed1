// Extraction of a 200-field template from a recognised 5,000-cell sheet (2,500 label and blank
// pairs): field matching and value reading alone, beside the recognition the extraction needs.
// A quarter of the names match no position, so they walk every matching step.
// Run: cd ui && npx vitest bench --run bench/template_extraction.bench.ts
import { bench, describe } from 'vitest';
import { parseSheetText } from '../src/features/fill-positions/documentModel';
import { extractByTemplate, schemaFields } from '../src/features/fill-positions/extract';
import { recognizeModel } from '../src/features/fill-positions/steps';
import { pairedSheetText, PAIR_LABELS } from '../src/features/fill-positions/testModels';

const labels = PAIR_LABELS;
const model = parseSheetText(pairedSheetText(), '/b.xlsx');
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
