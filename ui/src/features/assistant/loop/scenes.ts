// The scene of a message, from an ordered table of patterns (the first match wins), and the
// tool list a scene keeps.
import { effectiveFocusExtension, mentionsCanvas } from './guards';
import type { ToolDefinition } from './types';

export type Scene = 'general' | 'multimodal' | 'web' | 'doc_process' | 'ai_analyze' | 'editor' | 'file_manage';

export interface SceneRule {
  scene: Scene;
  pattern: RegExp;
  label: string;
}

export const SCENE_RULES: readonly SceneRule[] = [
  { scene: 'multimodal', pattern: /(生成|画|做|创作).{0,6}(图片|图像|插图|海报|头像)|文生图|image[_ ]generate/i, label: '图片生成' },
  { scene: 'multimodal', pattern: /ocr|识别.{0,4}(图片|图像|文字)|图片.{0,4}(识别|里的文字|内容)|看图/i, label: '图片识别/OCR' },
  { scene: 'multimodal', pattern: /语音合成|朗读|念出来|转成语音|tts/i, label: '语音合成' },
  { scene: 'multimodal', pattern: /语音识别|转文字|听写|录音.{0,4}(转|识别)|asr/i, label: '语音识别' },
  { scene: 'multimodal', pattern: /(生成|做|制作).{0,6}视频|文生视频/, label: '视频生成' },
  { scene: 'multimodal', pattern: /视频.{0,6}(理解|内容|讲了什么|分析)/, label: '视频理解' },
  { scene: 'multimodal', pattern: /(生成|写|做|创作).{0,6}(音乐|歌曲|歌)/, label: '音乐生成' },
  { scene: 'web', pattern: /联网|搜索一下网|上网查|网上搜|web[_ ]search|最新新闻/i, label: '联网搜索' },
  { scene: 'web', pattern: /网页|网址|链接|https?:\/\/|抓取/i, label: '网页浏览/抓取' },
  { scene: 'web', pattern: /下载/, label: '网络下载' },
  { scene: 'web', pattern: /浏览器|点击.{0,6}按钮|填写表单|browser_/i, label: '浏览器操控' },
  { scene: 'doc_process', pattern: /\.(doc|xls|ppt)\b|旧版|老格式/i, label: '旧版Office格式转换' },
  { scene: 'doc_process', pattern: /word|docx|文档/i, label: 'Word文档' },
  { scene: 'doc_process', pattern: /excel|xlsx|表格|工作簿/i, label: 'Excel表格' },
  { scene: 'doc_process', pattern: /ppt|幻灯片|演示文稿/i, label: 'PPT/幻灯片' },
  { scene: 'doc_process', pattern: /排版|格式刷|字体|段落格式/, label: 'Office排版/格式' },
  { scene: 'doc_process', pattern: /恢复.{0,4}(文档|文件|备份)|备份/, label: '文档恢复' },
  { scene: 'doc_process', pattern: /转.{0,2}pdf/i, label: '转PDF' },
  { scene: 'doc_process', pattern: /合并.{0,4}pdf/i, label: '合并PDF' },
  { scene: 'doc_process', pattern: /(拆分|分割).{0,4}pdf/i, label: '拆分PDF' },
  { scene: 'doc_process', pattern: /pdf.{0,4}转.{0,2}(图片|图像|png|jpg)/i, label: 'PDF转图片' },
  { scene: 'doc_process', pattern: /pdf.{0,4}转.{0,2}(文本|文字|txt)/i, label: 'PDF转文本' },
  { scene: 'doc_process', pattern: /pdf.{0,4}转.{0,2}(markdown|md)/i, label: 'PDF转Markdown' },
  { scene: 'doc_process', pattern: /模板.{0,4}识别|识别.{0,4}模板/, label: '模板识别' },
  { scene: 'doc_process', pattern: /模板.{0,4}抽取|抽取|提取字段/, label: '模板抽取' },
  { scene: 'doc_process', pattern: /数据表|data[_ ]table/i, label: '数据表' },
  { scene: 'ai_analyze', pattern: /分析|总结|摘要|语义/, label: 'AI分析/总结/语义' },
  { scene: 'ai_analyze', pattern: /批量整理|归档|整理.{0,4}(文件|空间|目录)/, label: '批量整理/归档' },
  { scene: 'ai_analyze', pattern: /记忆|记住|历史|之前说过/, label: '记忆/历史' },
  { scene: 'editor', pattern: /编辑器|正文里|在文中|改写这段|插入到/, label: '编辑器编辑' },
  { scene: 'editor', pattern: /画布|canvas|任务管理|计划模式/i, label: '画布/任务管理' },
];

export function resolveScene(message: string): { scene: Scene; label?: string } {
  const rule = SCENE_RULES.find((r) => r.pattern.test(message));
  return rule ? { scene: rule.scene, label: rule.label } : { scene: 'general' };
}

// The tools each scene owns besides those every scene keeps; the tool catalogue fills them.
export const SCENE_TOOL_SETS: Record<Scene, readonly string[]> = {
  general: [],
  multimodal: ['image_generate', 'vision_describe', 'ocr_image', 'tts_speak', 'asr_transcribe', 'video_generate', 'music_generate'],
  web: ['web_search', 'web_fetch', 'fs_download', 'browser_navigate', 'browser_click', 'browser_get_text', 'browser_eval'],
  doc_process: [],
  ai_analyze: [],
  editor: ['canvas_create', 'canvas_update_step', 'canvas_edit', 'canvas_to_sop_draft'],
  file_manage: [],
};

export const ALWAYS_KEPT = ['delegate_task', 'agent_task_create', 'agent_task_get', 'agent_task_complete'] as const;
export const CANVAS_TOOLS = ['canvas_create', 'canvas_update_step', 'canvas_edit', 'canvas_to_sop_draft'] as const;

export interface ToolListInput {
  tools: readonly ToolDefinition[];
  // The always-on core set, kept by "general".
  coreNames: ReadonlySet<string>;
  pluginNames?: ReadonlySet<string>;
  recommended?: ReadonlySet<string>;
  message: string;
  canvasActive: boolean;
  focusExtension?: string;
}

export function toolsForMessage(input: ToolListInput): ToolDefinition[] {
  const { scene } = resolveScene(input.message);
  const keep = (name: string) =>
    (ALWAYS_KEPT as readonly string[]).includes(name) ||
    input.pluginNames?.has(name) ||
    input.recommended?.has(name) ||
    (scene === 'general' ? input.coreNames.has(name) : input.coreNames.has(name) || SCENE_TOOL_SETS[scene].includes(name));
  const canvas = input.canvasActive || mentionsCanvas(input.message);
  const focus = effectiveFocusExtension(input.focusExtension, input.message);
  return input.tools.filter((t) => {
    const name = t.function.name;
    if (!keep(name)) return false;
    if (!canvas && (CANVAS_TOOLS as readonly string[]).includes(name)) return false;
    if (focus && name !== 'delegate_task' && t.supportedExtensions && !t.supportedExtensions.includes(focus)) return false;
    return true;
  });
}
