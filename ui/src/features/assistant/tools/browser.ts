// The browser tools: each checks its arguments, picks the tab, calls one core page command and
// hands its answer back. They are offered only while a browser tab is the active centre tab.
import { convertFileSrc, errorText, invokeCommand } from '../../../lib/ipc';
import { randomBase36 } from '../../../lib/random';
import type { JsonSchema, ToolResult } from '../loop/types';
import { defineTool, failResult, raiseWindowEvent } from './common';
import { parseWorkspacePath, resolveWorkspacePath } from './paths';
import type { AssistantTool, ToolRunContext } from './registry';

// ---- the active browser tab, set by the workbench as the centre tab changes

let activeTab: string | null = null;

export function setActiveBrowserTab(tabId: string | null): void {
  activeTab = tabId || null;
}

export function activeBrowserTab(): string | null {
  return activeTab;
}

const NEED_TAB = '请提供浏览器页签 ID(tab_id)';
const NEED_TAB_OR_ACTIVE = '请提供浏览器页签 ID(tab_id)，或确保当前有活跃的浏览器页签';

function tabOf(args: Record<string, unknown>, ctx: ToolRunContext): string | undefined {
  const given = typeof args.tab_id === 'string' ? args.tab_id.trim() : '';
  return given || ctx.activeBrowserTabId || activeTab || undefined;
}

// ---- argument mapping

// How a tool argument reaches the command: `blank` empty or missing → null; `missing` only missing
// → null; `text` as text; `raw` unchanged; a `fallback` when missing.
type Mode = 'blank' | 'missing' | 'text' | 'raw';
type ArgMap = [from: string, to: string, mode: Mode, fallback?: unknown];
// What a check demands: a non-blank text, a value that is not missing or null, not missing, an array.
type Check = [key: string, demand: 'text' | 'value' | 'defined' | 'array', message: string];

function mapped(args: Record<string, unknown>, map: readonly ArgMap[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [from, to, mode, fallback] of map) {
    const v = args[from];
    if (v === undefined && fallback !== undefined) out[to] = fallback;
    else if (mode === 'blank') out[to] = v === undefined || v === null || (typeof v === 'string' && v.trim() === '') ? null : v;
    else if (mode === 'missing') out[to] = v === undefined ? null : v;
    else if (mode === 'text') out[to] = v === undefined || v === null ? '' : String(v);
    else out[to] = v;
  }
  return out;
}

function failedCheck(args: Record<string, unknown>, checks: readonly Check[]): string | undefined {
  for (const [key, demand, message] of checks) {
    const v = args[key];
    const bad =
      demand === 'text' ? v === undefined || v === null || String(v).trim() === '' : demand === 'value' ? v === undefined || v === null : demand === 'defined' ? v === undefined : !Array.isArray(v);
    if (bad) return message;
  }
  return undefined;
}

async function passThrough(command: string, payload: Record<string, unknown>): Promise<ToolResult> {
  try {
    const reply = await (invokeCommand as (c: string, a: unknown) => Promise<unknown>)(command, payload);
    if (typeof reply === 'string') return JSON.parse(reply) as ToolResult;
    if (reply && typeof reply === 'object') return reply as ToolResult;
    return failResult(`无效的回复: ${String(reply)}`);
  } catch (error) {
    return failResult(errorText(error));
  }
}

const REF = (n: string) => `请提供元素 ref 引用（如 @e${n}）`;
const ref = ['ref', 'refId', 'blank'] as ArgMap;
const sel = ['selector', 'selector', 'blank'] as ArgMap;

