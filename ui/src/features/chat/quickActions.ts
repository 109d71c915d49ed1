// Quick actions: the fixed catalogue, the matcher that spots one in a typed message, and the
// suggestions for the quick-action row (recent actions, tool statistics, then the catalogue).
import { getToolRecommendations, type ToolRecommendation } from '../assistant/tools/toolMemory';
import { listRecentActions, type RecentScene } from './recentActions';

export interface QuickAction {
  id: string;
  label: string;
  icon: string;
  prompt: string;
  toolNames: string[];
  // Absent: the action suits any file.
  extensions?: string[];
}

const OFFICE_EXTENSIONS = ['docx', 'doc', 'xlsx', 'xls', 'pptx', 'ppt'];

export const QUICK_ACTIONS: readonly QuickAction[] = [
  { id: 'read_file', label: '读文件内容', icon: '📄', prompt: '请帮我读取这个文件的内容', toolNames: ['fs_read', 'fs_office_view', 'fs_parse', 'fs_metadata'] },
  { id: 'search_file', label: '搜索文件', icon: '🔍', prompt: '请帮我搜索文件', toolNames: ['fs_search', 'fs_filter'] },
  { id: 'list_files', label: '列出文件', icon: '📁', prompt: '请帮我列出当前文件夹下的文件', toolNames: ['fs_list', 'fs_overview'] },
  { id: 'organize_file', label: '整理文件', icon: '🧹', prompt: '请帮我整理这些文件', toolNames: ['fs_organize'] },
  { id: 'find_similar', label: '找相关', icon: '🔗', prompt: '请帮我找与当前文件相关的其他文件', toolNames: ['fs_find_similar'] },
  {
    id: 'edit_office',
    label: '编辑文档',
    icon: '✏️',
    prompt: '请帮我编辑这个 Office 文档',
    toolNames: ['fs_edit_office', 'fs_format_office', 'fs_docx_set', 'fs_xlsx_set', 'fs_pptx_set', 'fs_docx_add', 'fs_xlsx_add', 'fs_pptx_add'],
    extensions: OFFICE_EXTENSIONS,
  },
  { id: 'convert_legacy_office', label: '转换新版', icon: '🔄', prompt: '请将当前旧版 Office 文件转换为新版格式，默认保留原文件', toolNames: ['fs_office_convert_legacy'], extensions: ['doc', 'xls', 'ppt'] },
  { id: 'create_office', label: '创建文档', icon: '📝', prompt: '请帮我创建一个新的 Office 文档', toolNames: ['fs_create_office', 'fs_create_pptx'] },
  { id: 'ocr_image', label: '识别图片', icon: '🖼️', prompt: '请帮我识别图片中的文字', toolNames: ['ocr_image'], extensions: ['jpg', 'jpeg', 'png', 'bmp', 'webp', 'gif', 'tiff', 'tif'] },
  { id: 'summarize_text', label: '总结要点', icon: '📋', prompt: '请帮我总结这份文件的核心要点', toolNames: ['fs_read', 'fs_office_view', 'fs_parse'], extensions: ['txt', 'md', 'pdf', 'docx', 'doc', 'rtf', 'odt'] },
  { id: 'extract_fields', label: '抽取字段', icon: '🔢', prompt: '请帮我从这份文件中抽取关键字段(以键值对列出)', toolNames: ['fs_read', 'fs_office_view', 'fs_parse'], extensions: ['xlsx', 'xls', 'csv', 'pdf', 'docx', 'doc'] },
  { id: 'transcribe_audio', label: '转写音频', icon: '🎵', prompt: '请帮我把这份音频转写成文字', toolNames: ['asr_transcribe'], extensions: ['mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg', 'wma'] },
  { id: 'transcribe_video', label: '转写视频', icon: '🎬', prompt: '请帮我把这份视频的语音转写成文字', toolNames: ['asr_transcribe', 'video_understand'], extensions: ['mp4', 'mov', 'avi', 'mkv', 'flv', 'webm'] },
  { id: 'web_search', label: '联网搜索', icon: '🌐', prompt: '请帮我搜索：', toolNames: ['web_search', 'web_fetch'] },
  { id: 'summarize_page', label: '总结页面', icon: '📄', prompt: '请先获取当前页面的文本内容，然后帮我总结这个页面讲了什么，列出关键要点。', toolNames: ['browser_get_text', 'browser_snapshot'] },
  { id: 'operate_page', label: '操作网页', icon: '🖱️', prompt: '请帮我操作当前网页', toolNames: ['browser_click', 'browser_fill', 'browser_eval', 'browser_scroll', 'browser_press_key'] },
  { id: 'screenshot_page', label: '截图页面', icon: '📸', prompt: '请帮我截取当前页面的截图', toolNames: ['browser_screenshot'] },
  { id: 'image_generate', label: '生成图片', icon: '🎨', prompt: '请帮我生成一张图片', toolNames: ['image_generate'] },
];

const byId = (id: string) => QUICK_ACTIONS.find((a) => a.id === id)!;

export const DEFAULT_ACTIONS: readonly QuickAction[] = [
  byId('read_file'),
  byId('search_file'),
  byId('organize_file'),
  { id: 'ask_question', label: '问问题', icon: '💬', prompt: '我有一个问题想问你', toolNames: [] },
];

// The first action of the catalogue that lists the tool.
export function actionForTool(toolName: string): QuickAction | undefined {
  return QUICK_ACTIONS.find((a) => a.toolNames.includes(toolName));
}

// ---- matching a typed message; first row that matches wins, case-insensitive

const OLD_OFFICE = String.raw`\b(?:doc|xls|ppt)\b`;
const NEW_OFFICE = String.raw`\b(?:docx|xlsx|pptx)\b`;

