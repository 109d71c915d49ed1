// The pure pieces of the summary service: prompts, the folder listing and its hash, the texts of
// failures and the local-vendor test. Kept apart from the calls so tests can read them as tables.

// Runs of whitespace collapse to one blank, as every prompt is sent.
const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();

const NO_FRILLS = '不要 markdown,不要前缀,不要"以下是摘要"等套话。';

export const AUDIO_PROMPT = collapse(
  `你是音频转录摘要助手。我会给你一段语音的文字转录(可能有口误 / 重复 / 背景噪声标注),
   请总结要点,客观陈述,100-300 字内。
   ${NO_FRILLS}`,
);

export const IMAGE_PROMPT = collapse(
  `你是图片内容摘要助手。我会给你一张图片的 OCR 识别文字(可能含识别错误 / 格式混乱),
   请总结图片中的核心内容,客观陈述,100-300 字内。
   如果图片是合同/协议,提取关键条款(甲乙方/金额/期限/违约责任等)。
   如果图片是表格/数据,提炼关键数据与结论。
   如果图片是证件/票据,提取核心字段。
   ${NO_FRILLS}`,
);

export const FOLDER_PROMPT = collapse(
  `你是文件夹内容聚合摘要助手。我会给你一份文件夹内所有子项的清单(含名称、类型、描述、已有 AI 摘要),
   请生成一段 100-300 字的文件夹级摘要,客观陈述该文件夹的整体内容、主题分类、关键信息。
   ${NO_FRILLS}`,
);

export const PLACEHOLDER_MODEL_ID = 'placeholder-truncated';
export const NO_CONFIG_ERROR = 'no-config: 请先在 AI 设置(右上角齿轮)里给「文档摘要」或「文本对话」场景绑定模型';
export const NO_CONFIG_WARNING = '未配置 AI 模型。请到右上角齿轮 → AI 设置里给「文档摘要」或「文本对话」场景绑定模型,然后重试。';
export const FOLDER_SUMMARY_CHARS = 200;

// The message that replaces a prepare failure naming an unknown file type; null for any other.
export function unsupportedTypeText(error: string): string | null {
  if (!error.includes('未识别的文件类型') && !error.includes('UnknownExtension')) return null;
  const named = /Some\("([^"]*)"\)/.exec(error);
  const ext = named ? `.${named[1]}` : '该类型';
  return `${ext} 文件暂不支持 AI 摘要。当前已支持:.md / .docx / .xlsx / .pdf(走 docparse)、.mp3 / .wav / .m4a 等音频(走 ASR)、.jpg / .png / .bmp 等图片(走 OCR)。视频识别将在后续版本接入。`;
}

export interface FolderChild {
  id: string;
  name: string;
  type: string;
  description?: string | null;
  // The first characters of the child's latest file summary, when one made by a model exists.
  summary?: string | null;
}

// "文件夹包含 {n} 个子项:", a blank line and one block per child, the blocks parted by a blank line.
export function folderUserMessage(children: readonly FolderChild[]): string {
  const blocks = children.map((c, i) => {
    const lines = [`${i + 1}. [${c.type}] ${c.name}`];
    if (c.description) lines.push(`  描述: ${c.description}`);
    if (c.summary) lines.push(`  摘要: ${c.summary}`);
    return lines.join('\n');
  });
  return `文件夹包含 ${children.length} 个子项:\n\n${blocks.join('\n\n')}`;
}

// The first characters of a summary for the folder listing: none for a placeholder.
export function childSummaryLine(summary: { summaryText?: string; modelId?: string } | null | undefined): string | null {
  if (!summary?.summaryText || summary.modelId === PLACEHOLDER_MODEL_ID) return null;
  return [...summary.summaryText].slice(0, FOLDER_SUMMARY_CHARS).join('');
}

// The text whose SHA-256 is a folder summary's content hash: the child ids joined by "|", then
// "|" and the count.
export function folderHashInput(childIds: readonly string[]): string {
  return `${childIds.join('|')}|${childIds.length}`;
}

const LOCAL_HOSTS = new Set(['localhost', '127.0.0.1', '0.0.0.0', '::1', '[::1]']);

// A model served on this machine costs nothing: the ollama type or a loopback base address.
export function isLocalVendor(vendorType: string, baseUrl: string): boolean {
  if (vendorType === 'ollama') return true;
  try {
    return LOCAL_HOSTS.has(new URL(baseUrl).hostname.toLowerCase());
  } catch {
    return false;
  }
}

// B, KB with one decimal, MB with two (the cost dialog's file size).
export function formatHintSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(2)} MB`;
}

// The text parts of a message's content, joined by line breaks.
export function messageText(content: unknown): string {
  if (typeof content === 'string') return content;
  if (!Array.isArray(content)) return '';
  return content
    .map((p) => (p && typeof p === 'object' && typeof (p as { text?: unknown }).text === 'string' ? (p as { text: string }).text : null))
    .filter((t): t is string => t !== null)
    .join('\n');
}

// A prepared document that is really a scan: its user text is short and says so.
export function looksScanned(userText: string): boolean {
  return [...userText].length < 100 && ['无法识别', '扫描件', '空白页'].some((w) => userText.includes(w));
}

// The popup of a finished menu summary.
export function summaryPopupText(s: { summaryText?: string; modelId?: string; version?: number }): string {
  const head = s.modelId === PLACEHOLDER_MODEL_ID ? '【占位摘要】(未经 LLM 精炼)' : `【AI 摘要】(模型: ${s.modelId || 'unknown'}, v${s.version ?? ''})`;
  return `${head}\n\n${s.summaryText ?? ''}\n\n——\n可在右栏"详情"tab 的 AI 摘要块看到。`;
}