// Tools on a tab: the tab, the checks, one command, its JSON answer as the result.
const PAGE_TOOLS: Record<string, { command?: string; map: ArgMap[]; checks?: Check[]; description: string; params?: Record<string, JsonSchema> }> = {
  browser_click: { map: [ref, sel, ['text', 'text', 'blank']], description: '点击元素(ref、CSS 选择器或可见文本)' },
  browser_fill: { map: [['ref', 'refId', 'raw'], ['value', 'value', 'text']], checks: [['ref', 'text', REF('2')], ['value', 'value', '请提供要填入的值']], description: '清空并填写输入框,触发 input 和 change 事件' },
  browser_scroll: { map: [ref, ['x', 'x', 'missing'], ['y', 'y', 'missing']], description: '滚动到元素(居中)或按像素滚动' },
  browser_select: { map: [['ref', 'refId', 'raw'], ['value', 'value', 'text']], checks: [['ref', 'text', '请提供 select 元素 ref 引用'], ['value', 'defined', '请提供选项 value']], description: '选择下拉框的一个选项' },
  browser_hover: { map: [ref, sel], description: '悬停在元素上(mouseenter、mouseover)' },
  browser_press_key: { map: [['key', 'key', 'text'], ['modifiers', 'modifiers', 'blank']], checks: [['key', 'text', '请提供按键名称']], description: '按下按键或组合键(keydown、keypress、keyup)' },
  browser_wait: { map: [['condition_type', 'conditionType', 'text'], ['value', 'value', 'missing'], ['timeout', 'timeout', 'missing']], checks: [['condition_type', 'text', '请提供等待条件类型(condition_type)']], description: '等待条件满足(如 load、选择器出现、文本出现)' },
  browser_form_fill: { map: [['fields', 'fields', 'raw']], checks: [['fields', 'array', '请提供 fields 数组']], description: '一次填写多个字段([{ref, value}])' },
  browser_check: { map: [['ref', 'refId', 'raw'], ['checked', 'checked', 'raw']], checks: [['ref', 'text', '请提供元素 ref 引用'], ['checked', 'defined', '请提供 checked 值(true/false)']], description: '勾选或取消勾选复选框、单选框' },
  browser_cookies: {
    map: [['action', 'action', 'text'], ['name', 'name', 'missing'], ['value', 'value', 'missing'], ['domain', 'domain', 'missing'], ['path', 'path', 'missing'], ['max_age', 'maxAge', 'missing'], ['secure', 'secure', 'missing']],
    checks: [['action', 'text', '请提供操作类型(action)']],
    description: '读取、设置或删除 Cookie',
  },
  browser_storage: {
    map: [['storage_type', 'storageType', 'text'], ['action', 'action', 'text'], ['key', 'key', 'missing'], ['value', 'value', 'missing']],
    checks: [['storage_type', 'text', '请提供存储类型(storage_type: local/session)'], ['action', 'text', '请提供操作类型(action)']],
    description: '读写页面的 localStorage / sessionStorage',
  },
  browser_dialog: { map: [['action', 'action', 'text'], ['text', 'text', 'missing']], checks: [['action', 'text', '请提供操作类型(action)']], description: '处理页面的 alert / confirm / prompt 对话框' },
  browser_console: { map: [['action', 'action', 'text']], checks: [['action', 'text', '请提供操作类型(action)']], description: '读取或清空页面控制台日志' },
  browser_element_info: { map: [ref, sel], description: '元素的标签、文本、属性、位置、样式、可见与可用状态' },
  browser_count: { map: [['selector', 'selector', 'text']], checks: [['selector', 'text', '请提供 CSS 选择器(selector)']], description: '统计匹配选择器的元素数量' },
  browser_focus: { map: [ref, sel], description: '聚焦元素' },
  browser_dblclick: { map: [ref, sel], description: '双击元素' },
  browser_type: { map: [['ref', 'refId', 'raw'], ['value', 'value', 'text'], ['delay_ms', 'delayMs', 'missing']], checks: [['ref', 'text', REF('2')], ['value', 'value', '请提供要输入的文本']], description: '在输入框末尾追加文本(不清空),可逐字输入' },
  browser_scroll_into_view: { map: [['ref', 'refId', 'raw']], checks: [['ref', 'text', REF('5')]], description: '把元素滚动到可见区域' },
  browser_highlight: { map: [['ref', 'refId', 'raw'], ['duration_ms', 'durationMs', 'raw', 2000]], checks: [['ref', 'text', REF('2')]], description: '高亮元素一段时间(默认 2000 毫秒)' },
  browser_push_state: { map: [['url', 'url', 'raw']], checks: [['url', 'text', '请提供目标 URL']], description: '用 history.pushState 改变地址(不重新加载)' },
  browser_drag: { map: [['from_ref', 'fromRef', 'raw'], ['to_ref', 'toRef', 'raw']], checks: [['from_ref', 'text', '请提供源元素 ref 引用（from_ref）'], ['to_ref', 'text', '请提供目标元素 ref 引用（to_ref）']], description: '从一个元素拖到另一个元素' },
  browser_dispatch: { map: [['ref', 'refId', 'raw'], ['event_type', 'eventType', 'raw'], ['event_data', 'eventData', 'blank']], checks: [['ref', 'text', REF('2')], ['event_type', 'text', '请提供事件类型（event_type）']], description: '在元素上派发 DOM 事件(自定义事件可带 detail)' },
  browser_find: {
    map: ['role', 'text', 'label', 'placeholder', 'alt', 'title', 'testid', 'action', 'value'].map((k) => [k, k, 'blank'] as ArgMap),
    description: '按角色、文本、标签、占位符等语义定位元素,并可一步执行动作',
  },
  browser_set_value: { map: [['ref', 'refId', 'raw'], ['value', 'value', 'raw']], checks: [['ref', 'text', REF('2')], ['value', 'value', '请提供要设置的值（value）']], description: '用原生 setter 设置值(不触发事件)' },
  browser_page_info: { map: [], description: '页面的 URL、标题、加载状态、内容类型、视口与滚动信息' },
  browser_key_hold: { map: [['key', 'key', 'text'], ref], checks: [['key', 'text', '请提供按键名称(key)']], description: '按住按键(只 keydown)' },
  browser_key_release: { map: [['key', 'key', 'text']], checks: [['key', 'text', '请提供按键名称(key)']], description: '松开按住的按键(keyup)' },
  browser_mouse: {
    map: [['action', 'action', 'text'], ['x', 'x', 'missing'], ['y', 'y', 'missing'], ['button', 'button', 'missing'], ['delta_x', 'deltaX', 'missing'], ['delta_y', 'deltaY', 'missing']],
    checks: [['action', 'text', '请提供鼠标操作类型(action)']],
    description: '在坐标处执行鼠标动作(move、down、up、wheel)',
  },
  browser_clear: { map: [['ref', 'refId', 'raw']], checks: [['ref', 'text', REF('2')]], description: '清空输入框并触发 input 和 change' },
  browser_select_all: { map: [ref], description: '全选输入框文本(默认当前聚焦的)' },
  browser_tap: { map: [['ref', 'refId', 'raw'], ['x', 'x', 'missing'], ['y', 'y', 'missing']], checks: [['ref', 'text', REF('3')]], description: '触摸点击元素中心或给定坐标' },
  browser_multiselect: { map: [['ref', 'refId', 'raw'], ['values', 'values', 'raw']], checks: [['ref', 'text', '请提供 select 元素 ref 引用'], ['values', 'array', '请提供 values 数组']], description: '在多选下拉框中选择多个选项' },
  browser_clipboard: { map: [['action', 'action', 'text'], ['text', 'text', 'missing']], checks: [['action', 'text', '请提供操作类型(action: read/write)']], description: '读或写剪贴板文本' },
  browser_add_style: { map: [['css', 'css', 'text'], ['id', 'id', 'missing']], checks: [['css', 'text', '请提供 CSS 样式代码(css)']], description: '向页面注入 CSS 样式' },
  browser_get_html: { map: [ref, sel], description: '元素的内部 HTML(默认 body)' },
  browser_get_value: { map: [ref, sel], description: '表单元素的当前值(默认当前聚焦的)' },
  browser_get_attr: { map: [['attr', 'attr', 'text'], ref, sel], checks: [['attr', 'text', '请提供属性名(attr)']], description: '元素的任意属性(href、src、data-*、class …)' },
  browser_state_save: { map: [['name', 'name', 'text']], checks: [['name', 'text', '请提供状态名称(name)']], description: '保存页面状态(Cookie 与存储)' },
  browser_state_load: { map: [['name', 'name', 'text']], checks: [['name', 'text', '请提供状态名称(name)']], description: '恢复保存的页面状态' },
  browser_auth_login: { map: [['name', 'name', 'text']], checks: [['name', 'text', '请提供凭据名称(name)']], description: '用保存的凭据在当前页签登录(由程序填写,密码不会返回给你)' },
};

