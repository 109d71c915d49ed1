import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import type { FieldMapping, MetaField } from '../rules/meta';
import { claimExtractionRun, GRANT_LOST, runKey, type CoordinatorInput } from './coordinator';
import { OperationModeGrants } from './grants';
import { PROFILE_DEFAULTS } from './profile';
import { canonicalText, fnv1aUtf16, mappingRevision, metaSignature, recognitionEngine, strategySignature } from './signatures';

describe('canonical text', () => {
  it('sorts keys at every depth and is stable under reordering', () => {
    expect(canonicalText({ b: 1, a: { d: [1, { z: 1, y: 2 }], c: 'x' } })).toBe('{"a":{"c":"x","d":[1,{"y":2,"z":1}]},"b":1}');
    expect(canonicalText({ a: { c: 'x', d: [1, { y: 2, z: 1 }] }, b: 1 })).toBe(canonicalText({ b: 1, a: { d: [1, { z: 1, y: 2 }], c: 'x' } }));
  });

  it('drops undefined and functions in objects, nulls them in arrays with holes and non-finite numbers', () => {
    // eslint-disable-next-line no-sparse-arrays
    expect(canonicalText({ u: undefined, f: () => 1, n: NaN, i: -Infinity, arr: [undefined, , 1, () => 0] })).toBe('{"arr":[null,null,1,null],"i":null,"n":null}');
    expect(canonicalText('引"号\n')).toBe(JSON.stringify('引"号\n'));
  });

  it('refuses cycles but allows a shared object twice', () => {
    const shared = { x: 1 };
    expect(canonicalText([shared, shared])).toBe('[{"x":1},{"x":1}]');
    const cyc: Record<string, unknown> = {};
    cyc.self = cyc;
    expect(() => canonicalText(cyc)).toThrow('Cannot serialize circular signature input');
  });
});

describe('signatures', () => {
  const fields: MetaField[] = [
    { name: ' 金额 ', column: 'B', type: 'number', comment: '含税' },
    { name: '户名', column: 'A', semantic_path: '收款人/户名', group_id: 'g1', group_label: '收款人', required: true },
  ];

  it('gives the meta signature of fields in key order, trimmed, with flags only when true', () => {
    expect(metaSignature(fields)).toBe(
      '[{"column":"A","comment":"","groupId":"g1","groupLabel":"收款人","key":"收款人/户名","name":"户名","required":true,"requiresVisualEvidence":false,"type":""},' +
        '{"column":"B","comment":"含税","groupId":"","groupLabel":"","key":"金额","name":"金额","required":false,"requiresVisualEvidence":false,"type":"number"}]',
    );
    expect(metaSignature([...fields].reverse())).toBe(metaSignature(fields));
    expect(metaSignature([{ ...fields[0]!, comment: '不含税' }, fields[1]!])).not.toBe(metaSignature(fields));
  });

  it('names the bound model in the engine', () => {
    expect(recognitionEngine('native_parse', () => undefined)).toBe('native-parser');
    expect(recognitionEngine('layout_ocr', () => undefined)).toBe('ocr:unconfigured');
    expect(recognitionEngine('vision', (scene) => ({ vendorId: 'v1', vendorType: 'openai', modelId: `${scene}-m` }))).toBe('vision:v1:openai:vision-m');
  });

  const m = (id: number, status: string, updatedAt = 't'): FieldMapping => ({ id, dataTableFieldKey: 'k', dataTableFieldName: 'k', sourceLabel: 's', mappingType: 'direct', status, updatedAt });

  it('revises the strategy with decided mappings only, in id order', () => {
    expect(mappingRevision([m(10, 'rejected'), m(2, 'confirmed'), m(3, 'pending')])).toBe(
      '[{"id":2,"field":"k","source":"s","status":"confirmed","rule":"","updatedAt":"t"},{"id":10,"field":"k","source":"s","status":"rejected","rule":"","updatedAt":"t"}]',
    );
    const base = { recognitionMode: 'native_parse' as const, structuringMode: 'rules_then_llm' as const, profile: PROFILE_DEFAULTS };
    const s = strategySignature({ ...base, mappings: [m(1, 'confirmed')] });
    expect(strategySignature({ ...base, mappings: [m(1, 'confirmed'), m(2, 'pending')] })).toBe(s);
    expect(strategySignature({ ...base, mappings: [m(1, 'confirmed', 'later')] })).not.toBe(s);
    expect(strategySignature({ ...base, mappings: [], operationSuffix: ':operation:reextract:5', manualRevision: 'tok' })).toMatch(/\}:operation:reextract:5:background-reextract:tok$/);
  });

  it('hashes UTF-16 code units with FNV-1a', () => {
    expect(fnv1aUtf16('')).toBe(0x811c9dc5);
    expect(fnv1aUtf16('a')).toBe(0xe40c292c);
    // One code unit per BMP character, two for an astral one: not the UTF-8 bytes.
    expect(fnv1aUtf16('中')).not.toBe(fnv1aUtf16('\u00e4\u00b8\u00ad'));
  });
});

