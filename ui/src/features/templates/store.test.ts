import ExcelJS from 'exceljs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore, installFakeCore } from '../../lib/ipc/testing';
import { installMemoryStorage, type MemoryStorage } from '../../testing/memoryStorage';
import type { TemplateField } from './fields';
import { instantiateFileTemplate, NO_SOURCE_TEXT, placeholderCopyName, saveAsPlaceholderTemplate } from './flows';
import { loadWorkbook, workbookBytes } from './placeholders';
import { listTemplates, saveTemplate, type FileTemplate } from './store';

let storage: MemoryStorage;
let core: FakeCore;
let uninstall: () => void;
beforeEach(() => {
  storage = installMemoryStorage();
  ({ core, uninstall } = installFakeCore());
});
afterEach(() => uninstall());

const template = (over: Partial<FileTemplate> = {}): FileTemplate => ({
  formatVersion: 1,
  id: 'tpl_a',
  name: '登记表',
  description: '',
  sourceFileName: 'form.xlsx',
  sourceDocType: 'excel',
  fingerprint: { structureHash: '0000abcd', keyTexts: [] },
  fields: [],
  summary: { docType: 'excel', instructions: '', extractionHints: [], tags: [] },
  metadata: { importedAt: '2026-12-01T00:00:00Z', isBlank: true },
  createdAt: '2026-12-01T00:00:00Z',
  updatedAt: '2026-12-01T00:00:00Z',
  useCount: 0,
  ...over,
});

const record = (t: FileTemplate) => ({ id: t.id, name: t.name, description: t.description, schemaJson: JSON.stringify(t), createdAt: t.createdAt, updatedAt: t.updatedAt });

describe('the template store', () => {
  it('saving over a local copy keeps its createdAt and useCount and renews updatedAt', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    storage.setItem('tallowmere.templates.tpl_a', JSON.stringify(template({ createdAt: '2026-01-01T00:00:00Z', useCount: 7 })));
    storage.setItem('tallowmere.templates.index', '["tpl_a"]');
    const saved = await saveTemplate({ ...template(), createdAt: undefined, useCount: undefined } as unknown as FileTemplate);
    expect([saved.createdAt, saved.useCount]).toEqual(['2026-01-01T00:00:00Z', 7]);
    expect(saved.updatedAt > '2026-12-01').toBe(true);
    // The core is missing here: the failure is logged and the local copy answers.
    expect(warn).toHaveBeenCalledWith('[store] saveTemplate: SQLite 写入失败,降级到 localStorage', 'Command etl_upsert_template not found');
    expect(JSON.parse(storage.getItem('tallowmere.templates.index')!)).toEqual(['tpl_a']);
    warn.mockRestore();
  });

  it('a saved template takes the core record’s id and times', async () => {
    core.on('etl_upsert_template', () => ({ id: 'rec-1', createdAt: '2026-12-17T01:00:00Z', updatedAt: '2026-12-17T01:00:00Z' }));
    const saved = await saveTemplate(template({ id: 'tpl_new' }), 'library-1');
    expect(saved.id).toBe('rec-1');
    expect(core.calls[0].args).toMatchObject({ params: { workspaceId: '__file_templates__', templateType: 'file_template', fingerprint: '0000abcd', libraryId: 'library-1' } });
    expect(JSON.parse(storage.getItem('tallowmere.templates.index')!)).toEqual(['rec-1']);
    expect(storage.getItem('tallowmere.templates.tpl_new')).toBeNull();
  });

  it.each([
    ['the core’s records, newest first, their own fields winning', [record(template({ id: 'r1', updatedAt: '1' })), record(template({ id: 'r2', updatedAt: '2' }))], ['r2', 'r1']],
    ['the local copies, newest first, when the core has none', [], ['l2', 'l1']],
  ])('lists %s', async (_name, records, ids) => {
    core.on('etl_list_templates_by_type', () => records);
    storage.setItem('tallowmere.templates.l1', JSON.stringify(template({ id: 'l1', updatedAt: '2026-01-01' })));
    storage.setItem('tallowmere.templates.l2', JSON.stringify(template({ id: 'l2', updatedAt: '2026-02-01' })));
    storage.setItem('tallowmere.templates.index', '["l1","l2","gone"]');
    expect((await listTemplates()).map((t) => t.id)).toEqual(ids);
  });
});

