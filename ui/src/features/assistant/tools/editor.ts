// The assistant's tools on the open Markdown editor and on plan documents ("canvas"): command
// batches, whole-text writes, creating a plan, ticking its steps, editing it as a revision, and
// drafting a procedure from it.
import { errorText, invokeCommand } from '../../../lib/ipc';
import {
  appendProgressToActiveEditor,
  appendToActiveCanvas,
  applyMarkdownToActiveEditor,
  catalogueLines,
  checkTodoInActiveEditor,
  editorDispatchBatch,
  getActiveEditor,
  getCanvasHeadings,
  getCanvasTodos,
  hasActiveEditor,
  insertAfterSectionInActiveEditor,
  isCanvasActive,
  level2Headings,
  replaceAllCanvasContent,
  replaceSectionInActiveEditor,
} from '../../editor';
import type { JsonSchema, ToolResult } from '../loop/types';
import { announceWorkspaceChanged, defineTool, failResult, okResult, raiseWindowEvent, rawTextArg, textArg } from './common';
import { isFailure, locateFile } from './located';
import { childPath, ensureFolderPath } from './paths';
import type { AssistantTool, ToolRunContext } from './registry';

export const NO_CANVAS = '当前没有打开的画布。请先调 canvas_create 创建画布。';
export const CANVAS_ALREADY_OPEN = '画布已打开,无需重复创建。**请直接在回复中补充内容,会自动追加到已有画布。**';
export const CANVAS_OPEN_REQUEST = 'velko-canvas-open-request';
export const CANVAS_STREAMING_ENABLE = 'velko-canvas-streaming-enable';
const CANVAS_FOLDER = 'Inbox';

const s = (description: string): JsonSchema => ({ type: 'string', description });

// ---- editor_dispatch, editor_set_markdown

async function editorDispatch(args: Record<string, unknown>): Promise<ToolResult> {
  if (!hasActiveEditor()) return failResult('无活跃编辑器');
  // The tool's approval card was the user's answer; the bridge does not ask again.
  const result = await editorDispatchBatch(args.commands, { skipApproval: true });
  return result.ok ? okResult({ applied: result.applied }) : failResult(result.error);
}

async function editorSetMarkdown(args: Record<string, unknown>): Promise<ToolResult> {
  const markdown = rawTextArg(args, 'markdown');
  if (markdown === undefined) return failResult('markdown 必填(完整的 Markdown 文本)');
  const result = applyMarkdownToActiveEditor(markdown);
  return result.ok ? okResult({ applied: result.applied }) : failResult(result.error);
}

// ---- canvas_create

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

// "_canvas-" and the local time as yyyymmdd-hhmmss.
export function canvasFileName(now: Date): string {
  const date = `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}`;
  const time = `${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
  return `_canvas-${date}-${time}.md`;
}

export function canvasSkeleton(intent: string): string {
  return [`# ${intent}`, '', '> AI 任务画布(可与用户对齐执行计划再分批做)', '', '## 待办', '', '- [ ] (待 AI 填充)', '', '## 字段约定', '', '## 输出', ''].join('\n');
}

async function setArchival(workspaceId: string, resourceId: string, record: Record<string, unknown>): Promise<boolean> {
  try {
    await invokeCommand('set_resource_archival_json', { workspaceId, resourceId, archivalJson: JSON.stringify(record) });
    return true;
  } catch (error) {
    console.warn('[canvas] set_resource_archival_json failed:', errorText(error));
    return false;
  }
}