// Saved states and logins: no tab.
const TABLESS_TOOLS: Record<string, { map: ArgMap[]; checks?: Check[]; description: string }> = {
  browser_state_list: { map: [], description: '列出保存的页面状态' },
  browser_state_delete: { map: [['name', 'name', 'text']], checks: [['name', 'text', '请提供状态名称(name)']], description: '删除保存的页面状态' },
  browser_auth_save: {
    map: [['name', 'name', 'text'], ['url', 'url', 'text'], ['username', 'username', 'text'], ['password', 'password', 'text'], ['username_selector', 'usernameSelector', 'missing'], ['password_selector', 'passwordSelector', 'missing'], ['submit_selector', 'submitSelector', 'missing']],
    checks: [['name', 'text', '请提供凭据名称(name)'], ['url', 'text', '请提供登录页面 URL(url)'], ['username', 'text', '请提供用户名(username)'], ['password', 'text', '请提供密码(password)']],
    description: '保存网站登录凭据(加密存储)',
  },
  browser_auth_list: { map: [], description: '列出保存的登录凭据(不含密码)' },
  browser_auth_delete: { map: [['name', 'name', 'text']], checks: [['name', 'text', '请提供凭据名称(name)']], description: '删除保存的登录凭据' },
};

function pageTool(name: string, entry: (typeof PAGE_TOOLS)[string]): AssistantTool {
  const properties: Record<string, JsonSchema> = { tab_id: { type: 'string', description: '浏览器页签 ID' } };
  for (const [from] of entry.map) properties[from] = { description: from };
  return {
    definition: { ...defineTool(name, entry.description, properties), isAvailable: () => activeTab !== null },
    run: async (args, ctx) => {
      const tabId = tabOf(args, ctx);
      if (!tabId) return failResult(NEED_TAB);
      const problem = failedCheck(args, entry.checks ?? []);
      if (problem) return failResult(problem);
      return passThrough(entry.command ?? name, { tabId, ...mapped(args, entry.map) });
    },
  };
}

