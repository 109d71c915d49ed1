import { describe, expect, it } from 'vitest';
import {
  AUDIO_PROMPT,
  childSummaryLine,
  FOLDER_PROMPT,
  folderHashInput,
  folderUserMessage,
  IMAGE_PROMPT,
  isLocalVendor,
  looksScanned,
  messageText,
  summaryPopupText,
  unsupportedTypeText,
} from './summaryText';

describe('prompts', () => {
  it('are sent in their collapsed form', () => {
    expect(AUDIO_PROMPT).toBe(
      '你是音频转录摘要助手。我会给你一段语音的文字转录(可能有口误 / 重复 / 背景噪声标注), 请总结要点,客观陈述,100-300 字内。 不要 markdown,不要前缀,不要"以下是摘要"等套话。',
    );
    expect(IMAGE_PROMPT).toContain('格式混乱), 请总结图片中的核心内容,客观陈述,100-300 字内。 如果图片是合同/协议');
    expect(IMAGE_PROMPT.endsWith('提取核心字段。 不要 markdown,不要前缀,不要"以下是摘要"等套话。')).toBe(true);
    expect(FOLDER_PROMPT).toContain('已有 AI 摘要), 请生成一段 100-300 字的文件夹级摘要');
    for (const p of [AUDIO_PROMPT, IMAGE_PROMPT, FOLDER_PROMPT]) expect(p).not.toMatch(/\s{2,}|\n/);
  });
});

describe('unsupportedTypeText', () => {
  it.each([
    ['未识别的文件类型: Some("pages")', '.pages 文件暂不支持 AI 摘要。'],
    ['UnknownExtension(Some("key"))', '.key 文件暂不支持 AI 摘要。'],
    ['未识别的文件类型: None', '该类型 文件暂不支持 AI 摘要。'],
  ])('%s', (error, start) => {
    const text = unsupportedTypeText(error)!;
    expect(text.startsWith(start)).toBe(true);
    expect(text.endsWith('视频识别将在后续版本接入。')).toBe(true);
  });
  it('leaves other errors alone', () => expect(unsupportedTypeText('资源不存在')).toBeNull());
});

describe('folder listing', () => {
  const children = [
    { id: 'a', name: '合同.docx', type: 'file', description: '采购合同', summary: childSummaryLine({ summaryText: '甲乙双方约定', modelId: 'gpt' }) },
    { id: 'b', name: '草稿.md', type: 'file', summary: childSummaryLine({ summaryText: '占位文字', modelId: 'placeholder-truncated' }) },
    { id: 'c', name: '附件', type: 'folder' },
  ];
  it('lists each child with its description and model-made summary only', () => {
    expect(folderUserMessage(children)).toBe(
      '文件夹包含 3 个子项:\n\n1. [file] 合同.docx\n  描述: 采购合同\n  摘要: 甲乙双方约定\n\n2. [file] 草稿.md\n\n3. [folder] 附件',
    );
  });
  it('cuts a summary to 200 characters, counted as characters', () => {
    expect(childSummaryLine({ summaryText: '字'.repeat(250), modelId: 'm' })).toBe('字'.repeat(200));
    expect(childSummaryLine({ summaryText: '😀'.repeat(201), modelId: 'm' })).toBe('😀'.repeat(200));
    expect(childSummaryLine(null)).toBeNull();
  });
  it('hashes the child ids and their count', () => {
    expect(folderHashInput(['a', 'b', 'c'])).toBe('a|b|c|3');
    expect(folderHashInput([])).toBe('|0');
  });
});

describe('isLocalVendor', () => {
  it.each([
    ['ollama', 'https://example.com/v1', true],
    ['openai', 'http://localhost:11434/v1', true],
    ['openai', 'http://127.0.0.1:8000/v1', true],
    ['openai', 'http://0.0.0.0:8000', true],
    ['openai', 'http://[::1]:8000/v1', true],
    ['openai', 'https://api.openai.com/v1', false],
    ['openai', 'http://192.168.1.2:8000/v1', false],
    ['deepseek', 'not a url', false],
  ])('%s %s → %s', (type, url, local) => expect(isLocalVendor(type, url)).toBe(local));
});

describe('scanned document test', () => {
  it.each([
    ['该文档为扫描件,无文本层', true],
    ['页面无法识别', true],
    ['全是空白页', true],
    ['扫描件' + '字'.repeat(100), false],
    ['一份普通的文档', false],
  ])('%s', (text, scanned) => expect(looksScanned(text)).toBe(scanned));
  it('reads the text parts of a message', () => {
    expect(messageText([{ type: 'text', text: 'a' }, { type: 'image_url' }, { type: 'text', text: 'b' }])).toBe('a\nb');
    expect(messageText('plain')).toBe('plain');
  });
});

describe('summaryPopupText', () => {
  it('names the model and version, or the placeholder', () => {
    expect(summaryPopupText({ summaryText: 'S', modelId: 'm1', version: 3 })).toBe('【AI 摘要】(模型: m1, v3)\n\nS\n\n——\n可在右栏"详情"tab 的 AI 摘要块看到。');
    expect(summaryPopupText({ summaryText: 'S', version: 1 }).startsWith('【AI 摘要】(模型: unknown, v1)')).toBe(true);
    expect(summaryPopupText({ summaryText: 'S', modelId: 'placeholder-truncated' }).startsWith('【占位摘要】(未经 LLM 精炼)\n\nS')).toBe(true);
  });
});
