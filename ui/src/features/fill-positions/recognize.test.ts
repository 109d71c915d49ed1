import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore, installFakeCore } from '../../lib/ipc/testing';
import { type MemoryStorage, installMemoryStorage } from '../../testing/memoryStorage';
import { correctionId, correctionsIndexKey, correctionsKey, correctionsOf, forgetCorrections, pathHash, recordCorrection } from './corrections';
import { applyPatchToPositions, forgetPatch, loadPatch, newPatch, patchStorageKey, storePatch } from './patch';
import { recognizeFillPositions } from './recognize';
import { replayCorrection } from './replay';
import { sheetText } from './testModels';
import type { CorrectionRecord, FillPosition } from './types';

const PATH = '/库/检验记录.xlsx';
const correction = (c: Partial<CorrectionRecord>): CorrectionRecord => ({ id: correctionId(), type: 'update_key', filePath: PATH, coords: {}, timestamp: new Date().toISOString(), ...c });
const position = (key: string, extra: Partial<FillPosition> = {}): FillPosition => ({
  key,
  semanticPath: `基本信息/${key}`,
  confidence: 0.9,
  confidenceLevel: 'high',
  fieldType: 'text',
  required: false,
  isFillable: true,
  regionId: 'r',
  source: 'keyword',
  ...extra,
});

let storage: MemoryStorage;
beforeEach(() => {
  storage = installMemoryStorage();
  forgetCorrections();
  forgetPatch();
});

describe('replaying a correction', () => {
  const at = (tableIndex: number, row: number, col: number, addr?: string) => ({ tableIndex, row, col, addr });
  const positions = [
    position('名称', { tableIndex: 0, row: 1, col: 2, addr: 'B1' }),
    position('地址', { tableIndex: 0, row: 2, col: 2, addr: 'B2' }),
    position('名称', { tableIndex: 1, row: 1, col: 2 }),
  ];
  const keys = (ps: FillPosition[]) => ps.map((p) => `${p.key}@${p.tableIndex}:${p.row}:${p.col}:${p.fieldType}`);

  it.each([
    ['remove by key alone removes every position with that key', { type: 'remove_mapping', originalKey: '名称' }, ['地址@0:2:2:text']],
    ['remove by place removes only that one', { type: 'remove_mapping', coords: at(0, 2, 2, 'B2') }, ['名称@0:1:2:text', '名称@1:1:2:text']],
    ['a Word position has no address to compare', { type: 'remove_mapping', coords: at(1, 1, 2, 'Z9') }, ['名称@0:1:2:text', '地址@0:2:2:text']],
    ['an address alone never matches a position without one', { type: 'change_type', coords: { addr: 'B1' }, newFieldType: 'date' }, ['名称@0:1:2:date', '地址@0:2:2:text', '名称@1:1:2:text']],
    ['change type by key', { type: 'change_type', originalKey: '地址', newFieldType: 'number' }, ['名称@0:1:2:text', '地址@0:2:2:number', '名称@1:1:2:text']],
    ['change type to no known type changes nothing', { type: 'change_type', originalKey: '地址', newFieldType: 'blob' }, ['名称@0:1:2:text', '地址@0:2:2:text', '名称@1:1:2:text']],
    ['an unknown type changes nothing', { type: 'update_semantic', originalKey: '名称', newKey: 'x' }, ['名称@0:1:2:text', '地址@0:2:2:text', '名称@1:1:2:text']],
  ] as const)('%s', (_case, c, expected) => {
    expect(keys(replayCorrection(positions, correction(c as Partial<CorrectionRecord>)))).toEqual(expected);
  });

  it('update_key renames matching positions and their path once', () => {
    const renamed = replayCorrection([position('名称', { semanticPath: '名称/名称' })], correction({ originalKey: '名称', newKey: '工程名称' }));
    expect(renamed.map((p) => [p.key, p.semanticPath])).toEqual([['工程名称', '工程名称/名称']]);
    expect(replayCorrection([position('名称')], correction({ originalKey: '名称' }))[0].key).toBe('名称');
  });

  it('add_mapping appends a certain manual position', () => {
    const [, added] = replayCorrection([position('名称')], correction({ type: 'add_mapping', coords: at(0, 5, 3, 'C5'), newFieldType: 'date' }), () => 42);
    expect(added).toEqual({ key: '新增字段_42', semanticPath: '新增字段_42', addr: 'C5', row: 5, col: 3, tableIndex: 0, confidence: 1, confidenceLevel: 'high', fieldType: 'date', required: false, isFillable: true, regionId: 'manual', source: 'keyword' });
  });
});

