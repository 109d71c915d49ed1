// The new data table dialog's rules: field types offered, fields taken from a template or from a
// model's answer, the model prompts, and the checked creation request.
import { invokeCommand, type ExtractionTemplateRecordReply } from '../../../lib/ipc';

export const FIELD_TYPES = [
  ['text', '文本'], ['number', '数字'], ['date', '日期'], ['datetime', '日期时间'], ['time', '时间'],
  ['boolean', '是/否'], ['email', '邮箱'], ['phone', '电话'], ['url', '链接'], ['currency', '货币'],
  ['percentage', '百分比'], ['address', '地址'], ['id', 'ID/编号'], ['enum', '枚举/单选'], ['json', 'JSON'],
] as const;
const TYPE_NAMES: ReadonlySet<string> = new Set(FIELD_TYPES.map(([t]) => t));

export interface DraftField {
  name: string;
  type: string;
  comment: string;
}

export const firstField = (): DraftField => ({ name: '字段1', type: 'text', comment: '' });
export const nextField = (count: number): DraftField => ({ name: `字段${count + 1}`, type: 'text', comment: '' });

function asDraftField(item: unknown): DraftField {
  const o = (typeof item === 'object' && item !== null ? item : {}) as Record<string, unknown>;
  const name = typeof o.name === 'string' && o.name.trim() ? o.name : '字段';
  const type = typeof o.type === 'string' && TYPE_NAMES.has(o.type) ? o.type : 'text';
  const comment = typeof o.comment === 'string' ? o.comment : '';
  return { name, type, comment };
}

export interface DataTableTemplate {
  id: string;
  name: string;
  description?: string | null;
  schema: unknown[];
}

// A template as the catalogue lists it; a schema that does not parse is empty.
export function templateOf(record: Pick<ExtractionTemplateRecordReply, 'id' | 'name' | 'description' | 'schemaJson'>): DataTableTemplate {
  let schema: unknown[] = [];
  try {
    const parsed = JSON.parse(record.schemaJson);
    if (Array.isArray(parsed)) schema = parsed;
  } catch {
    schema = [];
  }
  return { id: record.id, name: record.name, description: record.description ?? null, schema };
}

export const templateFields = (t: DataTableTemplate): DraftField[] => (t.schema.length > 0 ? t.schema.map(asDraftField) : [firstField()]);

export const DESCRIPTION_SYSTEM =
  '你是 Tallowmere 数据表设计助手。根据用户输入的数据表名称，生成一段简洁的数据表说明（1-3句话），描述该表的用途、包含哪些信息、用于什么场景。只输出说明文本，不要加任何前缀。';

export const FIELDS_SYSTEM = `你是 Tallowmere 数据表设计助手。根据用户输入的数据表名称和说明，生成该数据表的字段定义。

返回 JSON 数组，每个元素包含:
- name: 字段名（中文，如"姓名""工号""薪资"）
- type: 字段类型，只能是以下之一: text, number, date, datetime, time, boolean, email, phone, url, currency, percentage, address, id, enum, json
- comment: 字段备注（抽取说明，如"员工唯一工号""月薪金额，单位元"）

只输出 JSON 数组，不要加任何前缀或 markdown 代码块。`;

export const descriptionQuestion = (name: string) => ({ system: DESCRIPTION_SYSTEM, user: `请为"${name}"数据表生成说明` });

export function fieldsQuestion(name: string, description: string) {
  const tail = description.trim() ? `\n数据表说明:${description.trim()}` : '';
  return { system: FIELDS_SYSTEM, user: `请为"${name}"数据表生成字段定义。${tail}` };
}

export const NO_FIELDS_FROM_MODEL = 'AI 未返回有效字段定义，请手动添加';

// The fields of a model's answer; throws NO_FIELDS_FROM_MODEL for anything but a non-empty list.
export function parseModelFields(answer: string): DraftField[] {
  let text = answer.trim();
  if (text.startsWith('```')) text = text.replace(/^```[a-zA-Z]*\s*/, '').replace(/```\s*$/, '');
  let parsed: unknown;
  try {
    parsed = JSON.parse(text.trim());
  } catch {
    throw new Error(NO_FIELDS_FROM_MODEL);
  }
  if (!Array.isArray(parsed) || parsed.length === 0) throw new Error(NO_FIELDS_FROM_MODEL);
  return parsed.map(asDraftField);
}

export const tableFileName = (name: string) => (name.toLowerCase().endsWith('.xlsx') ? name : `${name}.xlsx`);

export interface CreateRequest {
  workspaceId: string;
  parentId: string | null;
  name: string;
  headers: string[];
  fieldTypes: string[];
  fieldComments: string[];
  headerLayout: null;
  description: string | null;
}

// The creation request, or the text that says what is missing.
export function createRequest(workspaceId: string, parentId: string | null, name: string, description: string, fields: DraftField[]): CreateRequest | string {
  const trimmed = name.trim();
  if (!trimmed) return '请输入数据表名称';
  const named = fields.filter((f) => f.name.trim() !== '');
  if (named.length === 0) return '请至少添加一个字段';
  return {
    workspaceId,
    parentId,
    name: trimmed,
    headers: named.map((f) => f.name.trim()),
    fieldTypes: named.map((f) => f.type),
    fieldComments: named.map((f) => f.comment.trim()),
    headerLayout: null,
    description: description.trim() || null,
  };
}

export async function listDataTableTemplates(workspaceId: string): Promise<DataTableTemplate[]> {
  return (await invokeCommand('etl_list_templates_by_type', { workspaceId, templateType: 'data_table' })).map(templateOf);
}

export function createDataTable(request: CreateRequest) {
  return invokeCommand('create_data_table', { params: request });
}