describe('placeholder copies', () => {
  it.each([
    ['tpl_1', '表:格?.xlsx', 'tpl_1_表_格_.xlsx'],
    ['tpl_1', 'a<b>"c|d*e\\f/g.xlsx', 'tpl_1_a_b__c_d_e_f_g.xlsx'],
    ['tpl_1', '', 'tpl_1_template.xlsx'],
  ])('%s + %j → %j', (id, name, copy) => expect(placeholderCopyName(id, name)).toBe(copy));
});

const field = (name: string, addr: string, sheetName?: string): TemplateField => ({
  id: `fld_${addr}`,
  name,
  semantic: '',
  semanticPath: name,
  itemKey: name,
  location: { addr, row: 0, col: 0, sheetName },
  fieldType: 'text',
  required: false,
  confidence: 0.7,
  valueSource: 'algorithmic',
  value: '',
});

describe('saving the engine’s document as a template', () => {
  it('writes placeholders into a copy under the data root only, and records that copy as the source', async () => {
    const wb = new ExcelJS.Workbook();
    wb.addWorksheet('Sheet1').getCell('A1').value = '姓名：';
    const source = Array.from(await workbookBytes(wb));
    const written: Record<string, number[]> = {};
    core.on('read_file_bytes', () => source);
    core.on('get_data_root', () => '/data');
    core.on('write_file_bytes', (a) => void (written[a.path as string] = a.bytes as number[]));
    core.on('etl_upsert_template', (a) => ({ id: 'rec-9', createdAt: 'c', updatedAt: 'u', schema: a }));
    const message = await saveAsPlaceholderTemplate({
      fields: [field('姓名', 'B1'), field('日期', 'B2', 'Sheet1')],
      filePath: '/data/ws/blob/form.xlsx',
      fileName: '登记:表.xlsx',
      libraryId: 'library-1',
      askName: async (proposed) => `${proposed}模板`,
    });
    expect(message).toBe('模板「登记:表模板」已保存（2 个字段，已写入占位符）');
    const [path] = Object.keys(written);
    expect(path).toMatch(/^\/data\/templates\/library-1\/tpl_[0-9a-z]+_[0-9a-z]{6}_登记_表\.xlsx$/);
    const ws = (await loadWorkbook(Uint8Array.from(written[path]))).getWorksheet('Sheet1')!;
    expect([ws.getCell('A1').value, ws.getCell('B1').value, ws.getCell('B2').value]).toEqual(['姓名：', '{{姓名}}', '{{日期}}']);
    const stored = JSON.parse((core.calls.find((c) => c.command === 'etl_upsert_template')!.args.params as { schemaJson: string }).schemaJson) as FileTemplate;
    expect(stored.metadata).toMatchObject({ sourceFilePath: path, placeholderFilePath: path, isBlank: false });
    expect(stored.metadata.sourceResourceId).toBeUndefined();
  });

  it.each([
    ['no fields', [], async () => 'x', '没有可保存的字段'],
    ['a cancelled name', [field('姓名', 'B1')], async () => null, null],
  ])('%s', async (_name, fields, askName, message) => {
    expect(await saveAsPlaceholderTemplate({ fields, filePath: '/f.xlsx', fileName: 'f.xlsx', askName })).toBe(message);
    expect(core.calls).toEqual([]);
  });

  it('a library id that is no id is refused before anything is written', async () => {
    const message = await saveAsPlaceholderTemplate({ fields: [field('姓名', 'B1')], filePath: '/f.xlsx', fileName: 'f.xlsx', libraryId: '../../etc', askName: async () => 'n' });
    expect(message).toBe('保存模板失败: 无效的模板库 ID: ../../etc');
    expect(core.calls).toEqual([]);
  });
});