async function canvasCreate(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const intent = textArg(args, 'intent');
  if (intent === '') return failResult('intent 必填(画布主题简述)');
  const open = getActiveEditor();
  if (open && isCanvasActive()) {
    raiseWindowEvent(CANVAS_STREAMING_ENABLE, { workspaceId: open.workspaceId, resourceId: open.resourceId });
    return okResult({ resource_id: open.resourceId, message: CANVAS_ALREADY_OPEN });
  }
  const ws = ctx.workspaceId;
  const folder = await ensureFolderPath(ws, [CANVAS_FOLDER]);
  if ('error' in folder) return failResult(folder.error);
  const fileName = canvasFileName(new Date());
  const node = await invokeCommand('create_resource', {
    params: { workspaceId: ws, parentId: folder.id, name: fileName, type: 'file', icon: null, mimeType: 'text/markdown' },
  });
  const initial = rawTextArg(args, 'initial_markdown');
  const content = initial !== undefined && initial.trim() !== '' ? initial : canvasSkeleton(intent);
  await invokeCommand('write_resource_text', { workspaceId: ws, resourceId: node.id, content });
  const archivalApplied = await setArchival(ws, node.id, {
    resource_subtype: 'canvas',
    source_intent: intent,
    created_by_ai: true,
    created_at: new Date().toISOString(),
  });
  announceWorkspaceChanged(ws);
  const path = childPath(`/${CANVAS_FOLDER}`, fileName);
  raiseWindowEvent(CANVAS_OPEN_REQUEST, { workspaceId: ws, resourceId: node.id, fileName, parentFolderId: folder.id, path, conversationId: ctx.conversationId });
  raiseWindowEvent(CANVAS_STREAMING_ENABLE, { workspaceId: ws, resourceId: node.id });
  return okResult({
    resource_id: node.id,
    path,
    archival_applied: archivalApplied,
    message:
      `画布已创建并在中栏打开: ${path}。你接下来的回复会直接流式写入画布(不要用 editor_dispatch 改画布)。` +
      '写完计划后请用户审阅并确认;确认后再逐个用 fs_write 创建各个输出文件。',
  });
}

// ---- canvas_update_step

function stepIndex(args: Record<string, unknown>): number | undefined {
  const v = args.step_index;
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isInteger(n) && n >= 0 ? n : undefined;
}

async function canvasUpdateStep(args: Record<string, unknown>): Promise<ToolResult> {
  const index = stepIndex(args);
  if (index === undefined) return failResult('step_index 必填(待办序号,从 0 开始)');
  const summary = textArg(args, 'result_summary');
  if (summary === '') return failResult('result_summary 必填(执行结果摘要)');
  if (!isCanvasActive()) return failResult(NO_CANVAS);
  const todos = getCanvasTodos();
  const todo = todos[index];
  if (!todo || todo.done) return failResult(`未找到第 ${index} 个待办(可能已勾选或序号越界)。当前待办列表: ${JSON.stringify(todos)}`);
  checkTodoInActiveEditor(index);
  appendProgressToActiveEditor(index, summary);
  const remaining = getCanvasTodos().filter((t) => !t.done);
  const message =
    remaining.length > 0
      ? `已勾选第 ${index + 1} 步。剩余 ${remaining.length} 个未完成待办,请继续执行第 ${remaining[0].index + 1} 步: ${remaining[0].text}`
      : `已勾选第 ${index + 1} 步。所有待办已完成!`;
  return okResult({ checked_step: index, remaining_count: remaining.length, remaining_todos: remaining, message });
}

// ---- canvas_edit

const EDIT_ACTIONS = ['replace_section', 'insert_after_section', 'append', 'replace_all'] as const;
type EditAction = (typeof EDIT_ACTIONS)[number];

async function canvasEdit(args: Record<string, unknown>): Promise<ToolResult> {
  const action = textArg(args, 'action') as EditAction;
  if (!EDIT_ACTIONS.includes(action)) return failResult('action 必填(replace_section / insert_after_section / append / replace_all)');
  const content = rawTextArg(args, 'content');
  if (content === undefined || content.trim() === '') return failResult('content 必填(要写入的内容)');
  const title = textArg(args, 'section_title');
  const sectioned = action === 'replace_section' || action === 'insert_after_section';
  if (sectioned && title === '') return failResult(`section_title 必填(${action} 需要指定章节标题)`);
  if (!isCanvasActive()) return failResult(NO_CANVAS);
  let applied: boolean;
  if (action === 'replace_section') applied = replaceSectionInActiveEditor(title, content);
  else if (action === 'insert_after_section') applied = insertAfterSectionInActiveEditor(title, content);
  else if (action === 'append') applied = appendToActiveCanvas(content);
  else applied = replaceAllCanvasContent(content);
  if (!applied) return failResult(`未找到章节「${title}」。画布中的标题: ${JSON.stringify(getCanvasHeadings())}`);
  return okResult({ action, ...(sectioned ? { section_title: title } : {}), message: '已以修订模式写入画布,请用户审阅后全部接受或全部拒绝。' });
}

