// The office tools that drive the office command-line tool: one subcommand per tool with the
// model's values passed through, on the stored file (or the converted copy of a legacy file).
import { readFileBytes } from '../../../lib/ipc';
import type { JsonSchema, ToolResult } from '../loop/types';
import { announceWorkspaceChanged, boolArg, defineTool, failResult, intArg, quoted, rawTextArg, textArg } from './common';
import { isFailure } from './located';
import {
  dropOutput,
  extensionOf,
  locateOfficeNode,
  officeFileOf,
  okWithStdout,
  outputResource,
  parsedOutput,
  runOffice,
  scratchFile,
  writeBack,
  type OfficeFile,
  type RunReply,
} from './office_files';
import { OFFICE_DOCUMENT_TOOLS } from './office_documents';
import { FILL_PLACEHOLDERS_TOOL } from './office_fill';
import type { AssistantTool, ToolRunContext } from './registry';

const ALL_OFFICE = ['docx', 'xlsx', 'pptx', 'doc', 'xls', 'ppt'];
const VIEW_MODES = ['text', 'outline', 'stats', 'html', 'annotated', 'issues', 'svg', 'screenshot', 'pdf', 'forms'];
const MODE_FORMATS: Record<string, string[]> = { svg: ['pptx'], forms: ['docx'] };
const RAW_SET_ACTIONS = ['append', 'prepend', 'insertbefore', 'insertafter', 'replace', 'remove', 'setattr'];
const MARK_PROPS = ['find', 'color', 'note', 'tofix', 'regex'];
export const WATCH_DEFAULT_PORT = 26315;

type Args = Record<string, unknown>;

// How a tool says an argument is missing: most tools "缺少 x 参数", the watch, mark and resident
// tools "x 参数必填".
type MissingStyle = 'lack' | 'required';

function missingText(key: string, style: MissingStyle, example?: string): string {
  if (style === 'required') return `${key} 参数必填`;
  return `缺少 ${key} 参数${example ? `(例如 ${example})` : ''}`;
}

// A value the model may send as text, number or boolean, as the tool's text; undefined when absent.
function valueText(args: Args, key: string): string | undefined {
  const v = args[key];
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return undefined;
}

class Refusal extends Error {}

function need(args: Args, key: string, style: MissingStyle, example?: string): string {
  const v = textArg(args, key);
  if (v === '') throw new Refusal(missingText(key, style, example));
  return v;
}

function jsonArg(args: Args, key: string): unknown {
  const raw = args[key];
  if (typeof raw !== 'string') return raw;
  try {
    return JSON.parse(raw);
  } catch {
    throw new Refusal(`${key} 参数不是有效的 JSON: ${raw}`);
  }
}

// "--prop key=value" for each entry of an object.
function propArgs(props: unknown): string[] {
  if (typeof props !== 'object' || props === null || Array.isArray(props)) return [];
  return Object.entries(props as Record<string, unknown>).flatMap(([k, v]) => ['--prop', `${k}=${typeof v === 'string' ? v : JSON.stringify(v)}`]);
}

// What one wrapper does once its document is found: the subcommand and arguments, and the
// result's own fields from the answer.
interface Plan {
  subcommand: string;
  args: string[];
  json?: boolean;
  changes?: boolean;
  fields: (reply: RunReply) => Record<string, unknown>;
  // Run by the background starter instead of waiting for the answer.
  spawn?: boolean;
  output?: { raw: string; scratch?: { ext: string } };
}

interface WrapperSpec {
  name: string;
  operation: string;
  description: string;
  properties: Record<string, JsonSchema>;
  required: string[];
  // Extensions the document must have, with the refusal.
  formats?: { exts: string[]; refusal: (ext: string) => string };
  supportedExtensions: string[];
  convertLegacy?: boolean;
  // Without a document (help).
  noFile?: boolean;
  missingStyle?: MissingStyle;
  plan: (args: Args, file: OfficeFile | undefined, ctx: ToolRunContext) => Promise<Plan> | Plan;
}

const str = (description: string): JsonSchema => ({ type: 'string', description });
const FILE_PATH = str('工作空间路径或资源 ID');

function extText(ext: string): string {
  return ext === '' ? '(无)' : ext;
}

