// The file-template flows: saving the template engine's document as a template with
// placeholders, saving a file from the explorer as a template, and making a new file from one.
import { errorText, invokeCommand, readFileBytes, type ResourceNode } from '../../lib/ipc';
import { gatewayCallModel, resolveRunModel } from '../assistant/client/model';
import type { TemplateField } from './fields';
import { dimensionsOf, keyTexts, structureHash, type DocAnalysis, type DocType } from './matching';
import { getFileTemplateById, importBlankTemplate, newTemplateId, saveTemplate, templateFieldOf, type FileTemplate } from './store';

export const NO_SOURCE_TEXT = '模板未记录源文件路径或源资源 ID，无法引用';
export const CSV_TEXT = 'CSV 文件模板识别将在后续版本支持';
export const FILE_TEMPLATE_SAVED_EVENT = 'velko-file-template-saved';

// Loaded on demand: the workbook library comes with it.
const placeholders = () => import('./placeholders');

export const extensionOf = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
};
export const docTypeOf = (name: string, csvIsExcel = false): DocType =>
  ['xlsx', 'xls'].includes(extensionOf(name)) || (csvIsExcel && extensionOf(name) === 'csv') ? 'excel' : 'word';
const stem = (name: string) => name.replace(/\.[^.]*$/, '');

// The placeholder copy's file name: characters no file name may hold become "_".
export function placeholderCopyName(templateId: string, sourceFileName: string): string {
  return `${templateId}_${(sourceFileName || 'template.xlsx').replace(/[<>:"/\\|?*]/g, '_')}`;
}

// Library ids name a folder of the data root; anything but an id's characters is refused.
function libraryFolder(libraryId: string | undefined): string {
  if (!libraryId) return 'default';
  if (!/^[A-Za-z0-9_-]{1,128}$/.test(libraryId)) throw new Error(`无效的模板库 ID: ${libraryId}`);
  return libraryId;
}

// One whole answer of the chat scenario's model.
export async function askChat(system: string, user: string, temperature: number, maxTokens?: number): Promise<string> {
  const run = await resolveRunModel();
  if (!run) throw new Error('未配置 AI 模型。请先在顶部 A 字按钮配置厂家和模型。');
  const call = gatewayCallModel(run, { kind: 'manual' });
  const answer = await call(
    { messages: [{ role: 'system', content: system }, { role: 'user', content: user }], tools: [], temperature, maxTokens, streaming: false },
    {},
    new AbortController().signal,
  );
  return answer.content;
}

export interface PlaceholderSave {
  fields: readonly TemplateField[];
  analysis?: DocAnalysis;
  filePath: string;
  fileName: string;
  matchedName?: string;
  libraryId?: string;
  summary?: Partial<FileTemplate['summary']>;
  askName: (proposed: string) => Promise<string | null>;
}

// "保存模板": answers the message to show, or null when the user cancelled the name.
export async function saveAsPlaceholderTemplate(s: PlaceholderSave): Promise<string | null> {
  if (s.fields.length === 0) return '没有可保存的字段';
  const name = (await s.askName(s.matchedName || stem(s.fileName)))?.trim();
  if (!name) return null;
  try {
    const folder = libraryFolder(s.libraryId);
    const docType = docTypeOf(s.fileName);
    const fingerprint = s.analysis
      ? { structureHash: structureHash(s.analysis), keyTexts: keyTexts(s.analysis, s.fields), dimensions: dimensionsOf(s.analysis) }
      : { structureHash: `wb_${s.fileName}`, keyTexts: [], dimensions: { sheetCount: 1 } };
    const ph = await placeholders();
    const wb = await ph.loadWorkbook(await readFileBytes(s.filePath));
    const bytes = await ph.writePlaceholdersToBuffer(
      wb,
      s.fields.filter((f) => f.location.addr).map((f) => ({ sheet: f.location.sheetName || 'Sheet1', master: f.location.addr, label: f.name })),
    );
    const id = newTemplateId();
    const dataRoot = String(await invokeCommand('get_data_root'));
    const copyPath = `${dataRoot}/templates/${folder}/${placeholderCopyName(id, s.fileName)}`;
    await invokeCommand('write_file_bytes', { path: copyPath, bytes: Array.from(bytes) });
    await saveTemplate(
      {
        formatVersion: 1,
        id,
        name,
        description: '',
        sourceFileName: s.fileName,
        sourceDocType: docType,
        fingerprint,
        fields: s.fields.map(templateFieldOf),
        summary: { docType, instructions: '', extractionHints: [], tags: [docType === 'excel' ? 'Excel模板' : 'Word模板'], ...s.summary },
        metadata: {
          sourceFilePath: copyPath,
          placeholderFilePath: copyPath,
          importedAt: new Date().toISOString(),
          isBlank: false,
        },
      },
      s.libraryId,
    );
    return `模板「${name}」已保存（${s.fields.length} 个字段，已写入占位符）`;
  } catch (error) {
    return `保存模板失败: ${errorText(error)}`;
  }
}

