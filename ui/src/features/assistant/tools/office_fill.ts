// Filling the "{{name}}" placeholders of a workbook from the user's files: the office tool finds
// the placeholder cells and reads the files as text, the run's model picks the values, and the
// office tool writes them into the cells, leaving their styles alone.
import { errorText, invokeCommand } from '../../../lib/ipc';
import { answerObject } from '../../../lib/modelAnswer';
import type { ToolResult } from '../loop/types';
import { announceWorkspaceChanged, defineTool, failResult, okResult, textArg } from './common';
import { isFailure } from './located';
import { extensionOf, locateOfficeNode, officeFileOf, parsedOutput, runOffice } from './office_files';
import type { AssistantTool, ToolRunContext } from './registry';

export const FILL_SYSTEM_PROMPT = '你是文档填写助手。从用户提供的上下文文件中抽取信息，填入模板占位符。只返回 JSON，不要解释。';
export const CONTEXT_TEXT_LIMIT = 30000;
const OFFICE_TEXT_FORMATS = new Set(['doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx']);

export interface Placeholder {
  name: string;
  sheet: string;
  cell: string;
}

// The placeholders of the office tool's query hits ({path:"/Sheet/A1", text}), in order; a name
// that occurs in several cells is listed once per cell.
export function placeholdersOf(queryOutput: unknown): Placeholder[] {
  const o = queryOutput as { data?: { results?: unknown }; results?: unknown } | null;
  const hits = Array.isArray(o?.data?.results) ? o.data.results : Array.isArray(o?.results) ? o.results : [];
  const out: Placeholder[] = [];
  for (const hit of hits as Array<{ path?: unknown; text?: unknown; value?: unknown }>) {
    const path = typeof hit?.path === 'string' ? hit.path : '';
    const text = typeof hit?.text === 'string' ? hit.text : typeof hit?.value === 'string' ? hit.value : '';
    const at = path.lastIndexOf('/');
    if (at <= 0) continue;
    const sheet = path.slice(1, at);
    const cell = path.slice(at + 1);
    for (const m of text.matchAll(/\{\{\s*([^{}]+?)\s*\}\}/g)) out.push({ name: m[1], sheet, cell });
  }
  return out;
}

// The JSON object of a model answer: a fenced json block, else the first brace span.
export { answerObject } from '../../../lib/modelAnswer';

export function fillUserMessage(placeholders: readonly Placeholder[], files: ReadonlyArray<{ path: string; text: string }>): string {
  const lines = ['模板占位符:'];
  for (const p of placeholders) lines.push(`- {{${p.name}}}（工作表 ${p.sheet}，单元格 ${p.cell}）`);
  lines.push('', '上下文文件:');
  for (const f of files) lines.push(`### ${f.path}`, f.text, '');
  if (files.length === 0) lines.push('（无）', '');
  lines.push('请返回一个 JSON 对象：键为占位符名称，值为要填入的内容；上下文中找不到的填空字符串 ""。');
  return lines.join('\n');
}

// The text of the office tool's text view: its JSON reply's content, or the output as it is.
function viewText(stdout: string): string {
  const v = parsedOutput(stdout) as unknown;
  if (typeof v === 'string') return v;
  const d = (v as { data?: unknown })?.data ?? v;
  for (const key of ['content', 'text', 'output']) {
    const t = (d as Record<string, unknown> | null)?.[key];
    if (typeof t === 'string') return t;
  }
  return JSON.stringify(v);
}

async function contextText(ctx: ToolRunContext, raw: string): Promise<{ path: string; text: string } | ToolResult> {
  const at = await locateOfficeNode(ctx.workspaceId, raw);
  if (isFailure(at)) return at;
  let text: string;
  if (OFFICE_TEXT_FORMATS.has(extensionOf(at.node.name))) {
    const file = await officeFileOf(ctx.workspaceId, at, true);
    const reply = await runOffice('查看文档', 'view', [file.file, 'text', '--json']);
    if (isFailure(reply)) return reply;
    text = viewText(reply.stdout ?? '');
  } else {
    text = String(await invokeCommand('read_resource_text', { workspaceId: ctx.workspaceId, resourceId: at.node.id }));
  }
  return { path: at.path, text: [...text].slice(0, CONTEXT_TEXT_LIMIT).join('') };
}

async function fillPlaceholders(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const raw = textArg(args, 'target_file_path');
  if (raw === '') return failResult('缺少 target_file_path 参数');
  const contexts = args.context_file_paths ?? [];
  if (!Array.isArray(contexts) || contexts.some((p) => typeof p !== 'string')) return failResult('context_file_paths 必须是路径数组');
  const ws = ctx.workspaceId;
  const at = await locateOfficeNode(ws, raw);
  if (isFailure(at)) return at;
  if (extensionOf(at.node.name) !== 'xlsx') return failResult(`目标文件必须是 .xlsx 工作簿: ${at.path}`);
  if (!ctx.askModel) return failResult('未配置 AI 模型，无法填写占位符');
  const target = await officeFileOf(ws, at, false);

  const found = await runOffice('查询占位符', 'query', [target.file, 'cell', '--find', '{{', '--json']);
  if (isFailure(found)) return found;
  const placeholders = placeholdersOf(parsedOutput(found.stdout ?? ''));
  const names = [...new Set(placeholders.map((p) => p.name))];
  if (names.length === 0) return failResult(`工作簿中没有找到 {{占位符}}: ${at.path}`);

  const files: Array<{ path: string; text: string }> = [];
  for (const p of contexts as string[]) {
    const read = await contextText(ctx, p);
    if ('ok' in read) return read;
    files.push(read);
  }

  let answer: string;
  try {
    answer = await ctx.askModel({ system: FILL_SYSTEM_PROMPT, user: fillUserMessage(placeholders, files), temperature: 0.1 }, ctx.signal);
  } catch (error) {
    return failResult(`AI 填写失败: ${errorText(error)}`);
  }
  const values = answerObject(answer);
  if (!values) return failResult('AI 返回的内容不是有效的 JSON，工作簿未修改');

  // A placeholder the files do not answer stays in its cell for the user to see.
  const data: Record<string, string> = {};
  for (const name of names) {
    const v = values[name];
    const text = v === undefined || v === null ? '' : typeof v === 'string' ? v : JSON.stringify(v);
    if (text !== '') data[name] = text;
  }
  const filled = Object.keys(data).length;
  if (filled > 0) {
    const merged = await runOffice('填写占位符', 'merge', [target.file, '--data', JSON.stringify(data), '--json']);
    if (isFailure(merged)) return merged;
    announceWorkspaceChanged(ws);
  }
  return okResult({ target: at.path, filled, total: names.length, message: `已用 AI 填写占位符（${filled}/${names.length} 个已替换）` });
}

export const FILL_PLACEHOLDERS_TOOL: AssistantTool = {
  definition: {
    ...defineTool(
      'fs_xlsx_fill_placeholders',
      '用 AI 从上下文文件中抽取信息,填写 Excel 模板里的 {{字段名}} 占位符(保留单元格样式)。',
      {
        target_file_path: { type: 'string', description: '要填写的 .xlsx 模板的工作空间路径' },
        context_file_paths: { type: 'array', items: { type: 'string' }, description: '提供信息的上下文文件路径' },
      },
      ['target_file_path'],
    ),
    supportedExtensions: ['xlsx'],
  },
  run: fillPlaceholders,
};