function familyRefusal(prefix: string, exts: string[]) {
  return (ext: string) => `${prefix} 工具仅支持 ${exts.map((e) => `.${e}`).join('/')} 格式,当前文件扩展名: .${extText(ext)}`;
}

async function runWrapper(spec: WrapperSpec, args: Args, ctx: ToolRunContext): Promise<ToolResult> {
  const ws = ctx.workspaceId;
  const style = spec.missingStyle ?? 'lack';
  let file: OfficeFile | undefined;
  try {
    if (!spec.noFile) {
      const raw = need(args, 'file_path', style);
      const at = await locateOfficeNode(ws, raw);
      if (isFailure(at)) return at;
      const ext = extensionOf(at.node.name);
      if (spec.formats && !spec.formats.exts.includes(ext)) return failResult(spec.formats.refusal(ext));
      // The other arguments are checked before a legacy file is converted.
      await spec.plan(args, undefined, ctx);
      file = await officeFileOf(ws, at, spec.convertLegacy !== false);
    }
    const plan = await spec.plan(args, file, ctx);
    return await execute(spec, plan, file, ws);
  } catch (error) {
    if (error instanceof Refusal) return failResult(error.message);
    throw error;
  }
}

async function execute(spec: WrapperSpec, plan: Plan, file: OfficeFile | undefined, ws: string): Promise<ToolResult> {
  let args = [...plan.args];
  let out: Awaited<ReturnType<typeof outputResource>> | undefined;
  let scratch: string | undefined;
  if (plan.output) {
    if (plan.output.raw !== '') {
      out = await outputResource(ws, plan.output.raw);
      if (isFailure(out)) return out;
    } else if (plan.output.scratch) {
      scratch = await scratchFile(plan.output.scratch.ext);
    }
    const target = out && !isFailure(out) ? out.file : scratch;
    if (target) args = args.map((a) => (a === OUT_SLOT ? target : a));
  }
  args = args.filter((a) => a !== OUT_SLOT && a !== OUT_FLAG_SLOT);
  if (plan.json !== false) args.push('--json');
  const reply = await runOffice(spec.operation, plan.subcommand, args, plan.spawn ? 'ploverkit_spawn' : 'ploverkit_run');
  if (isFailure(reply)) {
    if (out && !isFailure(out)) await dropOutput(ws, out);
    return reply;
  }
  const extra: Record<string, unknown> = {};
  if (out && !isFailure(out)) {
    extra.output_path = out.path;
    announceWorkspaceChanged(ws);
  } else if (scratch) {
    extra.output_path = scratch.slice(scratch.lastIndexOf('/') + 1);
  }
  if (plan.changes && file) {
    const back = await writeBack(ws, file);
    if (back) extra.written_back = { mode: back.mode, name: back.name, resource_id: back.resourceId };
    else announceWorkspaceChanged(ws);
  }
  return okWithStdout(plan.fields(reply), reply, extra);
}

// Stand-ins in a plan's arguments for the output file and its flag, filled or dropped when run.
const OUT_SLOT = '\u0000out';
const OUT_FLAG_SLOT = '\u0000flag';

function outArgs(flag: string, raw: string, scratch: boolean): string[] {
  return raw !== '' || scratch ? [flag, OUT_SLOT] : [OUT_FLAG_SLOT];
}

function wrapper(spec: WrapperSpec): AssistantTool {
  const definition = { ...defineTool(spec.name, spec.description, spec.properties, spec.required), supportedExtensions: spec.supportedExtensions };
  return { definition, run: (args, ctx) => runWrapper(spec, args, ctx) };
}

// ---- the docx / xlsx / pptx families

interface Family {
  prefix: string;
  exts: string[];
  label: string;
  paths: string;
}