function tablessTool(name: string, entry: (typeof TABLESS_TOOLS)[string]): AssistantTool {
  const properties: Record<string, JsonSchema> = {};
  for (const [from] of entry.map) properties[from] = { type: 'string' };
  return {
    definition: { ...defineTool(name, entry.description, properties), isAvailable: () => activeTab !== null },
    run: async (args) => {
      const problem = failedCheck(args, entry.checks ?? []);
      if (problem) return failResult(problem);
      return passThrough(name, mapped(args, entry.map));
    },
  };
}

// ---- upload: only stored files of the workspace

async function browserUpload(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const tabId = tabOf(args, ctx);
  if (!tabId) return failResult(NEED_TAB);
  const problem = failedCheck(args, [
    ['ref', 'text', '请提供文件上传元素 ref 引用'],
    ['file_paths', 'array', '请提供 file_paths 数组'],
  ]);
  if (problem) return failResult(problem);
  const files: string[] = [];
  for (const raw of args.file_paths as unknown[]) {
    const text = typeof raw === 'string' ? raw : String(raw);
    const p = parseWorkspacePath(text);
    if ('error' in p) return failResult(p.error);
    const r = await resolveWorkspacePath(ctx.workspaceId, p);
    if (!r.node || r.node.type !== 'file') return failResult(`path "${p.text}" 不存在`);
    files.push(await invokeCommand('get_resource_blob_path', { workspaceId: ctx.workspaceId, resourceId: r.node.id }));
  }
  return passThrough('browser_upload', { tabId, refId: args.ref, filePaths: files });
}