// ---- canvas_to_sop_draft

const SLUG = /^[A-Za-z0-9_\-\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff]+$/;

export function tomlString(value: string): string {
  return '"' + value.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\r/g, '\\r').replace(/\n/g, '\\n') + '"';
}

export interface SopDraft {
  name: string;
  slug: string;
  description: string;
  sourcePath: string;
  sourceId: string;
  createdAt: string;
  steps: string[];
}

export function sopToml(d: SopDraft): string {
  const lines = [
    '# SOP 草稿(由 AI 从画布生成,请审阅后再启用)',
    `# 来源画布: ${d.sourcePath.replace(/[\r\n]/g, ' ')}`,
    'schema_version = "0.1"',
    'status = "draft"',
    `name = ${tomlString(d.name)}`,
    `slug = ${tomlString(d.slug)}`,
    `description = ${tomlString(d.description || '(待补充)')}`,
    `source_canvas = ${tomlString(d.sourcePath)}`,
    `source_canvas_id = ${tomlString(d.sourceId)}`,
    `created_at = ${tomlString(d.createdAt)}`,
    'created_by_ai = true',
    '',
  ];
  if (d.steps.length === 0) lines.push('# 画布中没有 "## " 标题,暂无步骤');
  for (const title of d.steps) lines.push('[[steps]]', `title = ${tomlString(title)}`, '');
  return lines.join('\n') + '\n';
}

export function sopMarkdown(d: SopDraft, source: string): string {
  const oneLine = (t: string) => t.replace(/[\r\n]/g, ' ').replace(/--/g, '- -');
  return [
    `<!-- SOP 草稿: ${oneLine(d.name)} (slug: ${oneLine(d.slug)}) -->`,
    `<!-- 来源画布: ${oneLine(d.sourcePath)} · 生成时间: ${d.createdAt} -->`,
    '',
    source,
  ].join('\n');
}

async function writeNewFile(ws: string, parentId: string | null, name: string, mimeType: string, content: string): Promise<string> {
  const node = await invokeCommand('create_resource', { params: { workspaceId: ws, parentId, name, type: 'file', icon: null, mimeType } });
  await invokeCommand('write_resource_text', { workspaceId: ws, resourceId: node.id, content });
  return node.id;
}

async function canvasToSopDraft(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const source = textArg(args, 'source_canvas_path');
  const slug = textArg(args, 'sop_slug');
  const name = textArg(args, 'sop_name');
  if (source === '' || slug === '' || name === '') return failResult('source_canvas_path / sop_slug / sop_name 必填');
  if (!SLUG.test(slug)) return failResult(`sop_slug 只能包含字母、数字、"_"、"-" 和中文: ${slug}`);
  const ws = ctx.workspaceId;
  const at = await locateFile(ws, { path: source }, (q) => `source_canvas_path ${q} 是文件夹,不是画布文件`);
  if (isFailure(at)) return at;
  const text = await invokeCommand('read_resource_text', { workspaceId: ws, resourceId: at.node.id });
  const markdown = typeof text === 'string' ? text : '';
  const folder = await ensureFolderPath(ws, ['.sop', slug]);
  if ('error' in folder) return failResult(folder.error);
  const draft: SopDraft = {
    name,
    slug,
    description: textArg(args, 'description'),
    sourcePath: at.r.path,
    sourceId: at.node.id,
    createdAt: new Date().toISOString(),
    steps: level2Headings(markdown),
  };
  const dir = `/.sop/${slug}`;
  const tomlId = await writeNewFile(ws, folder.id, 'SOP.toml', 'application/toml', sopToml(draft));
  const mdId = await writeNewFile(ws, folder.id, 'SOP.md', 'text/markdown', sopMarkdown(draft, markdown));
  const archival = (subtype: string) => ({ resource_subtype: subtype, sop_slug: slug, sop_status: 'draft', source_canvas: draft.sourcePath, created_at: draft.createdAt });
  await setArchival(ws, tomlId, archival('sop_toml'));
  await setArchival(ws, mdId, archival('sop_md'));
  announceWorkspaceChanged(ws);
  return okResult({
    sop_slug: slug,
    sop_name: name,
    sop_md_path: `${dir}/SOP.md`,
    sop_toml_path: `${dir}/SOP.toml`,
    sop_md_id: mdId,
    sop_toml_id: tomlId,
    steps_extracted: draft.steps.length,
    message: `已生成 SOP 草稿 ${dir}(${draft.steps.length} 个步骤),状态为 draft,请用户审阅。`,
  });
}

