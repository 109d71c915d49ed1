// How the request texts are put together: which parts appear, in which order, with which values.
import { describe, expect, it } from 'vitest';
import { recognitionPlans, type RecognitionPlan } from './extraction/plans';
import {
  batchContinuationInstruction,
  confirmedMappingsBlock,
  createFromFileRequest,
  fieldListLines,
  fileListLines,
  folderExtractionRequest,
  readingPlan,
  structuringRules,
  tableExtractionRequest,
  withPrefetchedContext,
} from './prompts';
import type { FieldMapping, MetaField } from './rules/meta';

const fields: MetaField[] = [{ name: '姓名', type: 'text' }, { name: '户名', semantic_path: '收款人/户名', comment: '开户名' }];
const files = [{ id: 'f1', name: 'a.docx', relPath: 'in/a.docx' }, { id: 'f2', name: 'b.png', workspaceId: 'w' }];
const plans = recognitionPlans(files, {});
const mapping: FieldMapping = { id: 1, dataTableFieldKey: '收款人/户名', dataTableFieldName: '户名', sourceLabel: '开户名', mappingType: 'direct', status: 'confirmed', ruleJson: '{"kind":"alias"}' };
const order = (text: string, parts: string[]) => parts.map((p) => text.indexOf(p)).every((at, i, all) => at >= 0 && (i === 0 || at > all[i - 1]!));

describe('request parts', () => {
  it('lists files with their path or workspace, and fields with their comment and group', () => {
    expect(fileListLines(files).split('\n')).toEqual(['- a.docx (resourceId: f1, 路径: in/a.docx)', '- b.png (resourceId: f2, workspaceId: w)']);
    const lines = fieldListLines(fields).split('\n');
    expect(lines[0]).toMatch(/^- field_name: 姓名（显示名: 姓名, 类型: text）$/);
    expect(lines[1]).toContain('收款人/户名（显示名: 户名, 类型: text, 备注: 开户名, ');
    expect(lines[1]!.endsWith('semantic_path）')).toBe(true);
  });

  it('adds the mapping block only for confirmed mappings, after two line breaks', () => {
    expect(confirmedMappingsBlock([{ ...mapping, status: 'pending' }])).toBe('');
    const block = confirmedMappingsBlock([mapping]);
    expect(block.startsWith('\n\n')).toBe(true);
    expect(block).toContain('- 源标签「开户名」→ field_name: 收款人/户名（户名, direct, rule: {"kind":"alias"}）');
  });

  it('gives each file the first tool of its plan, then the cache-reporting line', () => {
    const hit: RecognitionPlan = { ...plans[1]!, cachedRecognition: { status: 'hit', contentHash: 'abc' } };
    const weak: RecognitionPlan = { ...plans[1]!, cacheUpgradeReason: 'quality_insufficient' };
    const lines = readingPlan([plans[0]!, plans[1]!, hit, weak]).split('\n');
    expect(lines[1]).toContain('fs_parse(path="f1"');
    expect(lines[2]).toContain('ocr_image(image_path="f2"');
    expect(lines[3]).toContain('expected_content_hash="abc"');
    expect(lines[4]).not.toBe(lines[2]);
    expect(lines[5]).toMatch(/^- 汇报时/);
  });

  it('shows the rule line only of structuring modes some plan uses, in a fixed order', () => {
    const both = structuringRules([{ ...plans[0]!, structuringMode: 'llm_full' }, { ...plans[1]!, structuringMode: 'rules_only' }]);
    expect(order(both, ['  - a.docx: llm_full', '  - b.png: rules_only', '- rules_only:', '- llm_full:', '- 字段值无法确认'])).toBe(true);
    expect(both).not.toContain('- rules_then_llm:');
  });
});

