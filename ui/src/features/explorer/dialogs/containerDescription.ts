// The container dialog's "AI辅助生成说明": a short description of a workspace or template library
// written by the chat scenario's model from the name alone. The model client belongs to a feature
// above the explorer, which supplies it; without it the dialog offers no generator.
import { errorText } from '../../../lib/ipc';

export type ContainerEntity = 'workspace' | 'library';

export interface DescriberMessage {
  role: 'system' | 'user';
  content: string;
}

// Asks the chat scenario's model; throws its error (a missing model names "无可用模型" or starts
// with "no-config:").
export type ContainerDescriber = (messages: DescriberMessage[], options: { temperature: number; maxTokens: number }) => Promise<string>;

let describer: ContainerDescriber | undefined;
export function setContainerDescriber(fn: ContainerDescriber | undefined): void {
  describer = fn;
}
export function containerDescriber(): ContainerDescriber | undefined {
  return describer;
}

const SYSTEM: Record<ContainerEntity, string> = {
  workspace:
    '你是一位专业的工作空间规划助手。请根据用户提供的空间名称，生成一段简洁、专业、有洞察力的空间说明（50-150字）。说明应体现该空间的用途、价值和使用场景。不要加前缀，不要markdown，直接输出说明文字。',
  library:
    '你是一位专业的模板库规划助手。请根据用户提供的模板库名称，生成一段简洁、专业、有洞察力的模板库说明（50-150字）。说明应体现该模板库的用途、收纳范围（如文件模板、数据表模板、目录模板）和使用场景。不要加前缀，不要markdown，直接输出说明文字。',
};
const ASK: Record<ContainerEntity, string> = {
  workspace: '请为以下工作空间生成一段说明：',
  library: '请为以下模板库生成一段说明：',
};

export const DESCRIPTION_TEXT = {
  empty: 'AI 未返回有效内容，请重试',
  noModel: '未配置 AI 模型。请到右上角齿轮 → AI 设置里给「文本对话 (chat)」场景绑定一个模型，然后重试。',
  noModelTitle: '需要先配置 AI',
  failed: 'AI 生成失败：',
} as const;

export function descriptionMessages(entity: ContainerEntity, name: string): DescriberMessage[] {
  return [
    { role: 'system', content: SYSTEM[entity] },
    { role: 'user', content: `${ASK[entity]}"${name.trim()}"` },
  ];
}

export type DescriptionOutcome = { ok: true; text: string } | { ok: false; message: string; title?: string };

// The generated description, or the warning to show in its place.
export async function generateContainerDescription(fn: ContainerDescriber, entity: ContainerEntity, name: string): Promise<DescriptionOutcome> {
  try {
    const text = (await fn(descriptionMessages(entity, name), { temperature: 0.5, maxTokens: 300 })).trim();
    return text ? { ok: true, text } : { ok: false, message: DESCRIPTION_TEXT.empty };
  } catch (error) {
    const text = errorText(error);
    if (text.startsWith('no-config:') || text.includes('无可用模型')) return { ok: false, message: DESCRIPTION_TEXT.noModel, title: DESCRIPTION_TEXT.noModelTitle };
    return { ok: false, message: `${DESCRIPTION_TEXT.failed}${text}` };
  }
}
