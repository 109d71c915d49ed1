import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import { claimExtractionRun } from './coordinator';
import { OperationModeGrants } from './grants';
import { mergePlans, recognitionPlans, structureCacheLookup } from './plans';

describe('recognition plans', () => {
  it('routes by file, and sends images to vision only for a table without profile and multimodal use on', () => {
    const files = [{ id: '1', name: 'a.png' }, { id: '2', name: 'b.docx' }, { id: '3', name: 'c.pdf' }];
    expect(recognitionPlans(files, { useMultimodal: true }).map((p) => [p.tool, p.reason, p.forced, p.allowVisionEscalation])).toEqual([
      ['vision_describe', 'explicit_strategy', true, false],
      ['fs_parse', 'native_document', false, true],
      ['fs_parse', 'pdf_text_layer_unknown', false, true],
    ]);
    expect(recognitionPlans(files, { useMultimodal: true, extractionProfile: { allowVisionEscalation: false } })[0]).toMatchObject({ tool: 'ocr_image', allowVisionEscalation: false });
  });

  it('takes a given plan only when name and tool agree', () => {
    const [plan] = recognitionPlans([{ id: '1', name: 'a.png' }], {});
    const good = { ...plan!, recognitionMode: 'vision' as const, tool: 'vision_describe' as const };
    expect(mergePlans([plan!], [good])[0]).toBe(good);
    expect(mergePlans([plan!], [{ ...good, tool: 'fs_parse' }])[0]).toBe(plan);
    expect(mergePlans([plan!], [{ ...good, fileName: 'other.png' }])[0]).toBe(plan);
  });
});

describe('structure cache', () => {
  let core: FakeCore;
  let uninstall = (): void => {};
  beforeEach(() => {
    core = new FakeCore().on('compute_file_hash', () => 'h').on('list_data_table_field_mappings', () => []);
    ({ uninstall } = installFakeCore(core));
  });
  afterEach(() => uninstall());
  const meta = { fields: [{ name: '姓名' }, { name: '户名', semantic_path: '收款人/户名', group_id: 'g' }] };
  const noModel = (): undefined => undefined;

  it('looks up with the same key the run claim uses, and lays hits out over the fields', async () => {
    core.on('create_data_table_extraction_run', () => ({ run: { id: 'r', attemptId: 'a', status: 'running' }, acquired: true }));
    await claimExtractionRun({ workspaceId: 'w', sourceFileResourceId: 'f', sourceFilePath: 'a.pdf', dataTableResourceId: 't', meta, mappings: [] }, new OperationModeGrants(), noModel);
    const claimed = { ...(core.calls.at(-1)!.args.params as Record<string, unknown>) };
    delete claimed.workspaceId;
    core.on('lookup_data_table_extraction_cache', () => ({
      status: 'succeeded',
      resultJson: JSON.stringify({ extracted_fields: [{ field_name: '收款人/户名', value: 'x', row_index: 1 }, { field_name: '姓名', value: '张三', row_index: 0 }] }),
    }));
    const [plan] = recognitionPlans([{ id: 'f', name: 'a.pdf' }], {});
    const rows = await structureCacheLookup({ workspaceId: 'w', sourceFileResourceId: 'f', dataTableResourceId: 't', meta, plan: plan! }, noModel);
    expect(core.calls.at(-1)!.args.params).toEqual(claimed);
    expect(rows).toEqual([{ 姓名: '张三', '收款人/户名': '' }, { 姓名: '', '收款人/户名': 'x' }]);
  });

  it('misses without a hash, without extracted fields, and on a failing lookup', async () => {
    const [plan] = recognitionPlans([{ id: 'f', name: 'a.pdf' }], {});
    const input = { workspaceId: 'w', sourceFileResourceId: 'f', dataTableResourceId: 't', meta, plan: plan! };
    core.on('lookup_data_table_extraction_cache', () => ({ status: 'succeeded', resultJson: '{"extracted_fields":[]}' }));
    expect(await structureCacheLookup(input, noModel)).toBeUndefined();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    core.on('lookup_data_table_extraction_cache', () => {
      throw 'x';
    });
    expect(await structureCacheLookup(input, noModel)).toBeUndefined();
    expect(warn).toHaveBeenCalledWith('[useAiExtract] checkStructureCache failed:', 'x');
    warn.mockRestore();
    core.on('compute_file_hash', () => '');
    expect(await structureCacheLookup(input, noModel)).toBeUndefined();
  });
});