// ---- tools whose answers are shaped here

function withActive(name: string, description: string, properties: Record<string, JsonSchema>, run: AssistantTool['run']): AssistantTool {
  return { definition: { ...defineTool(name, description, { tab_id: { type: 'string' }, ...properties }), isAvailable: () => activeTab !== null }, run };
}

async function replyText(command: string, payload: Record<string, unknown>): Promise<string> {
  const r = await (invokeCommand as (c: string, a: unknown) => Promise<unknown>)(command, payload);
  return typeof r === 'string' ? r : r === null || r === undefined ? '' : JSON.stringify(r);
}

function simpleNav(name: string, command: string, description: string): AssistantTool {
  return withActive(name, description, {}, async (args, ctx) => {
    const tabId = tabOf(args, ctx);
    if (!tabId) return failResult(NEED_TAB);
    try {
      await (invokeCommand as (c: string, a: unknown) => Promise<unknown>)(command, { tabId });
      return { ok: true };
    } catch (error) {
      return failResult(errorText(error));
    }
  });
}

// The hosts of the interface's own protocols: pages there are the program's, never the web's.
function internalHosts(): string[] {
  const hosts: string[] = [];
  try {
    hosts.push(new URL(convertFileSrc('/x')).host.toLowerCase());
  } catch {
    // No asset protocol outside the desktop runtime.
  }
  if (typeof location !== 'undefined' && location.host) hosts.push(location.host.toLowerCase());
  return hosts;
}

type Target = { url: string; title: string; displayTarget: string } | { error: string };