describe('making a file from a template', () => {
  const target = { workspaceId: 'ws-1', folderId: 'folder-1' };
  it.each([
    ['no template', null, '模板 t1 不存在'],
    ['unreadable JSON', { id: 't1', name: 'n', schemaJson: '{', createdAt: '', updatedAt: '' }, '模板数据解析失败'],
    ['neither a source resource nor a source path', record(template({ id: 't1' })), NO_SOURCE_TEXT],
  ])('%s fails and creates nothing', async (_name, stored, error) => {
    core.on('etl_get_template_by_id', () => stored);
    await expect(instantiateFileTemplate('t1', target, '新表.xlsx')).rejects.toThrow(error);
    expect(core.commands()).toEqual(['etl_get_template_by_id']);
  });

  it('imports the placeholder copy under the asked name and fills only the new file', async () => {
    const wb = new ExcelJS.Workbook();
    const ws = wb.addWorksheet('Sheet1');
    ws.getCell('B1').value = '{{姓名}}';
    ws.getCell('B2').value = '{{部门}}';
    let blob = await workbookBytes(wb);
    core.on('etl_get_template_by_id', () => record(template({ id: 't1', metadata: { sourceFilePath: '/data/templates/default/t1_f.xlsx', importedAt: '', isBlank: false } })));
    core.on('import_files_from_paths', () => ({ nodes: [{ id: 'n1', name: 't1_f.xlsx', type: 'file', updatedAt: '' }], skipped: [] }));
    core.on('update_resource', (a) => ({ id: 'n1', name: (a.params as { name: string }).name, type: 'file', updatedAt: '' }));
    core.on('get_resource_blob_path', () => '/data/ws/n1.xlsx');
    core.on('read_file_bytes', (a) => (a.path === '/data/ws/n1.xlsx' ? Array.from(blob) : Promise.reject('wrong file')));
    core.on('write_file_bytes', (a) => {
      if (a.path !== '/data/ws/n1.xlsx') throw 'wrong file';
      blob = Uint8Array.from(a.bytes as number[]);
    });
    const done = await instantiateFileTemplate('t1', target, '新表.xlsx', async () => '{"姓名":"王五","部门":""}');
    expect(done.message).toBe('✅ 已从模板「登记表」创建文件「新表.xlsx」并自动填写（2/2 个占位符）');
    expect(core.calls.find((c) => c.command === 'import_files_from_paths')?.args).toEqual({
      workspaceId: 'ws-1',
      parentId: 'folder-1',
      paths: ['/data/templates/default/t1_f.xlsx'],
      relativePaths: null,
    });
    const filled = (await loadWorkbook(blob)).getWorksheet('Sheet1')!;
    expect([filled.getCell('B1').value, filled.getCell('B2').value]).toEqual(['王五', '']);
  });

  it('a failed filling keeps the created file and says so', async () => {
    core.on('etl_get_template_by_id', () => record(template({ id: 't1', metadata: { sourceResourceId: 'src', importedAt: '', isBlank: false } })));
    core.on('deep_copy_resource', (a) => ({ id: 'n2', name: (a.params as { targetName: string }).targetName, type: 'file', updatedAt: '' }));
    core.on('get_resource_blob_path', () => '/data/ws/n2.xlsx');
    core.on('read_file_bytes', () => {
      throw '读取文件失败 /data/ws/n2.xlsx: No such file';
    });
    const done = await instantiateFileTemplate('t1', target, '副本.xlsx', async () => '{}');
    expect(done.message).toBe('⚠️ 文件「副本.xlsx」已创建，但自动填写失败：读取文件失败 /data/ws/n2.xlsx: No such file');
    expect(done.detail).toBe('可手动在模板引擎中打开后填写');
    expect(core.commands()).not.toContain('delete_resources');
  });
});
