// User plugins and skill bundles: tools defined as JSON plus a script, kept in one registry of the
// installation, and run in a worker that reaches nothing but the ctx API it is answered through.
import { errorText, invokeCommand } from '../../../lib/ipc';
import type { JsonSchema, ToolDefinition, ToolResult } from '../loop/types';
import { defineTool, failResult, okResult, quoted, textArg } from './common';
import { parseWorkspacePath, resolveWorkspacePath, ensureFolderPath, listChildren } from './paths';
import type { AssistantTool, ToolRunContext } from './registry';

export const PLUGIN_STORAGE_KEY = 'tallowmere.plugins';
export const PLUGIN_TIME_LIMIT_MS = 30000;

export interface PluginToolSpec {
  name: string;
  description: string;
  parameters: JsonSchema;
  executorCode: string;
}

export interface PluginManifest {
  id: string;
  name: string;
  icon: string;
  description: string;
  version: string;
  tools: PluginToolSpec[];
  author: 'bundled' | 'user' | 'ai';
  createdAt: string;
  updatedAt: string;
}

export interface PluginRecord {
  manifest: PluginManifest;
  enabled: boolean;
}

export const SKILL_BUNDLES: ReadonlyArray<{ id: string; name: string; icon: string; description: string; installable?: boolean }> = [
  { id: 'ploverkit-docs', name: 'Ploverkit 文档编辑', icon: '📝', description: 'Word、Excel、PowerPoint 文档的创建、编辑、排版与查看' },
  { id: 'browser-automation', name: '浏览器自动化', icon: '🌐', description: '网页搜索、抓取与浏览器标签页操作' },
  { id: 'multimodal', name: '多模态 AI', icon: '🎨', description: '图片生成与理解、语音合成与识别、OCR、视频与音乐' },
  { id: 'file-enhance', name: '文件增强', icon: '📎', description: '下载网络文件、扫描二维码' },
  { id: 'template-data-pipeline', name: '模板与数据管线', icon: '📊', description: '模板填充位识别、数据表创建、抽取与查询' },
  { id: 'multimedia-processing', name: '多媒体处理 (ffmpeg)', icon: '🎬', description: '音视频转码、剪辑、提取音频与字幕(约 80MB)', installable: true },
];

// ---- the registry

type Listener = () => void;

function storage(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

function bundleRecord(b: (typeof SKILL_BUNDLES)[number]): PluginRecord {
  const at = new Date(0).toISOString();
  return { manifest: { id: b.id, name: b.name, icon: b.icon, description: b.description, version: '1.0.0', tools: [], author: 'bundled', createdAt: at, updatedAt: at }, enabled: true };
}

export class PluginRegistry {
  private records: PluginRecord[] | undefined;
  private readonly listeners = new Set<Listener>();

  private load(): PluginRecord[] {
    if (this.records) return this.records;
    let records: PluginRecord[] = [];
    const raw = storage()?.getItem(PLUGIN_STORAGE_KEY);
    if (raw) {
      try {
        const parsed = JSON.parse(raw) as { version?: number; plugins?: PluginRecord[] };
        if (!Array.isArray(parsed.plugins)) throw new Error('no plugins');
        records = parsed.plugins.filter((p) => p && p.manifest && typeof p.manifest.id === 'string');
      } catch {
        console.warn('[plugins] localStorage 数据损坏,已重置');
        records = [];
      }
    }
    for (const b of SKILL_BUNDLES) if (!records.some((r) => r.manifest.id === b.id)) records.push(bundleRecord(b));
    this.records = records;
    return records;
  }

  private save(): void {
    storage()?.setItem(PLUGIN_STORAGE_KEY, JSON.stringify({ version: 1, plugins: this.load() }));
    for (const l of this.listeners) l();
  }

  list(): PluginRecord[] {
    return [...this.load()];
  }

  get(id: string): PluginRecord | undefined {
    return this.load().find((r) => r.manifest.id === id);
  }

  // Adds or replaces a plugin; a plugin already known keeps its switch.
  register(manifest: PluginManifest): void {
    const records = this.load();
    const at = records.findIndex((r) => r.manifest.id === manifest.id);
    if (at === -1) records.push({ manifest, enabled: true });
    else records[at] = { manifest, enabled: records[at].enabled };
    this.save();
  }

  setEnabled(id: string, enabled: boolean): void {
    const r = this.get(id);
    if (!r) return;
    r.enabled = enabled;
    this.save();
  }

  // Removes a plugin the user or the model made; bundles stay.
  remove(id: string): boolean {
    const records = this.load();
    const at = records.findIndex((r) => r.manifest.id === id && r.manifest.author !== 'bundled');
    if (at === -1) return false;
    records.splice(at, 1);
    this.save();
    return true;
  }

  isBundleEnabled(id: string): boolean {
    return this.get(id)?.enabled ?? true;
  }

  subscribe(l: Listener): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }

  // Forgets what was read, for tests and a profile switch.
  reset(): void {
    this.records = undefined;
  }
}