describe('table extraction request', () => {
  const base = { tableName: '台账', tableId: 't1', files, fields, mappings: [mapping], plans, strategyMode: false };

  it('puts file list, fields, mappings, reading plan, step 2 and plan lines in order', () => {
    const text = tableExtractionRequest(base);
    expect(text.startsWith('请从以下文件中抽取信息并写入数据表「台账」(resourceId: t1)。')).toBe(true);
    expect(order(text, ['- a.docx (resourceId: f1', '- field_name: 姓名', '- 源标签「开户名」', '1. 严格按', '2. 当前策略已配置', '3. 每个源文件', '     - a.docx: initial_recognition_mode="native_parse"', '4. 完成后'])).toBe(true);
    expect(text).not.toContain('{{');
    // Values are inserted once, as they are: a name that looks like a marker stays a name.
    expect(tableExtractionRequest({ ...base, tableName: '{{table_id}}' })).toContain('写入数据表「{{table_id}}」(resourceId: t1)');
  });

  it('names the operation mode of each granted file and appends the batch continuation', () => {
    const text = tableExtractionRequest({ ...base, operationModes: { f2: 'rerecognize' }, batchRequestId: 'q9' });
    expect(text).toContain('- b.png: operation_mode="rerecognize"（从原文件重新读取');
    expect(text).toContain('     - b.png: initial_recognition_mode="layout_ocr", structuring_mode="rules_then_llm", operation_mode="rerecognize"');
    expect(text).not.toContain('- a.docx: operation_mode=');
    expect(order(text, ['2. 当前策略已配置', 'batch_confirmation_request_id="q9"', '3. 每个源文件'])).toBe(true);
  });

  it('asks for a first-sample strategy for one file and a shared batch strategy for several', () => {
    const one = tableExtractionRequest({ ...base, files: files.slice(0, 1), plans: plans.slice(0, 1), strategyMode: true });
    expect(order(one, ['2. 首份样本策略建立', '2. 按逐文件结构化策略抽取', '3. 每个源文件'])).toBe(true);
    const many = tableExtractionRequest({ ...base, strategyMode: true });
    expect(many.startsWith('First multi-file strategy phase for data table 台账 (resourceId: t1).')).toBe(true);
    expect(many).toContain('batch_files=[{"resource_id":"f1","name":"a.docx"},{"resource_id":"f2","name":"b.png"}]');
  });

  it('appends prefetched context only when there is some', () => {
    expect(withPrefetchedContext('R', undefined)).toBe('R');
    const text = withPrefetchedContext('R', 'CTX');
    expect(order(text, ['R\n\n', 'CTX', '请先核对内容哈希'])).toBe(true);
  });
});

describe('other requests', () => {
  it('names bound tables and their confirmed mappings with field types in the folder request', () => {
    const text = folderExtractionRequest(files, [{ dataTableResourceId: 't1', dataTableName: '台账', fields, mappings: [mapping] }, { dataTableResourceId: 't2', fields: [], mappings: [] }], plans);
    expect(order(text, ['- 台账 (resourceId: t1)', '- t2 (resourceId: t2)', '- 数据表「台账」: 来源标签「开户名」→ field_name: 收款人/户名（户名, text, rule: {"kind":"alias"}）', '1. 严格按'])).toBe(true);
    expect(folderExtractionRequest(files, [{ dataTableResourceId: 't2', fields: [], mappings: [] }], plans)).not.toContain('已确认字段映射');
  });

  it('quotes the file in the create-from-file request and puts the context last', () => {
    const text = createFromFileRequest('材料表.xlsx', '工程/材料表.xlsx', 'CTX');
    expect(text.startsWith('请根据附件文件 "材料表.xlsx" 创建数据表。')).toBe(true);
    expect(text.split('reference_file_path: "工程/材料表.xlsx"')).toHaveLength(2);
    expect(order(text, ['完成后简要汇报', 'CTX'])).toBe(true);
    expect(createFromFileRequest('a', 'b')).not.toContain('已预取');
  });

  it('wraps a table request in the batch continuation instruction', () => {
    const text = batchContinuationInstruction('q1', '- a.docx：未找到表格 OCR 缓存。', 'REQUEST');
    expect(order(text, ['batch_confirmation_request_id="q1"', '- a.docx：未找到表格 OCR 缓存。', 'REQUEST'])).toBe(true);
  });
});