describe('the correction store', () => {
  it('hashes the path as a signed 32-bit string hash in base 36', () => {
    expect(pathHash('')).toBe('0');
    expect(pathHash('a')).toBe('2p');
    // "hello" hashes to 99162322; a long path wraps negative and is taken absolute
    expect(pathHash('hello')).toBe((99162322).toString(36));
    expect(pathHash('/a/very/long/path/that/wraps/around.xlsx')).toMatch(/^[0-9a-z]+$/);
  });

  it('appends, keeps the newest 100, indexes the path once, and reads storage once', () => {
    for (let i = 0; i < 101; i += 1) recordCorrection(correction({ id: `c${i}` }));
    const stored = JSON.parse(storage.getItem(correctionsKey(PATH))!) as CorrectionRecord[];
    expect(stored.map((c) => c.id).slice(0, 2)).toEqual(['c1', 'c2']);
    expect(correctionsOf(PATH)).toHaveLength(100);
    expect(JSON.parse(storage.getItem(correctionsIndexKey)!)).toEqual([PATH]);
    storage.setItem(correctionsKey(PATH), '[]');
    expect(correctionsOf(PATH)).toHaveLength(100);
  });

  it('an unreadable list counts as empty', () => {
    storage.setItem(correctionsKey('/x.docx'), '{oops');
    expect(correctionsOf('/x.docx')).toEqual([]);
    expect(correctionId(7)).toMatch(/^corr-7-[0-9a-z]{6}$/);
  });
});

describe('the patch', () => {
  it('renames by the replacement and then retypes by the new key', () => {
    const patch = { ...newPatch(), semanticReplacements: { 名称: '工程名称' }, fieldTypeOverrides: { 工程名称: 'date', 地址: 'bogus' } };
    const out = applyPatchToPositions([position('名称', { semanticPath: '表/名称' }), position('地址')], patch);
    expect(out.map((p) => [p.key, p.semanticPath, p.fieldType])).toEqual([
      ['工程名称', '表/工程名称', 'date'],
      ['地址', '基本信息/地址', 'text'],
    ]);
  });

  it('is read once, kept in memory and written through; an unreadable one is none', () => {
    storage.setItem(patchStorageKey, '[1]');
    expect(loadPatch()).toBeNull();
    const p = { ...newPatch(), version: 3 };
    storePatch(p);
    expect(JSON.parse(storage.getItem(patchStorageKey)!).version).toBe(3);
    storage.setItem(patchStorageKey, '{}');
    expect(loadPatch()?.version).toBe(3);
    forgetPatch();
    expect(loadPatch()).toMatchObject({ version: 1, totalCorrections: 0, semanticReplacements: {} });
  });
});

describe('recognising a file end to end on a fake core', () => {
  let uninstall: () => void;
  let core: FakeCore;
  beforeEach(() => {
    ({ core, uninstall } = installFakeCore());
    const text = sheetText({ 检验记录: { A1: '工程名称', B1: '', A2: '施工单位', B2: '', A3: '监理单位', B3: '' } });
    core.on('ploverkit_run', () => ({ success: true, exitCode: 0, stdout: JSON.stringify({ success: true, data: { content: text } }), stderr: '' }));
  });
  afterEach(() => uninstall());

  it('applies the given patch first, then replays the stored corrections oldest first', async () => {
    recordCorrection(correction({ type: 'update_key', originalKey: '项目名称', newKey: '名目' }));
    recordCorrection(correction({ type: 'remove_mapping', coords: { tableIndex: 0, row: 3, col: 2, addr: 'B3' } }));
    const patch = { ...newPatch(), semanticReplacements: { 工程名称: '项目名称' } };
    const keys = async (options?: Parameters<typeof recognizeFillPositions>[1]) => (await recognizeFillPositions(PATH, options)).map((p) => p.key);
    expect(await keys({ patch })).toEqual(['名目', '施工单位']);
    expect(await keys()).toEqual(['工程名称', '施工单位']);
  });
});