export const pluginRegistry = new PluginRegistry();

// ---- the static check

const FORBIDDEN: ReadonlyArray<[string, string]> = [
  ['document', '禁止访问 document'],
  ['window', '禁止访问 window'],
  ['fetch(', '禁止使用 fetch'],
  ['XMLHttpRequest', '禁止使用 XMLHttpRequest'],
  ['localStorage', '禁止访问 localStorage'],
  ['sessionStorage', '禁止访问 sessionStorage'],
  ['eval(', '禁止使用 eval'],
  ['import(', '禁止使用 import()'],
  ['require(', '禁止使用 require'],
  ['Function(', '禁止使用 Function 构造器'],
  ['setTimeout', '禁止使用 setTimeout'],
  ['setInterval', '禁止使用 setInterval'],
  ['process.', '禁止访问 process'],
  ['globalThis', '禁止访问 globalThis'],
];

// The first reason the code is refused, or undefined. A screen for plain mistakes only: the worker
// the code runs in is what keeps it away from the interface.
export function pluginCodeProblem(code: string): string | undefined {
  for (const [needle, reason] of FORBIDDEN) if (code.includes(needle)) return reason;
  return undefined;
}

// ---- plugin ids and tool names

export function hashName(name: string): string {
  let h = 0;
  for (let i = 0; i < name.length; i += 1) h = (Math.imul(h, 31) + name.charCodeAt(i)) | 0;
  return (h >>> 0).toString(36).padStart(6, '0').slice(-6);
}

export function pluginIdFor(name: string, now = Date.now()): string {
  return `${hashName(name)}-${now.toString(36).slice(-4)}`;
}

export function pluginToolName(pluginId: string, toolName: string): string {
  return `plugin_${pluginId}_${toolName}`;
}

// The enabled plugin tools as the model sees them.
export function pluginToolDefinitions(registry: PluginRegistry = pluginRegistry): ToolDefinition[] {
  return registry
    .list()
    .filter((r) => r.enabled && r.manifest.author !== 'bundled')
    .flatMap((r) => r.manifest.tools.map((t) => ({ type: 'function' as const, function: { name: pluginToolName(r.manifest.id, t.name), description: `[插件:${r.manifest.id}] ${t.description}`, parameters: t.parameters } })));
}

function findPluginTool(name: string, registry: PluginRegistry): { plugin: PluginRecord; tool: PluginToolSpec } | undefined {
  for (const r of registry.list()) {
    if (!r.enabled || r.manifest.author === 'bundled') continue;
    const tool = r.manifest.tools.find((t) => pluginToolName(r.manifest.id, t.name) === name);
    if (tool) return { plugin: r, tool };
  }
  return undefined;
}

// ---- the sandbox

// What the worker sends: a ctx call to answer, or the end of the run.
export type SandboxMessage =
  | { type: 'ready' }
  | { type: 'ctx'; id: number; op: string; payload: unknown[] }
  | { type: 'done'; result?: unknown; error?: string; compileError?: string };

export interface SandboxSession {
  post(message: unknown): void;
  terminate(): void;
}

// Starts one isolated worker for one run; `onMessage` hears what it sends.
export type PluginSandbox = (onMessage: (m: SandboxMessage) => void) => SandboxSession;

const ALLOWED_GLOBALS = ['JSON', 'Math', 'Date', 'String', 'Number', 'Boolean', 'Array', 'Object', 'parseInt', 'parseFloat', 'isNaN', 'isFinite', 'RegExp', 'Promise', 'Error', 'TypeError', 'RangeError', 'undefined', 'NaN', 'Infinity'];

