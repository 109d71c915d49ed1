// The cache-key signatures of a 200-field table (grouped and plain fields, Chinese names and
// comments) beside JSON.stringify of the same field list, the least any serialisation costs.
// Run: cd ui && npx vitest bench --run bench/datatable_signatures.bench.ts
import { bench, describe } from 'vitest';
import { PROFILE_DEFAULTS } from '../src/features/datatable/extraction/profile';
import { metaSignature, strategySignature } from '../src/features/datatable/extraction/signatures';
import type { FieldMapping, MetaField } from '../src/features/datatable/rules/meta';

const fields: MetaField[] = Array.from({ length: 200 }, (_, i) => ({
  name: `字段${i} name`,
  column: String.fromCharCode(65 + (i % 26)) + Math.floor(i / 26),
  type: ['text', 'number', 'date', 'phone'][i % 4]!,
  comment: `第${i}列的抽取说明：来源标签、示例值和判断逻辑`,
  ...(i % 3 === 0 ? { group_id: `g${i % 7}`, group_label: `分组${i % 7}`, semantic_path: `分组${i % 7}/字段${i}` } : {}),
}));
const mappings: FieldMapping[] = Array.from({ length: 200 }, (_, i) => ({
  id: 200 - i,
  dataTableFieldKey: `字段${i}`,
  dataTableFieldName: `字段${i}`,
  sourceLabel: `标签${i}`,
  mappingType: 'direct',
  status: i % 5 === 0 ? 'pending' : 'confirmed',
  ruleJson: '{"kind":"alias","extractionStrategy":"按标签取值"}',
  updatedAt: '2026-12-17T00:00:00Z',
}));

// The first collation loads ICU's data once per process; warming up keeps that out of the figures.
const options = { warmupIterations: 50, iterations: 500 };

describe('signatures of a 200-field meta', () => {
  bench('metaSignature', () => {
    metaSignature(fields);
  }, options);
  bench('strategySignature with 200 mappings', () => {
    strategySignature({ recognitionMode: 'layout_ocr', structuringMode: 'rules_then_llm', profile: PROFILE_DEFAULTS, mappings });
  }, options);
  bench('JSON.stringify of the fields (floor)', () => {
    JSON.stringify(fields);
  }, options);
});