const FAMILIES: Family[] = [
  { prefix: 'fs_docx', exts: ['doc', 'docx'], label: 'Word', paths: '/body/p[N]、/body/tbl[N]、/body/tbl[N]/tr[N]/tc[N]、/header[1]、/footer[1]、/comments/comment[@commentId=N]' },
  { prefix: 'fs_xlsx', exts: ['xls', 'xlsx'], label: 'Excel', paths: '/Sheet1、/Sheet1/A1、/Sheet1/A1:B10、/Sheet1/chart[1]、/Sheet1/pivottable[1]' },
  { prefix: 'fs_pptx', exts: ['ppt', 'pptx'], label: 'PowerPoint', paths: '/slide[N]、/slide[N]/shape[M]、/slide[N]/picture[1]、/slide[N]/chart[1]、表格单元格用幻灯片路径 + 表格 id + 行 + 单元格' },
];

function legacyNote(f: Family): string {
  return `支持 .${f.exts[0]}/.${f.exts[1]}；传入 .${f.exts[0]} 时会自动转换为 .${f.exts[1]} 缓存后执行,无需用户手动转换。`;
}

interface FamilyOp {
  op: string;
  operation: string;
  what: string;
  properties: Record<string, JsonSchema>;
  required: string[];
  plan: (args: Args, file: string) => Omit<Plan, 'subcommand'>;
}

const FAMILY_OPS: FamilyOp[] = [
  {
    op: 'get',
    operation: '查看元素',
    what: '读取元素内容与结构',
    properties: { file_path: FILE_PATH, element_path: str('元素路径'), depth: { type: 'integer', description: '展开层数,默认 1' } },
    required: ['file_path', 'element_path'],
    plan: (args, file) => {
      const path = need(args, 'element_path', 'lack');
      const depth = intArg(args, 'depth', 1, 0, 100);
      return { args: [file, path, '--depth', String(depth)], fields: (r) => ({ path, depth, element: parsedOutput(r.stdout ?? '') }) };
    },
  },
  {
    op: 'set',
    operation: '设置属性',
    what: '设置元素的一个属性',
    properties: { file_path: FILE_PATH, element_path: str('元素路径'), property: str('属性名'), value: str('属性值') },
    required: ['file_path', 'element_path', 'property', 'value'],
    plan: (args, file) => {
      const path = need(args, 'element_path', 'lack');
      const property = need(args, 'property', 'lack');
      const value = valueText(args, 'value');
      if (value === undefined) throw new Refusal(missingText('value', 'lack'));
      return { args: [file, path, '--prop', `${property}=${value}`], changes: true, fields: (r) => ({ path, property, value, result: parsedOutput(r.stdout ?? '') }) };
    },
  },
  {
    op: 'add',
    operation: '添加元素',
    what: '在父元素下添加新元素',
    properties: {
      file_path: FILE_PATH,
      parent_path: str('父元素路径,例如 /body'),
      element_type: str('元素类型'),
      properties: str('属性 JSON 文本,如 {"text":"…"}'),
      insert_after: str('插在此元素之后'),
      insert_before: str('插在此元素之前'),
    },
    required: ['file_path', 'parent_path', 'element_type'],
    plan: (args, file) => {
      const parent = need(args, 'parent_path', 'lack', '/body');
      const type = need(args, 'element_type', 'lack');
      const props = args.properties === undefined || args.properties === null ? undefined : jsonArg(args, 'properties');
      const after = textArg(args, 'insert_after');
      const before = textArg(args, 'insert_before');
      const position = after !== '' ? ['--after', after] : before !== '' ? ['--before', before] : [];
      return { args: [file, parent, '--type', type, ...position, ...propArgs(props)], changes: true, fields: (r) => ({ parent_path: parent, element_type: type, result: parsedOutput(r.stdout ?? '') }) };
    },
  },
  {
    op: 'remove',
    operation: '删除元素',
    what: '删除一个元素',
    properties: { file_path: FILE_PATH, element_path: str('元素路径') },
    required: ['file_path', 'element_path'],
    plan: (args, file) => {
      const path = need(args, 'element_path', 'lack');
      return { args: [file, path], changes: true, fields: (r) => ({ path, result: parsedOutput(r.stdout ?? '') }) };
    },
  },
  {
    op: 'move',
    operation: '移动元素',
    what: '把元素移到新位置',
    properties: { file_path: FILE_PATH, element_path: str('元素路径'), target_position: str('位置选项加元素路径,例如 --after /body/p[3]') },
    required: ['file_path', 'element_path', 'target_position'],
    plan: (args, file) => {
      const path = need(args, 'element_path', 'lack');
      const position = need(args, 'target_position', 'lack').split(/\s+/).filter((s) => s !== '');
      return { args: [file, path, ...position], changes: true, fields: (r) => ({ path, target_position: position.join(' '), result: parsedOutput(r.stdout ?? '') }) };
    },
  },
  {
    op: 'swap',
    operation: '交换元素',
    what: '交换两个元素的位置',
    properties: { file_path: FILE_PATH, element_path1: str('第一个元素路径'), element_path2: str('第二个元素路径') },
    required: ['file_path', 'element_path1', 'element_path2'],
    plan: (args, file) => {
      const a = need(args, 'element_path1', 'lack');
      const b = need(args, 'element_path2', 'lack');
      return { args: [file, a, b], changes: true, fields: (r) => ({ element_path1: a, element_path2: b, result: parsedOutput(r.stdout ?? '') }) };
    },
  },
];

