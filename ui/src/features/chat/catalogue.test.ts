import { describe, expect, it } from 'vitest';
import { ALWAYS_ASK } from '../assistant/loop/approval';
import { checkToolOverlap } from '../assistant/tools/overlap';
import { assistantTools } from './catalogue';
import { subAgentRefused } from './runs';

describe('the chat catalogue', () => {
  it('registers each tool once with an object schema whose required keys it declares', () => {
    for (const d of assistantTools.allDefinitions()) {
      const { name, parameters } = d.function;
      expect(name).toMatch(/^[a-z][a-z0-9_]*$/);
      expect(parameters.type).toBe('object');
      for (const key of parameters.required ?? []) expect(parameters.properties, `${name}.${key}`).toHaveProperty(key);
    }
    expect(ALWAYS_ASK.has('fs_delete')).toBe(true);
  });

  it('holds no near copies at the overlap check threshold', () => {
    expect(checkToolOverlap(assistantTools.allDefinitions(), 0.7)).toEqual([]);
  });
});

describe('sub-agents', () => {
  it('never get a tool that always asks, since they run without approval cards', () => {
    const given = assistantTools.allDefinitions().map((d) => d.function.name).filter((n) => !subAgentRefused(n));
    for (const name of ['fs_delete', 'memory_forget', 'browser_eval', 'browser_upload', 'browser_auth_save', 'browser_auth_login', 'browser_auth_delete', 'plugin_generate']) {
      expect(given).not.toContain(name);
    }
    expect(given).toEqual(expect.arrayContaining(['fs_read', 'fs_list', 'fs_parse']));
  });
});
