import { describe, expect, it } from 'vitest';
import { appendToCanvas, canvasHeadings, canvasTodos, checkTodo, insertAfterSection, level2Headings, replaceSection } from './canvas';

describe('plan tasks', () => {
  it.each([
    ['- [ ] a', [{ index: 0, text: 'a', done: false }]],
    ['* [x] done', [{ index: 0, text: 'done', done: true }]],
    ['   - [X]   upper', [{ index: 0, text: 'upper', done: true }]],
    ['-[ ] no blank before', []],
    ['- [] empty mark', []],
    ['- [ ]no blank after', []],
    ['1. [ ] ordered', []],
    ['- [ ] a\n```\n- [ ] in code\n```\n- [x] b', [
      { index: 0, text: 'a', done: false },
      { index: 1, text: 'b', done: true },
    ]],
  ])('%j', (markdown, todos) => {
    expect(canvasTodos(markdown)).toEqual(todos);
  });

  it('ticks the task by its number and leaves every other line alone', () => {
    const md = '# 计划\n- [x] 一\n  * [ ] 二\n- [ ] 三\n';
    expect(checkTodo(md, 1)).toBe('# 计划\n- [x] 一\n  * [x] 二\n- [ ] 三\n');
    expect(checkTodo(md, 3)).toBeNull();
  });
});

describe('plan sections', () => {
  const plan = ['# 标题', '', '## 待办', '', '- [ ] a', '', '### 细节', '', '旧细节', '', '## 输出', '', '结果', ''].join('\n');

  it('replaces a section up to the next heading of its level, sub-sections included', () => {
    expect(replaceSection(plan, ' 待办 ', '- [ ] 新任务')).toBe(['# 标题', '', '## 待办', '- [ ] 新任务', '', '## 输出', '', '结果', ''].join('\n'));
  });

  it('replaces the last section up to the end', () => {
    expect(replaceSection(plan, '输出', '新结果')).toBe(['# 标题', '', '## 待办', '', '- [ ] a', '', '### 细节', '', '旧细节', '', '## 输出', '新结果', ''].join('\n'));
  });

  it('inserts right after the heading line', () => {
    expect(insertAfterSection(plan, '细节', '插入')).toBe(['# 标题', '', '## 待办', '', '- [ ] a', '', '### 细节', '插入', '', '旧细节', '', '## 输出', '', '结果', ''].join('\n'));
  });

  it.each([
    ['a missing title', '不存在'],
    ['a title that only a code line holds', '假标题'],
  ])('answers null for %s', (_, title) => {
    const md = plan + '\n```\n## 假标题\n```\n';
    expect(replaceSection(md, title, 'x')).toBeNull();
    expect(insertAfterSection(md, title, 'x')).toBeNull();
  });

  it('keeps blank lines inside code blocks when it collapses runs', () => {
    const md = '## 待办\nold\n## 代码\n```\na\n\n\nb\n```\n';
    expect(replaceSection(md, '待办', 'new\n\n\n')).toBe('## 待办\nnew\n\n## 代码\n```\na\n\n\nb\n```\n');
  });

  it.each([
    ['', 'x', 'x'],
    ['a', 'x', 'a\nx'],
    ['a\n', 'x', 'a\nx'],
  ])('appends %j + %j', (md, text, out) => {
    expect(appendToCanvas(md, text)).toBe(out);
  });

  it('lists headings, and the second-level ones apart', () => {
    expect(canvasHeadings(plan)).toEqual(['标题', '待办', '细节', '输出']);
    expect(level2Headings(plan)).toEqual(['待办', '输出']);
  });
});
