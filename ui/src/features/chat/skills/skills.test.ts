import { describe, expect, it } from 'vitest';
import { customSkillId, customSkillManifest, skillInputProblem } from './skills';

describe('custom skills', () => {
  it.each([
    ['', 'd', '请输入技能名称'],
    ['  ', 'd', '请输入技能名称'],
    ['n', ' ', '请输入技能描述'],
    ['n', 'd', undefined],
  ])('name %j and description %j → %s', (name, description, problem) => {
    expect(skillInputProblem(name, description)).toBe(problem);
  });

  it('derives the id from the name and the time, with the user as author', () => {
    const now = 1_700_000_000_000;
    expect(customSkillId('My Tool 2', now)).toBe(`my-tool-2-${now.toString(36).slice(-4)}`);
    expect(customSkillManifest(' 周报 ', ' 写周报 ', now)).toMatchObject({ name: '周报', description: '写周报', icon: '🔧', author: 'user', tools: [], version: '1.0.0' });
  });
});
