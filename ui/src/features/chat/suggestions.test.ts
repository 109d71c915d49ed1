import { describe, expect, it } from 'vitest';
import { parseSuggestedActions } from './suggestions';

describe('parseSuggestedActions', () => {
  const cases: [string, string, string[]][] = [
    ['three short questions', '已完成。\n\n把结果导出为 PDF？\n- 继续整理下一个文件夹？\n3. 生成一份汇总表？', ['把结果导出为 PDF', '继续整理下一个文件夹', '生成一份汇总表']],
    ['only two', '好了。\n导出 PDF？\n继续整理？', []],
    ['question words and endings refused', '有什么需要？\n要导出吗？\n是否继续？\n导出 PDF？\n继续整理？', []],
    ['table rows skipped', '| a | b |\n| 导出？ | x |\n导出 PDF？\n继续整理？', []],
    ['code fences and headings skipped', '```\n导出？\n```\n## 下一步？\n导出 PDF？\n继续整理？\n再来一份？', ['导出 PDF', '继续整理', '再来一份']],
    ['labelled lines', '导出 — 保存为 PDF\n整理：归档到年份\n汇总: 生成总表', ['导出', '整理', '汇总']],
    ['leading joiners removed', '或者导出 PDF？\n另外生成总表？\n然后归档？', ['导出 PDF', '生成总表', '归档']],
  ];
  it.each(cases)('%s', (_n, reply, labels) => expect(parseSuggestedActions(reply).map((a) => a.label)).toEqual(labels));

  it('stops at six', () => {
    const reply = Array.from({ length: 8 }, (_, i) => `做第${'一二三四五六七八'[i]}件事？`).join('\n');
    expect(parseSuggestedActions(reply)).toHaveLength(6);
  });
});