function familyTool(f: Family, op: FamilyOp): AssistantTool {
  return wrapper({
    name: `${f.prefix}_${op.op}`,
    operation: op.operation,
    description: `${f.label} 文档:${op.what}。元素路径示例:${f.paths}。${legacyNote(f)}`,
    properties: op.properties,
    required: op.required,
    formats: { exts: f.exts, refusal: familyRefusal(`${f.prefix}_*`, f.exts) },
    supportedExtensions: [f.exts[1], f.exts[0]],
    plan: (args, file) => ({ subcommand: op.op, ...op.plan(args, file?.file ?? '') }),
  });
}

const XLSX = FAMILIES[1];

const XLSX_IMPORT: WrapperSpec = {
  name: 'fs_xlsx_import',
  operation: '导入数据',
  description: `把工作空间里的 CSV/TSV 文件导入 Excel 工作表。${legacyNote(XLSX)}`,
  properties: {
    file_path: FILE_PATH,
    sheet_path: str('工作表路径,如 /Sheet1'),
    source_file: str('CSV/TSV 文件的工作空间路径或资源 ID'),
    format: { type: 'string', enum: ['csv', 'tsv'] },
    header: { type: 'boolean', description: '首行是表头' },
    start_cell: str('起始单元格,默认 A1'),
  },
  required: ['file_path', 'sheet_path', 'source_file'],
  formats: { exts: XLSX.exts, refusal: familyRefusal('fs_xlsx_*', XLSX.exts) },
  supportedExtensions: ['xlsx', 'xls'],
  plan: async (args, file, ctx) => {
    const sheet = need(args, 'sheet_path', 'lack');
    const sourceRaw = need(args, 'source_file', 'lack');
    const format = textArg(args, 'format');
    const startCell = textArg(args, 'start_cell');
    if (!file) return { subcommand: 'import', args: [], fields: () => ({}) };
    const source = await storedFile(ctx.workspaceId, sourceRaw);
    const extra = [...(format ? ['--format', format] : []), ...(boolArg(args, 'header', false) ? ['--header'] : []), ...(startCell ? ['--start-cell', startCell] : [])];
    return { subcommand: 'import', args: [file.file, sheet, source, ...extra], changes: true, fields: (r) => ({ sheet_path: sheet, source_file: sourceRaw, result: parsedOutput(r.stdout ?? '') }) };
  },
};

// The stored file of a workspace path the model gave as an input.
async function storedFile(ws: string, raw: string): Promise<string> {
  const at = await locateOfficeNode(ws, raw);
  if (isFailure(at)) throw new Refusal(at.error ?? '');
  return (await officeFileOf(ws, at, false)).file;
}

// ---- the fs_office_ tools

function officeTool(spec: Omit<WrapperSpec, 'supportedExtensions'> & { supportedExtensions?: string[] }): WrapperSpec {
  return { supportedExtensions: ALL_OFFICE, ...spec };
}

function viewScratchExt(mode: string): string | undefined {
  return mode === 'screenshot' ? 'png' : mode === 'pdf' ? 'pdf' : undefined;
}