// The worker's whole program. Every global but the allowed ones is shadowed by a parameter of the
// compiled function; the worker itself has no network, page or interface to reach.
export const WORKER_SOURCE = `"use strict";
const ALLOWED = new Set(${JSON.stringify(ALLOWED_GLOBALS)});
const pending = new Map();
let seq = 0;
const call = (op, payload) => new Promise((resolve, reject) => {
  const id = ++seq;
  pending.set(id, { resolve, reject });
  postMessage({ type: 'ctx', id, op, payload });
});
const text = (x) => { try { return typeof x === 'string' ? x : JSON.stringify(x); } catch (e) { return String(x); } };
const silent = { log() {}, info() {}, warn() {}, error() {}, debug() {} };
function shadowed() {
  const names = new Set(['self', 'globalThis', 'postMessage', 'onmessage', 'close', 'importScripts', 'fetch', 'XMLHttpRequest', 'WebSocket', 'Function', 'require', 'process']);
  for (let o = globalThis; o; o = Object.getPrototypeOf(o)) for (const n of Object.getOwnPropertyNames(o)) names.add(n);
  return [...names].filter((n) => /^[A-Za-z_$][\\w$]*$/.test(n) && !ALLOWED.has(n) && n !== 'eval' && n !== 'arguments' && n !== 'console' && n !== 'args' && n !== 'ctx');
}
onmessage = async (e) => {
  const m = e.data;
  if (m.type === 'reply') {
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.error !== undefined) p.reject(new Error(m.error)); else p.resolve(m.value);
    return;
  }
  if (m.type !== 'run') return;
  const ctx = Object.freeze({
    workspaceId: m.workspaceId,
    currentFolderId: m.currentFolderId,
    fs: Object.freeze({
      listDir: (p) => call('listDir', [p]),
      readText: (p) => call('readText', [p]),
      writeText: (p, c) => call('writeText', [p, c]),
      exists: (p) => call('exists', [p]),
    }),
    log: (...a) => { call('log', a.map(text)); },
    invoke: (c, a) => call('invoke', [c, a]),
  });
  const names = shadowed();
  let fn;
  try {
    fn = new Function('args', 'ctx', 'console', ...names, '"use strict";\\nreturn (async () => {\\n' + m.code + '\\n})();');
  } catch (err) {
    postMessage({ type: 'done', compileError: String((err && err.message) || err) });
    return;
  }
  try {
    const result = await fn(m.args, ctx, silent, ...names.map(() => undefined));
    postMessage({ type: 'done', result: result === undefined ? null : JSON.parse(JSON.stringify(result)) });
  } catch (err) {
    postMessage({ type: 'done', error: String((err && err.message) || err) });
  }
};
postMessage({ type: 'ready' });
`;

// The page's sandbox: a frame of its own opaque origin (scripts only, no same-origin), whose
// policy allows no network and no frames, starts the worker and relays its messages.
export const browserSandbox: PluginSandbox = (onMessage) => {
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-scripts');
  frame.style.display = 'none';
  const policy = "default-src 'none'; script-src 'unsafe-inline' 'unsafe-eval' blob:; worker-src blob:";
  frame.srcdoc =
    `<!doctype html><meta http-equiv="Content-Security-Policy" content="${policy}"><script>` +
    `const w = new Worker(URL.createObjectURL(new Blob([${JSON.stringify(WORKER_SOURCE).replace(/</g, '\\u003c')}], { type: 'text/javascript' })));` +
    `w.onmessage = (e) => parent.postMessage(e.data, '*');` +
    `w.onerror = (e) => { e.preventDefault(); parent.postMessage({ type: 'done', error: e.message || 'worker error' }, '*'); };` +
    `addEventListener('message', (e) => { if (e.source === parent) w.postMessage(e.data); });` +
    `</script>`;
  const queued: unknown[] = [];
  let ready = false;
  const listener = (e: MessageEvent) => {
    if (e.source !== frame.contentWindow) return;
    const m = e.data as SandboxMessage;
    if (m && m.type === 'ready') {
      ready = true;
      for (const q of queued.splice(0)) frame.contentWindow?.postMessage(q, '*');
      return;
    }
    onMessage(m);
  };
  window.addEventListener('message', listener);
  document.body.appendChild(frame);
  return {
    post: (message) => (ready ? frame.contentWindow?.postMessage(message, '*') : queued.push(message)),
    terminate: () => {
      window.removeEventListener('message', listener);
      frame.remove();
    },
  };
};

// ---- the ctx API, answered by the interface

function rootOrPath(path: unknown): string {
  return typeof path === 'string' ? path : '';
}

