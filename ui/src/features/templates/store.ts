// File templates: their record, kept in the core's template store with a copy in local storage,
// and the operations that save, list, read and delete them.
import { errorText, invokeCommand, isDesktopRuntime } from '../../lib/ipc';
import { randomBase36 } from '../../lib/random';
import { readJson, removeKey, writeJson } from '../../lib/storage';
import type { FieldLocation, FieldType, TemplateField } from './fields';
import type { DocType, Fingerprint } from './matching';

export const FILE_TEMPLATES_WORKSPACE = '__file_templates__';
export const FILE_TEMPLATE_TYPE = 'file_template';
const INDEX_KEY = 'tallowmere.templates.index';
const copyKey = (id: string) => `tallowmere.templates.${id}`;

export interface FileTemplateField {
  id: string;
  name: string;
  semanticPath: string;
  semantic: string;
  location: FieldLocation;
  fieldType: FieldType;
  expectedFormat?: string;
  required: boolean;
  confidence: number;
  source: string;
}

export interface FileTemplate {
  formatVersion: 1;
  id: string;
  name: string;
  description: string;
  sourceFileName: string;
  sourceDocType: DocType;
  fingerprint: Fingerprint;
  fields: FileTemplateField[];
  summary: { docType: string; instructions: string; fieldDependencies?: unknown; extractionHints: string[]; tags: string[] };
  metadata: { sourceFilePath?: string; sourceResourceId?: string; placeholderFilePath?: string; importedAt: string; isBlank: boolean };
  createdAt: string;
  updatedAt: string;
  useCount: number;
}

interface TemplateRecord {
  id: string;
  name: string;
  description?: string | null;
  schemaJson: string;
  createdAt: string;
  updatedAt: string;
  libraryId?: string | null;
}

export const newTemplateId = (now = Date.now()) => `tpl_${now.toString(36)}_${randomBase36(6)}`;
const nowText = () => new Date().toISOString();

export function templateFieldOf(f: TemplateField): FileTemplateField {
  return {
    id: f.id,
    name: f.name,
    semanticPath: f.semanticPath,
    semantic: f.semantic,
    location: f.location,
    fieldType: f.fieldType,
    required: f.required,
    confidence: f.confidence,
    source: f.valueSource,
  };
}

// ---- local copies

function localCopy(id: string): FileTemplate | undefined {
  return readJson<FileTemplate | undefined>(copyKey(id), undefined);
}

function writeLocal(t: FileTemplate): void {
  writeJson(copyKey(t.id), t);
  const index = readJson<string[]>(INDEX_KEY, []);
  if (!index.includes(t.id)) writeJson(INDEX_KEY, [...(Array.isArray(index) ? index : []), t.id]);
}

function localTemplates(): FileTemplate[] {
  const index = readJson<unknown>(INDEX_KEY, []);
  const ids = Array.isArray(index) ? index.filter((x): x is string => typeof x === 'string') : [];
  return ids.map(localCopy).filter((t): t is FileTemplate => Boolean(t && typeof t === 'object' && t.id));
}

const newestFirst = (a: FileTemplate, b: FileTemplate) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0);

// ---- the core's template store