export async function resolveNavigateTarget(args: Record<string, unknown>, ctx: ToolRunContext): Promise<Target> {
  const url = typeof args.url === 'string' ? args.url.trim() : '';
  const path = typeof args.path === 'string' ? args.path.trim() : '';
  if (url && path) return { error: 'url 与 path 只能提供一个，请不要同时传入' };
  if (!url && !path) return { error: '请提供远程 URL(url)或工作空间 HTML 路径(path)' };
  if (url) {
    if (!/^https?:\/\//i.test(url)) return { error: 'URL 必须以 http:// 或 https:// 开头' };
    let host: string;
    try {
      host = new URL(url).host.toLowerCase();
    } catch {
      return { error: 'URL 格式无效' };
    }
    if (internalHosts().includes(host)) return { error: '不能直接导航到内部资源 URL，请改用工作空间 path' };
    return { url, title: url, displayTarget: url };
  }
  if (!ctx.workspaceId) return { error: '未指定 workspace，无法解析本地 HTML 路径' };
  if (path.includes('\\')) return { error: '工作空间 path 必须使用 / 分隔，不能使用反斜杠' };
  if (path.startsWith('/') || /^[A-Za-z]:\//.test(path) || /^[A-Za-z][A-Za-z0-9+.-]*:/.test(path)) return { error: '工作空间 path 必须是相对路径，不能使用绝对路径或 URL' };
  if (path.split('/').some((s) => s === '.' || s === '..')) return { error: '工作空间 path 不能包含 . 或 .. 目录段' };
  const p = parseWorkspacePath(path);
  if ('error' in p) return { error: p.error };
  const r = await resolveWorkspacePath(ctx.workspaceId, p);
  if (!r.node) return { error: `工作空间中找不到 HTML 文件: ${path}` };
  if (r.node.type !== 'file') return { error: `path 不是文件: ${path}` };
  if (!/\.html?$/i.test(r.node.name)) return { error: `仅支持打开 .html 或 .htm 文件: ${path}` };
  const preview = await invokeCommand('get_resource_preview', { workspaceId: ctx.workspaceId, resourceId: r.node.id }).catch(() => null);
  const previewUrl = preview?.previewPath ? convertFileSrc(preview.previewPath) : undefined;
  if (!previewUrl) return { error: `HTML 文件暂无可用预览地址: ${path}` };
  return { url: previewUrl, title: r.node.name, displayTarget: path };
}

export const TAB_CREATED = 'velko-browser-tab-created';
export const OPEN_URL_IN_BROWSER = 'velko-open-url-in-browser';
const TAB_WAIT_MS = 5000;
const SETTLE_MS = 500;

function waitForTab(requestId: string, open: () => void): Promise<string> {
  return new Promise((resolve, reject) => {
    const listener = (e: Event) => {
      const d = (e as CustomEvent<{ requestId?: string; tabId?: string }>).detail;
      if (d?.requestId !== requestId || !d.tabId) return;
      window.removeEventListener(TAB_CREATED, listener);
      clearTimeout(timer);
      resolve(d.tabId);
    };
    const timer = setTimeout(() => {
      window.removeEventListener(TAB_CREATED, listener);
      reject(new Error('等待页签创建超时(5s)'));
    }, TAB_WAIT_MS);
    window.addEventListener(TAB_CREATED, listener);
    open();
  });
}

const NEXT_STEPS = (tab: string) => `建议下一步调用 browser_wait({condition_type: "load", tab_id: "${tab}"}) 等待页面加载完成,再用 browser_snapshot({tab_id: "${tab}"}) 获取页面结构。`;

async function browserNavigate(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const target = await resolveNavigateTarget(args, ctx);
  if ('error' in target) return failResult(target.error);
  const tab = tabOf(args, ctx);
  if (tab) {
    try {
      await invokeCommand('browser_navigate', { tabId: tab, url: target.url });
    } catch (error) {
      return failResult(`导航失败: ${errorText(error)}`);
    }
    return { ok: true, message: `已在页签 ${tab} 内导航到 ${target.displayTarget}。${NEXT_STEPS(tab)}`, tab_id: tab };
  }
  const requestId = `nav-${Date.now()}-${randomBase36(6)}`;
  let id: string;
  try {
    id = await waitForTab(requestId, () => raiseWindowEvent(OPEN_URL_IN_BROWSER, { url: target.url, title: target.title, conversationId: ctx.conversationId, requestId }));
  } catch (error) {
    return failResult(`创建页签失败: ${errorText(error)}`);
  }
  await new Promise((r) => setTimeout(r, SETTLE_MS));
  return { ok: true, message: `已创建新浏览器页签(tab_id: ${id})并导航到 ${target.displayTarget}。后续工具调用请传 tab_id: "${id}"。${NEXT_STEPS(id)}`, tab_id: id };
}

const SHAPED_TOOLS: AssistantTool[] = [
  withActive('browser_navigate', '在当前或新的浏览器页签中打开远程 URL 或工作空间 HTML 文件,返回页签 ID(打开网页的首选方式)', { url: { type: 'string' }, path: { type: 'string' } }, browserNavigate),
  withActive('browser_eval', '在页面中执行 JavaScript', { script: { type: 'string' } }, async (args, ctx) => {
    const tabId = tabOf(args, ctx);
    if (!tabId) return failResult(NEED_TAB_OR_ACTIVE);
    const script = typeof args.script === 'string' ? args.script.trim() : '';
    if (!script) return failResult('请提供要执行的 JavaScript 代码(script)');
    try {
      await invokeCommand('browser_eval', { tabId, script });
      return { ok: true, data: { message: 'JavaScript 已执行' } };
    } catch (error) {
      return failResult(`浏览器脚本执行失败: ${errorText(error)}`);
    }
  }),
  withActive('browser_get_text', '页面可见文本(body 内文本,最多 6000 字符)', {}, async (args, ctx) => {
    const tabId = tabOf(args, ctx);
    if (!tabId) return failResult(NEED_TAB_OR_ACTIVE);
    try {
      const text = await replyText('browser_get_text', { tabId });
      if (text === '' || text === '(超时)') return { ok: true, data: { text, charCount: 0, note: '页面文本为空或获取超时' } };
      return { ok: true, data: { text, charCount: [...text].length } };
    } catch (error) {
      return failResult(`获取页面文本失败: ${errorText(error)}`);
    }
  }),
  withActive('browser_screenshot', 'PNG 截图(base64),标出可交互元素并带 URL 与时间水印', { full_page: { type: 'boolean' } }, async (args, ctx) => {
    const tabId = tabOf(args, ctx);
    if (!tabId) return failResult(NEED_TAB_OR_ACTIVE);
    const fullPage = args.full_page === true;
    try {
      const shot = await replyText('browser_screenshot', { tabId, fullPage });
      if (shot === '' || shot.startsWith('ERROR:')) return failResult(`截图失败: ${shot.slice('ERROR:'.length) || '未知错误'}`);
      return { ok: true, data: { base64: shot, note: fullPage ? '全页截图' : '视口截图' } };
    } catch (error) {
      return failResult(`截图失败: ${errorText(error)}`);
    }
  }),
  withActive('browser_snapshot', '可见元素的结构化列表(带 @e 引用、类型、文本、位置、可交互性、属性)', { max_elements: { type: 'integer' } }, async (args, ctx) => {
    const tabId = tabOf(args, ctx);
    if (!tabId) return failResult(NEED_TAB_OR_ACTIVE);
    const maxElements = typeof args.max_elements === 'number' && args.max_elements !== 0 ? args.max_elements : 200;
    try {
      const parsed = JSON.parse(await replyText('browser_snapshot', { tabId, maxElements })) as Record<string, unknown>;
      if (parsed && typeof parsed === 'object' && parsed.error) return failResult(`快照生成失败: ${String(parsed.error)}`);
      return { ok: true, data: parsed };
    } catch (error) {
      return failResult(`快照生成失败: ${errorText(error)}`);
    }
  }),
  simpleNav('browser_back', 'browser_go_back', '后退'),
  simpleNav('browser_forward', 'browser_go_forward', '前进'),
  simpleNav('browser_reload', 'browser_reload', '重新加载页面'),
  withActive('browser_get_url', '当前页面 URL', {}, async (args, ctx) => {
    const tabId = tabOf(args, ctx);
    if (!tabId) return failResult(NEED_TAB);
    try {
      return { ok: true, url: await replyText('browser_get_url', { tabId }) };
    } catch (error) {
      return failResult(errorText(error));
    }
  }),
  {
    definition: { ...defineTool('browser_new_window', '在独立窗口中打开 URL(不是页签,其他浏览器工具无法操作它)', { url: { type: 'string' }, title: { type: 'string' } }, ['url']), isAvailable: () => activeTab !== null },
    run: async (args) => {
      const url = typeof args.url === 'string' ? args.url.trim() : '';
      if (!url) return failResult('请提供 URL(url)');
      const title = typeof args.title === 'string' ? args.title : '';
      try {
        await invokeCommand('browser_create_window', { url, title });
        return { ok: true, message: `已打开独立窗口: ${title || url}` };
      } catch (error) {
        return failResult(errorText(error));
      }
    },
  },
];

export const BROWSER_TOOLS: readonly AssistantTool[] = [
  ...Object.entries(PAGE_TOOLS).map(([name, entry]) => pageTool(name, entry)),
  { definition: { ...defineTool('browser_upload', '向文件上传元素上传工作空间中的文件', { tab_id: { type: 'string' }, ref: { type: 'string' }, file_paths: { type: 'array', items: { type: 'string' } } }), isAvailable: () => activeTab !== null }, run: browserUpload },
  ...Object.entries(TABLESS_TOOLS).map(([name, entry]) => tablessTool(name, entry)),
  ...SHAPED_TOOLS,
];