async function answerCtx(op: string, payload: unknown[], ctx: ToolRunContext): Promise<unknown> {
  const ws = ctx.workspaceId;
  switch (op) {
    case 'listDir': {
      try {
        const p = parseWorkspacePath(rootOrPath(payload[0]));
        if ('error' in p) return [];
        const r = await resolveWorkspacePath(ws, p);
        if (!r.isRoot && r.node?.type !== 'folder') return [];
        return (await listChildren(ws, r.node?.id ?? null)).map((c) => ({ name: c.name, isDir: c.type === 'folder', size: c.rawSizeBytes ?? 0 }));
      } catch {
        return [];
      }
    }
    case 'exists': {
      const p = parseWorkspacePath(rootOrPath(payload[0]));
      if ('error' in p) return false;
      const r = await resolveWorkspacePath(ws, p).catch(() => undefined);
      return Boolean(r && (r.isRoot || r.node));
    }
    case 'readText': {
      try {
        const p = parseWorkspacePath(rootOrPath(payload[0]));
        if ('error' in p) throw p.error;
        const r = await resolveWorkspacePath(ws, p);
        if (r.isRoot) throw '不能读取根目录';
        if (!r.node) throw `路径不存在: ${p.text}`;
        if (r.node.type === 'folder') throw `是文件夹: ${p.text}`;
        return await invokeCommand('read_resource_text', { workspaceId: ws, resourceId: r.node.id });
      } catch (error) {
        throw new Error(`读取失败: ${errorText(error)}`);
      }
    }
    case 'writeText': {
      try {
        const p = parseWorkspacePath(rootOrPath(payload[0]));
        if ('error' in p) throw p.error;
        if (p.segments.length === 0 || p.folderMark) throw `需要文件路径: ${p.text}`;
        if (typeof payload[1] !== 'string') throw 'content 必须是字符串';
        const r = await resolveWorkspacePath(ws, p);
        let id = r.node?.id;
        if (r.node?.type === 'folder') throw `是文件夹: ${p.text}`;
        if (!id) {
          let parentId: string | null = null;
          if (p.segments.length > 1) {
            const folder = await ensureFolderPath(ws, p.segments.slice(0, -1));
            if ('error' in folder) throw folder.error;
            parentId = folder.id;
          }
          id = (await invokeCommand('create_resource', { params: { workspaceId: ws, parentId, name: p.segments[p.segments.length - 1], type: 'file', icon: null, mimeType: null } })).id;
        }
        await invokeCommand('write_resource_text', { workspaceId: ws, resourceId: id, content: payload[1] });
        return true;
      } catch (error) {
        throw new Error(`写入失败: ${errorText(error)}`);
      }
    }
    case 'log':
      console.info('[plugin]', ...payload);
      return null;
    case 'invoke': {
      const command = String(payload[0] ?? '');
      if (!command.startsWith('plugin_')) throw new Error(`插件无权调用命令: ${command}(仅允许 plugin_ 前缀)`);
      return (invokeCommand as (c: string, a: unknown) => Promise<unknown>)(command, payload[1] ?? {});
    }
    default:
      throw new Error(`unknown ctx call: ${op}`);
  }
}

function pluginResult(value: unknown): ToolResult {
  const r = value as { ok?: unknown; data?: unknown; error?: unknown } | null;
  if (r && r.ok === true) return { ok: true, data: r.data };
  if (r && r.ok === false) return { ok: false, error: typeof r.error === 'string' ? r.error : '插件返回失败' };
  return failResult('插件返回值必须是 {ok:true, data} 或 {ok:false, error}');
}

// Runs one plugin tool in its own worker; the worker is ended at the time limit.
export function runPluginCode(code: string, args: unknown, ctx: ToolRunContext, sandbox: PluginSandbox, limitMs = PLUGIN_TIME_LIMIT_MS): Promise<ToolResult> {
  return new Promise((resolve) => {
    let over = false;
    const finish = (r: ToolResult) => {
      if (over) return;
      over = true;
      clearTimeout(timer);
      ctx.signal.removeEventListener('abort', onAbort);
      session.terminate();
      resolve(r);
    };
    const session = sandbox((m) => {
      if (m.type === 'ctx') {
        answerCtx(m.op, Array.isArray(m.payload) ? m.payload : [], ctx).then(
          (value) => !over && session.post({ type: 'reply', id: m.id, value }),
          (error: unknown) => !over && session.post({ type: 'reply', id: m.id, error: errorText(error) }),
        );
      } else if (m.type === 'done') {
        if (m.compileError !== undefined) finish(failResult(`插件代码编译失败: ${m.compileError}`));
        else if (m.error !== undefined) finish(failResult(`插件执行异常: ${m.error}`));
        else finish(pluginResult(m.result));
      }
    });
    const timer = setTimeout(() => finish(failResult(`插件执行超时(>${Math.round(limitMs / 1000)}s)`)), limitMs);
    const onAbort = () => finish(failResult('插件执行已取消'));
    ctx.signal.addEventListener('abort', onAbort, { once: true });
    session.post({ type: 'run', code, args, workspaceId: ctx.workspaceId, currentFolderId: ctx.currentFolderId ?? null });
  });
}

