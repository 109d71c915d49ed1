// The template engine's model extraction (values for the fields from the document's text) and
// its filling (each value written into its cell by the office tool).
import { answerObject } from '../../lib/modelAnswer';
import { errorText, invokeCommand } from '../../lib/ipc';
import type { TemplateField } from './fields';

interface RunReply {
  success?: boolean;
  exitCode?: number;
  stdout?: string;
  stderr?: string;
}

export type Ask = (system: string, user: string, temperature: number, maxTokens?: number) => Promise<string>;

export const EXTRACT_SYSTEM = '你是一个文档字段值提取助手。用户给你一个待填表格模板和参考文件内容，你需要根据每个字段的语义和填写说明，从参考文件中提取对应的值。严格返回JSON。';
const TEXT_LIMIT = 4000;

async function office(subcommand: string, args: string[]): Promise<RunReply> {
  return (await invokeCommand('ploverkit_run', { subcommand, args })) ?? {};
}

const failed = (r: RunReply) => r.success === false || (r.exitCode ?? 0) !== 0;

// The document's text through the office tool's text view; empty when it gives none.
export async function documentText(filePath: string): Promise<string> {
  try {
    const r = await office('view', [filePath, 'text']);
    return failed(r) ? '' : (r.stdout ?? '');
  } catch {
    return '';
  }
}

export interface ExtractTemplate {
  name: string;
  description?: string;
  docType: string;
  instructions?: string;
  hints?: string[];
  dependencies?: string;
}

export function extractPrompt(t: ExtractTemplate, fields: readonly TemplateField[], filePath: string, text: string): string {
  const sections: string[][] = [['# 模板信息', `- 模板名: ${t.name}`, ...(t.description ? [`- 描述: ${t.description}`] : []), `- 文档类型: ${t.docType}`]];
  if (t.instructions) sections.push(['## 填写说明', t.instructions]);
  if (t.hints?.length) sections.push(['## 提取规则', ...t.hints.map((h) => `- ${h}`)]);
  sections.push([
    '## 待填字段列表',
    ...fields.map((f) => `- ${f.required ? '(必填)' : '(选填)'} [${f.fieldType}] ${f.name}${f.semantic ? ` — ${f.semantic}` : ''}`),
  ]);
  if (t.dependencies) sections.push(['## 字段依赖关系', t.dependencies]);
  sections.push(['## 参考文件内容', `### ${filePath}`, text ? [...text].slice(0, TEXT_LIMIT).join('') : '(文件内容未提供)']);
  sections.push([
    '## 输出要求',
    '请严格返回 JSON，格式为 {"字段名": "提取到的值", ...}。不确定的字段留空字符串。',
    '日期类字段统一用 YYYY-MM-DD 格式，数字类字段不要加千分位。',
  ]);
  return sections.map((s) => s.join('\n')).join('\n\n');
}

// Answers the fields with the model's values and the message to show. A reply that is no JSON
// leaves the fields as they were.
export async function extractValues(
  t: ExtractTemplate,
  fields: readonly TemplateField[],
  filePath: string,
  ask: Ask,
  progress: (text: string) => void = () => {},
): Promise<{ fields: TemplateField[]; message: string }> {
  if (fields.length === 0) return { fields: [...fields], message: '没有可提取的字段，请先识别文档' };
  try {
    progress('正在读取文档内容...');
    const text = await documentText(filePath);
    progress('AI 分析字段语义并提取值...');
    const answer = answerObject(await ask(EXTRACT_SYSTEM, extractPrompt(t, fields, filePath, text), 0.1, 800));
    let n = 0;
    const next = fields.map((f) => {
      const v = answer?.[f.name] ?? answer?.[f.id];
      if (typeof v !== 'string' && typeof v !== 'number') return f;
      n += 1;
      return { ...f, value: String(v), valueSource: 'llm' as const, confidence: 0.85 };
    });
    return { fields: next, message: `AI 提取完成：${n}/${fields.length} 个字段提取到值` };
  } catch (error) {
    return { fields: [...fields], message: `AI 提取失败: ${errorText(error)}` };
  }
}

export function fillTarget(f: TemplateField, isWorkbook: boolean): string {
  const addr = f.location.addr;
  if (!isWorkbook || addr.startsWith('/')) return addr;
  return `/${f.location.sheetName || '第1页'}/${addr}`;
}

// Writes each field that has a value and a place. `allDone` is true only when every write
// succeeded (the view then recognises the document again).
export async function fillDocument(filePath: string, fields: readonly TemplateField[], isWorkbook: boolean): Promise<{ message: string; allDone: boolean }> {
  const todo = fields.filter((f) => f.value.trim() !== '' && f.location.addr);
  if (todo.length === 0) return { message: '没有可填入的字段值', allDone: false };
  try {
    let ok = 0;
    const failures: string[] = [];
    for (const f of todo) {
      const r = await office('set', [filePath, fillTarget(f, isWorkbook), '--prop', `value=${f.value}`, '--json']);
      if (failed(r)) failures.push(`${f.location.addr}(${f.name}): ${r.stderr || '写入失败'}`);
      else ok += 1;
    }
    if (failures.length === 0) return { message: `✅ 成功填入 ${ok} 个字段到文档`, allDone: true };
    const shown = failures.slice(0, 3).join('; ') + (failures.length > 3 ? '...' : '');
    return { message: `填入完成：${ok} 个成功，${failures.length} 个失败。\n失败：${shown}`, allDone: false };
  } catch (error) {
    return { message: `填入文档失败: ${errorText(error)}`, allDone: false };
  }
}
