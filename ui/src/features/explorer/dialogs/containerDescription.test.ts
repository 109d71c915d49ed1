import { describe, expect, it } from 'vitest';
import { generateContainerDescription, type ContainerDescriber } from './containerDescription';

describe('the container description generator', () => {
  it("asks for a template library's description with its own prompt", async () => {
    const asked: unknown[] = [];
    const fn: ContainerDescriber = async (messages, options) => {
      asked.push({ messages, options });
      return ' 收纳合同模板与报表模板。 ';
    };
    expect(await generateContainerDescription(fn, 'library', ' 合同模板 ')).toEqual({ ok: true, text: '收纳合同模板与报表模板。' });
    expect(asked).toEqual([
      {
        messages: [
          {
            role: 'system',
            content:
              '你是一位专业的模板库规划助手。请根据用户提供的模板库名称，生成一段简洁、专业、有洞察力的模板库说明（50-150字）。说明应体现该模板库的用途、收纳范围（如文件模板、数据表模板、目录模板）和使用场景。不要加前缀，不要markdown，直接输出说明文字。',
          },
          { role: 'user', content: '请为以下模板库生成一段说明："合同模板"' },
        ],
        options: { temperature: 0.5, maxTokens: 300 },
      },
    ]);
  });

  it.each([
    ['no-config: 场景未配置', { ok: false, message: '未配置 AI 模型。请到右上角齿轮 → AI 设置里给「文本对话 (chat)」场景绑定一个模型，然后重试。', title: '需要先配置 AI' }],
    ['场景「chat」无可用模型,请到 AI 设置中配置', { ok: false, message: '未配置 AI 模型。请到右上角齿轮 → AI 设置里给「文本对话 (chat)」场景绑定一个模型，然后重试。', title: '需要先配置 AI' }],
    ['连接被拒绝', { ok: false, message: 'AI 生成失败：连接被拒绝' }],
  ])('a failure "%s" becomes its warning', async (error, outcome) => {
    const fn: ContainerDescriber = async () => {
      throw new Error(error);
    };
    expect(await generateContainerDescription(fn, 'workspace', '项目')).toEqual(outcome);
  });
});