describe('run coordinator', () => {
  let uninstall = (): void => {};
  afterEach(() => uninstall());
  const meta = { fields: [{ name: 'a', column: 'A' }] };
  const input: CoordinatorInput = { workspaceId: 'w', sourceFileResourceId: 'f', sourceFilePath: 'in/a.pdf', dataTableResourceId: 't', meta, mappings: [] };
  const noModel = (): undefined => undefined;

  it('keys a granted overwrite by its mode and time, and refuses another mode', () => {
    let now = 1000;
    const grants = new OperationModeGrants(() => now);
    grants.grant('t', 'f', 'reextract');
    const plain = runKey(input, 'h', new OperationModeGrants(), noModel);
    const granted = runKey({ ...input, operationMode: 'reextract' }, 'h', grants, noModel);
    expect(granted.strategySignature).toBe(`${plain.strategySignature}:operation:reextract:1000`);
    expect(granted.recognitionSignature).toBe('{"engine":"native-parser","mode":"native_parse","pipelineVersion":"v0.33.0","preprocessingVersion":"1"}');
    expect(() => runKey({ ...input, operationMode: 'reextract' }, 'h', grants, noModel)).toThrow(GRANT_LOST);
    grants.grant('t', 'f', 'reextract');
    expect(() => runKey({ ...input, operationMode: 'rerecognize' }, 'h', grants, noModel)).toThrow(GRANT_LOST);
    grants.grant('t', 'f', 'rerecognize', 10);
    now += 1000;
    expect(grants.peek('t', 'f')).toBeUndefined();
  });

  it('claims with the file hash, and gives no claim without one or when the core fails', async () => {
    const core = new FakeCore()
      .on('compute_file_hash', () => 'abc')
      .on('create_data_table_extraction_run', () => ({ run: { id: 'r', attemptId: 'a1', status: 'running' }, acquired: true }));
    ({ uninstall } = installFakeCore(core));
    const ok = await claimExtractionRun(input, new OperationModeGrants(), noModel);
    expect(ok.claim?.acquired).toBe(true);
    const params = core.calls[1]!.args.params as Record<string, unknown>;
    expect(Object.keys(params).sort()).toEqual(['dataTableResourceId', 'fileHash', 'metaSignature', 'pipelineVersion', 'recognitionSignature', 'sourceFileResourceId', 'strategySignature', 'workspaceId']);
    expect(params.fileHash).toBe('abc');
    core.on('compute_file_hash', () => '');
    expect(await claimExtractionRun(input, new OperationModeGrants(), noModel)).toEqual({ failure: '无法计算源文件哈希' });
    core.on('create_data_table_extraction_run', () => {
      throw 'disk full';
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await claimExtractionRun({ ...input, knownFileHash: 'k' }, new OperationModeGrants(), noModel)).toEqual({ currentFileHash: 'k', failure: 'disk full' });
    warn.mockRestore();
  });
});
