// Every text the data table flows send to a model, in one place.
import { fieldKey, type MetaField } from './rules/meta';

export interface PromptMessage {
  role: 'system' | 'user';
  content: string;
}

export const ROUTE_PREVIEW_CHARS = 6000;
export const EXTRACTION_CONTENT_CHARS = 50000;

const ROUTE_SYSTEM =
  '你是后台数据抽取的路由器。只判断给定文本是否足够结构化；若表格布局、印章、图片位置或视觉关系会影响字段值，选择 multimodal，否则选择 structured。只能输出 JSON：{"mode":"structured"} 或 {"mode":"multimodal"}。';

const firstChars = (text: string, n: number): string => (text.length > n ? text.slice(0, n) : text);

export function routePrompt(fileName: string, content: string): PromptMessage[] {
  return [
    { role: 'system', content: ROUTE_SYSTEM },
    { role: 'user', content: `文件：${fileName}\n内容预览：\n${firstChars(content, ROUTE_PREVIEW_CHARS)}` },
  ];
}

const EXTRACTOR_ROLE = '你是独立的“数据表后台自动抽取器”，不是对话助手，不能解释、不能调用工具、不能引用聊天记录。';
const CONFIGURED_STRATEGY = '字段备注中含【AI提取】的内容是已配置策略，优先严格遵守；其他字段按名称和类型提取。';
const GENERIC_STRATEGY = '当前表尚未形成足够字段策略。按字段名称、类型和文件内容做通用抽取；无法确定时不要编造。';
const OUTPUT_RULE =
  '只输出 JSON 数组；每项为 {"fields":{"字段键":"值"},"confidence":{"字段键":0到1}}。字段键只能使用给定 schema 的 key；空值字段省略；一份文件有多条记录时输出多项；不得输出 Markdown 或任何额外文字。';

export function visibleFields(fields: readonly MetaField[]): MetaField[] {
  return fields.filter((f) => f.visible !== false);
}

export function extractionSchema(fields: readonly MetaField[]): string {
  return JSON.stringify(visibleFields(fields).map((f) => ({ key: fieldKey(f), type: f.type || 'text', instruction: f.comment ?? '' })));
}

export function extractionPrompt(fileName: string, content: string, fields: readonly MetaField[], strategyMode: 'configured' | 'generic'): PromptMessage[] {
  const strategy = strategyMode === 'configured' ? CONFIGURED_STRATEGY : GENERIC_STRATEGY;
  return [
    { role: 'system', content: `${EXTRACTOR_ROLE}${strategy}\n\n${OUTPUT_RULE}\n\n字段 schema：${extractionSchema(fields)}` },
    { role: 'user', content: `源文件：${fileName}\n\n可用内容：\n${firstChars(content, EXTRACTION_CONTENT_CHARS)}` },
  ];
}