export const EDITOR_TOOLS: readonly AssistantTool[] = [
  {
    definition: defineTool(
      'editor_dispatch',
      '在中栏当前打开的 Markdown 编辑器里执行一批编辑命令(一批为一次可撤销的编辑;需要已打开的 Markdown 编辑器;执行前需用户审批)。' +
        '每条命令形如 {"cmd": 命令名, ...参数}。可用命令:\n' +
        catalogueLines(),
      { commands: { type: 'array', description: '命令列表,每项 {cmd, ...参数}', items: { type: 'object' } } },
      ['commands'],
    ),
    run: (args) => editorDispatch(args),
  },
  {
    definition: defineTool(
      'editor_set_markdown',
      '用给定 Markdown 替换当前打开编辑器的全部内容(随编辑器的自动保存写入文件)。',
      { markdown: s('完整的 Markdown 文本') },
      ['markdown'],
    ),
    run: (args) => editorSetMarkdown(args),
  },
  {
    definition: defineTool(
      'canvas_create',
      '创建任务画布(Inbox/_canvas-时间.md)并在中栏打开,用于与用户对齐执行计划;之后的回复会流式写入画布。仅在用户明确要求画布或计划审核时使用。',
      { intent: s('画布主题简述(8-30 字)'), initial_markdown: s('初始 Markdown;不给则用默认骨架') },
      ['intent'],
    ),
    run: (args, ctx) => canvasCreate(args, ctx),
  },
  {
    definition: defineTool(
      'canvas_update_step',
      '勾选画布中第 step_index 个待办(从 0 开始)并在文末追加该步骤的完成摘要。',
      { step_index: { type: 'integer', description: '待办序号,从 0 开始' }, result_summary: s('执行结果摘要') },
      ['step_index', 'result_summary'],
    ),
    run: (args) => canvasUpdateStep(args),
  },
  {
    definition: defineTool(
      'canvas_edit',
      '以修订模式编辑当前画布(用户可全部接受或全部拒绝):替换章节、在章节标题后插入、追加或整体替换。',
      {
        action: { type: 'string', enum: [...EDIT_ACTIONS] },
        section_title: s('章节标题(replace_section / insert_after_section 必填)'),
        content: s('要写入的 Markdown 内容'),
      },
      ['action', 'content'],
    ),
    run: (args) => canvasEdit(args),
  },
  {
    definition: defineTool(
      'canvas_to_sop_draft',
      '把画布整理为 SOP 草稿:生成 .sop/<slug>/SOP.toml(每个 "## " 标题为一个步骤)与 .sop/<slug>/SOP.md。',
      {
        source_canvas_path: s('画布的工作空间路径或资源 ID'),
        sop_slug: s('SOP 标识:字母、数字、_、- 或中文'),
        sop_name: s('SOP 名称'),
        description: s('SOP 描述'),
      },
      ['source_canvas_path', 'sop_slug', 'sop_name'],
    ),
    run: (args, ctx) => canvasToSopDraft(args, ctx),
  },
];