// "存为模板..." of a file in the explorer: a deep copy in the chosen library's root, recorded as
// a blank template. Answers the message to show.
export async function saveFileAsTemplate(workspaceId: string, node: ResourceNode, libraryId: string): Promise<string> {
  try {
    const copy = await invokeCommand('deep_copy_resource', { params: { resourceId: node.id, targetWorkspaceId: libraryId, targetParentId: null } });
    const paths = await invokeCommand('get_resource_abs_paths', { workspaceId: libraryId, resourceIds: [copy.id] }).catch(() => []);
    await importBlankTemplate({
      filePath: paths[0]?.abs_path || copy.relPath || copy.name,
      fileName: copy.name,
      name: stem(node.name),
      description: `从 ${node.name} 导入的文件模板`,
      docType: docTypeOf(copy.name, true),
      structureHash: `file_${copy.id}`,
      keyTexts: [stem(node.name)],
      sourceResourceId: copy.id,
      libraryId,
    });
    window.dispatchEvent(
      new CustomEvent(FILE_TEMPLATE_SAVED_EVENT, { detail: { workspaceId, sourceResourceId: node.id, templateName: stem(node.name), libraryId } }),
    );
    return `✅ 已将「${node.name}」存为文件模板`;
  } catch (error) {
    return `存为文件模板失败: ${errorText(error)}`;
  }
}

export interface Instantiated {
  node: ResourceNode;
  message: string;
  detail?: string;
}

// Makes a new file from a template in a folder, then fills its placeholders. Rejects with the
// failure of making the file (nothing is made then); a failed filling leaves the file as copied.
export async function instantiateFileTemplate(
  templateId: string,
  target: { workspaceId: string; folderId: string | null },
  newName: string,
  ask: (system: string, user: string, temperature: number) => Promise<string> = askChat,
): Promise<Instantiated> {
  const t = await getFileTemplateById(templateId);
  let node: ResourceNode | undefined;
  if (t.metadata?.sourceResourceId) {
    node = await invokeCommand('deep_copy_resource', {
      params: { resourceId: t.metadata.sourceResourceId, targetWorkspaceId: target.workspaceId, targetParentId: target.folderId, targetName: newName },
    });
  } else if (t.metadata?.sourceFilePath) {
    const created = await invokeCommand('import_files_from_paths', {
      workspaceId: target.workspaceId,
      parentId: target.folderId,
      paths: [t.metadata.sourceFilePath],
      relativePaths: null,
    });
    node = created.nodes[0];
    if (!node) throw new Error('文件复制失败');
    // The stored copy's name carries the template's id; the new file takes the name asked for.
    if (newName && node.name !== newName) {
      node = await invokeCommand('update_resource', { params: { workspaceId: target.workspaceId, resourceId: node.id, name: newName } });
    }
  } else {
    throw new Error(NO_SOURCE_TEXT);
  }
  try {
    const path = String(await invokeCommand('get_resource_blob_path', { workspaceId: target.workspaceId, resourceId: node.id }));
    const { filled, total } = extensionOf(node.name) === 'xlsx' ? await (await placeholders()).fillPlaceholders(path, [], { ask }) : { filled: 0, total: 0 };
    return {
      node,
      message:
        total > 0
          ? `✅ 已从模板「${t.name}」创建文件「${node.name}」并自动填写（${filled}/${total} 个占位符）`
          : `✅ 已从模板「${t.name}」创建文件「${node.name}」（未检测到占位符，跳过自动填写）`,
    };
  } catch (error) {
    return { node, message: `⚠️ 文件「${node.name}」已创建，但自动填写失败：${errorText(error)}`, detail: '可手动在模板引擎中打开后填写' };
  }
}
