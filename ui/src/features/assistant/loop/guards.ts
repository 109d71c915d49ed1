// The loop's checks on what the model returns: duplicate and invalid calls, argument validation,
// false promises, repeated calls and small talk. Each table stays data; the first match wins.
import type { JsonSchema, ToolDefinition, WireMessage, WireToolCall } from './types';

// ---- duplicate calls

function canonical(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(canonical);
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(value).sort()) out[key] = canonical((value as Record<string, unknown>)[key]);
    return out;
  }
  return value;
}

export function canonicalArguments(text: string): string {
  try {
    return JSON.stringify(canonical(JSON.parse(text || '{}')));
  } catch {
    return text;
  }
}

// Drops calls with an empty, untrimmed or repeated id, and repeats of a name with equal arguments.
export function dedupeToolCalls(calls: readonly WireToolCall[]): WireToolCall[] {
  const ids = new Set<string>();
  const keys = new Set<string>();
  const out: WireToolCall[] = [];
  for (const call of calls) {
    const id = call?.id;
    if (typeof id !== 'string' || !id || id.trim() !== id || ids.has(id)) continue;
    const key = `${call.function?.name}\u0000${canonicalArguments(call.function?.arguments ?? '')}`;
    if (keys.has(key)) continue;
    ids.add(id);
    keys.add(key);
    out.push(call);
  }
  return out;
}

// ---- argument validation

export interface ArgumentProblem {
  code: 'TOOL_ARGUMENTS_TRUNCATED' | 'TOOL_ARGUMENTS_INVALID_JSON' | 'TOOL_ARGUMENTS_NOT_OBJECT' | 'TOOL_ARGUMENTS_REQUIRED_MISSING';
  error: string;
}

export const INVALID_CALL_SUFFIX = ' 请仅重新生成该工具的完整 JSON 参数；不要执行写入或重复调用其他工具。';

function placeholder(name: string, schema: JsonSchema | undefined): unknown {
  const first = schema?.enum?.[0];
  switch (schema?.type) {
    case 'number':
    case 'integer':
      return first ?? 0;
    case 'boolean':
      return false;
    case 'object':
      return {};
    case 'array':
      return (schema.minItems ?? 0) > 0 ? [placeholder(name, schema.items)] : [];
    default:
      return first ?? `<${name}>`;
  }
}

function truncatedJson(text: string): boolean {
  try {
    JSON.parse(text);
    return false;
  } catch (error) {
    return /end of (JSON )?input|Unterminated|unexpected end/i.test(String((error as Error).message));
  }
}

function missing(value: unknown, schema: JsonSchema | undefined): boolean {
  if (value === undefined || value === null) return true;
  if (schema?.type === 'array') return !Array.isArray(value) || value.length === 0;
  if (schema?.type === 'string') return typeof value !== 'string' || value.trim() === '';
  return false;
}

// The parsed arguments, or the problem that keeps the call from running.
export function validateArguments(
  tool: ToolDefinition,
  text: string,
): { ok: true; args: Record<string, unknown> } | { ok: false; problem: ArgumentProblem } {
  const name = tool.function.name;
  let parsed: unknown = {};
  if (text && text.trim() !== '') {
    try {
      parsed = JSON.parse(text);
    } catch {
      return truncatedJson(text)
        ? { ok: false, problem: { code: 'TOOL_ARGUMENTS_TRUNCATED', error: 'tool arguments JSON 未完整生成；请缩小单次结果或重新生成完整参数' } }
        : { ok: false, problem: { code: 'TOOL_ARGUMENTS_INVALID_JSON', error: 'tool arguments 不是合法 JSON；请重新生成参数对象' } };
    }
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed))
    return { ok: false, problem: { code: 'TOOL_ARGUMENTS_NOT_OBJECT', error: 'tool arguments 必须是 JSON 对象' } };
  const args = parsed as Record<string, unknown>;
  const schema = tool.function.parameters;
  const required = schema.required ?? [];
  const absent = required.filter((field) => missing(args[field], schema.properties?.[field]));
  if (absent.length === 0) return { ok: true, args };
  const example: Record<string, unknown> = {};
  for (const field of required) example[field] = placeholder(field, schema.properties?.[field]);
  const received = Object.keys(args);
  const wants = absent.map((f) => (schema.properties?.[f]?.type === 'array' ? `${f} 必填且为非空数组` : `${f} 必填`)).join('、');
  const error =
    `工具 ${name} 缺少必填字段：${wants}。 ` +
    `收到字段：${received.length ? received.join('、') : '（无）'}。 ` +
    `最小正确示例：${JSON.stringify(example)}。`;
  return { ok: false, problem: { code: 'TOOL_ARGUMENTS_REQUIRED_MISSING', error } };
}

// ---- hallucinated tools

const SPOKEN_FIELDS = ['text', 'content', 'message', 'response'] as const;