const MATCHERS: ReadonlyArray<readonly [string, RegExp]> = [
  ['ocr_image', /识别图片|图片.*文字|文字.*识别|ocr/is],
  ['summarize_text', /总结|概括|摘要|要点|简述|讲啥|讲了啥|主要内容|核心内容/is],
  ['transcribe_audio', /转写.*音频|音频.*转写|录音.*转文字|语音.*转文字|转写.*录音/is],
  ['transcribe_video', /转写.*视频|视频.*转写|视频.*字幕|视频.*转文字/is],
  ['extract_fields', /抽取|提取|字段|表单|键值|填表/is],
  ['convert_legacy_office', new RegExp(`${OLD_OFFICE}.*(?:转|转换|升级|另存).*${NEW_OFFICE}|(?:转|转换|升级).*新版|另存(?:为)?.*${NEW_OFFICE}`, 'is')],
  ['edit_office', /编辑|修改|改一下|更新.*文档|修改.*文档|改.*excel|改.*word|改.*ppt/is],
  ['organize_file', /整理|分类|归档|重新组织|归类/is],
  ['find_similar', /找相关.*文件|类似的.*文件|关联.*文件|相似.*文件|相关文件|类似的|相似文件|找关联/is],
  ['create_office', /创建.*文档|新建.*文档|生成.*文档|创建.*excel|创建.*word|创建.*ppt/is],
  ['read_file', /(?:读|看|查看|打开|读取).*(?:文件|文档|pdf|excel|word|ppt|图片)/is],
  ['web_search', /搜索|查找|查一下|搜一下/is],
];

export function matchQuickAction(text: string): QuickAction | undefined {
  const hit = MATCHERS.find(([, pattern]) => pattern.test(text));
  return hit ? byId(hit[0]) : undefined;
}

// ---- suggestions for the quick-action row

const MAX_SUGGESTED = 4;
export type Recommend = typeof getToolRecommendations;

// Appends actions not yet taken, up to four; true once full.
function takeInto(out: QuickAction[], actions: Iterable<QuickAction | undefined>): boolean {
  for (const a of actions) {
    if (out.length >= MAX_SUGGESTED) break;
    if (a && !out.some((b) => b.id === a.id)) out.push(a);
  }
  return out.length >= MAX_SUGGESTED;
}

function recentAsActions(scene: RecentScene, limit: number): QuickAction[] {
  return listRecentActions({ scene, limit }).map((r) => QUICK_ACTIONS.find((a) => a.id === r.id) ?? { id: r.id, label: r.label, icon: r.icon, prompt: r.prompt, toolNames: [] });
}

const mapped = (recs: readonly ToolRecommendation[]) => recs.map((r) => actionForTool(r.toolName));

export async function suggestGeneralActions(_scene?: string, recommend: Recommend = getToolRecommendations): Promise<QuickAction[]> {
  try {
    const out: QuickAction[] = [];
    if (!takeInto(out, recentAsActions('general', 2))) {
      const recs = await recommend({ minSamples: 1, limit: 20 });
      if (!takeInto(out, mapped(recs))) takeInto(out, DEFAULT_ACTIONS);
    }
    return out.length > 0 ? out : [...DEFAULT_ACTIONS];
  } catch {
    return [...DEFAULT_ACTIONS];
  }
}

// The extension of a name: after the last ".", without any "?" or "#" part, 1 to 6 letters or
// digits, lower-cased.
export function extensionOf(name: string): string | undefined {
  const bare = name.split(/[?#]/)[0];
  const dot = bare.lastIndexOf('.');
  if (dot < 0) return undefined;
  const ext = bare.slice(dot + 1);
  return /^[a-z0-9]{1,6}$/i.test(ext) ? ext.toLowerCase() : undefined;
}

function mostFrequent(list: readonly string[]): string | undefined {
  const counts = new Map<string, number>();
  for (const e of list) counts.set(e, (counts.get(e) ?? 0) + 1);
  let best: string | undefined;
  for (const [e, n] of counts) if (best === undefined || n > counts.get(best)!) best = e;
  return best;
}

export async function suggestFileActions(names: readonly string[], recommend: Recommend = getToolRecommendations): Promise<QuickAction[]> {
  try {
    const exts = names.map(extensionOf).filter((e): e is string => !!e);
    const matches = (a: QuickAction) => !!a.extensions?.some((e) => exts.includes(e));
    const eligible = (a: QuickAction | undefined): a is QuickAction => !!a && (exts.length === 0 || !a.extensions || matches(a));
    const out: QuickAction[] = [];
    const recent = recentAsActions('file', 8).filter(eligible).slice(0, 2);
    if (!takeInto(out, recent)) {
      // Runs record their own lower-case scene ids, so the file scene is asked by format only.
      const recs = await recommend({ fileFormat: mostFrequent(exts) ?? null, minSamples: 1, limit: 20 });
      const rest = QUICK_ACTIONS.filter(eligible);
      if (!takeInto(out, mapped(recs).filter(eligible)) && !takeInto(out, [...rest.filter(matches), ...rest.filter((a) => !matches(a))])) takeInto(out, DEFAULT_ACTIONS);
    }
    return out.length > 0 ? out : [...DEFAULT_ACTIONS];
  } catch {
    return [...DEFAULT_ACTIONS];
  }
}

export const FOLLOW_UP_PREFIX = '基于刚才的回复,';

export async function suggestFollowUpActions(names: readonly string[], recommend: Recommend = getToolRecommendations): Promise<QuickAction[]> {
  const actions = await suggestFileActions(names, recommend);
  return actions.slice(0, MAX_SUGGESTED).map((a) => ({ ...a, prompt: a.prompt.startsWith(FOLLOW_UP_PREFIX) ? a.prompt : FOLLOW_UP_PREFIX + a.prompt }));
}