const OFFICE_SPECS: WrapperSpec[] = [
  officeTool({
    name: 'fs_office_view',
    operation: '查看文档',
    description: '查看 Office 文档:text(默认)/outline/stats/html/annotated/issues/svg(仅 pptx)/screenshot/pdf/forms(仅 docx)。screenshot 与 pdf 写出文件,可用 output_path 指定工作空间内的保存位置。',
    properties: { file_path: FILE_PATH, view_mode: { type: 'string', enum: VIEW_MODES }, output_path: str('screenshot/pdf 的保存路径(工作空间路径)'), page: str('页码,如 1、2-5、1,3,5'), max_lines: { type: 'integer' } },
    required: ['file_path'],
    plan: (args, file) => {
      const mode = textArg(args, 'view_mode') || 'text';
      const formats = MODE_FORMATS[mode];
      if (file && formats) {
        const ext = extensionOf(file.convertedTo ? `x.${file.convertedTo}` : file.node.name);
        if (!formats.includes(ext)) throw new Refusal(`查看模式 ${quoted(mode)} 仅支持 ${formats.join('/')} 格式,当前文件扩展名: .${extText(extensionOf(file.node.name))}`);
      }
      const page = textArg(args, 'page');
      const maxLines = args.max_lines === undefined || args.max_lines === null ? undefined : intArg(args, 'max_lines', 0, 1, Number.MAX_SAFE_INTEGER);
      const scratchExt = viewScratchExt(mode);
      const raw = textArg(args, 'output_path');
      return {
        subcommand: 'view',
        args: [file?.file ?? '', mode, ...(scratchExt ? outArgs('--out', raw, true) : []), ...(page ? ['--page', page] : []), ...(maxLines !== undefined ? ['--max-lines', String(maxLines)] : [])],
        output: scratchExt ? { raw, scratch: { ext: scratchExt } } : undefined,
        fields: (r) => (scratchExt ? { view_mode: mode, raw: parsedOutput(r.stdout ?? '') } : { view_mode: mode, content: parsedOutput(r.stdout ?? '') }),
      };
    },
  }),
  officeTool({
    name: 'fs_office_query',
    operation: '查询元素',
    description: '用选择器查询 Office 文档元素,支持属性、:contains、:has(formula)、:empty。',
    properties: { file_path: FILE_PATH, selector: str('选择器') },
    required: ['file_path', 'selector'],
    plan: (args, file) => {
      const selector = need(args, 'selector', 'lack');
      return { subcommand: 'query', args: [file?.file ?? '', selector], fields: (r) => ({ selector, matches: parsedOutput(r.stdout ?? '') }) };
    },
  }),
  officeTool({
    name: 'fs_office_merge',
    operation: '合并数据',
    description: '用键值数据填充模板文档;可用 output_path 另存到工作空间。',
    properties: { file_path: FILE_PATH, data: str('键 → 值 的 JSON 文本'), output_path: str('另存的工作空间路径') },
    required: ['file_path', 'data'],
    plan: (args, file) => {
      if (args.data === undefined || args.data === null || args.data === '') throw new Refusal(missingText('data', 'lack'));
      const data = jsonArg(args, 'data');
      if (typeof data !== 'object' || data === null || Array.isArray(data) || Object.keys(data).length === 0) throw new Refusal(`data 参数不是有效的 JSON: ${String(args.data)}`);
      const raw = textArg(args, 'output_path');
      return {
        subcommand: 'merge',
        args: [file?.file ?? '', '--data', JSON.stringify(data), ...outArgs('--output', raw, false)],
        output: { raw },
        changes: raw === '',
        fields: (r) => ({ template: file?.path, replaced_keys: Object.keys(data), result: parsedOutput(r.stdout ?? '') }),
      };
    },
  }),
  officeTool({
    name: 'fs_office_validate',
    operation: '校验文档',
    description: '校验 Office 文档结构。',
    properties: { file_path: FILE_PATH },
    required: ['file_path'],
    plan: (_args, file) => ({ subcommand: 'validate', args: [file?.file ?? ''], fields: (r) => ({ file_path: file?.path, validation: parsedOutput(r.stdout ?? '') }) }),
  }),
  {
    name: 'fs_office_refresh',
    operation: '刷新域',
    description: '更新 Word 文档的目录、页码域与交叉引用。支持 .doc/.docx；传入 .doc 时会自动转换为 .docx 缓存后执行,无需用户手动转换。',
    properties: { file_path: FILE_PATH },
    required: ['file_path'],
    formats: { exts: ['doc', 'docx'], refusal: familyRefusal('fs_office_refresh', ['doc', 'docx']) },
    supportedExtensions: ['docx', 'doc'],
    plan: (_args, file) => ({ subcommand: 'refresh', args: [file?.file ?? ''], changes: true, fields: (r) => ({ file_path: file?.path, refresh: parsedOutput(r.stdout ?? '') }) }),
  },
  officeTool({
    name: 'fs_office_help',
    operation: '查看帮助',
    description: '查看 Office 工具的命令帮助:格式(docx/xlsx/pptx/all)、动词与元素。',
    properties: { format: str('docx、xlsx、pptx 或 all(默认)'), verb: str('动词'), element: str('元素') },
    required: [],
    noFile: true,
    plan: (args) => {
      const format = textArg(args, 'format') || 'all';
      const verb = textArg(args, 'verb');
      const element = textArg(args, 'element');
      return { subcommand: 'help', args: [format, ...(verb ? [verb] : []), ...(element ? [element] : [])], fields: (r) => ({ format, verb: verb || null, element: element || null, help: parsedOutput(r.stdout ?? '') }) };
    },
  }),
  officeTool({
    name: 'fs_office_raw',
    operation: '读取 XML',
    description: '读取文档部件的原始 XML(默认 /document),可用 start/end 截取。',
    properties: { file_path: FILE_PATH, part: str('部件,默认 /document'), start: { type: 'integer' }, end: { type: 'integer' } },
    required: ['file_path'],
    convertLegacy: false,
    plan: (args, file) => {
      const part = textArg(args, 'part') || '/document';
      const range = [...(args.start !== undefined && args.start !== null ? ['--start', String(intArg(args, 'start', 0, 0, Number.MAX_SAFE_INTEGER))] : []), ...(args.end !== undefined && args.end !== null ? ['--end', String(intArg(args, 'end', 0, 0, Number.MAX_SAFE_INTEGER))] : [])];
      return { subcommand: 'raw', args: [file?.file ?? '', part, ...range], fields: (r) => ({ file_path: file?.path, part, xml: parsedOutput(r.stdout ?? '') }) };
    },
  }),
  officeTool({
    name: 'fs_office_raw_set',
    operation: '修改 XML',
    description: '按 XPath 修改文档部件的原始 XML:append/prepend/insertbefore/insertafter/replace/remove/setattr。',
    properties: { file_path: FILE_PATH, part: str('部件'), xpath: str('XPath'), action: { type: 'string', enum: RAW_SET_ACTIONS }, xml: str('XML 片段(remove 以外必填)') },
    required: ['file_path', 'part', 'xpath', 'action'],
    plan: (args, file) => {
      const part = need(args, 'part', 'lack');
      const xpath = need(args, 'xpath', 'lack');
      const action = need(args, 'action', 'lack');
      if (!RAW_SET_ACTIONS.includes(action)) throw new Refusal(`action 无效: ${quoted(action)}, 合法值: ${RAW_SET_ACTIONS.join(', ')}`);
      const xml = rawTextArg(args, 'xml');
      if (action !== 'remove' && (xml === undefined || xml.trim() === '')) throw new Refusal(missingText('xml', 'lack'));
      return { subcommand: 'raw-set', args: [file?.file ?? '', part, '--xpath', xpath, '--action', action, ...(action !== 'remove' && xml !== undefined ? ['--xml', xml] : [])], changes: true, fields: (r) => ({ file_path: file?.path, part, xpath, action, result: parsedOutput(r.stdout ?? '') }) };
    },
  }),
  officeTool({
    name: 'fs_office_add_part',
    operation: '添加部件',
    description: '给文档添加部件:chart;Word 还可 header、footer。',
    properties: { file_path: FILE_PATH, parent: str('父部件'), part_type: str('chart、header 或 footer') },
    required: ['file_path', 'part_type'],
    plan: (args, file) => {
      const type = need(args, 'part_type', 'lack');
      const parent = textArg(args, 'parent');
      return { subcommand: 'add-part', args: [file?.file ?? '', ...(parent ? [parent] : []), '--type', type], changes: true, fields: (r) => ({ file_path: file?.path, part_type: type, result: parsedOutput(r.stdout ?? '') }) };
    },
  }),
  officeTool({
    name: 'fs_office_batch',
    operation: '批量执行',
    description: '批量执行命令:commands 为 {cmd, …} 项的 JSON 文本,或 input_file 为工作空间里的批量文件。',
    properties: { file_path: FILE_PATH, commands: str('命令数组的 JSON 文本'), input_file: str('批量文件的工作空间路径'), stop_on_error: { type: 'boolean' } },
    required: ['file_path'],
    plan: async (args, file, ctx) => {
      const hasCommands = args.commands !== undefined && args.commands !== null && args.commands !== '';
      const inputRaw = textArg(args, 'input_file');
      if (!hasCommands && inputRaw === '') throw new Refusal(missingText('commands', 'lack'));
      const commands = hasCommands ? jsonArg(args, 'commands') : undefined;
      const stop = boolArg(args, 'stop_on_error', false) ? ['--stop-on-error'] : [];
      if (!file) return { subcommand: 'batch', args: [], fields: () => ({}) };
      const source = hasCommands ? ['--commands', JSON.stringify(commands)] : ['--input', await storedFile(ctx.workspaceId, inputRaw)];
      return { subcommand: 'batch', args: [file.file, ...source, ...stop], changes: true, fields: (r) => ({ file_path: file.path, result: parsedOutput(r.stdout ?? '') }) };
    },
  }),
  {
    name: 'fs_office_dump',
    operation: '导出结构',
    description: '把 Word/PowerPoint 文档(或其中一个元素)导出为可重放的批量 JSON。',
    properties: { file_path: FILE_PATH, element_path: str('元素路径,默认 /'), output_path: str('保存的工作空间路径') },
    required: ['file_path'],
    formats: { exts: ['docx', 'pptx'], refusal: familyRefusal('fs_office_dump', ['docx', 'pptx']) },
    supportedExtensions: ['docx', 'pptx'],
    plan: (args, file) => {
      const path = textArg(args, 'element_path') || '/';
      const raw = textArg(args, 'output_path');
      return { subcommand: 'dump', args: [file?.file ?? '', path, ...outArgs('--out', raw, false)], output: { raw }, fields: (r) => ({ file_path: file?.path, element_path: path, dump: parsedOutput(r.stdout ?? '') }) };
    },
  },
  officeTool({
    name: 'fs_office_watch',
    operation: '启动预览',
    description: '在后台启动文档的实时预览服务(本机端口,默认 26315;空闲 5 分钟自动结束)。',
    properties: { file_path: FILE_PATH, port: { type: 'integer', description: '端口,默认 26315' } },
    required: ['file_path'],
    missingStyle: 'required',
    plan: (args, file) => {
      const port = intArg(args, 'port', WATCH_DEFAULT_PORT, 1024, 65535);
      const base = `http://127.0.0.1:${port}`;
      return {
        subcommand: 'watch',
        args: [file?.file ?? '', '--port', String(port)],
        json: false,
        spawn: true,
        fields: () => ({ filePath: file?.path, port, message: `实时预览已启动:${base}/`, sseEndpoint: `${base}/events`, previewUrl: `${base}/` }),
      };
    },
  }),
  officeTool({
    name: 'fs_office_unwatch',
    operation: '停止预览',
    description: '停止文档的实时预览服务。',
    properties: { file_path: FILE_PATH },
    required: ['file_path'],
    missingStyle: 'required',
    plan: (_args, file) => ({ subcommand: 'unwatch', args: [file?.file ?? ''], json: false, fields: () => ({ file_path: file?.path }) }),
  }),
  officeTool({
    name: 'fs_office_mark',
    operation: '添加标记',
    description: '在预览中标记元素(数据路径如 /body/p[1],或 selected),可带 find、color、note、tofix、regex。',
    properties: { file_path: FILE_PATH, path: str('数据路径或 selected'), props: { type: 'object', properties: Object.fromEntries(MARK_PROPS.map((k) => [k, { type: 'string' }])) } },
    required: ['file_path', 'path'],
    missingStyle: 'required',
    plan: (args, file) => {
      const path = need(args, 'path', 'required');
      const given = typeof args.props === 'object' && args.props !== null ? (args.props as Record<string, unknown>) : {};
      const props = Object.fromEntries(MARK_PROPS.filter((k) => given[k] !== undefined && given[k] !== null).map((k) => [k, given[k]]));
      return { subcommand: 'mark', args: [file?.file ?? '', path, ...propArgs(props)], fields: (r) => ({ file_path: file?.path, path, result: parsedOutput(r.stdout ?? '') }) };
    },
  }),
  officeTool({
    name: 'fs_office_unmark',
    operation: '移除标记',
    description: '移除预览中的标记:指定 path,或 all 全部移除(二选一)。',
    properties: { file_path: FILE_PATH, path: str('数据路径'), all: { type: 'boolean' } },
    required: ['file_path'],
    missingStyle: 'required',
    plan: (args, file) => {
      const path = textArg(args, 'path');
      const all = boolArg(args, 'all', false);
      if (path !== '' && all) throw new Refusal('path 和 all 不能同时指定');
      if (path === '' && !all) throw new Refusal('必须指定 path 或 all');
      return { subcommand: 'unmark', args: [file?.file ?? '', ...(all ? ['--all'] : ['--path', path])], fields: (r) => ({ file_path: file?.path, result: parsedOutput(r.stdout ?? '') }) };
    },
  }),
  officeTool({
    name: 'fs_office_marks',
    operation: '读取标记',
    description: '列出预览中的全部标记。',
    properties: { file_path: FILE_PATH },
    required: ['file_path'],
    missingStyle: 'required',
    plan: (_args, file) => ({ subcommand: 'get-marks', args: [file?.file ?? ''], fields: (r) => ({ file_path: file?.path, marks: parsedOutput(r.stdout ?? '') }) }),
  }),
  officeTool({
    name: 'fs_office_goto',
    operation: '定位元素',
    description: '让实时预览滚动到指定元素。',
    properties: { file_path: FILE_PATH, path: str('元素路径') },
    required: ['file_path', 'path'],
    missingStyle: 'required',
    plan: (args, file) => {
      const path = need(args, 'path', 'required');
      return { subcommand: 'goto', args: [file?.file ?? '', path], fields: (r) => ({ file_path: file?.path, path, result: parsedOutput(r.stdout ?? '') }) };
    },
  }),
  ...(
    [
      ['open', '打开文档', '启动常驻进程保持文档打开(空闲 12 分钟自动关闭),连续编辑更快。', false],
      ['close', '关闭文档', '关闭常驻进程中的文档。', false],
      ['save', '保存文档', '保存常驻进程中的文档。', true],
    ] as const
  ).map(([verb, operation, description, changes]) =>
    officeTool({
      name: `fs_office_${verb}`,
      operation,
      description,
      properties: { file_path: FILE_PATH },
      required: ['file_path'],
      missingStyle: 'required',
      plan: (_args, file) => ({ subcommand: verb, args: [file?.file ?? ''], changes, fields: (r) => ({ file_path: file?.path, result: parsedOutput(r.stdout ?? '') }) }),
    }),
  ),
];

export const OFFICE_TOOLS: AssistantTool[] = [
  ...OFFICE_DOCUMENT_TOOLS,
  ...FAMILIES.flatMap((f) => FAMILY_OPS.map((op) => familyTool(f, op))),
  wrapper(XLSX_IMPORT),
  ...OFFICE_SPECS.map(wrapper),
  FILL_PLACEHOLDERS_TOOL,
];

// The PDF view of an Office file, for the PDF conversion tools: written to a scratch file and
// read back. Throws the office tool's failure text.
export async function officePdfBytes(ws: string, resourceId: string): Promise<Uint8Array> {
  const at = await locateOfficeNode(ws, resourceId);
  if (isFailure(at)) throw new Error(at.error);
  const file = await officeFileOf(ws, at, true);
  const scratch = await scratchFile('pdf');
  const reply = await runOffice('查看文档', 'view', [file.file, 'pdf', '--out', scratch, '--json']);
  if (isFailure(reply)) throw new Error(reply.error);
  return readFileBytes(scratch);
}
