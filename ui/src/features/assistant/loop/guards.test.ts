import { describe, expect, it } from 'vitest';
import { effectiveFocusExtension, isFalsePromise, isSmallTalk, mentionsCanvas, validateArguments } from './guards';
import { resolveScene, SCENE_RULES, toolsForMessage } from './scenes';
import type { ToolDefinition } from './types';

describe('small talk', () => {
  const cases: [string, boolean][] = [
    ['你好', true], ['hi', true], ['谢谢！', true], ['在吗?', true], ['你是谁', true], ['你能做什么呀', true],
    ['你好，帮我找文件', false], ['嗯，搜索一下', false], ['整理一下空间', false], ['今天天气怎么样呢朋友', false],
  ];
  it.each(cases)('%s → %s', (text, expected) => expect(isSmallTalk(text)).toBe(expected));
});

describe('false promises', () => {
  const cases: [string, boolean][] = [
    ['好的，我来处理', true], ['我马上写入', true], ['稍等一下', true], ['接下来开始处理这些文件', true],
    ['好的，已完成写入', false], ['我来列一下：\n- a.txt\n- b.txt', false], ['共 3 个文件', false], ['没找到相关文件', false],
    ['这是关于项目进度的长篇说明。'.repeat(20), false],
  ];
  it.each(cases)('%s → %s', (text, expected) => expect(isFalsePromise(text)).toBe(expected));
});

describe('canvas pattern and focus extension', () => {
  const canvas: [string, boolean][] = [
    ['在画布中列计划', true], ['Canvas please', true], ['先给我出个方案让我审核', true], ['大纲写好后确认', true], ['写个方案', false],
  ];
  it.each(canvas)('%s → %s', (text, expected) => expect(mentionsCanvas(text)).toBe(expected));

  const focus: [string | undefined, string, string | undefined][] = [
    ['doc', '改一下甲方', 'docx'], ['xls', '看看', 'xlsx'], ['docx', '转成 pdf', undefined], [undefined, 'x', undefined],
  ];
  it.each(focus)('%s with %s → %s', (ext, message, expected) => expect(effectiveFocusExtension(ext, message)).toBe(expected));
});

describe('scene rules', () => {
  // One message per row, each matched by its own row first.
  const samples: Record<string, string> = {
    图片生成: '画一只猫的图片', '图片识别/OCR': '识别图片里的文字', 语音合成: '朗读这段', 语音识别: '语音识别这段录音',
    视频生成: '生成一个视频', 视频理解: '视频内容讲了什么', 音乐生成: '写一首歌', 联网搜索: '联网查一下',
    '网页浏览/抓取': '打开 https://a.b', 网络下载: '下载安装包', 浏览器操控: '在浏览器里登录', 旧版Office格式转换: '把 a.doc 升级',
    Word文档: '改一下 word', Excel表格: '做个 excel', 'PPT/幻灯片': '做幻灯片', 'Office排版/格式': '调整排版',
    文档恢复: '从备份恢复', 转PDF: '转成pdf', 合并PDF: '合并 pdf', 拆分PDF: '拆分pdf', PDF转图片: 'pdf转图片', PDF转文本: 'pdf转文本',
    PDF转Markdown: 'pdf转markdown', 模板识别: '模板识别一下', 模板抽取: '模板抽取', 数据表: '数据表', 'AI分析/总结/语义': '总结一下',
    '批量整理/归档': '批量整理', '记忆/历史': '记住我的偏好', 编辑器编辑: '在编辑器里改', '画布/任务管理': '任务管理',
  };
  it.each(SCENE_RULES.map((r) => [r.label, r] as const))('%s', (label, rule) => {
    expect(samples[label]).toBeDefined();
    expect(resolveScene(samples[label])).toEqual({ scene: rule.scene, label });
  });

  it('falls back to "general"', () => expect(resolveScene('你好').scene).toBe('general'));

  it('keeps the loop tools in every scene and drops canvas tools unless asked', () => {
    const t = (name: string, supportedExtensions?: string[]): ToolDefinition => ({ type: 'function', function: { name, description: '', parameters: { type: 'object' } }, supportedExtensions });
    const tools = [t('delegate_task'), t('agent_task_get'), t('fs_list'), t('canvas_create'), t('fs_docx_get', ['docx']), t('image_generate')];
    const names = (message: string, extra = {}) =>
      toolsForMessage({ tools, coreNames: new Set(['fs_list', 'canvas_create', 'fs_docx_get']), message, canvasActive: false, ...extra }).map((x) => x.function.name);
    expect(names('列出文件')).toEqual(['delegate_task', 'agent_task_get', 'fs_list', 'fs_docx_get']);
    expect(names('画一张图片')).toContain('image_generate');
    expect(names('在画布中规划')).toContain('canvas_create');
    expect(names('看看', { focusExtension: 'xlsx' })).not.toContain('fs_docx_get');
  });
});

describe('argument validation', () => {
  const tool: ToolDefinition = {
    type: 'function',
    function: {
      name: 't',
      description: '',
      parameters: {
        type: 'object',
        properties: { mode: { type: 'string', enum: ['copy', 'move'] }, n: { type: 'number' }, list: { type: 'array', minItems: 1, items: { type: 'string' } } },
        required: ['mode', 'n', 'list'],
      },
    },
  };
  const cases: [string, string][] = [
    ['{"mode":', 'TOOL_ARGUMENTS_TRUNCATED'],
    ['{mode: 1}', 'TOOL_ARGUMENTS_INVALID_JSON'],
    ['[1]', 'TOOL_ARGUMENTS_NOT_OBJECT'],
    ['{"x":1}', 'TOOL_ARGUMENTS_REQUIRED_MISSING'],
  ];
  it.each(cases)('%s → %s', (text, code) => {
    const r = validateArguments(tool, text);
    expect(r.ok ? undefined : r.problem.code).toBe(code);
  });

  it('writes the missing fields and the example by type', () => {
    const r = validateArguments(tool, '{"x":1,"list":[]}');
    expect(r.ok ? '' : r.problem.error).toBe(
      '工具 t 缺少必填字段：mode 必填、n 必填、list 必填且为非空数组。 收到字段：x、list。 最小正确示例：{"mode":"copy","n":0,"list":["<list>"]}。',
    );
  });

  it('reads blank arguments as {}', () => {
    const free: ToolDefinition = { ...tool, function: { ...tool.function, parameters: { type: 'object' } } };
    expect(validateArguments(free, '  ')).toEqual({ ok: true, args: {} });
  });
});
