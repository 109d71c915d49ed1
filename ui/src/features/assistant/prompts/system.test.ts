import { describe, expect, it } from 'vitest';
import { BUILT_IN_CAPABILITIES, builtInRegistry, CapabilityRegistry } from './capabilities';
import { assembleSystemPrompt, checklistContinuation, dateSection, focusSection, mainSystemPrompt, workspaceContext } from './system';

describe('system prompt assembly', () => {
  it('joins the five pieces in order, leaving empty ones out', () => {
    const text = assembleSystemPrompt({ pinned: [], now: new Date(2026, 0, 4), workspaceContext: 'WS', toolMemory: '', systemPrompt: 'MAIN' });
    const pieces = text.split('\n\n');
    expect(pieces[0]).toMatch(/^## 当前对话焦点/);
    expect(text.indexOf('## 当前日期')).toBeLessThan(text.indexOf('WS'));
    expect(text.endsWith('\n\nWS\n\nMAIN')).toBe(true);
  });

  it('names each pinned file by label, else by id', () => {
    const lines = focusSection([{ id: 'r1', label: 'a.docx' }, { id: 'r2' }]).split('\n');
    expect(lines).toContain('本对话**已锁定 2 个焦点文件**,整个对话生命周期都以此为锚点:');
    expect(lines).toContain('- `a.docx` (resource_id=`r1`)');
    expect(lines).toContain('- `id=r2` (resource_id=`r2`)');
  });

  it('writes the local date and weekday', () => {
    expect(dateSection(new Date(2026, 0, 4))).toMatch(/^## 当前日期今天是 2026年1月4日，星期日。/);
  });
});

describe('workspace context', () => {
  const children = Array.from({ length: 30 }, (_, i) => ({ name: `n${i}`, kind: i === 0 ? ('folder' as const) : ('file' as const) }));
  it('lists the root and says how many were cut', () => {
    const lines = workspaceContext({ workspaceName: '默认空间', rootChildren: children, rootTotal: 42, currentFolderPath: '/docs' }).split('\n');
    expect(lines[2]).toBe('- 当前空间名称:**默认空间**');
    expect(lines[3]).toMatch(/^- 当前文件夹:\*\*\/docs\/\*\*/);
    expect(lines[4]).toBe('- 根目录共 42 项,前 30 项: 后面 12 项已截断');
    expect(lines[5]).toBe('  - n0/  (folder)');
  });

  it('puts the browser block first and drops the current folder in that mode', () => {
    const text = workspaceContext({ workspaceName: 'w', rootChildren: [], rootTotal: 0, currentFolderPath: '/x', browserTab: { id: 't1' } });
    expect(text.startsWith('【浏览器控制模式】')).toBe(true);
    expect(text).toContain('当前页面标题: 未知');
    expect(text).toContain('- 当前文件夹:**(workspace 根目录)**');
    expect(text).toContain('- 根目录:空(可以直接在根下建任何东西)');
  });
});

describe('capability registry', () => {
  it('holds sixteen capabilities and fifty-three examples, rendered by group', () => {
    expect(BUILT_IN_CAPABILITIES).toHaveLength(16);
    const registry = builtInRegistry();
    expect(registry.renderExamples().split('\n')).toHaveLength(53);
    const groups = registry.ordered().map((s) => s.group);
    expect(groups).toEqual([...groups].sort((a, b) => ['fs', 'edit', 'media', 'browser', 'custom'].indexOf(a) - ['fs', 'edit', 'media', 'browser', 'custom'].indexOf(b)));
    expect(registry.renderExamples()).toContain('- 用户「空间内有哪些文件?」→ 直接答(不调工具) →');
  });

  it('refuses a duplicate id', () => {
    const r = new CapabilityRegistry();
    r.register(BUILT_IN_CAPABILITIES[0]);
    expect(() => r.register(BUILT_IN_CAPABILITIES[0])).toThrow("[agentCapabilities] duplicate capability id: 'find-file' — 改一个唯一 id");
  });

  it('opens the main prompt with its first line and every capability section', () => {
    const text = mainSystemPrompt();
    expect(text.startsWith('你是 Tallowmere AI 助手,帮用户管理资源管理器里的文件和文件夹。')).toBe(true);
    for (const spec of BUILT_IN_CAPABILITIES) expect(text).toContain(spec.promptSection.split('\n')[0]);
  });
});

describe('checklist continuation', () => {
  it('puts the caller\'s first line, then the snapshot of real ids, then the rules', () => {
    const text = checklistContinuation('数据表策略已确认。', 't-1', [{ item_id: 'extract-r1', title: '抽取 a.pdf', source_file_resource_id: 'r1' }]);
    const [first, blank, heading, task, label, item, gap, ...rules] = text.split('\n');
    expect([first, blank, task, gap]).toEqual(['数据表策略已确认。', '', 'task_id: t-1', '']);
    expect(heading).toMatch(/^## /);
    expect(label.length).toBeGreaterThan(0);
    expect(item).toBe('- 抽取 a.pdf（item_id: extract-r1）；source_file_resource_id: r1');
    expect(rules).toHaveLength(3);
  });
});