// A stored record as a file template; the record's id, name, description and times win over
// those inside its JSON. Undefined when the JSON is unreadable.
export function templateOfRecord(r: TemplateRecord): FileTemplate | undefined {
  let parsed: unknown;
  try {
    parsed = JSON.parse(r.schemaJson);
  } catch {
    return undefined;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return undefined;
  const t = parsed as FileTemplate;
  return {
    ...t,
    fields: Array.isArray(t.fields) ? t.fields : [],
    id: r.id,
    name: r.name,
    description: r.description ?? t.description ?? '',
    createdAt: r.createdAt,
    updatedAt: r.updatedAt,
  };
}

// Upserts into the core. Rejects with the core's error text.
export async function saveFileTemplate(t: FileTemplate, libraryId?: string): Promise<TemplateRecord> {
  return await invokeCommand('etl_upsert_template', {
    params: {
      workspaceId: FILE_TEMPLATES_WORKSPACE,
      name: t.name,
      schemaJson: JSON.stringify(t),
      description: t.description,
      fingerprint: t.fingerprint.structureHash,
      templateType: FILE_TEMPLATE_TYPE,
      sourceFilePath: t.metadata.sourceFilePath ?? null,
      sourceResourceId: t.metadata.sourceResourceId ?? null,
      libraryId: libraryId ?? null,
    },
  });
}

// Keeps a local copy first, so a failing core loses nothing; answers the template as stored.
export async function saveTemplate(input: Omit<FileTemplate, 'id' | 'createdAt' | 'updatedAt' | 'useCount'> & Partial<FileTemplate>, libraryId?: string): Promise<FileTemplate> {
  const now = nowText();
  const previous = input.id ? localCopy(input.id) : undefined;
  let t: FileTemplate = previous
    ? { ...input, id: previous.id, createdAt: previous.createdAt, useCount: previous.useCount, updatedAt: now }
    : { ...input, id: input.id ?? newTemplateId(), createdAt: input.createdAt ?? now, updatedAt: now, useCount: 0 };
  writeLocal(t);
  if (!isDesktopRuntime()) return t;
  try {
    const record = await saveFileTemplate(t, libraryId);
    if (record.id !== t.id) {
      // The core keys its records itself; the local copy follows its id.
      removeKey(copyKey(t.id));
      writeJson(INDEX_KEY, readJson<string[]>(INDEX_KEY, []).filter((id) => id !== t.id));
    }
    t = { ...t, id: record.id, createdAt: record.createdAt, updatedAt: record.updatedAt };
    writeLocal(t);
  } catch (error) {
    console.warn('[store] saveTemplate: SQLite 写入失败,降级到 localStorage', errorText(error));
  }
  return t;
}

// The core's file templates, newest first; the local copies when the core has none.
export async function listFileTemplates(): Promise<FileTemplate[]> {
  const records = await invokeCommand('etl_list_templates_by_type', { workspaceId: FILE_TEMPLATES_WORKSPACE, templateType: FILE_TEMPLATE_TYPE });
  return (Array.isArray(records) ? records : []).map(templateOfRecord).filter((t): t is FileTemplate => Boolean(t)).sort(newestFirst);
}

export async function listTemplates(): Promise<FileTemplate[]> {
  let stored: FileTemplate[] = [];
  if (isDesktopRuntime()) {
    try {
      stored = await listFileTemplates();
    } catch (error) {
      console.warn('[store] listTemplates: 读取模板失败,使用本地副本', errorText(error));
    }
  }
  return stored.length > 0 ? stored : localTemplates().sort(newestFirst);
}

export async function listFileTemplatesByLibrary(libraryId: string): Promise<FileTemplate[]> {
  const records = await invokeCommand('etl_list_templates_by_library', { libraryId });
  return (Array.isArray(records) ? records : [])
    .filter((r) => (r.templateType ?? FILE_TEMPLATE_TYPE) === FILE_TEMPLATE_TYPE)
    .map(templateOfRecord)
    .filter((t): t is FileTemplate => Boolean(t));
}

export class TemplateReadError extends Error {}

// Rejects with "模板 {id} 不存在" or "模板数据解析失败".
export async function getFileTemplateById(templateId: string): Promise<FileTemplate> {
  const record = await invokeCommand('etl_get_template_by_id', { templateId });
  if (!record) throw new TemplateReadError(`模板 ${templateId} 不存在`);
  const t = templateOfRecord(record);
  if (!t) throw new TemplateReadError('模板数据解析失败');
  return t;
}

export async function deleteFileTemplate(templateId: string): Promise<void> {
  await invokeCommand('etl_delete_template', { templateId });
  removeKey(copyKey(templateId));
  writeJson(INDEX_KEY, readJson<string[]>(INDEX_KEY, []).filter((id) => id !== templateId));
}

export interface BlankTemplateInput {
  filePath?: string;
  fileName: string;
  name?: string;
  description?: string;
  docType: DocType;
  structureHash: string;
  keyTexts: string[];
  fields?: FileTemplateField[];
  summary?: Partial<FileTemplate['summary']>;
  sourceResourceId?: string;
  libraryId?: string;
}

const stem = (fileName: string) => fileName.replace(/\.[^.]*$/, '');

export function importBlankTemplate(input: BlankTemplateInput): Promise<FileTemplate> {
  const fields = input.fields ?? [];
  return saveTemplate(
    {
      formatVersion: 1,
      name: input.name || stem(input.fileName),
      description: input.description || `从 ${input.fileName} 导入的空白模板`,
      sourceFileName: input.fileName,
      sourceDocType: input.docType,
      fingerprint: { structureHash: input.structureHash, keyTexts: input.keyTexts },
      fields,
      summary: {
        docType: input.docType,
        instructions: '',
        extractionHints: [],
        ...input.summary,
        tags: input.summary?.tags ?? [input.docType, '空白模板'],
      },
      metadata: {
        ...(input.filePath ? { sourceFilePath: input.filePath } : {}),
        ...(input.sourceResourceId ? { sourceResourceId: input.sourceResourceId } : {}),
        importedAt: nowText(),
        isBlank: fields.length === 0,
      },
    },
    input.libraryId,
  );
}