// A registry-backed source of the plugin tools for the tool registry.
export function pluginTools(sandbox: () => PluginSandbox = () => browserSandbox, registry: PluginRegistry = pluginRegistry): () => AssistantTool[] {
  return () =>
    pluginToolDefinitions(registry).map((definition) => ({
      definition,
      run: async (args, ctx) => {
        const found = findPluginTool(definition.function.name, registry);
        if (!found) return failResult(`插件工具不存在或已禁用: ${definition.function.name}`);
        return runPluginCode(found.tool.executorCode, args, ctx, sandbox());
      },
    }));
}

// ---- plugin_generate

function schemaOf(text: unknown): JsonSchema {
  if (typeof text === 'object' && text !== null) return text as JsonSchema;
  try {
    const parsed = JSON.parse(String(text));
    return typeof parsed === 'object' && parsed !== null ? (parsed as JsonSchema) : { type: 'object', properties: {} };
  } catch {
    return { type: 'object', properties: {} };
  }
}

export async function pluginGenerate(args: Record<string, unknown>, registry: PluginRegistry = pluginRegistry): Promise<ToolResult> {
  const name = textArg(args, 'name');
  if (name === '') return failResult('name 必填');
  const description = textArg(args, 'description');
  if (description === '') return failResult('description 必填');
  const tools = Array.isArray(args.tools) ? args.tools : [];
  if (tools.length === 0) return failResult('插件必须至少包含一个工具');
  const specs: PluginToolSpec[] = [];
  for (const t of tools as Array<Record<string, unknown>>) {
    const toolName = typeof t?.name === 'string' ? t.name.trim() : '';
    if (!/^[a-z][a-z0-9_]*$/.test(toolName)) return failResult(`工具名 ${quoted(toolName)} 必须是 snake_case`);
    const code = typeof t.executorCode === 'string' ? t.executorCode : '';
    const problem = code.trim() === '' ? '代码为空' : pluginCodeProblem(code);
    if (problem) return failResult(`工具 ${quoted(toolName)} 代码安全校验不通过: ${problem}`);
    specs.push({ name: toolName, description: typeof t.description === 'string' ? t.description : '', parameters: schemaOf(t.parameters), executorCode: code });
  }
  const now = new Date().toISOString();
  // The same name again replaces the earlier plugin.
  const previous = registry.list().find((r) => r.manifest.author !== 'bundled' && r.manifest.name === name);
  const id = previous?.manifest.id ?? pluginIdFor(name);
  registry.register({
    id,
    name,
    icon: textArg(args, 'icon') || '🔧',
    description,
    version: '1.0.0',
    tools: specs,
    author: 'ai',
    createdAt: previous?.manifest.createdAt ?? now,
    updatedAt: now,
  });
  registry.setEnabled(id, true);
  return okResult({ pluginId: id, name, toolCount: specs.length, message: `插件 ${quoted(name)} 已创建并启用。你现在可以使用 ${specs.map((s) => pluginToolName(id, s.name)).join('、')} 工具了。` });
}

export const PLUGIN_GENERATE_TOOL: AssistantTool = {
  definition: defineTool(
    'plugin_generate',
    '创建自定义工具插件:每个工具给出 snake_case 名称、说明、参数 JSON Schema(文本)和执行代码(async (args, ctx) 函数体,返回 {ok:true, data} 或 {ok:false, error})。同名插件会被替换。',
    {
      name: { type: 'string' },
      description: { type: 'string' },
      icon: { type: 'string' },
      tools: {
        type: 'array',
        minItems: 1,
        items: {
          type: 'object',
          properties: { name: { type: 'string' }, description: { type: 'string' }, parameters: { type: 'string' }, executorCode: { type: 'string' } },
          required: ['name', 'description', 'parameters', 'executorCode'],
        },
      },
    },
    ['name', 'description', 'tools'],
  ),
  run: (args) => pluginGenerate(args),
};
