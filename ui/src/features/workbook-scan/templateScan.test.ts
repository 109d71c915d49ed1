import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installMemoryStorage } from '../../testing/memoryStorage';
import type { AskModel } from '../assistant/client/sceneModel';
import { patchStorageKey, storedPatch } from './patch';
import { scanTemplate } from './templateScan';
import { scanFixture } from './testFixture';
import { readXlsxSource } from './xlsxSource';

const form = async () => readXlsxSource(await scanFixture('inspection_form.xlsx'));
const noModel: AskModel = async () => Promise.reject(new Error('场景「chat」无可用模型,请到右上角齿轮中配置 AI 厂家与活跃模型'));
const fillable = (r: Awaited<ReturnType<typeof scanTemplate>>) => r.sheets.flatMap((s) => s.fillable_fields);

describe('scanning a workbook template', { timeout: 30_000 }, () => {
  let storage: ReturnType<typeof installMemoryStorage>;
  beforeEach(() => (storage = installMemoryStorage()));
  afterEach(() => storage.map.clear());

  it.each([
    ['no model configured', noModel],
    ['an answer that is no list', (async () => '抱歉，我无法识别') as AskModel],
    ['an empty list', (async () => '```json\n[]\n```') as AskModel],
  ])("%s: the scan's own fields stay", async (_case, ask) => {
    const r = await scanTemplate(await form(), '/库/检验记录.xlsx', { ask });
    expect(r.recognisedByModel).toBe(false);
    expect(fillable(r).map((f) => [f.master, f.label, f.source_type !== 'llm'])).toContainEqual(['B2', '使用部位', true]);
    expect(r.sheets[0].table_blocks.map((b) => b.id)).toEqual(['tbl_001']);
  });

  it("the model's fields take the scan's place, asked with the sheet's summary", async () => {
    const asked: string[] = [];
    const ask: AskModel = async (q) => (asked.push(q.user), JSON.stringify([{ addr: 'B2', mergeRange: 'B2:C2', fieldName: '部位', semanticPath: '基本信息/部位' }]));
    const r = await scanTemplate(await form(), '/库/检验记录.xlsx', { ask });
    expect(asked).toHaveLength(1);
    expect(asked[0]).toContain('请分析以下 Excel 工作表 "检验记录" 的结构');
    expect(asked[0]).toContain('A2 = "使用部位"');
    expect(r.recognisedByModel).toBe(true);
    expect(fillable(r).map((f) => [f.master, f.range, f.label, f.semanticPath, f.source_type])).toEqual([['B2', 'B2:C2', '部位', '基本信息/部位', 'llm']]);
    expect(r.stats.total_fields).toBe(1);
  });

  it('the stored tuning patch renames and retypes the scan’s fields; an unreadable one is none', async () => {
    storage.setItem(
      patchStorageKey,
      JSON.stringify({ version: 3, semanticReplacements: { 使用部位: '施工部位' }, fieldTypeOverrides: { 材料名称: 'enum' }, detectionKindWeights: 'x' }),
    );
    const r = await scanTemplate(await form(), '/t.xlsx', { ask: noModel });
    const byMaster = new Map(fillable(r).map((f) => [f.master, f]));
    expect(byMaster.get('B2')).toMatchObject({ label: '施工部位', detectionKind: 'evolution_adjusted' });
    expect(byMaster.get('B3')).toMatchObject({ label: '材料名称', semantic_type: 'enum' });
    storage.setItem(patchStorageKey, '{not json');
    expect(storedPatch()).toBeNull();
    storage.setItem(patchStorageKey, '[1]');
    expect(storedPatch()).toBeNull();
  });
});