// Text a call to an unknown tool meant to say, from its arguments.
export function spokenText(call: WireToolCall): string {
  try {
    const args = JSON.parse(call.function.arguments || '{}') as Record<string, unknown>;
    for (const field of SPOKEN_FIELDS) if (typeof args[field] === 'string' && (args[field] as string).trim()) return args[field] as string;
  } catch {
    // nothing to say
  }
  return '';
}

export function unknownToolResult(name: string) {
  return { ok: false, error: `工具 "${name}" 不存在,请检查工具名或直接用自然语言回答` };
}

// ---- false promises

const PROMISE_PATTERNS: readonly RegExp[] = [
  /^\s*好的/m,
  /我马上/,
  /我来/,
  /我会/,
  /稍等/,
  /让我看/,
  /(正在|准备|接下来).{0,6}(写入|写|保存|提交|更新|处理|执行|抽取|提取)/,
];

const DONE_PATTERNS: readonly RegExp[] = [
  /已(建|创建|列|列出|读|读取|写|写入|完成|保存|更新|删除|处理|提取|抽取|整理)/,
  /^\s*([-*•]|\d+[.、)])\s+/m,
  /共\s*\d+/,
  /找到\s*\d+/,
  /没找到/,
  /不存在/,
  /空间为空/,
];

const WORK_VERBS = /(写入|保存|提交|更新|处理|执行|抽取|提取|创建|删除|整理|修改|生成|读取)/;

export const PROMISE_LIMIT = 200;

// Content that only promises work: short, matching a promise and no done pattern.
export function isFalsePromise(content: string): boolean {
  if (!content || content.length > PROMISE_LIMIT) return false;
  return PROMISE_PATTERNS.some((p) => p.test(content)) && !DONE_PATTERNS.some((p) => p.test(content));
}

// Whether the context makes a promise suspicious: a tool result, a work verb, a workspace prompt.
export function promiseContext(messages: readonly WireMessage[], content: string, hasWorkspacePrompt: boolean): boolean {
  return hasWorkspacePrompt || WORK_VERBS.test(content) || messages.some((m) => m.role === 'tool');
}

// ---- repeated calls

export const REPEAT_WINDOW = 8;
export const REPEAT_THRESHOLD = 3;


// The window of the last calls; `record` answers the key once it occurs the threshold times.
export class RepeatWindow {
  private keys: string[] = [];

  record(key: string): boolean {
    this.keys.push(key);
    if (this.keys.length > REPEAT_WINDOW) this.keys.shift();
    return this.keys.filter((k) => k === key).length >= REPEAT_THRESHOLD;
  }

  clear(): void {
    this.keys = [];
  }
}

// ---- small talk

const GREETINGS: readonly RegExp[] = [
  /^(你好|您好|嗨|哈喽|hi|hello|hey|在吗|在不在|谢谢|多谢|感谢|好的|好|嗯|嗯嗯|ok|okay|收到|早|早上好|晚上好)[!！。.~～？?\s]*$/i,
];
const IDENTITY = /(你是谁|你叫什么|你能做什么|你会什么|你可以做什么|有什么功能|你能干什么|who are you|what can you do)/i;
const WORK_WORDS = /(文件|文件夹|目录|空间|搜索|查找|读|写|创建|新建|删除|图片|图像|视频|语音|音频|摘要|总结|整理|表格|文档|tts|ocr|fs_|pdf|word|excel)/i;
export const SMALL_TALK_UNITS = 6;

// A greeting, an acknowledgement or a question about the assistant, with no work in it.
export function isSmallTalk(text: string): boolean {
  const t = text.trim();
  if (!t || WORK_WORDS.test(t)) return false;
  if (IDENTITY.test(t)) return true;
  return t.length <= SMALL_TALK_UNITS && GREETINGS.some((p) => p.test(t));
}

// ---- canvas and focus extension

const CANVAS_PATTERN =
  /画布|canvas|计划模式|在画布中|在编辑区中|(方案|计划|大纲).{0,8}(审核|确认)|(请先|先).{0,8}(给我|出).{0,8}(方案|计划|大纲).{0,8}(审核|确认)/i;

export function mentionsCanvas(text: string): boolean {
  return CANVAS_PATTERN.test(text);
}

const EXTENSION_ALIASES: Record<string, string> = { doc: 'docx', xls: 'xlsx', ppt: 'pptx' };
const FORMAT_WORDS: Record<string, RegExp> = {
  docx: /word|docx?\b|文档/i,
  xlsx: /excel|xlsx?\b|表格/i,
  pptx: /ppt|pptx|幻灯片|演示/i,
  pdf: /pdf/i,
  md: /markdown|\.md\b/i,
};

export function normaliseExtension(ext: string): string {
  const e = ext.toLowerCase().replace(/^\./, '');
  return EXTENSION_ALIASES[e] ?? e;
}

// The focus extension that filters tools, or undefined when the message names another format.
export function effectiveFocusExtension(ext: string | undefined, message: string): string | undefined {
  if (!ext) return undefined;
  const focus = normaliseExtension(ext);
  for (const [format, pattern] of Object.entries(FORMAT_WORDS)) if (format !== focus && pattern.test(message)) return undefined;
  return focus;
}
